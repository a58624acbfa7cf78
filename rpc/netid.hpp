// SPDX-License-Identifier: BSD-3-Clause
// The two IP protocols that have netids, and the netid of each on a family:
// what rpcbind's lists and questions name where version 2 has a number.
#pragma once
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace pmaplookup {

constexpr bool is_ip_protocol(u_int protocol) noexcept
{
	return protocol == IPPROTO_UDP || protocol == IPPROTO_TCP;
}

// "udp" or "tcp"; for an IP protocol only.
constexpr const char *protocol_name(u_int protocol) noexcept { return protocol == IPPROTO_UDP ? "udp" : "tcp"; }

// The IP protocol beside this one, where registrations of the other side
// are sought: TCP beside UDP, and UDP beside anything else.
constexpr u_int other_protocol(u_int protocol) noexcept { return protocol == IPPROTO_UDP ? IPPROTO_TCP : IPPROTO_UDP; }

// udp, tcp, udp6 or tcp6; for an IP protocol only.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the protocol, then the family, as a netid says them
constexpr const char *netid_of(u_int protocol, int family) noexcept
{
	const bool v6 = family == AF_INET6;
	return protocol == IPPROTO_UDP ? (v6 ? "udp6" : "udp") : (v6 ? "tcp6" : "tcp");
}

// The family of an IP netid's addresses, or AF_UNSPEC for another (local's
// is a path, with no port).
inline int family_of_netid(const char *id, std::size_t len) noexcept
{
	const auto is = [id, len](const char *netid) { return std::strlen(netid) == len && std::memcmp(id, netid, len) == 0; };
	if (is("udp") || is("tcp"))
		return AF_INET;
	return is("udp6") || is("tcp6") ? AF_INET6 : AF_UNSPEC;
}

} // namespace pmaplookup
