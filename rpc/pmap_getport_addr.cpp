// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_addr: the lookup for a host of either family, exactly the
// version asked (rpcbind_lookup.cpp): its arguments checked, then the host
// asked.
#include "routine.hpp"
#include "rpcbind_lookup.hpp"
#include "netid.hpp"

#include <cstring>
#include <netinet/in.h>

using namespace pmaplookup;

extern "C" __attribute__((visibility("default")))
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the other routines, then the transport
u_short pmap_getport_addr(const sockaddr *address, socklen_t length, u_long program, u_long version,
                          u_int protocol, const timeval *total, u_int transport)
{
	const timeval limit = total ? *total : tottimeout;
	if (!is_interval(limit))
		return fail_with(RPC_SYSTEMERROR, EINVAL);
	if (!is_ip_protocol(transport))
		return fail_with(RPC_UNKNOWNPROTO, EPROTONOSUPPORT);
	SocketAddress host{};
	if (address && address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
		std::memcpy(&host.v4, address, sizeof host.v4);
		return rpcbind_lookup(host, sizeof host.v4, program, version, protocol, transport, limit);
	}
	if (!address || address->sa_family != AF_INET6 || length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
		return fail_with(RPC_UNKNOWNADDR, EAFNOSUPPORT);
	if (!is_ip_protocol(protocol))
		return fail_with(RPC_UNKNOWNPROTO, EPROTONOSUPPORT);
	std::memcpy(&host.v6, address, sizeof host.v6);
	return rpcbind_lookup(host, sizeof host.v6, program, version, protocol, transport, limit);
}
