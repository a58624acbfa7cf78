// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_tcp: ask a host's port mapper over TCP, in at most the time that
// the caller gives, whatever the peer does (tcp_call.hpp).
#include "routine.hpp"
#include "socket_address.hpp"
#include "tcp_call.hpp"
#include "record_marking.hpp"

#include <netinet/in.h>

namespace {

using namespace pmaplookup;

u_short ask(const sockaddr_in *address, pmap *parms, Deadline by) noexcept
{
	u_short port = 0;
	const CallArgs call{PMAPVERS, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap), parms,
	                         reinterpret_cast<xdrproc_t>(xdr_u_short), &port};
	unsigned char buf[reply_max];
	rpc_err err{};
	if (!tcp_call(reinterpret_cast<const sockaddr *>(address), sizeof *address, call, buf, sizeof buf, by, &err)) {
		rpc_createerr.cf_stat = RPC_SYSTEMERROR;
		rpc_createerr.cf_error.re_errno = errno;
		return 0;
	}
	return outcome(err, port);
}

} // namespace

extern "C" __attribute__((visibility("default")))
u_short pmap_getport_tcp(sockaddr_in *address, u_long program, u_long version, u_int protocol,
                         const timeval *total)
{
	const timeval limit = total ? *total : tottimeout;
	if (!is_interval(limit))
		return invalid_total(address);
	const Deadline by = deadline_after(limit);
	pmap parms{program, version, protocol, 0};
	to_port_mapper(address);
	const u_short port = ask(address, &parms, by);
	address->sin_port = 0;
	return port;
}
