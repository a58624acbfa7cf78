// SPDX-License-Identifier: BSD-3-Clause
#include "sweep.hpp"

#include "clock.hpp"
#include "tcp_reply.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <linux/errqueue.h>
#include <netinet/ip_icmp.h>
#include <pthread.h>
#include <rpc/pmap_prot.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

constexpr long long nsec_per_msec = 1000000, repeat_at_most_ns = 5 * nsec_per_sec;
// Behind the rate after a wait, what may go at once: a millisecond's worth.
constexpr long long catch_up_ns = nsec_per_msec;
// Read at one wake at most, so that a flood holds up no repeat and no end.
constexpr int reads_at_once = 256;
constexpr int resends_after_errors = 4;

struct Flight {
	sockaddr_in to;
	u_int32_t xid;
	bool busy;
	u_int32_t sent;
	long long first, due, end; // the first datagram, the next repeat or the end, the end
	std::size_t heap_at;
};

struct Handed {
	std::size_t index;
	sockaddr_in to;
};

} // namespace

struct Sweep {
	long long limit_ns, repeat_ns, interval_ns;
	int fd, epoll, wake, timer;
	std::size_t window, mask;
	Flight *flights;
	std::size_t *heap; // flights in flight, the one due first on top
	std::size_t heaped;
	unsigned char call[RPCSMALLMSGSIZE];
	std::size_t call_length;
	long long next_send;
	u_int64_t seed;
	pthread_mutex_t lock; // the inbox's
	Handed *inbox;        // a ring of WINDOW
	std::size_t in_head, in_count;
	bool no_more;
};

namespace {

// The repeat interval of pmap_getport_timed: a third of the limit, 5 s at most,
// to a millisecond up.
long long repeat_within(long long limit_ns) noexcept
{
	const long long third = (limit_ns / 3 + nsec_per_msec - 1) / nsec_per_msec * nsec_per_msec;
	return third < repeat_at_most_ns ? third : repeat_at_most_ns;
}

// xorshift64*: transaction ids that no other host can guess from its own.
u_int32_t next_random(Sweep *s) noexcept
{
	s->seed ^= s->seed >> 12;
	s->seed ^= s->seed << 25;
	s->seed ^= s->seed >> 27;
	return static_cast<u_int32_t>((s->seed * 0x2545f4914f6cdd1dULL) >> 32);
}

u_int64_t first_seed() noexcept
{
	u_int64_t seed = 0;
	if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed)
		seed = static_cast<u_int64_t>(monotonic_ns()) ^ static_cast<u_int64_t>(getpid()) << 32;
	return seed ? seed : 1;
}

// The GETPORT call once, as the RPC library's UDP client sends it; each host's
// own id goes into its first four bytes.
bool encode_call(Sweep *s, const Options &o) noexcept
{
	rpc_msg call{};
	call.rm_direction = CALL;
	call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
	call.rm_call.cb_prog = PMAPPROG;
	call.rm_call.cb_vers = PMAPVERS;
	call.rm_call.cb_proc = PMAPPROC_GETPORT;
	call.rm_call.cb_cred = _null_auth;
	call.rm_call.cb_verf = _null_auth;
	pmap parms{o.program, o.version, o.protocol, 0};
	XDR xdr;
	xdrmem_create(&xdr, reinterpret_cast<char *>(s->call), sizeof s->call, XDR_ENCODE);
	const bool ok = xdr_callmsg(&xdr, &call) && xdr_pmap(&xdr, &parms);
	s->call_length = ok ? xdr_getpos(&xdr) : 0;
	xdr_destroy(&xdr);
	return ok;
}

// --- the flights in flight, as a heap on when each is due

bool earlier(const Sweep *s, std::size_t a, std::size_t b) noexcept
{
	return s->flights[s->heap[a]].due < s->flights[s->heap[b]].due;
}

void swap_at(Sweep *s, std::size_t a, std::size_t b) noexcept
{
	const std::size_t t = s->heap[a];
	s->heap[a] = s->heap[b];
	s->heap[b] = t;
	s->flights[s->heap[a]].heap_at = a;
	s->flights[s->heap[b]].heap_at = b;
}

void sift_up(Sweep *s, std::size_t at) noexcept
{
	for (; at > 0 && earlier(s, at, (at - 1) / 2); at = (at - 1) / 2)
		swap_at(s, at, (at - 1) / 2);
}

void sift_down(Sweep *s, std::size_t at) noexcept
{
	for (;;) {
		std::size_t first = at;
		for (const std::size_t child : {2 * at + 1, 2 * at + 2})
			if (child < s->heaped && earlier(s, child, first))
				first = child;
		if (first == at)
			return;
		swap_at(s, at, first);
		at = first;
	}
}

