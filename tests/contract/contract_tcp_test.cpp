// SPDX-License-Identifier: BSD-3-Clause
// The exact calls that pmap_getport_tcp makes, seen through stand-ins for the
// socket calls of its connect and for the RPC library's TCP constructor, linked
// in place of the real ones: the failures that no real peer can be made to
// give on demand (no socket, a poll or a getsockopt that fails, a constructor
// that fails), each on its own path.
#include "fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Plan {
	int socket_errno;     // socket fails with it
	int connect_result;   // 0: connected at once; EINPROGRESS: poll next; else connect fails with it
	int poll_interrupted; // polls that EINTR ends first
	int poll_errno;       // then poll fails with it
	int getsockopt_errno; // getsockopt fails with it
	int so_error;         // or gives it as the connect's outcome
	int fcntl_errno;      // F_SETFL fails with it
	bool create_fails;
	clnt_stat call_status;
	u_short port;          // the call's result
	int connect_sleeps_ms; // how long the connect takes
};

struct Seen {
	std::vector<std::string> events;
	int fd = -1;
	int flags_set = -1;
	sockaddr_in connected_to{}, address_at_create{};
	u_long program = 0, version = 0;
	int slot_at_create = -2;
	u_int sendsz = 0, recvsz = 0;
	timeval total{};
};

Plan plan;
Seen seen;
bool armed = false; // only the routine's calls are stood in for
CLIENT standin;
std::remove_pointer_t<decltype(CLIENT::cl_ops)> standin_ops;

template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

bool ours(int fd) { return armed && fd == seen.fd && fd >= 0; }

harness::createerr constructor_failure()
{
	harness::createerr e = harness::sentinel_createerr();
	e.cf_stat = RPC_SYSTEMERROR;
	e.cf_error.re_errno = ENOMEM;
	return e;
}

clnt_stat standin_call(CLIENT *, rpcproc_t, xdrproc_t, void *, xdrproc_t xres, void *res, timeval total)
{
	seen.events.push_back("call");
	seen.total = total;
	unsigned char reply[4] = {0, 0, static_cast<unsigned char>(plan.port >> 8), static_cast<unsigned char>(plan.port)};
	XDR x;
	xdrmem_create(&x, reinterpret_cast<char *>(reply), sizeof reply, XDR_DECODE);
	xres(&x, res);
	return plan.call_status;
}

void standin_geterr(CLIENT *, rpc_err *err)
{
	seen.events.push_back("geterr");
	*err = rpc_err{};
	err->re_status = plan.call_status;
}

void standin_destroy(CLIENT *) { seen.events.push_back("destroy"); }
void standin_abort(CLIENT *) {}
bool_t standin_freeres(CLIENT *, xdrproc_t, void *) { return 1; }
bool_t standin_control(CLIENT *, u_int, void *) { return 1; }

} // namespace

