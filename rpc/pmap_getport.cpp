// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport: ask a host's port mapper on which port a program is registered.
// pmap_getport_timed: the same, in at most the time that the caller gives.
#include "routine.hpp"
#include "socket_address.hpp"

#include <netinet/in.h>

namespace {

using namespace pmaplookup;

// The one GETPORT call: the port, or 0 with the reason in rpc_createerr.
u_short getport(CLIENT *client, pmap *parms, timeval total) noexcept
{
	u_short port = 0;
	if (CLNT_CALL(client, PMAPPROC_GETPORT,
	              reinterpret_cast<xdrproc_t>(xdr_pmap), parms,
	              reinterpret_cast<xdrproc_t>(xdr_u_short), &port,
	              total) != RPC_SUCCESS) {
		rpc_createerr.cf_stat = RPC_PMAPFAILURE;
		clnt_geterr(client, &rpc_createerr.cf_error);
		return 0; // a port decoded from a failed call is not an answer
	}
	if (port == 0)
		rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
	return port;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the RPC library's own order, wait then total
u_short ask(sockaddr_in *address, pmap *parms, timeval wait, timeval total) noexcept
{
	int sock = RPC_ANYSOCK;
	share_auth_none();
	ClientHandle client{clntudp_bufcreate(address, PMAPPROG, PMAPVERS, wait,
	                                       &sock, RPCSMALLMSGSIZE, RPCSMALLMSGSIZE)};
	if (!client.get())
		return 0; // the constructor has said why in rpc_createerr
	hear_only_the_peer(client.get());
	return getport(client.get(), parms, total);
}

u_short lookup(sockaddr_in *address, u_long program, u_long version, u_int protocol,
               timeval wait, timeval total) noexcept
{
	pmap parms{program, version, protocol, 0};
	to_port_mapper(address);
	u_short port = ask(address, &parms, wait, total);
	address->sin_port = 0;
	return port;
}

} // namespace

// Declared as the RPC library's header has it: adding noexcept to this
// redeclaration would be ill-formed. The library is built without exceptions and
// the work is done in noexcept helpers, so nothing can unwind into C.
extern "C" __attribute__((visibility("default")))
u_short pmap_getport(sockaddr_in *address, u_long program, u_long version, u_int protocol)
{
	return lookup(address, program, version, protocol, timeout, tottimeout);
}

extern "C" __attribute__((visibility("default")))
u_short pmap_getport_timed(sockaddr_in *address, u_long program, u_long version, u_int protocol,
                           const timeval *total)
{
	if (!total)
		return lookup(address, program, version, protocol, timeout, tottimeout);
	if (!is_interval(*total))
		return invalid_total(address);
	return lookup(address, program, version, protocol, repeat_within(*total), *total);
}
