// SPDX-License-Identifier: BSD-3-Clause
#include "sweep.hpp"

#include "attempts.hpp"
#include "clock.hpp"
#include "pace.hpp"
#include "rpcb_reply.hpp"
#include "tcp_reply.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <pthread.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpcb_prot.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

constexpr long long nsec_per_msec = 1000000, repeat_at_most_ns = 5 * nsec_per_sec;
// Behind the rate after the thread was held up (a busy machine) while a
// datagram waited for it, what may go at once: 20 ms worth. Any less, and the delays of a busy machine add up:
// 69 628 hosts at 20000 a second, on two cores beside four busy loops, took
// 7.9 s where 5.5 s were their due; with 20 ms, 5.5 s.
constexpr long long catch_up_ns = 20 * nsec_per_msec;
// Read at one wake at most, so that a flood holds up no repeat and no end.
constexpr int reads_at_once = 256;
constexpr int resends_after_errors = 4;
constexpr int receive_room = 8 << 20;

// One address asked: a host's only one, or one of a name's.
struct Try {
	Address to;
	u_int32_t xid;
	u_int32_t sent;
	long long first;   // its first datagram
	bool unspecified;  // asked at 0.0.0.0 or ::, which is this machine
	bool over;         // ended without a port
	createerr err;     // how
};

// A name's addresses, raced as ask_each races them.
struct Race {
	Try tries[addresses_max];
};

struct Flight {
	Try one;    // a host of one address
	Race *race; // or a name's several: theirs
	std::size_t count, started; // its tries, and those begun
	bool busy;
	long long began, end; // the limit's start (the first datagram, or the name's resolution) and end
	long long next_start; // the next try's start, while one is left
	long long due;        // the next start, repeat or the end
	std::size_t heap_at;
};

// A host in flight, and one of its tries.
struct Which {
	std::size_t host, at;
};

struct Handed {
	std::size_t index;
	Address to;       // a host of one address
	std::size_t count; // more than one: a name's, in its race
	long long began;  // 0: at its first datagram
};

// A family's socket, and the call that goes out on it, each host's id put
// into its first four bytes.
struct Family {
	int fd;
	unsigned char call[RPCSMALLMSGSIZE];
	std::size_t call_length;
};

} // namespace