extern "C" {

int socket(int domain, int type, int protocol)
{
	if (!armed)
		return real<int (*)(int, int, int)>("socket")(domain, type, protocol);
	seen.events.push_back("socket");
	if (plan.socket_errno) {
		errno = plan.socket_errno;
		return -1;
	}
	seen.fd = real<int (*)(int, int, int)>("socket")(domain, type, protocol);
	return seen.fd;
}

int connect(int fd, const sockaddr *to, socklen_t len)
{
	if (!ours(fd))
		return real<int (*)(int, const sockaddr *, socklen_t)>("connect")(fd, to, len);
	seen.events.push_back("connect");
	std::memcpy(&seen.connected_to, to, sizeof seen.connected_to);
	std::this_thread::sleep_for(std::chrono::milliseconds(plan.connect_sleeps_ms));
	if (plan.connect_result == 0)
		return 0;
	errno = plan.connect_result;
	return -1;
}

// The C library declares poll's array write-only, which it is not: the caller fills it in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
int poll(pollfd *fds, nfds_t n, int timeout)
{
	if (n != 1 || !ours(fds[0].fd))
		return real<int (*)(pollfd *, nfds_t, int)>("poll")(fds, n, timeout);
	seen.events.push_back("poll");
	if (plan.poll_interrupted > 0) {
		--plan.poll_interrupted;
		errno = EINTR;
		return -1;
	}
	if (plan.poll_errno) {
		errno = plan.poll_errno;
		return -1;
	}
	fds[0].revents = POLLOUT;
	return 1;
}
#pragma GCC diagnostic pop

int getsockopt(int fd, int level, int name, void *value, socklen_t *len)
{
	if (!ours(fd) || level != SOL_SOCKET || name != SO_ERROR)
		return real<int (*)(int, int, int, void *, socklen_t *)>("getsockopt")(fd, level, name, value, len);
	seen.events.push_back("getsockopt");
	if (plan.getsockopt_errno) {
		errno = plan.getsockopt_errno;
		return -1;
	}
	*static_cast<int *>(value) = plan.so_error;
	return 0;
}

int fcntl(int fd, int cmd, ...)
{
	va_list ap;
	va_start(ap, cmd);
	const long arg = va_arg(ap, long); // every command here takes an int or nothing
	va_end(ap);
	if (ours(fd) && cmd == F_SETFL) {
		seen.events.push_back("fcntl");
		seen.flags_set = static_cast<int>(arg);
		if (plan.fcntl_errno) {
			errno = plan.fcntl_errno;
			return -1;
		}
	}
	return real<int (*)(int, int, ...)>("fcntl")(fd, cmd, arg);
}

int close(int fd)
{
	if (ours(fd))
		seen.events.push_back("close");
	return real<int (*)(int)>("close")(fd);
}

CLIENT *clnttcp_create(sockaddr_in *address, u_long program, u_long version, int *slot, u_int sendsz, u_int recvsz)
{
	seen.events.push_back("create");
	seen.address_at_create = *address;
	seen.program = program;
	seen.version = version;
	seen.slot_at_create = *slot;
	seen.sendsz = sendsz;
	seen.recvsz = recvsz;
	if (plan.create_fails) {
		rpc_createerr = constructor_failure();
		return nullptr;
	}
	standin_ops = {standin_call, standin_abort, standin_geterr, standin_freeres, standin_destroy, standin_control};
	standin.cl_ops = &standin_ops;
	return &standin;
}

} // extern "C"

