// SPDX-License-Identifier: BSD-3-Clause
// What the UDP and the TCP lookup share.
#pragma once
#include <pmaplookup.h>

#include <cerrno>
#include <pthread.h>
#include <unistd.h>
#include <rpc/pmap_prot.h>

#include "call_outcome.hpp"
#include "clock.hpp"

namespace pmaplookup {

constexpr timeval tottimeout{60, 0}; // the whole lookup

constexpr bool is_interval(const timeval &t) noexcept
{
	return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < usec_per_sec && (t.tv_sec > 0 || t.tv_usec > 0);
}

// A failure before any call, or of one that could not be made: the status and
// errno in rpc_createerr, and no port.
inline u_short fail_with(clnt_stat status, int error) noexcept
{
	rpc_createerr.cf_stat = status;
	rpc_createerr.cf_error.re_errno = error;
	return 0;
}

// A total that is not a time interval fails at once, before anything is opened.
inline u_short invalid_total(sockaddr_in *address) noexcept
{
	address->sin_port = 0;
	return fail_with(RPC_SYSTEMERROR, EINVAL);
}

// A call's outcome as every lookup reports it: the port with rpc_createerr
// untouched, 0 with RPC_PROGNOTREGISTERED, or 0 with RPC_PMAPFAILURE and the
// call's detail (a port decoded from a failed call is not an answer).
inline u_short outcome(const rpc_err &err, u_short port) noexcept { return told(err, port, &rpc_createerr); }

constexpr timeval timeout{repeat_at_most_usec / usec_per_sec, 0}; // before the call is sent again

// The repeat interval within total, as every lookup over UDP keeps it.
constexpr timeval repeat_within(const timeval &total) noexcept
{
	return interval(repeat_usec(usec_of(total)));
}

// The RPC library makes the one AUTH_NONE handle that its clients share with
// the first client, unguarded: threads whose first clients come at once each
// make one, and all but one are lost for good. Made once here, before any.
inline void make_auth_none() noexcept { (void)authnone_create(); }
inline void share_auth_none() noexcept
{
	static pthread_once_t once = PTHREAD_ONCE_INIT;
	(void)pthread_once(&once, make_auth_none);
}

// Destroying the handle also closes a socket that the constructor opened.
class ClientHandle {
public:
	explicit ClientHandle(CLIENT *clnt) noexcept : clnt_(clnt) {}
	~ClientHandle() { if (clnt_) CLNT_DESTROY(clnt_); }
	ClientHandle(const ClientHandle &) = delete;
	ClientHandle &operator=(const ClientHandle &) = delete;
	CLIENT *get() const noexcept { return clnt_; }
private:
	CLIENT *clnt_;
};

class SocketFd {
public:
	explicit SocketFd(int fd) noexcept : fd_(fd) {}
	~SocketFd() { if (fd_ >= 0) close(fd_); }
	SocketFd(const SocketFd &) = delete;
	SocketFd &operator=(const SocketFd &) = delete;
	int get() const noexcept { return fd_; }
private:
	int fd_;
};

// Only the port mapper asked may answer: the RPC library's UDP client takes a
// datagram from anywhere and charges its whole wait for each one that is not
// the answer, so any sender could end a lookup at once. Connected, the socket
// gets no datagram from elsewhere. Should the library refuse, the lookup is
// made as it was.
inline void hear_only_the_peer(CLIENT *client) noexcept
{
	int connected = 1;
	(void)clnt_control(client, CLSET_CONNECT, reinterpret_cast<char *>(&connected));
}

} // namespace pmaplookup