void heap_add(Sweep *s, std::size_t index) noexcept
{
	s->heap[s->heaped] = index;
	s->flights[index].heap_at = s->heaped++;
	sift_up(s, s->heaped - 1);
}

void heap_remove(Sweep *s, std::size_t index) noexcept
{
	const std::size_t at = s->flights[index].heap_at;
	if (--s->heaped == at)
		return;
	swap_at(s, at, s->heaped);
	sift_up(s, at);
	sift_down(s, at); // a no-op when it went up: what stands there now was above it
}

// --- the rate

bool may_send(const Sweep *s, long long now) noexcept { return now >= s->next_send; }

void spent(Sweep *s, long long now) noexcept
{
	const long long from = s->next_send > now - catch_up_ns ? s->next_send : now - catch_up_ns;
	s->next_send = from + s->interval_ns;
}

// --- a host's outcome

void finish(Sweep *s, std::size_t index, Outcome *out, long long now, Swept done, void *context) noexcept
{
	Flight *f = &s->flights[index];
	heap_remove(s, index);
	f->busy = false;
	out->addressed = true;
	std::memcpy(&out->address.v4, &f->to, sizeof f->to);
	out->address.v4.sin_port = 0;
	out->nsec = now - f->first;
	out->kind = kind_of(out->port, out->err);
	done(context, index, *out);
}

void fail(Sweep *s, std::size_t index, clnt_stat status, int error, long long now, Swept done, void *context) noexcept
{
	Outcome out{};
	out.err.cf_stat = RPC_PMAPFAILURE;
	out.err.cf_error.re_status = status;
	out.err.cf_error.re_errno = error;
	out.out_of_time = status == RPC_TIMEDOUT;
	finish(s, index, &out, now, done, context);
}

// The flight of ID, asked at TO: null for anything else, which costs nothing.
Flight *flight_of(Sweep *s, u_int32_t id, const in_addr &to) noexcept
{
	Flight *f = &s->flights[id & s->mask];
	return f->busy && f->xid == id && f->to.sin_addr.s_addr == to.s_addr ? f : nullptr;
}

// --- what comes in

// Errors that the network sent back for a datagram of ours, charged to the
// host whose datagram it was (its id and its address, as the error carries
// them). Only "destination unreachable" ends a host, as it would a connected
// socket's call. Returns how many errors were read.
int read_errors(Sweep *s, long long now, Swept done, void *context) noexcept
{
	int read = 0;
	for (; read < reads_at_once; ++read) {
		unsigned char payload[16];
		sockaddr_in to{};
		alignas(cmsghdr) char control[256];
		iovec iov{payload, sizeof payload};
		msghdr m{};
		m.msg_name = &to;
		m.msg_namelen = sizeof to;
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		m.msg_control = control;
		m.msg_controllen = sizeof control;
		const ssize_t n = recvmsg(s->fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
		if (n < 0)
			break;
		for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
			if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
				continue;
			sock_extended_err e;
			std::memcpy(&e, CMSG_DATA(c), sizeof e);
			Flight *f = n >= 4 && to.sin_family == AF_INET ? flight_of(s, get_u32(payload), to.sin_addr) : nullptr;
			if (f && e.ee_origin == SO_EE_ORIGIN_ICMP && e.ee_type == ICMP_DEST_UNREACH)
				fail(s, static_cast<std::size_t>(f - s->flights), RPC_CANTRECV, static_cast<int>(e.ee_errno), now,
				     done, context);
		}
	}
	return read;
}

