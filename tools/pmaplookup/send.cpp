// SPDX-License-Identifier: BSD-3-Clause
// What goes out of the sweep: each try's datagrams, at the run's rate. An
// error that sendto gives may be another host's: the error queue is drained
// (recv.cpp), and the datagram sent again.
#include "sweep_state.hpp"

#include "pace.hpp"

#include <cerrno>
#include <sys/socket.h>

namespace pmaplookup {
namespace {

// Behind the rate after the thread was held up (a busy machine) while a
// datagram waited for it, what may go at once: 20 ms worth. Any less, and the
// delays of a busy machine add up: 69 628 hosts at 20000 a second, on two
// cores beside four busy loops, took 7.9 s where 5.5 s were their due; with
// 20 ms, 5.5 s.
constexpr long long catch_up_ns = 20 * nsec_per_msec;
constexpr int resends_after_errors = 4;

enum class Sent { sent, later, failed };

// Try AT of HOST's next datagram. An error that sendto gives may be another
// host's, which the socket holds until its error queue is read: the queue is
// drained, and the datagram sent again, unless what was read ended this try.
Sent send_to(Sweep *s, std::size_t host, std::size_t at, long long now, int *error) noexcept
{
	const Try t = tries_of(&s->flights[host])[at]; // errors read on the way may end it
	const Family &fam = t.to.sa.sa_family == AF_INET6 ? s->v6 : s->v4;
	unsigned char datagram[RPCSMALLMSGSIZE];
	stamp(fam.call, t.xid, datagram);
	const socklen_t len = t.to.sa.sa_family == AF_INET6 ? sizeof t.to.v6 : sizeof t.to.v4;
	for (int resends = 0;; ++resends) {
		if (sendto(fam.fd, datagram, fam.call.length, MSG_DONTWAIT, &t.to.sa, len) >= 0)
			return Sent::sent;
		*error = errno;
		if (*error == EINTR)
			continue;
		if (*error == EAGAIN || *error == EWOULDBLOCK || *error == ENOBUFS)
			return Sent::later;
		// Drained, then sent again, unless what was read ended this try.
		if (resends == resends_after_errors || read_errors(s, now) == 0 || !s->flights[host].busy ||
		    tries_of(&s->flights[host])[at].over)
			return Sent::failed;
	}
}

// Sends try AT of HOST. False when the socket's buffer is full, and it waits.
bool send_try(Sweep *s, std::size_t host, std::size_t at, long long now) noexcept
{
	int error = 0;
	const Sent sent = send_to(s, host, at, now, &error);
	Flight *f = &s->flights[host];
	if (sent == Sent::later)
		return false;
	if (!f->busy || tries_of(f)[at].over) // an error read while sending ended it
		return true;
	if (sent == Sent::failed) {
		end_try(s, host, at, call_failure(RPC_CANTSEND, error), now);
		return true;
	}
	took_turn(s->pace, now, catch_up_ns);
	bump(&s->stats->sent);
	if (tries_of(f)[at].sent++ > 0)
		bump(&s->stats->repeats);
	heap_move(&s->due, host, next_due(*f));
	return true;
}

} // namespace

// Ends the hosts whose limit has passed, and sends the starts and repeats
// that are due while the rate allows. False when one waits for the rate.
bool expire(Sweep *s, long long now) noexcept
{
	while (!heap_empty(s->due)) {
		const std::size_t host = heap_top(s->due);
		const long long due = due_of(s->due, host);
		if (due > now)
			return true;
		if (due >= s->flights[host].end) {
			settle_host(s, host, now);
			continue;
		}
		if (now < next_turn(s->pace))
			return false;
		if (!send_try(s, host, due_try(&s->flights[host], &s->xids, host, now), now)) {
			hold_until(s->pace, now + nsec_per_msec); // a moment for the buffer to drain
			return false;
		}
	}
	return true;
}

// Sends the first datagram of the hosts handed in, while the rate allows.
// False when one waits for the rate.
bool start_handed(Sweep *s, long long now) noexcept
{
	for (Handed h; now >= next_turn(s->pace) && take_out(&s->inbox, &h);) {
		Flight *f = &s->flights[h.index];
		take_off(f, h.to, &s->inbox.names[h.index], h.count, h.began, now, s->limit_ns);
		begin_try(f, 0, next_xid(&s->xids, h.index), now);
		heap_add(&s->due, h.index, now);
		if (f->end <= now)
			continue; // its resolution took the limit: it ends as out of time
		if (!send_try(s, h.index, 0, now)) {
			hold_until(s->pace, now + nsec_per_msec); // its first datagram, once the buffer has drained
			return false;
		}
	}
	return now >= next_turn(s->pace);
}

} // namespace pmaplookup
