// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/table.hpp"
#include "rpc/netid.hpp"

#include "rpc/clock.hpp"
#include "lookups/ping.hpp"
#include "rpc/rpcbind_reply.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <rpc/rpcb_prot.h>

namespace pmaplookup {
namespace {

CreateErr failure(const rpc_err &e) noexcept
{
	CreateErr err{};
	err.cf_stat = RPC_PMAPFAILURE;
	err.cf_error = e;
	return err;
}

bool list_ends(const Table &t) noexcept
{
	ListReader in(t.bytes, t.len, t.version == PMAPVERS);
	Registration r;
	Listed got;
	while ((got = in.next(&r)) == Listed::found) {
	}
	return got == Listed::absent;
}

bool read_over(const Options &o, const Address &host, u_int transport, long long until, Table *t,
               CreateErr *err) noexcept
{
	const Peer p = peer_at(host, PMAPPORT, transport, until);
	rpc_err e{};
	// A protocol of no netid is named in version 2's list alone.
	const bool ip = o.list || is_ip_protocol(o.protocol);
	t->version = ip ? RPCBVERS4 : PMAPVERS;
	t->len = 0;
	if (!dump_list(p, &t->version, t->bytes, &t->len, &e)) {
		*err = rpc_createerr;
		return false;
	}
	if (e.re_status == RPC_SUCCESS && !list_ends(*t))
		e.re_status = RPC_CANTDECODERES;
	*err = failure(e);
	return e.re_status == RPC_SUCCESS;
}

// Where VERSION goes in the ascending set: false when the set is full.
bool add_version(u_int32_t version, u_int32_t *at, unsigned char *count) noexcept
{
	std::size_t i = 0;
	while (i < *count && at[i] < version)
		++i;
	if (i < *count && at[i] == version)
		return true;
	if (*count == versions_max)
		return false;
	std::memmove(at + i + 1, at + i, (*count - i) * sizeof *at);
	at[i] = version;
	++*count;
	return true;
}

// Of an entry, which side it counts on: 0 the protocol asked, 1 the other,
// -1 neither (another family's netid, another protocol, or no port).
int side_of(const Options &o, int family, bool version_2, const Registration &r) noexcept
{
	const bool ip = is_ip_protocol(o.protocol);
	const u_int other = other_protocol(o.protocol);
	if (version_2) {
		if (r.port == 0)
			return -1;
		return r.protocol == o.protocol ? 0 : ip && r.protocol == other ? 1 : -1;
	}
	u_short port = 0;
	if (!ip || parse_uaddr(r.addr, r.addr_len, family, &port) != Uaddr::port)
		return -1;
	for (const u_int protocol : {o.protocol, other})
		if (names_netid(r, netid_of(protocol, family)))
			return protocol == o.protocol ? 0 : 1;
	return -1;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the host, its port, how, and by when, as a Peer holds them
Peer peer_at(const Address &host, u_short port, u_int transport, long long until) noexcept
{
	Peer p{};
	p.at = host;
	p.len = length_of(host);
	port_of(&p.at) = htons(port);
	p.transport = transport;
	p.by = Deadline{ceil_div(until, nsec_per_usec)};
	return p;
}

namespace {

// rpcbind answers SYSTEM_ERR where its list does not fit a datagram, and a
// reply cut short does not decode: either way the list is there over TCP.
bool too_big_for_a_datagram(const CreateErr &e) noexcept
{
	const rpc_err &r = e.cf_error;
	return e.cf_stat == RPC_PMAPFAILURE &&
	       ((r.re_status == RPC_SYSTEMERROR && r.re_errno == 0) || r.re_status == RPC_CANTDECODERES);
}

} // namespace

bool read_table(const Options &o, const Address &host, long long deadline, Table *t, CreateErr *err) noexcept
{
	if (o.transport == Transport::tcp)
		return read_over(o, host, IPPROTO_TCP, deadline, t, err);
	long long until = deadline;
	if (o.transport == Transport::any)
		until = monotonic_ns() + repeat_usec((deadline - monotonic_ns()) / nsec_per_usec) * nsec_per_usec;
	if (read_over(o, host, IPPROTO_UDP, until < deadline ? until : deadline, t, err))
		return true;
	const bool too_big = too_big_for_a_datagram(*err);
	if (!(too_big || (o.transport == Transport::any && unanswered(*err))) || monotonic_ns() >= deadline)
		return false;
	const CreateErr over_udp = *err;
	if (read_over(o, host, IPPROTO_TCP, deadline, t, err)) // as rpcinfo -p reads it
		return true;
	if (too_big)
		*err = over_udp; // what the host said, not that it has no TCP
	return false;
}

bool list_within(const Options &o, const Address &host, long long deadline, Table *t, CreateErr *err) noexcept
{
	t->pinged = false;
	if (!read_table(o, host, deadline, t, err))
		return false;
	if (o.ping)
		ping_table(host, deadline, t);
	return true;
}

Versions versions_in(const Options &o, int family, const Table &t) noexcept
{
	Versions v{};
	ListReader in(t.bytes, t.len, t.version == PMAPVERS);
	Registration r;
	while (in.next(&r) == Listed::found) {
		const int side = r.program == o.program ? side_of(o, family, t.version == PMAPVERS, r) : -1;
		if (side >= 0 && !add_version(r.version, v.at[side], &v.count[side]))
			return Versions{};
	}
	v.learnt = true;
	return v;
}

void learn_versions(const Options &o, long long deadline, Outcome *out) noexcept
{
	const CreateErr kept = rpc_createerr; // the lookup's, as its caller reads it
	Options over = o; // the transport that answered
	over.transport = out->over_tcp ? Transport::tcp : Transport::udp;
	Table *t = static_cast<Table *>(std::malloc(sizeof(Table)));
	CreateErr err{};
	if (t && monotonic_ns() < deadline && read_table(over, out->address, deadline, t, &err))
		out->versions = versions_in(o, out->address.sa.sa_family, *t);
	std::free(t);
	rpc_createerr = kept;
}

} // namespace pmaplookup
