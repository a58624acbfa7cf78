// SPDX-License-Identifier: BSD-3-Clause
#include "tcp_call.hpp"
#include "routine.hpp"
#include "record_marking.hpp"
#include "big_endian.hpp"
#include "call_header.hpp"
#include "clock.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

constexpr std::size_t mark_size = 4;

// A step that failed with errno, or with ETIMEDOUT when the time ran out.
bool failed(clnt_stat status, int error, rpc_err *err) noexcept
{
	err->re_status = error == ETIMEDOUT ? RPC_TIMEDOUT : status;
	err->re_errno = error == ETIMEDOUT ? 0 : error;
	return true;
}

// Waits until fd is ready for events: 0, poll's errno, or ETIMEDOUT at the
// deadline. A signal's interruption resumes the wait.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the descriptor, then its events, as in a pollfd
int wait_for(int fd, short events, Deadline by) noexcept
{
	for (;;) {
		const long long left = by.usec - monotonic_usec();
		if (left <= 0)
			return ETIMEDOUT;
		pollfd p{fd, events, 0};
		const int ready = poll(&p, 1, static_cast<int>(ceil_div(left, usec_per_msec)));
		if (ready > 0)
			return 0;
		if (ready < 0 && errno != EINTR)
			return errno;
	}
}

// Connects without blocking: 0, or the errno of the connect or of its wait.
int connect_by(int fd, const sockaddr *to, socklen_t len, Deadline by) noexcept
{
	if (connect(fd, to, len) == 0)
		return 0;
	if (errno != EINPROGRESS)
		return errno;
	if (const int error = wait_for(fd, POLLOUT, by))
		return error;
	int error = 0;
	socklen_t size = sizeof error;
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
		return errno;
	return error;
}

// Differs from call to call, and with the clock from process to process.
u_int32_t new_xid() noexcept
{
	static std::atomic<u_int32_t> calls{0};
	timespec t{};
	clock_gettime(CLOCK_REALTIME, &t);
	return (static_cast<u_int32_t>(t.tv_sec) << 20 ^ static_cast<u_int32_t>(t.tv_nsec)) +
	       calls.fetch_add(1, std::memory_order_relaxed);
}

// The call as one record: its mark, then the bytes that a UDP client would
// send. Its length, or 0 when it could not be encoded.
std::size_t encode_call(unsigned char (&buf)[RPCSMALLMSGSIZE], u_int32_t xid, const CallArgs &args) noexcept
{
	XDR xdr;
	xdrmem_create(&xdr, reinterpret_cast<char *>(buf) + mark_size, sizeof buf - mark_size, XDR_ENCODE);
	if (!encode_call_header(&xdr, xid, args.prog, args.vers, args.proc) || !args.args(&xdr, args.argp))
		return 0;
	const u_int32_t len = xdr_getpos(&xdr);
	put_u32(last_fragment | len, buf);
	return mark_size + len;
}

// Sends all of buf: 0, or the errno of the send or of its wait.
int send_by(int fd, const unsigned char *buf, std::size_t len, Deadline by) noexcept
{
	while (len > 0) {
		const ssize_t sent = send(fd, buf, len, MSG_NOSIGNAL);
		if (sent >= 0) {
			buf += sent;
			len -= static_cast<std::size_t>(sent);
		} else if (errno != EAGAIN) {
			return errno;
		} else if (const int error = wait_for(fd, POLLOUT, by)) {
			return error;
		}
	}
	return 0;
}

// The peer's side of the connection, as record_marking.hpp reads it. The socket is
// read only once a wait until the deadline says it can be, so a peer that
// always has bytes ready is held to the deadline as one that trickles them;
// each read takes what is there, up to a reply's size, into a buffer of its own.
class StreamPeer {
public:
	StreamPeer(int fd, Deadline by) noexcept : fd_(fd), by_(by) {}
	ssize_t operator()(unsigned char *to, std::size_t n) noexcept
	{
		while (at_ == end_) {
			if (const int error = wait_for(fd_, POLLIN, by_)) {
				errno = error;
				return -1;
			}
			const ssize_t got = recv(fd_, buf_, sizeof buf_, 0);
			if (got == 0 || (got < 0 && errno != EAGAIN))
				return got;
			at_ = 0;
			end_ = got < 0 ? 0 : static_cast<std::size_t>(got);
		}
		n = std::min(n, end_ - at_);
		std::memcpy(to, buf_ + at_, n);
		at_ += n;
		return static_cast<ssize_t>(n);
	}

private:
	int fd_;
	Deadline by_;
	unsigned char buf_[reply_max] = {};
	std::size_t at_ = 0, end_ = 0;
};

} // namespace

Deadline deadline_after(const timeval &limit) noexcept
{
	return {monotonic_usec() + usec_of(limit)};
}

timeval time_left(Deadline by) noexcept
{
	return interval(std::max(0LL, by.usec - monotonic_usec()));
}

bool tcp_call(const sockaddr *to, socklen_t len, const CallArgs &call, unsigned char *buf,
              std::size_t cap, Deadline by, rpc_err *err) noexcept
{
	SocketFd sock{socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)};
	if (sock.get() < 0)
		return false;
	if (const int error = connect_by(sock.get(), to, len, by))
		return failed(RPC_CANTSEND, error, err);
	unsigned char out[RPCSMALLMSGSIZE];
	const u_int32_t xid = new_xid();
	const std::size_t n = encode_call(out, xid, call);
	if (n == 0)
		return failed(RPC_CANTENCODEARGS, 0, err);
	if (const int error = send_by(sock.get(), out, n, by))
		return failed(RPC_CANTSEND, error, err);
	(void)read_reply(StreamPeer(sock.get(), by), xid, buf, cap, call.results, call.where, err);
	return true;
}

} // namespace pmaplookup
