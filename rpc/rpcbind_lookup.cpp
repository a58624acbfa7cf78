// SPDX-License-Identifier: BSD-3-Clause
// The lookup of pmap_getport_addr through rpcbind's own protocol, exactly
// the version asked. Version 2's GETPORT answers with another version's port where
// the one asked is not registered, so each host is asked through rpcbind's own
// protocol: version 4's GETVERSADDR, which answers only for the version asked,
// for the netid of the protocol and the family (udp, tcp, udp6, tcp6).
// rpcbind answers for the netid of the transport that carried the question,
// whatever netid it names, so where the transport differs from the protocol
// the lookup reads DUMP's list instead, and so it does on a port mapper
// without version 4: version 3's list, or on an IPv4 port mapper of version 2
// alone, version 2's, which has no netids but protocol numbers.
#include "rpcbind_lookup.hpp"

#include "routine.hpp"
#include "rpcbind_call.hpp"
#include "rpcbind_reply.hpp"
#include "reply.hpp"
#include "netid.hpp"

#include <cstring>
#include <netinet/in.h>
#include <rpc/rpcb_prot.h>

namespace {

using namespace pmaplookup;

// What is asked: the netid names the protocol and the family.
struct Question {
	rpcb parms;
	u_int protocol;
};

// The port of a universal address from the peer, told as every lookup tells it.
u_short port_of(const Peer &p, const char *text, std::size_t len) noexcept
{
	u_short port = 0;
	rpc_err err{};
	if (parse_uaddr(text, len, p.at.sa.sa_family, &port) == Uaddr::bad)
		err.re_status = RPC_CANTDECODERES;
	return outcome(err, port);
}

// The port in a DUMP list of version vers: version 2's by protocol number,
// rpcbind's by netid, its universal address read as every lookup reads it.
u_short port_in_list(const Peer &p, u_int32_t vers, const unsigned char *list, std::size_t len,
                     const Question &q) noexcept
{
	rpc_err err{};
	if (vers == PMAPVERS) {
		u_short port = 0; // written only where listed
		if (find_in_pmaplist(list, len, q.parms.r_prog, q.parms.r_vers, q.protocol, &port) == Listed::bad)
			err.re_status = RPC_CANTDECODERES;
		return outcome(err, port);
	}
	const char *text = nullptr;
	std::size_t text_len = 0;
	const Listed found = find_in_dump(list, len, q.parms.r_prog, q.parms.r_vers, q.parms.r_netid, &text, &text_len);
	if (found == Listed::found)
		return port_of(p, text, text_len);
	if (found == Listed::bad)
		err.re_status = RPC_CANTDECODERES;
	return outcome(err, 0);
}

// DUMP's list over vers and, where the port mapper has it not, over the next
// version down that it has; the port in it. Read into the caller's stack, once.
u_short from_dump(const Peer &p, u_int32_t vers, const Question &q) noexcept
{
	unsigned char list[dump_max_tcp];
	std::size_t len = 0;
	rpc_err err{};
	if (!dump_list(p, &vers, list, &len, &err))
		return 0;
	if (err.re_status != RPC_SUCCESS)
		return outcome(err, 0);
	return port_in_list(p, vers, list, len, q);
}

// GETVERSADDR over version 4; DUMP's list where the port mapper has it not.
u_short from_versaddr(const Peer &p, Question *q) noexcept
{
	Versaddr addr{};
	unsigned char record[reply_max];
	rpc_err err{};
	const CallArgs c{RPCBVERS4, RPCBPROC_GETVERSADDR, reinterpret_cast<xdrproc_t>(xdr_rpcb), &q->parms,
	                      reinterpret_cast<xdrproc_t>(xdr_versaddr), &addr};
	if (!call(p, c, record, sizeof record, &err))
		return 0;
	if (const u_int32_t down = next_version(p, err, RPCBVERS4))
		return from_dump(p, down, *q);
	if (err.re_status != RPC_SUCCESS)
		return outcome(err, 0);
	return port_of(p, addr.text, std::strlen(addr.text));
}

} // namespace

namespace pmaplookup {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the routines
u_short rpcbind_lookup(const SocketAddress &host, socklen_t len, u_long program, u_long version, u_int protocol,
                       u_int transport, timeval total) noexcept
{
	char netid[sizeof "udp6"], none[] = "";
	const char *id = netid_of(protocol, host.sa.sa_family);
	std::memcpy(netid, id, std::strlen(id) + 1);
	Question q{{static_cast<rpcprog_t>(program), static_cast<rpcvers_t>(version), netid, none, none}, protocol};
	Peer p{host, len, transport, deadline_after(total)};
	to_port_mapper(&p.at);
	if (!is_ip_protocol(protocol)) // an IPv4 protocol of no netid: version 2's list
		return from_dump(p, PMAPVERS, q);
	if (transport != protocol)
		return from_dump(p, RPCBVERS4, q);
	return from_versaddr(p, &q);
}

} // namespace pmaplookup