struct Sweep {
	long long limit_ns; // a host's time over UDP
	bool then_tcp; // -T any: a host without an answer over UDP is asked over TCP elsewhere
	Family v4, v6; // v6.fd < 0: none
	int epoll, wake, timer;
	std::size_t window, mask;
	Flight *flights;
	std::size_t *heap; // flights in flight, the one due first on top
	std::size_t heaped;
	Pace *pace;  // the run's rate
	bool waited; // a datagram waited for the rate when the thread last slept
	u_int64_t seed;
	Race *races; // a window's, by host: their pages touched only for names
	pthread_mutex_t lock; // the inbox's
	Handed *inbox;        // a ring of WINDOW
	std::size_t in_head, in_count;
	std::size_t coming; // hosts promised by the workers
	bool no_more;
	Told told;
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

// The port mapper's procedure that a family asks.
struct Procedure {
	u_int32_t program, version, procedure;
};

// A call once, as the RPC library's UDP client sends it.
bool encode_call(Family *f, Procedure p, xdrproc_t args, void *argp) noexcept
{
	rpc_msg call{};
	call.rm_direction = CALL;
	call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
	call.rm_call.cb_prog = p.program;
	call.rm_call.cb_vers = p.version;
	call.rm_call.cb_proc = p.procedure;
	call.rm_call.cb_cred = _null_auth;
	call.rm_call.cb_verf = _null_auth;
	XDR xdr;
	xdrmem_create(&xdr, reinterpret_cast<char *>(f->call), sizeof f->call, XDR_ENCODE);
	const bool ok = xdr_callmsg(&xdr, &call) && args(&xdr, argp);
	f->call_length = ok ? xdr_getpos(&xdr) : 0;
	xdr_destroy(&xdr);
	return ok;
}

// rpcbind's version 4 GETVERSADDR for udp, and for udp6, as pmap_getport_addr
// asks: exactly the version asked.
bool encode_calls(Sweep *s, const Options &o) noexcept
{
	char netid[] = "udp", netid6[] = "udp6", none[] = "";
	rpcb parms{static_cast<rpcprog_t>(o.program), static_cast<rpcvers_t>(o.version), netid, none, none};
	rpcb parms6 = parms;
	parms6.r_netid = netid6;
	const Procedure versaddr{RPCBPROG, RPCBVERS4, RPCBPROC_GETVERSADDR};
	return encode_call(&s->v4, versaddr, reinterpret_cast<xdrproc_t>(xdr_rpcb), &parms) &&
	       encode_call(&s->v6, versaddr, reinterpret_cast<xdrproc_t>(xdr_rpcb), &parms6);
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

bool may_send(Sweep *s, long long now) noexcept { return now >= next_turn(s->pace); }

void spent(Sweep *s, long long now) noexcept { took_turn(s->pace, now, catch_up_ns); }

// --- a host's tries

Try *tries_of(Flight *f) noexcept { return f->race ? f->race->tries : &f->one; }
const Try *tries_of(const Flight *f) noexcept { return f->race ? f->race->tries : &f->one; }

long long earliest(long long a, long long b) noexcept { return a < b ? a : b; }

// When a try repeats: pmap_getport_timed's interval for the time it was given.
long long repeat_due(const Flight *f, const Try &t) noexcept
{
	return t.first + static_cast<long long>(t.sent) * repeat_within(f->end - t.first);
}

long long next_due(const Flight *f) noexcept
{
	long long at = f->end;
	const Try *t = tries_of(f);
	for (std::size_t i = 0; i < f->started; ++i)
		if (!t[i].over)
			at = earliest(at, repeat_due(f, t[i]));
	return f->started < f->count ? earliest(at, f->next_start) : at;
}

void reschedule(Sweep *s, Flight *f) noexcept
{
	f->due = next_due(f);
	sift_up(s, f->heap_at);
	sift_down(s, f->heap_at);
}

// Try W begins now; the next one 250 ms later, unless this one ends sooner.
Which begin_try(Sweep *s, Which w, long long now) noexcept
{
	Flight *f = &s->flights[w.host];
	Try *t = &tries_of(f)[w.at];
	t->xid = (next_random(s) & ~static_cast<u_int32_t>(s->mask)) | static_cast<u_int32_t>(w.host);
	t->first = now;
	f->started = w.at + 1;
	f->next_start = now + attempt_delay_ns;
	reschedule(s, f);
	return w;
}

// The try of HOST that is due now: the next to begin, or the one whose repeat is.
Which due_try(Sweep *s, std::size_t host, long long now) noexcept
{
	const Flight *f = &s->flights[host];
	if (f->started < f->count && f->next_start <= now)
		return begin_try(s, {host, f->started}, now);
	const Try *t = tries_of(f);
	Which due{host, 0};
	for (std::size_t i = 1; i < f->started; ++i)
		if (!t[i].over && (t[due.at].over || repeat_due(f, t[i]) < repeat_due(f, t[due.at])))
			due.at = i;
	return due;
}

// --- a host's outcome

// Ends W's host with OUT, of W's address, said through SAID.
void finish(Sweep *s, Which w, Outcome *out, long long now, Swept said) noexcept
{
	Flight *f = &s->flights[w.host];
	const Try &t = tries_of(f)[w.at];
	heap_remove(s, w.host);
	out->addressed = true;
	out->address = t.unspecified ? Address{} : t.to;
	out->address.sa.sa_family = t.to.sa.sa_family;
	(t.to.sa.sa_family == AF_INET6 ? out->address.v6.sin6_port : out->address.v4.sin_port) = 0;
	out->nsec = now - f->began;
	out->kind = kind_of(out->port, out->err);
	f->busy = false;
	said(s->told.context, w.host, *out);
}

// A failure as the RPC library's UDP client tells it: STATUS, with ERROR's errno.
createerr failure(clnt_stat status, int error = 0) noexcept
{
	createerr e{};
	e.cf_stat = RPC_PMAPFAILURE;
	e.cf_error.re_status = status;
	e.cf_error.re_errno = error;
	return e;
}

bool timed_out(const createerr &e) noexcept
{
	return e.cf_stat == RPC_PMAPFAILURE && e.cf_error.re_status == RPC_TIMEDOUT;
}

// No port came, and none will: the outcome that stands is the first, in the
// resolver's order, to say "not registered", or else the first address's
// (the ones still waiting out of time, as ask_each has them).
void settle(Sweep *s, std::size_t host, long long now) noexcept
{
	Flight *f = &s->flights[host];
	Try *t = tries_of(f);
	std::size_t stands = 0;
	for (std::size_t i = f->started; i-- > 0;) {
		if (!t[i].over)
			t[i].err = failure(RPC_TIMEDOUT);
		if (t[i].err.cf_stat == RPC_PROGNOTREGISTERED)
			stands = i;
	}
	Outcome out{};
	out.err = t[stands].err;
	out.out_of_time = timed_out(out.err);
	// "Not registered" goes on to the workers, which read what is instead.
	const bool elsewhere = (s->then_tcp && unanswered(out.err)) || out.err.cf_stat == RPC_PROGNOTREGISTERED;
	finish(s, {host, stands}, &out, now, elsewhere ? s->told.elsewhere : s->told.done);
}

// Try W ended without a port, as ERR says: the next begins at once, and the
// host is done when it was the last.
void end_try(Sweep *s, Which w, const createerr &err, long long now) noexcept
{
	Flight *f = &s->flights[w.host];
	Try *t = tries_of(f);
	t[w.at].over = true;
	t[w.at].err = err;
	bool left = f->started < f->count;
	for (std::size_t j = 0; j < f->started; ++j)
		left = left || !t[j].over;
	if (!left) {
		settle(s, w.host, now);
		return;
	}
	f->next_start = earliest(f->next_start, now);
	reschedule(s, f);
}

bool same_host(const Address &a, const Address &b) noexcept
{
	if (a.sa.sa_family != b.sa.sa_family)
		return false;
	if (a.sa.sa_family == AF_INET)
		return a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
	return std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof a.v6.sin6_addr) == 0 &&
	       a.v6.sin6_scope_id == b.v6.sin6_scope_id;
}

// The try of ID, asked at TO: false for anything else, which costs nothing.
bool try_of(Sweep *s, u_int32_t id, const Address &to, Which *w) noexcept
{
	w->host = id & s->mask;
	const Flight *f = &s->flights[w->host];
	const Try *t = tries_of(f);
	for (w->at = 0; f->busy && w->at < f->started; ++w->at)
		if (t[w->at].xid == id && !t[w->at].over && same_host(t[w->at].to, to))
			return true;
	return false;
}

u_short port_of(const Address &a) noexcept { return a.sa.sa_family == AF_INET6 ? a.v6.sin6_port : a.v4.sin_port; }

// --- what comes in

// Errors that the network sent back for a datagram of ours, charged to the
// host whose datagram it was (its id and its address, as the error carries
// them). Only "destination unreachable" ends a host, as it would a connected
// socket's call. Returns how many errors were read.
int read_errors(Sweep *s, const Family &fam, long long now) noexcept
{
	int read = 0;
	for (; fam.fd >= 0 && read < reads_at_once; ++read) {
		unsigned char payload[16];
		Address to{};
		alignas(cmsghdr) char control[256];
		iovec iov{payload, sizeof payload};
		msghdr m{};
		m.msg_name = &to;
		m.msg_namelen = sizeof to;
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		m.msg_control = control;
		m.msg_controllen = sizeof control;
		const ssize_t n = recvmsg(fam.fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
		if (n < 0)
			break;
		for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
			const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
			if (!v4 && !(c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR))
				continue;
			sock_extended_err e;
			std::memcpy(&e, CMSG_DATA(c), sizeof e);
			const bool unreachable = v4 ? e.ee_origin == SO_EE_ORIGIN_ICMP && e.ee_type == ICMP_DEST_UNREACH
			                            : e.ee_origin == SO_EE_ORIGIN_ICMP6 && e.ee_type == ICMP6_DST_UNREACH;
			Which w;
			if (unreachable && n >= 4 && try_of(s, get_u32(payload), to, &w))
				end_try(s, w, failure(RPC_CANTRECV, static_cast<int>(e.ee_errno)), now);
		}
	}
	return read;
}

int read_errors(Sweep *s, long long now) noexcept
{
	return read_errors(s, s->v4, now) + read_errors(s, s->v6, now);
}

// A reply's outcome, decoded as the RPC library's UDP client decodes it: a
// universal address of the family asked (pmap_getport_addr's reading). False
// for a port mapper without version 4, whose host the workers ask.
bool decode(const Address &from, unsigned char *buf, std::size_t n, Outcome *out) noexcept
{
	rpc_err err{};
	u_short port = 0;
	versaddr addr{};
	if (decode_reply(buf, n, reinterpret_cast<xdrproc_t>(xdr_versaddr), &addr, &err) == RPC_SUCCESS &&
	    parse_uaddr(addr.text, std::strlen(addr.text), from.sa.sa_family, &port) == uaddr::bad)
		err.re_status = RPC_CANTDECODERES;
	if (err.re_status == RPC_PROGVERSMISMATCH)
		return false;
	if (err.re_status != RPC_SUCCESS) {
		out->err.cf_stat = RPC_PMAPFAILURE;
		out->err.cf_error = err;
	} else if (port == 0) {
		out->err.cf_stat = RPC_PROGNOTREGISTERED;
	}
	out->port = err.re_status == RPC_SUCCESS ? port : 0;
	return true;
}

// Replies, each taken only from the port mapper's port at the address asked,
// with that host's id.
void read_replies(Sweep *s, const Family &fam, long long now) noexcept
{
	for (int read = 0; fam.fd >= 0 && read < reads_at_once; ++read) {
		unsigned char buf[reply_max];
		Address from{};
		socklen_t len = sizeof from;
		const ssize_t n = recvfrom(fam.fd, buf, sizeof buf, MSG_DONTWAIT, &from.sa, &len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return; // drained; or a pending error, which the error queue tells
		if (n < 4 || port_of(from) != htons(PMAPPORT))
			continue;
		Which w;
		if (!try_of(s, get_u32(buf), from, &w))
			continue;
		Outcome out{};
		if (!decode(from, buf, static_cast<std::size_t>(n), &out))
			finish(s, w, &out, now, s->told.elsewhere); // the whole host
		else if (out.port != 0)
			finish(s, w, &out, now, s->told.done);
		else
			end_try(s, w, out.err, now);
	}
}

// --- what goes out

enum class Sent { sent, later, failed };

// One datagram of try W. An error that sendto gives may be another
// host's, which the socket holds until it is read from the error queue: then
// it is charged there and the datagram sent again; one that stays is this
// host's own.
Sent send_to(Sweep *s, Which w, long long now, int *error) noexcept
{
	const Flight *f = &s->flights[w.host];
	const Try t = tries_of(f)[w.at]; // errors read on the way may end it
	const bool v6 = t.to.sa.sa_family == AF_INET6;
	const Family &fam = v6 ? s->v6 : s->v4;
	unsigned char datagram[RPCSMALLMSGSIZE];
	std::memcpy(datagram, fam.call, fam.call_length);
	for (std::size_t b = 0; b < 4; ++b)
		datagram[b] = static_cast<unsigned char>(t.xid >> (24 - 8 * b));
	const socklen_t len = v6 ? sizeof t.to.v6 : sizeof t.to.v4;
	for (int tries = 0;; ++tries) {
		if (sendto(fam.fd, datagram, fam.call_length, MSG_DONTWAIT, &t.to.sa, len) >= 0)
			return Sent::sent;
		*error = errno;
		if (*error == EINTR)
			continue;
		if (*error == EAGAIN || *error == EWOULDBLOCK || *error == ENOBUFS)
			return Sent::later;
		if (tries == resends_after_errors || read_errors(s, now) == 0 || !f->busy ||
		    tries_of(f)[w.at].over)
			return Sent::failed;
	}
}

// Sends try W's next datagram. False when the socket's buffer is full, and
// it waits.
bool send_try(Sweep *s, Which w, long long now) noexcept
{
	Flight *f = &s->flights[w.host];
	int error = 0;
	const Sent sent = send_to(s, w, now, &error);
	if (sent == Sent::later)
		return false;
	if (!f->busy || tries_of(f)[w.at].over) // an error read while sending ended it
		return true;
	if (sent == Sent::failed) {
		end_try(s, w, failure(RPC_CANTSEND, error), now);
		return true;
	}
	spent(s, now);
	++tries_of(f)[w.at].sent;
	reschedule(s, f);
	return true;
}

// Ends the hosts whose limit has passed, and sends the starts and repeats
// that are due while the rate allows. False when one waits for the rate.
bool expire(Sweep *s, long long now) noexcept
{
	while (s->heaped > 0) {
		const std::size_t index = s->heap[0];
		const Flight *f = &s->flights[index];
		if (f->due > now)
			return true;
		if (f->due >= f->end) {
			settle(s, index, now);
			continue;
		}
		if (!may_send(s, now))
			return false;
		if (!send_try(s, due_try(s, index, now), now)) {
			hold_until(s->pace, now + nsec_per_msec); // a moment for the buffer to drain
			return false;
		}
	}
	return true;
}

// The unspecified address as a destination is this machine, as connect(2)
// takes it, and the answer comes from its loopback: asked there.
bool to_this_machine(Address *a) noexcept
{
	if (a->sa.sa_family == AF_INET && a->v4.sin_addr.s_addr == htonl(INADDR_ANY)) {
		a->v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return true;
	}
	if (a->sa.sa_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&a->v6.sin6_addr)) {
		a->v6.sin6_addr = in6addr_loopback;
		return true;
	}
	return false;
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

// The host handed in takes its flight, its first try begun.
void take_flight(Sweep *s, const Handed &h, long long now) noexcept
{
	Flight *f = &s->flights[h.index];
	*f = Flight{};
	f->one.to = h.to;
	f->count = h.count;
	f->race = h.count > 1 ? &s->races[h.index] : nullptr;
	for (std::size_t i = 0; i < f->count; ++i) {
		Try *t = &tries_of(f)[i];
		t->unspecified = to_this_machine(&t->to);
		(t->to.sa.sa_family == AF_INET6 ? t->to.v6.sin6_port : t->to.v4.sin_port) = htons(PMAPPORT);
	}
	f->busy = true;
	f->began = h.began ? h.began : now;
	f->end = f->began + s->limit_ns;
	f->due = now;
	heap_add(s, h.index);
	(void)begin_try(s, {h.index, 0}, now);
}

// Sends the first datagram of the hosts handed in, while the rate allows.
// False when one waits for the rate.
bool start_handed(Sweep *s, long long now) noexcept
{
	for (;;) {
		if (!may_send(s, now))
			return false;
		Handed h;
		if (!take_handed(s, &h))
			return true;
		take_flight(s, h, now);
		if (s->flights[h.index].end <= now)
			continue; // its resolution took the limit: it ends as out of time
		if (!send_try(s, {h.index, 0}, now)) {
			hold_until(s->pace, now + nsec_per_msec); // its first datagram, once the buffer has drained
			return false;
		}
	}
}

bool all_done(Sweep *s) noexcept
{
	pthread_mutex_lock(&s->lock);
	const bool over = s->no_more && s->coming == 0 && s->in_count == 0;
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
		if (events[i].data.fd == s->wake || events[i].data.fd == s->timer)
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

// A family's socket, with the errors that the network sends back for it
// queued: -1 when there is none (no IPv6 on this machine).
int open_socket(int family) noexcept
{
	const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	const int on = 1, room = receive_room;
	// As much room for answers as the system allows (net.core.rmem_max): all
	// the hosts share this one socket's buffer.
	if (fd >= 0)
		(void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
	if (fd >= 0 && (family == AF_INET ? setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on)
	                                  : setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

bool open_handles(Sweep *s) noexcept
{
	s->v4.fd = open_socket(AF_INET);
	s->v6.fd = open_socket(AF_INET6);
	s->epoll = epoll_create1(EPOLL_CLOEXEC);
	s->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	s->timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	if (s->v4.fd < 0 || s->epoll < 0 || s->wake < 0 || s->timer < 0)
		return false;
	return watch(s->epoll, s->v4.fd) && (s->v6.fd < 0 || watch(s->epoll, s->v6.fd)) && watch(s->epoll, s->wake) &&
	       watch(s->epoll, s->timer);
}

} // namespace

Sweep *open_sweep(const Options &o, std::size_t window, Pace *pace) noexcept
{
	if (window == 0 || (window & (window - 1)) != 0) {
		errno = EINVAL;
		return nullptr;
	}
	auto *s = static_cast<Sweep *>(std::calloc(1, sizeof(Sweep)));
	if (!s)
		return nullptr;
	s->v4.fd = s->v6.fd = s->epoll = s->wake = s->timer = -1;
	pthread_mutex_init(&s->lock, nullptr);
	s->window = window;
	s->mask = window - 1;
	s->limit_ns = ms_allowed(o) * nsec_per_msec;
	s->then_tcp = o.transport == Transport::any;
	if (s->then_tcp)
		s->limit_ns = udp_part_usec(s->limit_ns / nsec_per_usec) * nsec_per_usec;
	s->pace = pace;
	s->seed = first_seed();
	s->flights = static_cast<Flight *>(std::calloc(window, sizeof(Flight)));
	s->heap = static_cast<std::size_t *>(std::calloc(window, sizeof(std::size_t)));
	s->inbox = static_cast<Handed *>(std::calloc(window, sizeof(Handed)));
	s->races = static_cast<Race *>(std::calloc(window, sizeof(Race)));
	if (!s->flights || !s->heap || !s->inbox || !s->races || !encode_calls(s, o) || !open_handles(s)) {
		const int error = errno ? errno : ENOMEM;
		close_sweep(s);
		errno = error;
		return nullptr;
	}
	return s;
}

bool sweeps_address(const Sweep *s, const Address &to) noexcept
{
	return to.sa.sa_family == AF_INET || (to.sa.sa_family == AF_INET6 && s->v6.fd >= 0);
}

namespace {

void wake(Sweep *s) noexcept
{
	const u_int64_t one = 1;
	(void)write(s->wake, &one, sizeof one);
}

} // namespace

void hand(Sweep *s, std::size_t index, const Address &to) noexcept
{
	pthread_mutex_lock(&s->lock);
	s->inbox[(s->in_head + s->in_count++) % s->window] = Handed{index, to, 1, 0};
	pthread_mutex_unlock(&s->lock);
	wake(s);
}

void hand_no_more(Sweep *s) noexcept
{
	pthread_mutex_lock(&s->lock);
	s->no_more = true;
	pthread_mutex_unlock(&s->lock);
	wake(s);
}

void will_hand(Sweep *s) noexcept
{
	pthread_mutex_lock(&s->lock);
	++s->coming;
	pthread_mutex_unlock(&s->lock);
}

void wont_hand(Sweep *s) noexcept
{
	pthread_mutex_lock(&s->lock);
	--s->coming;
	pthread_mutex_unlock(&s->lock);
	wake(s);
}

void hand_name(Sweep *s, std::size_t index, const Addresses &a, long long began) noexcept
{
	pthread_mutex_lock(&s->lock);
	if (a.count > 1) { // the host's race is not in flight until it is handed in
		s->races[index] = Race{};
		for (std::size_t i = 0; i < a.count; ++i)
			s->races[index].tries[i].to = a.at[i];
	}
	s->inbox[(s->in_head + s->in_count++) % s->window] = Handed{index, a.at[0], a.count, began};
	--s->coming;
	pthread_mutex_unlock(&s->lock);
	wake(s);
}

void *run_sweep(Sweep *s, const Told &told) noexcept
{
	s->told = told;
	for (;;) {
		const long long now = monotonic_ns();
		if (!s->waited)
			hold_until(s->pace, now); // the rate is spread from here: no credit for idle time
		read_replies(s, s->v4, now);
		read_replies(s, s->v6, now);
		(void)read_errors(s, now);
		const bool repeats_sent = expire(s, now);
		const bool started = repeats_sent && start_handed(s, now);
		if (all_done(s))
			return s;
		// Wake for the next one due, or for the rate when a datagram waits for it.
		long long when = s->heaped > 0 ? s->flights[s->heap[0]].due : -1;
		s->waited = !repeats_sent || !started;
		const long long turn = s->waited ? next_turn(s->pace) : -1;
		if (s->waited && (when < 0 || turn < when))
			when = turn;
		wait_for(s, when);
	}
}

void close_sweep(Sweep *s) noexcept
{
	for (const int fd : {s->v4.fd, s->v6.fd, s->epoll, s->wake, s->timer})
		if (fd >= 0)
			close(fd);
	std::free(s->flights);
	std::free(s->heap);
	std::free(s->inbox);
	std::free(s->races);
	pthread_mutex_destroy(&s->lock);
	std::free(s);
}

} // namespace pmaplookup