// Replies, each taken only from the port mapper's port at the address asked,
// with that host's id; decoded as the RPC library's UDP client decodes them.
void read_replies(Sweep *s, long long now, Swept done, void *context) noexcept
{
	for (int i = 0; i < reads_at_once; ++i) {
		unsigned char buf[reply_max];
		sockaddr_in from{};
		socklen_t len = sizeof from;
		const ssize_t n = recvfrom(s->fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return; // drained; or a pending error, which the error queue tells
		if (n < 4 || from.sin_family != AF_INET || from.sin_port != htons(PMAPPORT))
			continue;
		Flight *f = flight_of(s, get_u32(buf), from.sin_addr);
		if (!f)
			continue;
		Outcome out{};
		rpc_err err{};
		u_short port = 0;
		if (decode_reply(buf, static_cast<std::size_t>(n), reinterpret_cast<xdrproc_t>(xdr_u_short), &port, &err) !=
		    RPC_SUCCESS) {
			out.err.cf_stat = RPC_PMAPFAILURE;
			out.err.cf_error = err;
		} else if (port == 0) {
			out.err.cf_stat = RPC_PROGNOTREGISTERED;
		}
		out.port = err.re_status == RPC_SUCCESS ? port : 0;
		finish(s, static_cast<std::size_t>(f - s->flights), &out, now, done, context);
	}
}

// --- what goes out

enum class Sent { sent, later, failed };

// One datagram to F. An error that sendto gives may be another host's, which
// the socket holds until it is read from the error queue: then it is charged
// there and the datagram sent again; one that stays is this host's own.
Sent send_to(Sweep *s, Flight *f, long long now, Swept done, void *context, int *error) noexcept
{
	unsigned char datagram[RPCSMALLMSGSIZE];
	std::memcpy(datagram, s->call, s->call_length);
	for (std::size_t i = 0; i < 4; ++i)
		datagram[i] = static_cast<unsigned char>(f->xid >> (24 - 8 * i));
	for (int tries = 0;; ++tries) {
		if (sendto(s->fd, datagram, s->call_length, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&f->to),
		           sizeof f->to) >= 0)
			return Sent::sent;
		*error = errno;
		if (*error == EINTR)
			continue;
		if (*error == EAGAIN || *error == EWOULDBLOCK || *error == ENOBUFS)
			return Sent::later;
		if (tries == resends_after_errors || read_errors(s, now, done, context) == 0)
			return Sent::failed;
	}
}

long long next_due(const Flight *f, long long repeat_ns) noexcept
{
	const long long at = f->first + static_cast<long long>(f->sent) * repeat_ns;
	return at < f->end ? at : f->end;
}

// Ends the hosts whose limit has passed, and sends the repeats that are due
// while the rate allows. False when a repeat waits for the rate.
bool expire(Sweep *s, long long now, Swept done, void *context) noexcept
{
	while (s->heaped > 0) {
		const std::size_t index = s->heap[0];
		Flight *f = &s->flights[index];
		if (f->due > now)
			return true;
		if (f->due >= f->end) {
			fail(s, index, RPC_TIMEDOUT, 0, now, done, context);
			continue;
		}
		if (!may_send(s, now))
			return false;
		int error = 0;
		const Sent sent = send_to(s, f, now, done, context, &error);
		if (sent == Sent::later) { // the socket's buffer is full: a moment for it to drain
			s->next_send = now + nsec_per_msec;
			return false;
		}
		if (!f->busy) // an error read while sending ended it
			continue;
		if (sent == Sent::failed) {
			fail(s, index, RPC_CANTSEND, error, now, done, context);
			continue;
		}
		spent(s, now);
		++f->sent;
		f->due = next_due(f, s->repeat_ns);
		sift_down(s, f->heap_at); // errors read while sending may have moved it
	}
	return true;
}

bool take_handed(Sweep *s, Handed *h) noexcept
{
	pthread_mutex_lock(&s->lock);
	const bool any = s->in_count > 0;
	if (any) {
		*h = s->inbox[s->in_head];
		s->in_head = (s->in_head + 1) % s->window;
		--s->in_count;
	}
	pthread_mutex_unlock(&s->lock);
	return any;
}

// Sends the first datagram of the hosts handed in, while the rate allows.
// False when one waits for the rate.
bool start_handed(Sweep *s, long long now, Swept done, void *context) noexcept
{
	for (;;) {
		if (!may_send(s, now))
			return false;
		Handed h;
		if (!take_handed(s, &h))
			return true;
		Flight *f = &s->flights[h.index];
		*f = Flight{};
		f->to = h.to;
		f->to.sin_port = htons(PMAPPORT);
		f->xid = (next_random(s) & ~static_cast<u_int32_t>(s->mask)) | static_cast<u_int32_t>(h.index);
		f->busy = true;
		f->first = now;
		f->end = now + s->limit_ns;
		f->sent = 1;
		f->due = next_due(f, s->repeat_ns);
		heap_add(s, h.index);
		int error = 0;
		const Sent sent = send_to(s, f, now, done, context, &error);
		if (sent == Sent::later) { // as if sent and lost: its repeat comes
			spent(s, now);
			continue;
		}
		if (!f->busy)
			continue;
		if (sent == Sent::failed)
			fail(s, h.index, RPC_CANTSEND, error, now, done, context);
		spent(s, now);
	}
}

