// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_tcp: ask a host's port mapper over TCP, in at most the time that
// the caller gives, the connect included. The RPC library's TCP constructor
// connects with a blocking connect that nothing bounds (a SYN that is dropped
// holds it for minutes), so the routine connects itself and hands the library
// a connected socket.
#include "lookup.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace pmaplookup;

constexpr long long nsec_per_usec = 1000;

class socket_fd {
public:
	explicit socket_fd(int fd) noexcept : fd_(fd) {}
	~socket_fd() { if (fd_ >= 0) close(fd_); }
	socket_fd(const socket_fd &) = delete;
	socket_fd &operator=(const socket_fd &) = delete;
	int get() const noexcept { return fd_; }
private:
	int fd_;
};

long long now_usec() noexcept
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<long long>(t.tv_sec) * usec_per_sec + t.tv_nsec / nsec_per_usec;
}

// A failed connect or an empty remainder, told as a failed call would tell it.
u_short failed(clnt_stat status, int error) noexcept
{
	rpc_createerr.cf_stat = RPC_PMAPFAILURE;
	rpc_createerr.cf_error.re_status = status;
	rpc_createerr.cf_error.re_errno = error;
	return 0;
}

// Connects without blocking, waiting until deadline at most: 0, the connect's
// errno, or ETIMEDOUT when the time ran out first.
int connect_by(int fd, const sockaddr_in *address, long long deadline) noexcept
{
	if (connect(fd, reinterpret_cast<const sockaddr *>(address), sizeof *address) == 0)
		return 0;
	if (errno != EINPROGRESS)
		return errno;
	for (;;) {
		const long long left = deadline - now_usec();
		if (left <= 0)
			return ETIMEDOUT;
		pollfd p{fd, POLLOUT, 0};
		const int ready = poll(&p, 1, static_cast<int>((left + usec_per_msec - 1) / usec_per_msec));
		if (ready > 0)
			break;
		if (ready < 0 && errno != EINTR)
			return errno;
	}
	int error = 0;
	socklen_t len = sizeof error;
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
		return errno;
	return error;
}

u_short ask(sockaddr_in *address, pmap *parms, long long deadline) noexcept
{
	socket_fd sock{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)};
	if (sock.get() < 0) {
		rpc_createerr.cf_stat = RPC_SYSTEMERROR;
		rpc_createerr.cf_error.re_errno = errno;
		return 0;
	}
	if (const int error = connect_by(sock.get(), address, deadline))
		return failed(error == ETIMEDOUT ? RPC_TIMEDOUT : RPC_CANTSEND, error == ETIMEDOUT ? 0 : error);
	// The library's client waits with poll and expects a blocking socket.
	if (fcntl(sock.get(), F_SETFL, fcntl(sock.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
		rpc_createerr.cf_stat = RPC_SYSTEMERROR;
		rpc_createerr.cf_error.re_errno = errno;
		return 0;
	}
	const long long left = deadline - now_usec();
	if (left <= 0)
		return failed(RPC_TIMEDOUT, 0); // connected as the limit ran out
	const timeval total{static_cast<time_t>(left / usec_per_sec), static_cast<suseconds_t>(left % usec_per_sec)};
	int fd = sock.get();
	// Declared after the socket, so destroyed before it is closed.
	client_handle client{clnttcp_create(address, PMAPPROG, PMAPVERS, &fd, RPCSMALLMSGSIZE, RPCSMALLMSGSIZE)};
	if (!client.get())
		return 0; // the constructor has said why in rpc_createerr
	return getport(client.get(), parms, total);
}

} // namespace

extern "C" __attribute__((visibility("default")))
u_short pmap_getport_tcp(sockaddr_in *address, u_long program, u_long version, u_int protocol,
                         const timeval *total)
{
	const timeval limit = total ? *total : tottimeout;
	if (!is_interval(limit))
		return invalid_total(address);
	const long long deadline = now_usec() + static_cast<long long>(limit.tv_sec) * usec_per_sec + limit.tv_usec;
	pmap parms{program, version, protocol, 0};
	address->sin_port = htons(PMAPPORT);
	const u_short port = ask(address, &parms, deadline);
	address->sin_port = 0;
	return port;
}
