// SPDX-License-Identifier: BSD-3-Clause
#include "lookup.hpp"

#include "attempts.hpp"
#include "clock.hpp"
#include "host_text.hpp"
#include "ping.hpp"
#include "table.hpp"
#include "threads.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

// One lookup over UDP or TCP; with a total, bounded by it (without one, the
// 60 s of pmap_getport). Either family is asked with pmap_getport_addr, which
// answers for exactly the version asked: GETPORT gives another version's port.
u_short ask_over(const Options &o, const Address &host, const timeval *total, bool tcp) noexcept
{
	const socklen_t len = host.sa.sa_family == AF_INET6 ? sizeof host.v6 : sizeof host.v4;
	return pmap_getport_addr(&host.sa, len, o.program, o.version, o.protocol, total, tcp ? IPPROTO_TCP : IPPROTO_UDP);
}

// UDP for the first repeat interval (a third of the limit, 5 s at most), then
// TCP for the time that is left, where UDP brought no answer (then *tcp).
u_short ask_any(const Options &o, const Address &host, const timeval *total, bool *tcp) noexcept
{
	const long long began = monotonic_ns();
	const long long limit = total ? total->tv_sec * usec_per_sec + total->tv_usec : wait_default_seconds * usec_per_sec;
	const timeval udp = interval(repeat_usec(limit));
	const u_short port = ask_over(o, host, &udp, false);
	const long long left = limit - (monotonic_ns() - began) / nsec_per_usec;
	if (port != 0 || !unanswered(rpc_createerr) || left <= 0)
		return port;
	const timeval rest = interval(left);
	*tcp = true;
	return ask_over(o, host, &rest, true);
}

// One lookup; with a total, bounded by it. *TCP: the answer came over TCP.
u_short ask(const Options &o, const Address &host, const timeval *total, bool *tcp) noexcept
{
	*tcp = o.transport == Transport::tcp;
	switch (o.transport) {
	case Transport::tcp:
		return ask_over(o, host, total, true);
	case Transport::any:
		return ask_any(o, host, total, tcp);
	case Transport::udp:
		break;
	}
	return ask_over(o, host, total, false);
}

} // namespace

CreateErr call_failure(clnt_stat status, int error) noexcept
{
	CreateErr e{};
	e.cf_stat = RPC_PMAPFAILURE;
	e.cf_error.re_status = status;
	e.cf_error.re_errno = error;
	return e;
}

CreateErr local_failure(int error) noexcept
{
	CreateErr e{};
	e.cf_stat = RPC_SYSTEMERROR;
	e.cf_error.re_errno = error;
	return e;
}

Outcome failed_outcome(int error) noexcept
{
	Outcome out{};
	out.kind = Kind::failed;
	out.err = local_failure(error);
	return out;
}

bool unanswered(const CreateErr &e) noexcept
{
	const clnt_stat why = e.cf_error.re_status;
	return e.cf_stat == RPC_PMAPFAILURE && (why == RPC_TIMEDOUT || why == RPC_CANTRECV || why == RPC_CANTSEND);
}

long long deadline_of(const Options &o, long long began) noexcept
{
	// The limit, or the 60 s promised without one, covers a name's resolution.
	return began + ms_allowed(o) * (nsec_per_sec / msec_per_sec);
}

Asked ask_within(const Options &o, const Address &host, long long deadline) noexcept
{
	Asked a{0, true, false, Pinged{}}; // out of time until an answer comes
	for (;;) {
		const long long began = monotonic_ns();
		// Up to the microsecond: a lookup given less would end before the limit.
		const long long left_usec = (deadline - began + nsec_per_usec - 1) / nsec_per_usec;
		if (left_usec <= 0)
			return a; // the last answer stands
		const timeval total = interval(left_usec);
		a.port = o.port ? o.port : ask(o, host, &total, &a.over_tcp);
		a.out_of_time = a.port == 0 && rpc_createerr.cf_stat == RPC_PMAPFAILURE &&
		                rpc_createerr.cf_error.re_status == RPC_TIMEDOUT;
		a.ping = a.port != 0 && o.ping ? ping(o, host, a.port, deadline) : Pinged{};
		if (served(a.port, a.ping) || !o.wait || a.out_of_time)
			return a;
		sleep_until_ns(began + nsec_per_sec < deadline ? began + nsec_per_sec : deadline);
	}
}