namespace {

enum class Err { untouched, constructor, system, pmapfailure, notregistered };

struct Row {
	const char *name;
	Plan plan;
	u_short result;
	std::vector<std::string> events;
	Err err;
	clnt_stat status; // pmapfailure: cf_error's
	int error;        // system, and pmapfailure with RPC_CANTSEND: the errno
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class TcpContract : public ::testing::TestWithParam<Row> {};

TEST_P(TcpContract, CallsAndOutcome)
{
	const Row &row = GetParam();
	plan = row.plan;
	seen = Seen{};
	const timeval two_seconds{2, 0};
	sockaddr_in address = harness::loopback(8080);
	rpc_createerr = harness::sentinel_createerr();
	armed = true;
	const u_short port = pmap_getport_tcp(&address, 0x20000099, 0xffffffff, 250, &two_seconds);
	armed = false;
	const harness::createerr got = rpc_createerr;

	EXPECT_EQ(port, row.result);
	EXPECT_EQ(seen.events, row.events);
	EXPECT_EQ(address.sin_port, 0);
	EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	if (std::find(seen.events.begin(), seen.events.end(), "connect") != seen.events.end()) {
		EXPECT_EQ(seen.connected_to.sin_port, htons(111));
		EXPECT_EQ(seen.connected_to.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	}
	if (std::find(seen.events.begin(), seen.events.end(), "create") != seen.events.end()) {
		EXPECT_EQ(seen.address_at_create.sin_port, htons(111));
		EXPECT_EQ(seen.program, 100000u);
		EXPECT_EQ(seen.version, 2u);
		EXPECT_EQ(seen.slot_at_create, seen.fd) << "the connected socket is handed over";
		EXPECT_EQ(seen.sendsz, 400u);
		EXPECT_EQ(seen.recvsz, 400u);
		EXPECT_EQ(seen.flags_set & O_NONBLOCK, 0) << "handed over blocking";
	}
	if (std::find(seen.events.begin(), seen.events.end(), "call") != seen.events.end()) {
		const double total = static_cast<double>(seen.total.tv_sec) + static_cast<double>(seen.total.tv_usec) / 1e6;
		EXPECT_LE(total, 2.0);
		EXPECT_GT(total, 1.5) << "the time that is left";
	}

	harness::createerr want = harness::sentinel_createerr();
	switch (row.err) {
	case Err::untouched:
		break;
	case Err::constructor:
		want = constructor_failure();
		break;
	case Err::system:
		want.cf_stat = RPC_SYSTEMERROR;
		want.cf_error.re_errno = row.error;
		break;
	case Err::pmapfailure:
		want.cf_stat = RPC_PMAPFAILURE;
		EXPECT_EQ(got.cf_error.re_status, row.status);
		if (row.status == RPC_CANTSEND) {
			EXPECT_EQ(got.cf_error.re_errno, row.error);
		}
		want.cf_error = got.cf_error;
		break;
	case Err::notregistered:
		want.cf_stat = RPC_PROGNOTREGISTERED;
		break;
	}
	EXPECT_TRUE(harness::same_createerr(got, want)) << "cf_stat " << got.cf_stat << ", want " << want.cf_stat;
}

// socket, connect, poll for the connection, its outcome, blocking again, then the client.
const std::vector<std::string> connecting{"socket", "connect", "poll", "getsockopt"};
std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
const std::vector<std::string> looked_up = then(connecting, {"fcntl", "create", "call", "destroy", "close"});

constexpr Plan ok{0, EINPROGRESS, 0, 0, 0, 0, 0, false, RPC_SUCCESS, 2049, 0};
Plan with(Plan p, int Plan::*field, int value)
{
	p.*field = value;
	return p;
}

INSTANTIATE_TEST_SUITE_P(
    Contract, TcpContract,
    ::testing::Values(
        Row{"found", ok, 2049, looked_up, Err::untouched, RPC_SUCCESS, 0},
        Row{"port_0", {0, EINPROGRESS, 0, 0, 0, 0, 0, false, RPC_SUCCESS, 0, 0}, 0, looked_up, Err::notregistered,
            RPC_SUCCESS, 0},
        Row{"call_fails_after_decoding_a_port", {0, EINPROGRESS, 0, 0, 0, 0, 0, false, RPC_CANTDECODERES, 2049, 0}, 0,
            then(connecting, {"fcntl", "create", "call", "geterr", "destroy", "close"}), Err::pmapfailure,
            RPC_CANTDECODERES, 0},
        Row{"connected_at_once", with(ok, &Plan::connect_result, 0), 2049,
            {"socket", "connect", "fcntl", "create", "call", "destroy", "close"}, Err::untouched, RPC_SUCCESS, 0},
        Row{"no_socket", with(ok, &Plan::socket_errno, EMFILE), 0, {"socket"}, Err::system, RPC_SUCCESS, EMFILE},
        Row{"connect_fails_at_once", with(ok, &Plan::connect_result, ENETUNREACH), 0, {"socket", "connect", "close"},
            Err::pmapfailure, RPC_CANTSEND, ENETUNREACH},
        Row{"poll_interrupted_twice", with(ok, &Plan::poll_interrupted, 2), 2049,
            {"socket", "connect", "poll", "poll", "poll", "getsockopt", "fcntl", "create", "call", "destroy", "close"},
            Err::untouched, RPC_SUCCESS, 0},
        Row{"poll_fails", with(ok, &Plan::poll_errno, ENOMEM), 0, {"socket", "connect", "poll", "close"},
            Err::pmapfailure, RPC_CANTSEND, ENOMEM},
        Row{"getsockopt_fails", with(ok, &Plan::getsockopt_errno, ENOBUFS), 0, then(connecting, {"close"}),
            Err::pmapfailure, RPC_CANTSEND, ENOBUFS},
        Row{"connection_refused", with(ok, &Plan::so_error, ECONNREFUSED), 0, then(connecting, {"close"}),
            Err::pmapfailure, RPC_CANTSEND, ECONNREFUSED},
        Row{"blocking_again_fails", with(ok, &Plan::fcntl_errno, EBADF), 0, then(connecting, {"fcntl", "close"}),
            Err::system, RPC_SUCCESS, EBADF},
        Row{"constructor_fails", {0, EINPROGRESS, 0, 0, 0, 0, 0, true, RPC_SUCCESS, 2049, 0}, 0,
            then(connecting, {"fcntl", "create", "close"}), Err::constructor, RPC_SUCCESS, 0},
        // Connected only as the limit ran out: no time is left for the call.
        Row{"no_time_left_for_the_call", with(with(ok, &Plan::connect_result, 0), &Plan::connect_sleeps_ms, 2100), 0,
            {"socket", "connect", "fcntl", "close"}, Err::pmapfailure, RPC_TIMEDOUT, 0}),
    [](const ::testing::TestParamInfo<Row> &p) { return p.param.name; });

} // namespace
