// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/lookup.hpp"

#include "lookups/ask.hpp"
#include "lookups/attempts.hpp"
#include "rpc/clock.hpp"
#include "census/host_text.hpp"
#include "lookups/ping.hpp"
#include "lookups/table.hpp"
#include "threads.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pmaplookup {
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
		out->out_of_time = !listed && timed_out(rpc_createerr);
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

bool resolver_holds(const Outcome &out) noexcept { return out.kind == Kind::no_address && out.out_of_time; }

void hold(Holds *h, Resolution *r) noexcept
{
	pthread_mutex_lock(&h->lock);
	r->held_next = h->first;
	h->first = r;
	pthread_mutex_unlock(&h->lock);
}

void free_done(Holds *h) noexcept
{
	pthread_mutex_lock(&h->lock);
	for (Resolution **at = &h->first; *at;) {
		Resolution *r = *at;
		const int status = gai_error(&r->request);
		if (status == EAI_INPROGRESS) {
			at = &r->held_next;
			continue;
		}
		*at = r->held_next;
		if (status == 0)
			freeaddrinfo(r->request.ar_result);
		std::free(r);
	}
	pthread_mutex_unlock(&h->lock);
}

void look_up(const Options &o, Host host, Resolution *r, long long began, Outcome *out, Table *table) noexcept
{
	Addresses a;
	if (addresses_of(o, host, r, began, &a, out))
		ask_addresses(o, a, began, out, table);
}

} // namespace pmaplookup
