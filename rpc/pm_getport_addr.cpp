// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_addr: the lookup for a host of either family. An IPv4 host is
// asked with version 2's GETPORT, as the other routines ask it. Version 2 has
// no IPv6, so an IPv6 host is asked through rpcbind's own protocol: version 4's
// GETVERSADDR, which answers only for the version asked (GETADDR answers with
// another version's address where that one is not registered), for the netid
// of the protocol. rpcbind answers for the netid of the transport that carried
// the question, whatever netid it names, so where the transport differs from
// the protocol the lookup reads DUMP's list instead, and so it does on a port
// mapper with version 3 alone, whose GETADDR is not exact.
#include "lookup.hpp"
#include "rpcb_reply.hpp"
#include "tcp_call.hpp"
#include "tcp_reply.hpp"

#include <cstring>
#include <netinet/in.h>
#include <rpc/rpcb_prot.h>

namespace {

using namespace pmaplookup;

// Where and how the port mapper is asked.
struct peer6 {
	sockaddr_in6 at; // port 111
	u_int transport;
	deadline by;
};

u_short refused(clnt_stat status, int error) noexcept
{
	rpc_createerr.cf_stat = status;
	rpc_createerr.cf_error.re_errno = error;
	return 0;
}

// One call over UDP with the RPC library's datagram client, connected to the
// peer; repeated every third of the time left (5 s at most). False when no
// socket or client could be made, with the reason in rpc_createerr.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a call's own order
bool udp_call(const peer6 &p, u_int32_t vers, u_int32_t proc, xdrproc_t args, void *argp, xdrproc_t results,
              void *where, std::size_t reply_size, rpc_err *err) noexcept
{
	socket_fd sock{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
	if (sock.get() < 0) {
		refused(RPC_SYSTEMERROR, errno);
		return false;
	}
	sockaddr_in6 at = p.at;
	netbuf to{sizeof at, sizeof at, &at};
	share_auth_none();
	client_handle client{clnt_dg_create(sock.get(), &to, RPCBPROG, vers, RPCSMALLMSGSIZE,
	                                    static_cast<u_int>(reply_size))};
	if (!client.get())
		return false; // the constructor has said why in rpc_createerr
	hear_only_the_peer(client.get());
	const timeval total = time_left(p.by);
	timeval wait = repeat_within(total);
	(void)clnt_control(client.get(), CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&wait));
	if (CLNT_CALL(client.get(), proc, args, static_cast<caddr_t>(argp), results, static_cast<caddr_t>(where),
	              total) == RPC_SUCCESS)
		*err = rpc_err{};
	else
		clnt_geterr(client.get(), err);
	return true;
}

// One call over the peer's transport, a TCP reply read into record's cap
// bytes: false when no socket could be made, with the reason in rpc_createerr.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a call's own order
bool call(const peer6 &p, u_int32_t vers, u_int32_t proc, xdrproc_t results, void *where, rpcb *parms,
          unsigned char *record, std::size_t cap, rpc_err *err) noexcept
{
	const auto args = reinterpret_cast<xdrproc_t>(xdr_rpcb);
	if (p.transport == IPPROTO_UDP)
		return udp_call(p, vers, proc, args, parms, results, where, cap, err);
	const tcp_call_args c{vers, proc, args, parms, results, where};
	if (tcp_call(reinterpret_cast<const sockaddr *>(&p.at), sizeof p.at, c, record, cap, p.by, err))
		return true;
	refused(RPC_SYSTEMERROR, errno);
	return false;
}

// The port of a universal address from the peer, told as every lookup tells it.
u_short port_of(const char *text, std::size_t len) noexcept
{
	u_short port = 0;
	rpc_err err{};
	if (parse_uaddr(text, len, AF_INET6, &port) == uaddr::bad)
		err.re_status = RPC_CANTDECODERES;
	return outcome(err, port);
}

// DUMP's list, over version 4 and, where the port mapper has it not, over 3.
// Read into the caller's stack, once: over TCP its record is read into the
// same buffer, and the list copied word by word to its start.
u_short from_dump(const peer6 &p, u_int32_t vers, rpcb *parms) noexcept
{
	unsigned char space[dump_max_tcp];
	const std::size_t cap = p.transport == IPPROTO_UDP ? dump_max_udp : dump_max_tcp;
	rest got{space, cap, 0};
	rpc_err err{};
	for (;; vers = RPCBVERS) {
		got.len = 0;
		if (!call(p, vers, RPCBPROC_DUMP, reinterpret_cast<xdrproc_t>(xdr_rest), &got, parms, space, cap, &err))
			return 0;
		if (err.re_status != RPC_PROGVERSMISMATCH || vers != RPCBVERS4)
			break;
	}
	if (err.re_status != RPC_SUCCESS)
		return outcome(err, 0);
	const char *text = nullptr;
	std::size_t len = 0;
	const listed found = find_in_dump(space, got.len, parms->r_prog, parms->r_vers, parms->r_netid, &text, &len);
	if (found == listed::found)
		return port_of(text, len);
	if (found == listed::bad)
		err.re_status = RPC_CANTDECODERES;
	return outcome(err, 0);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the routines
u_short lookup6(const sockaddr_in6 *host, u_long program, u_long version, u_int protocol, u_int transport,
                timeval total) noexcept
{
	char netid[] = "udp6", none[] = "";
	if (protocol == IPPROTO_TCP)
		std::memcpy(netid, "tcp6", sizeof netid);
	rpcb parms{static_cast<rpcprog_t>(program), static_cast<rpcvers_t>(version), netid, none, none};
	peer6 p{*host, transport, deadline_after(total)};
	p.at.sin6_port = htons(PMAPPORT);
	if (transport != protocol)
		return from_dump(p, RPCBVERS4, &parms);
	versaddr addr{};
	unsigned char record[reply_max];
	rpc_err err{};
	if (!call(p, RPCBVERS4, RPCBPROC_GETVERSADDR, reinterpret_cast<xdrproc_t>(xdr_versaddr), &addr, &parms, record,
	          sizeof record, &err))
		return 0;
	if (err.re_status == RPC_PROGVERSMISMATCH)
		return from_dump(p, RPCBVERS, &parms);
	if (err.re_status != RPC_SUCCESS)
		return outcome(err, 0);
	return port_of(addr.text, std::strlen(addr.text));
}

bool is_ip(u_int protocol) noexcept { return protocol == IPPROTO_UDP || protocol == IPPROTO_TCP; }

} // namespace

extern "C" __attribute__((visibility("default")))
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the other routines, then the transport
u_short pmap_getport_addr(const sockaddr *address, socklen_t length, u_long program, u_long version,
                          u_int protocol, const timeval *total, u_int transport)
{
	const timeval limit = total ? *total : tottimeout;
	if (!is_interval(limit))
		return refused(RPC_SYSTEMERROR, EINVAL);
	if (!is_ip(transport))
		return refused(RPC_UNKNOWNPROTO, EPROTONOSUPPORT);
	if (address && address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
		sockaddr_in host{};
		std::memcpy(&host, address, sizeof host);
		return transport == IPPROTO_TCP ? pmap_getport_tcp(&host, program, version, protocol, &limit)
		                                : pmap_getport_timed(&host, program, version, protocol, &limit);
	}
	if (!address || address->sa_family != AF_INET6 || length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
		return refused(RPC_UNKNOWNADDR, EAFNOSUPPORT);
	if (!is_ip(protocol))
		return refused(RPC_UNKNOWNPROTO, EPROTONOSUPPORT);
	sockaddr_in6 host{};
	std::memcpy(&host, address, sizeof host);
	return lookup6(&host, program, version, protocol, transport, limit);
}
