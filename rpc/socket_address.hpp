// SPDX-License-Identifier: BSD-3-Clause
// An IPv4 or IPv6 socket address, its family saying which, and the rules
// that every user of one needs: its length, its port (network order), and
// the port mapper's port.
#pragma once
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace pmaplookup {

union SocketAddress {
	sockaddr sa;
	sockaddr_in v4;
	sockaddr_in6 v6;
};

inline socklen_t length_of(const SocketAddress &a) noexcept
{
	return a.sa.sa_family == AF_INET6 ? sizeof a.v6 : sizeof a.v4;
}

inline u_short &port_of(SocketAddress *a) noexcept { return a->sa.sa_family == AF_INET6 ? a->v6.sin6_port : a->v4.sin_port; }
inline u_short port_of(const SocketAddress &a) noexcept { return a.sa.sa_family == AF_INET6 ? a.v6.sin6_port : a.v4.sin_port; }

inline void to_port_mapper(SocketAddress *a) noexcept { port_of(a) = htons(PMAPPORT); }
inline void to_port_mapper(sockaddr_in *a) noexcept { a->sin_port = htons(PMAPPORT); }
inline bool from_port_mapper(const SocketAddress &a) noexcept { return port_of(a) == htons(PMAPPORT); }

} // namespace pmaplookup
