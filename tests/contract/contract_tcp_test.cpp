// SPDX-License-Identifier: BSD-3-Clause
// The exact calls that pmap_getport_tcp makes, seen through stand-ins for the
// socket calls and for the RPC library's encoders, linked in place of the real
// ones: the failures that no real peer can be made to give on demand (no
// socket, a poll, a getsockopt or a send that fails, a send that takes part of
// the call, an encoder that fails, an interrupted wait), each on its own path.
#include "fixture.hpp"
#include "responder.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using harness::Bytes;

// A step's outcome: a negative errno, or (for send and recv) how many bytes at
// most; what is not scripted succeeds.
constexpr int whole = 1 << 20;

struct Plan {
	int socket_errno = 0;      // socket fails with it
	int connect_result = EINPROGRESS; // 0: connected at once; EINPROGRESS: poll next; else connect fails with it
	int connect_sleeps_ms = 0; // how long the connect takes
	int getsockopt_errno = 0;  // getsockopt fails with it
	int so_error = 0;          // or gives it as the connect's outcome
	const char *encoder_fails = nullptr; // "xdr_callmsg" or "xdr_pmap"
	std::deque<int> polls, sends, recvs;
	// What the peer sends once the call is in; at its end, recv gives 0.
	std::function<Bytes(std::uint32_t xid)> peer = [](std::uint32_t xid) {
		return harness::record(harness::port_reply(xid, 2049));
	};
};

struct Seen {
	std::vector<std::string> events;
	int fd = -1;
	sockaddr_in connected_to{};
	Bytes sent, stream;
	std::size_t streamed = 0;
	std::vector<short> poll_events, poll_wanted; // asked, and what the step needs
};

Plan plan;
Seen seen;
bool armed = false; // only the routine's calls are stood in for

template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

bool ours(int fd) { return armed && fd == seen.fd && fd >= 0; }

// The next scripted outcome, or what succeeds.
int next(std::deque<int> &script, int otherwise)
{
	if (script.empty())
		return otherwise;
	const int step = script.front();
	script.pop_front();
	return step;
}

ssize_t fail(int error)
{
	errno = error;
	return -1;
}

} // namespace

extern "C" {

int socket(int domain, int type, int protocol)
{
	if (!armed)
		return real<int (*)(int, int, int)>("socket")(domain, type, protocol);
	seen.events.push_back("socket");
	if (plan.socket_errno)
		return static_cast<int>(fail(plan.socket_errno));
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
	return plan.connect_result == 0 ? 0 : static_cast<int>(fail(plan.connect_result));
}

// The C library declares poll's array write-only, which it is not: the caller fills it in.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(pollfd *fds, nfds_t n, int timeout)
{
	if (n != 1 || !ours(fds[0].fd))
		return real<int (*)(pollfd *, nfds_t, int)>("poll")(fds, n, timeout);
	seen.events.push_back("poll");
	seen.poll_events.push_back(fds[0].events);
	// Writing until the connect and the whole call are out, reading after.
	seen.poll_wanted.push_back(seen.sent.size() == 60 ? POLLIN : POLLOUT);
	if (const int step = next(plan.polls, 0); step < 0)
		return static_cast<int>(fail(-step));
	fds[0].revents = fds[0].events;
	return 1;
}
#pragma GCC diagnostic pop

int getsockopt(int fd, int level, int name, void *value, socklen_t *len)
{
	if (!ours(fd) || level != SOL_SOCKET || name != SO_ERROR)
		return real<int (*)(int, int, int, void *, socklen_t *)>("getsockopt")(fd, level, name, value, len);
	seen.events.push_back("getsockopt");
	if (plan.getsockopt_errno)
		return static_cast<int>(fail(plan.getsockopt_errno));
	*static_cast<int *>(value) = plan.so_error;
	return 0;
}

ssize_t send(int fd, const void *buf, size_t len, int flags)
{
	if (!ours(fd))
		return real<ssize_t (*)(int, const void *, size_t, int)>("send")(fd, buf, len, flags);
	seen.events.push_back("send");
	const int step = next(plan.sends, whole);
	if (step < 0)
		return fail(-step);
	const std::size_t n = std::min(len, static_cast<std::size_t>(step));
	const auto *bytes = static_cast<const std::uint8_t *>(buf);
	seen.sent.insert(seen.sent.end(), bytes, bytes + n);
	if (seen.sent.size() >= 8)
		seen.stream = plan.peer(harness::get_u32(seen.sent, 4));
	return static_cast<ssize_t>(n);
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
	if (!ours(fd))
		return real<ssize_t (*)(int, void *, size_t, int)>("recv")(fd, buf, len, flags);
	seen.events.push_back("recv");
	const int step = next(plan.recvs, whole);
	if (step < 0)
		return fail(-step);
	const std::size_t n = std::min({len, static_cast<std::size_t>(step), seen.stream.size() - seen.streamed});
	if (n > 0) // an empty stream has no data to copy from
		std::memcpy(buf, seen.stream.data() + seen.streamed, n);
	seen.streamed += n;
	return static_cast<ssize_t>(n);
}

int close(int fd)
{
	if (ours(fd))
		seen.events.push_back("close");
	return real<int (*)(int)>("close")(fd);
}

bool_t xdr_callmsg(XDR *xdr, rpc_msg *msg)
{
	if (armed && plan.encoder_fails && std::strcmp(plan.encoder_fails, "xdr_callmsg") == 0)
		return 0;
	return real<bool_t (*)(XDR *, rpc_msg *)>("xdr_callmsg")(xdr, msg);
}

bool_t xdr_pmap(XDR *xdr, pmap *parms)
{
	if (armed && plan.encoder_fails && std::strcmp(plan.encoder_fails, "xdr_pmap") == 0)
		return 0;
	return real<bool_t (*)(XDR *, pmap *)>("xdr_pmap")(xdr, parms);
}

} // extern "C"