namespace {

enum class Resolved { found, failed, out_of_time };

// Out of descriptors, the resolver cannot read /etc/hosts nor open a socket,
// and says "Name or service not known": EMFILE or ENFILE, seen before it
// is asked; else 0.
int no_descriptor() noexcept
{
	const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno == EMFILE || errno == ENFILE ? errno : 0;
	close(fd);
	return 0;
}

// The name's addresses through the resolver, in its order, waiting until
// deadline at most (the resolver's own timeouts, 10 s for a silent name
// server, are not ours to keep). getaddrinfo_a resolves in a thread of the C
// library's, which may still hold the request when the lookup gives up: R
// outlives it. Numeric only, it answers at once, with a scope (fe80::1%eth0).
Resolved resolve_by(Resolution *r, int family, bool numeric, long long deadline, Address *addresses,
                    std::size_t *count, int *gai_out) noexcept
{
	hold_unwinder(); // the resolver's thread ends by pthread_exit
	r->hints = addrinfo{};
	r->hints.ai_family = family;
	r->hints.ai_socktype = SOCK_DGRAM;
	r->hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
	r->request = gaicb{};
	r->request.ar_name = r->name;
	r->request.ar_request = &r->hints;
	gaicb *list[] = {&r->request};
	int gai = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
	while (gai == 0 && gai_error(&r->request) == EAI_INPROGRESS) {
		const long long left = deadline - monotonic_ns();
		if (left <= 0)
			return Resolved::out_of_time;
		const timespec wait = span(left);
		(void)gai_suspend(list, 1, &wait); // done, out of time or interrupted: gai_error says which
	}
	if (gai == 0)
		gai = gai_error(&r->request);
	if (gai != 0) {
		*gai_out = gai;
		return Resolved::failed;
	}
	*count = 0;
	for (const addrinfo *a = r->request.ar_result; a && *count < addresses_max; a = a->ai_next)
		if (a->ai_family == AF_INET || a->ai_family == AF_INET6)
			std::memcpy(&addresses[(*count)++], a->ai_addr,
			            a->ai_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
	freeaddrinfo(r->request.ar_result);
	if (*count > 0)
		return Resolved::found;
	*gai_out = EAI_ADDRFAMILY;
	return Resolved::failed;
}

} // namespace

namespace {

Kind by_errno(int e) noexcept
{
	switch (e) {
	case ECONNREFUSED:
		return Kind::refused;
	case EHOSTUNREACH:
	case ENETUNREACH:
		return Kind::unreachable;
	case ECONNRESET:
	case EPIPE:
		return Kind::reset;
	default:
		return Kind::failed;
	}
}

} // namespace

Kind kind_of(u_short port, const CreateErr &e) noexcept
{
	if (port != 0)
		return Kind::found;
	if (e.cf_stat == RPC_PROGNOTREGISTERED)
		return Kind::not_registered;
	if (e.cf_stat != RPC_PMAPFAILURE)
		return Kind::failed; // no client could be made
	switch (e.cf_error.re_status) {
	case RPC_TIMEDOUT:
		return Kind::no_answer;
	case RPC_CANTSEND:
	case RPC_CANTRECV:
		return by_errno(e.cf_error.re_errno);
	case RPC_CANTDECODERES:
		return Kind::bad_reply;
	case RPC_SYSTEMERROR: // the reply's SYSTEM_ERR carries no errno; a local failure does
		return e.cf_error.re_errno == 0 ? Kind::error_reply : Kind::failed;
	case RPC_PROGUNAVAIL:
	case RPC_PROGVERSMISMATCH:
	case RPC_PROCUNAVAIL:
	case RPC_CANTDECODEARGS:
	case RPC_AUTHERROR:
	case RPC_VERSMISMATCH:
	case RPC_FAILED: // an accept status that the RPC library does not know
		return Kind::error_reply;
	default:
		return Kind::failed;
	}
}

bool addresses_of(const Options &o, Host host, Resolution *r, long long began, Addresses *a, Outcome *out) noexcept
{
	const long long deadline = deadline_of(o, began);
	*out = Outcome{};
	*a = Addresses{};
	out->why_not = not_a_host(host.text, host.length, o.family);
	if (out->why_not) {
		out->kind = Kind::not_a_host;
		out->nsec = monotonic_ns() - began;
		return false;
	}
	std::memcpy(r->name, host.text, host.length);
	r->name[host.length] = '\0';
	a->count = 1;
	// An IPv4 address needs no resolver; an IPv6 one only its numeric parser.
	a->ipv4 = o.family != AF_INET6 && inet_pton(AF_INET, r->name, &a->at[0].v4.sin_addr) == 1;
	a->at[0].v4.sin_family = AF_INET;
	if (a->ipv4)
		return true;
	const bool numeric = std::strchr(r->name, ':') != nullptr;
	if (const int error = no_descriptor(); error != 0) {
		*out = failed_outcome(error);
		out->nsec = monotonic_ns() - began;
		return false;
	}
	// ::ffff:192.0.2.1 is the IPv4 host that it names, whichever family -4
	// or -6 leaves to the resolver.
	const Resolved how = resolve_by(r, numeric ? AF_UNSPEC : o.family, numeric, deadline, a->at, &a->count, &out->gai);
	for (std::size_t i = 0; i < a->count && how == Resolved::found; ++i)
		unmap(&a->at[i]);
	if (how == Resolved::found)
		return true;
	out->kind = Kind::no_address;
	out->out_of_time = how == Resolved::out_of_time;
	out->nsec = monotonic_ns() - began;
	return false;
}

void ask_addresses(const Options &o, const Addresses &a, long long began, Outcome *out, Table *table) noexcept
{
	const long long deadline = deadline_of(o, began);
	*out = Outcome{};
	out->addressed = true;
	out->address = a.at[0];
	u_short port = 0;
	bool listed = false;
	if (a.count > 1) { // a name of several addresses: the first to answer stands
		const Attempted t = ask_each(o, a.at, a.count, deadline, table);
		listed = t.listed;
		out->address = a.at[t.index];
		port = t.port;
		rpc_createerr = t.err;
		out->out_of_time = t.out_of_time;
		out->over_tcp = t.over_tcp;
		out->ping = t.ping;
	} else if (o.list) {
		listed = list_within(o, a.at[0], deadline, table, &rpc_createerr);
		out->out_of_time = !listed && rpc_createerr.cf_stat == RPC_PMAPFAILURE &&
		                   rpc_createerr.cf_error.re_status == RPC_TIMEDOUT;
	} else if (o.limit_ms == 0 && !o.wait && !o.ping && a.ipv4) {
		port = ask(o, a.at[0], nullptr, &out->over_tcp); // pmap_getport's own 60 s
	} else {
		const Asked asked = ask_within(o, a.at[0], deadline);
		port = asked.port;
		out->out_of_time = asked.out_of_time;
		out->over_tcp = asked.over_tcp;
		out->ping = asked.ping;
	}
	out->port = port;
	out->err = rpc_createerr;
	out->out_of_time = out->out_of_time && port == 0;
	if (out->out_of_time) // also when the resolution left no time to ask
		out->err = call_failure(RPC_TIMEDOUT);
	out->kind = listed ? Kind::found : kind_of(port, out->err);
	if (out->kind == Kind::found && out->ping.asked)
		apply_ping(out, out->ping); // registered, and served or not
	out->table = listed ? table : nullptr;
	if (out->kind == Kind::not_registered)
		learn_versions(o, deadline, out);
	out->nsec = monotonic_ns() - began;
}

void look_up(const Options &o, Host host, Resolution *r, long long began, Outcome *out, Table *table) noexcept
{
	Addresses a;
	if (addresses_of(o, host, r, began, &a, out))
		ask_addresses(o, a, began, out, table);
}

} // namespace pmaplookup