bool all_done(Sweep *s) noexcept
{
	pthread_mutex_lock(&s->lock);
	const bool over = s->no_more && s->in_count == 0;
	pthread_mutex_unlock(&s->lock);
	return over && s->heaped == 0;
}

// Until WHEN, or until something comes in or is handed in; WHEN < 0: no time set.
void wait_for(Sweep *s, long long when) noexcept
{
	itimerspec at{};
	at.it_value = span(when > 0 ? when : 0);
	if (when >= 0 && at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
		at.it_value.tv_nsec = 1; // zero would disarm it
	(void)timerfd_settime(s->timer, TFD_TIMER_ABSTIME, &at, nullptr);
	epoll_event events[4];
	const int n = epoll_wait(s->epoll, events, 4, -1);
	for (int i = 0; i < n; ++i) {
		u_int64_t count;
		if (events[i].data.fd != s->fd)
			(void)read(events[i].data.fd, &count, sizeof count);
	}
}

bool watch(int epoll, int fd) noexcept
{
	epoll_event e{};
	e.events = EPOLLIN;
	e.data.fd = fd;
	return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e) == 0;
}

bool open_handles(Sweep *s) noexcept
{
	s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	s->epoll = epoll_create1(EPOLL_CLOEXEC);
	s->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	s->timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	if (s->fd < 0 || s->epoll < 0 || s->wake < 0 || s->timer < 0)
		return false;
	const int on = 1;
	return setsockopt(s->fd, SOL_IP, IP_RECVERR, &on, sizeof on) == 0 && watch(s->epoll, s->fd) &&
	       watch(s->epoll, s->wake) && watch(s->epoll, s->timer);
}

} // namespace

Sweep *open_sweep(const Options &o, std::size_t window, long rate) noexcept
{
	if (window == 0 || (window & (window - 1)) != 0 || rate <= 0) {
		errno = EINVAL;
		return nullptr;
	}
	auto *s = static_cast<Sweep *>(std::calloc(1, sizeof(Sweep)));
	if (!s)
		return nullptr;
	s->fd = s->epoll = s->wake = s->timer = -1;
	pthread_mutex_init(&s->lock, nullptr);
	s->window = window;
	s->mask = window - 1;
	s->limit_ns = ms_allowed(o) * nsec_per_msec;
	s->repeat_ns = repeat_within(s->limit_ns);
	s->interval_ns = nsec_per_sec / rate;
	s->seed = first_seed();
	s->flights = static_cast<Flight *>(std::calloc(window, sizeof(Flight)));
	s->heap = static_cast<std::size_t *>(std::calloc(window, sizeof(std::size_t)));
	s->inbox = static_cast<Handed *>(std::calloc(window, sizeof(Handed)));
	if (!s->flights || !s->heap || !s->inbox || !encode_call(s, o) || !open_handles(s)) {
		const int error = errno ? errno : ENOMEM;
		close_sweep(s);
		errno = error;
		return nullptr;
	}
	return s;
}

void hand(Sweep *s, std::size_t index, const sockaddr_in &to) noexcept
{
	pthread_mutex_lock(&s->lock);
	s->inbox[(s->in_head + s->in_count++) % s->window] = Handed{index, to};
	pthread_mutex_unlock(&s->lock);
	const u_int64_t one = 1;
	(void)write(s->wake, &one, sizeof one);
}

void hand_no_more(Sweep *s) noexcept
{
	pthread_mutex_lock(&s->lock);
	s->no_more = true;
	pthread_mutex_unlock(&s->lock);
	const u_int64_t one = 1;
	(void)write(s->wake, &one, sizeof one);
}

void *run_sweep(Sweep *s, Swept done, void *context) noexcept
{
	for (;;) {
		const long long now = monotonic_ns();
		read_replies(s, now, done, context);
		(void)read_errors(s, now, done, context);
		const bool repeats_sent = expire(s, now, done, context);
		const bool started = repeats_sent && start_handed(s, now, done, context);
		if (all_done(s))
			return s;
		// Wake for the next one due, or for the rate when a datagram waits for it.
		long long when = s->heaped > 0 ? s->flights[s->heap[0]].due : -1;
		if ((!repeats_sent || !started) && (when < 0 || s->next_send < when))
			when = s->next_send;
		wait_for(s, when);
	}
}

void close_sweep(Sweep *s) noexcept
{
	for (const int fd : {s->fd, s->epoll, s->wake, s->timer})
		if (fd >= 0)
			close(fd);
	std::free(s->flights);
	std::free(s->heap);
	std::free(s->inbox);
	pthread_mutex_destroy(&s->lock);
	std::free(s);
}

} // namespace pmaplookup