namespace {

enum class Err { untouched, system, pmapfailure, notregistered };

struct Row {
	const char *name;
	Plan plan;
	u_short result;
	std::vector<std::string> events;
	Err err;
	clnt_stat status; // pmapfailure: cf_error's
	int error;        // system, and pmapfailure with an errno: the errno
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
	const harness::CreateErr got = rpc_createerr;

	EXPECT_EQ(port, row.result);
	EXPECT_EQ(seen.events, row.events);
	EXPECT_EQ(address.sin_port, 0);
	EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	if (std::find(seen.events.begin(), seen.events.end(), "connect") != seen.events.end()) {
		EXPECT_EQ(seen.connected_to.sin_port, htons(111));
		EXPECT_EQ(seen.connected_to.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	}
	EXPECT_EQ(seen.poll_events, seen.poll_wanted) << "each wait is for what its step needs";
	if (!seen.sent.empty()) {
		// The whole call, as one record: the mark, then the UDP lookup's 56 bytes.
		ASSERT_EQ(seen.sent.size(), 60u);
		EXPECT_EQ(harness::get_u32(seen.sent, 0), 0x80000000u | 56u);
		const std::optional<harness::Call> call = harness::decode_call(Bytes(seen.sent.begin() + 4, seen.sent.end()));
		ASSERT_TRUE(call);
		EXPECT_EQ(call->args, (std::vector<std::uint32_t>{0x20000099, 0xffffffff, 250, 0}));
	}

	harness::CreateErr want = harness::sentinel_createerr();
	switch (row.err) {
	case Err::untouched:
		break;
	case Err::system:
		want.cf_stat = RPC_SYSTEMERROR;
		want.cf_error.re_errno = row.error;
		break;
	case Err::pmapfailure:
		want.cf_stat = RPC_PMAPFAILURE;
		want.cf_error = rpc_err{};
		want.cf_error.re_status = row.status;
		want.cf_error.re_errno = row.error;
		break;
	case Err::notregistered:
		want.cf_stat = RPC_PROGNOTREGISTERED;
		break;
	}
	EXPECT_TRUE(harness::same_createerr(got, want))
	    << "cf_stat " << got.cf_stat << " (want " << want.cf_stat << "), re_status " << got.cf_error.re_status
	    << " (want " << want.cf_error.re_status << "), re_errno " << got.cf_error.re_errno << " (want "
	    << want.cf_error.re_errno << ")";
}

std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
// socket, connect, poll for the connection, its outcome; the call; a wait for
// the reply, which one read takes whole; close.
const std::vector<std::string> connecting{"socket", "connect", "poll", "getsockopt"};
const std::vector<std::string> looked_up = then(connecting, {"send", "poll", "recv", "close"});

Plan with(std::function<void(Plan &)> change)
{
	Plan p;
	change(p);
	return p;
}

const Row rows[] = {
    {"found", {}, 2049, looked_up, Err::untouched, RPC_SUCCESS, 0},
    {"port_0", with([](Plan &p) { p.peer = [](std::uint32_t x) { return harness::record(harness::port_reply(x, 0)); }; }),
     0, looked_up, Err::notregistered, RPC_SUCCESS, 0},
    {"error_reply", with([](Plan &p) { p.peer = [](std::uint32_t x) { return harness::record(harness::accepted_reply(x, 1)); }; }),
     0, looked_up, Err::pmapfailure, RPC_PROGUNAVAIL, 0},
    {"connected_at_once", with([](Plan &p) { p.connect_result = 0; }), 2049,
     {"socket", "connect", "send", "poll", "recv", "close"}, Err::untouched, RPC_SUCCESS, 0},
    {"no_socket", with([](Plan &p) { p.socket_errno = EMFILE; }), 0, {"socket"}, Err::system, RPC_SUCCESS, EMFILE},
    {"connect_fails_at_once", with([](Plan &p) { p.connect_result = ENETUNREACH; }), 0,
     {"socket", "connect", "close"}, Err::pmapfailure, RPC_CANTSEND, ENETUNREACH},
    {"connect_wait_interrupted_twice", with([](Plan &p) { p.polls = {-EINTR, -EINTR}; }), 2049,
     then({"socket", "connect", "poll", "poll", "poll", "getsockopt"}, {"send", "poll", "recv", "close"}),
     Err::untouched, RPC_SUCCESS, 0},
    {"connect_wait_fails", with([](Plan &p) { p.polls = {-ENOMEM}; }), 0, {"socket", "connect", "poll", "close"},
     Err::pmapfailure, RPC_CANTSEND, ENOMEM},
    {"getsockopt_fails", with([](Plan &p) { p.getsockopt_errno = ENOBUFS; }), 0, then(connecting, {"close"}),
     Err::pmapfailure, RPC_CANTSEND, ENOBUFS},
    {"connection_refused", with([](Plan &p) { p.so_error = ECONNREFUSED; }), 0, then(connecting, {"close"}),
     Err::pmapfailure, RPC_CANTSEND, ECONNREFUSED},
    {"call_header_not_encoded", with([](Plan &p) { p.encoder_fails = "xdr_callmsg"; }), 0, then(connecting, {"close"}),
     Err::pmapfailure, RPC_CANTENCODEARGS, 0},
    {"arguments_not_encoded", with([](Plan &p) { p.encoder_fails = "xdr_pmap"; }), 0, then(connecting, {"close"}),
     Err::pmapfailure, RPC_CANTENCODEARGS, 0},
    // The socket's buffer takes 10 bytes, then is full until poll says it can write.
    {"call_sent_in_pieces", with([](Plan &p) { p.sends = {10, -EAGAIN}; }), 2049,
     then(connecting, {"send", "send", "poll", "send", "poll", "recv", "close"}), Err::untouched, RPC_SUCCESS, 0},
    {"send_fails", with([](Plan &p) { p.sends = {-EPIPE}; }), 0, then(connecting, {"send", "close"}),
     Err::pmapfailure, RPC_CANTSEND, EPIPE},
    {"send_wait_fails", with([](Plan &p) { p.sends = {-EAGAIN}; p.polls = {0, -EBADF}; }), 0,
     then(connecting, {"send", "poll", "close"}), Err::pmapfailure, RPC_CANTSEND, EBADF},
    {"reply_wait_interrupted_twice", with([](Plan &p) { p.polls = {0, -EINTR, -EINTR}; }), 2049,
     then(connecting, {"send", "poll", "poll", "poll", "recv", "close"}), Err::untouched, RPC_SUCCESS, 0},
    {"reply_wait_fails", with([](Plan &p) { p.polls = {0, -ENOMEM}; }), 0, then(connecting, {"send", "poll", "close"}),
     Err::pmapfailure, RPC_CANTRECV, ENOMEM},
    // Ready, yet nothing to read: wait again.
    {"nothing_to_read_after_the_wait", with([](Plan &p) { p.recvs = {-EAGAIN}; }), 2049,
     then(connecting, {"send", "poll", "recv", "poll", "recv", "close"}), Err::untouched, RPC_SUCCESS, 0},
    // The reply a byte a read: each wait takes what is there, and waits again only when it is read.
    {"reply_a_byte_a_read", with([](Plan &p) { p.recvs = std::deque<int>(32, 1); }), 2049,
     then(connecting, then({"send"}, then([] {
	     std::vector<std::string> reads;
	     for (int i = 0; i < 32; ++i)
		     reads.insert(reads.end(), {"poll", "recv"});
	     return reads;
     }(), {"close"}))), Err::untouched, RPC_SUCCESS, 0},
    {"receive_fails", with([](Plan &p) { p.recvs = {-ECONNRESET}; }), 0,
     then(connecting, {"send", "poll", "recv", "close"}), Err::pmapfailure, RPC_CANTRECV, ECONNRESET},
    {"stream_ends_before_the_reply", with([](Plan &p) { p.peer = [](std::uint32_t) { return Bytes{}; }; }), 0,
     then(connecting, {"send", "poll", "recv", "close"}), Err::pmapfailure, RPC_CANTRECV, ECONNRESET},
    // Connected only as the limit ran out: the call goes out, and no read is made.
    {"no_time_left_for_the_reply", with([](Plan &p) { p.connect_result = 0; p.connect_sleeps_ms = 2100; }), 0,
     {"socket", "connect", "send", "close"}, Err::pmapfailure, RPC_TIMEDOUT, 0},
};

INSTANTIATE_TEST_SUITE_P(Contract, TcpContract, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &p) { return p.param.name; });

// The transaction id differs from call to call.
TEST(TcpContractXid, DiffersFromCallToCall)
{
	std::vector<std::uint32_t> xids;
	const timeval two_seconds{2, 0};
	for (int i = 0; i < 3; ++i) {
		plan = Plan{};
		seen = Seen{};
		sockaddr_in address = harness::loopback(8080);
		armed = true;
		EXPECT_EQ(pmap_getport_tcp(&address, 100003, 3, IPPROTO_TCP, &two_seconds), 2049);
		armed = false;
		ASSERT_GE(seen.sent.size(), 8u);
		xids.push_back(harness::get_u32(seen.sent, 4));
	}
	EXPECT_NE(xids[0], xids[1]);
	EXPECT_NE(xids[1], xids[2]);
	EXPECT_NE(xids[0], xids[2]);
}

} // namespace
