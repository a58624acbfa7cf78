// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/ping.hpp"
#include "rpc/netid.hpp"

#include "rpc/clock.hpp"
#include "rpc/rpcbind_reply.hpp"
#include "lookups/table.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace pmaplookup {
namespace {

Pinged ping_at(const Address &host, u_short port, u_int protocol, u_int32_t program, u_int32_t version,
               long long deadline) noexcept
{
	Pinged p{};
	p.asked = true;
	const long long began = monotonic_ns();
	if (began >= deadline) { // no time left to call in
		p.err.re_status = RPC_TIMEDOUT;
		p.kind = Kind::ping_no_answer;
		return p;
	}
	if (!null_call(peer_at(host, port, protocol, deadline), program, version, &p.err)) {
		p.err = rpc_createerr.cf_error; // no socket or client: the lookup failed here
		p.err.re_status = RPC_SYSTEMERROR;
		p.kind = Kind::failed;
	} else {
		p.kind = kind_of_ping(p.err);
	}
	p.rtt_ns = monotonic_ns() - began;
	return p;
}

// The protocol that an entry's netid names on FAMILY, or 0 where none.
u_int protocol_of(const Registration &r, bool version_2, int family) noexcept
{
	if (version_2)
		return family == AF_INET && is_ip_protocol(r.protocol) ? r.protocol : 0;
	for (const u_int protocol : {u_int{IPPROTO_UDP}, u_int{IPPROTO_TCP}})
		if (names_netid(r, netid_of(protocol, family)))
			return protocol;
	return 0;
}

// The port of an entry with one on FAMILY, or 0.
u_short port_of(const Registration &r, bool version_2, int family) noexcept
{
	u_short port = 0;
	if (version_2)
		return static_cast<u_short>(r.port);
	return parse_uaddr(r.addr, r.addr_len, family, &port) == Uaddr::port ? port : 0;
}

} // namespace

Kind kind_of_ping(const rpc_err &err) noexcept
{
	switch (err.re_status) {
	case RPC_SUCCESS:
		return Kind::found;
	case RPC_TIMEDOUT:
		return Kind::ping_no_answer;
	case RPC_CANTSEND:
	case RPC_CANTRECV:
		if (err.re_errno == ECONNREFUSED)
			return Kind::stale;
		return err.re_errno == ECONNRESET || err.re_errno == EPIPE ? Kind::ping_reset : Kind::failed;
	case RPC_PROGVERSMISMATCH:
		return Kind::version_not_served;
	case RPC_PROGUNAVAIL:
		return Kind::program_not_served;
	case RPC_CANTDECODERES:
		return Kind::ping_bad_reply;
	default:
		return Kind::ping_error_reply;
	}
}

void apply_ping(Outcome *out, const Pinged &p) noexcept
{
	out->ping = p;
	out->kind = p.kind;
	if (p.kind == Kind::failed) // no socket for the call, say: a failure here, as a lookup's
		out->err = local_failure(p.err.re_errno);
}

Pinged ping(const Options &o, const Address &host, u_short port, long long deadline) noexcept
{
	return ping_at(host, port, o.protocol, static_cast<u_int32_t>(o.program), static_cast<u_int32_t>(o.version),
	               deadline);
}

void ping_table(const Address &host, long long deadline, Table *t) noexcept
{
	const bool version_2 = t->version == PMAPVERS;
	const int family = host.sa.sa_family;
	const auto pingable = [&](const Registration &r) {
		return protocol_of(r, version_2, family) != 0 && port_of(r, version_2, family) != 0;
	};
	Registration r;
	long long left = 0; // the entries still to ping
	ListReader count(t->bytes, t->len, version_2);
	for (std::size_t i = 0; i < table_entries_max && count.next(&r) == Listed::found; ++i)
		left += pingable(r);
	std::memset(t->served, 0, sizeof t->served);
	t->pinged = true;
	ListReader in(t->bytes, t->len, version_2);
	for (std::size_t i = 0; i < table_entries_max && in.next(&r) == Listed::found; ++i) {
		if (!pingable(r))
			continue;
		const long long now = monotonic_ns();
		const long long share = deadline > now && left > 0 ? (deadline - now) / left : 0;
		--left;
		const Pinged p = ping_at(host, port_of(r, version_2, family), protocol_of(r, version_2, family), r.program,
		                         r.version, now + share);
		t->served[i] = static_cast<unsigned char>(static_cast<int>(p.kind) + 1);
	}
}

} // namespace pmaplookup
