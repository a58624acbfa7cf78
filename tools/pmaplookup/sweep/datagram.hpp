// SPDX-License-Identifier: BSD-3-Clause
// The sweep's datagrams, as functions over bytes: the call encoded once, a
// host's transaction id stamped into its copy, and a reply decoded into what
// it says. Nothing here touches a socket.
#pragma once
#include "lookups/outcome.hpp"

#include <cstddef>
#include <rpc/rpc.h>

namespace pmaplookup {

// A call as the RPC library's UDP client sends it, its transaction id left
// to stamp.
struct Call {
	unsigned char bytes[RPCSMALLMSGSIZE];
	std::size_t length;
};

// rpcbind's version 4 GETVERSADDR of PROGRAM VERSION for NETID (udp or udp6),
// as pmap_getport_addr asks: exactly the version asked. False when it does
// not encode.
bool encode_versaddr(Call *c, u_long program, u_long version, const char *netid) noexcept;

// Procedure 0 (NULL) of PROGRAM VERSION with AUTH_NONE, as --ping calls it.
bool encode_null(Call *c, u_long program, u_long version) noexcept;

// C with XID in its first four bytes, into OUT's c.length bytes.
void stamp(const Call &c, u_int32_t xid, unsigned char *out) noexcept;

// A datagram's transaction id: its first four bytes. False for fewer.
bool xid_in(const unsigned char *bytes, std::size_t n, u_int32_t *xid) noexcept;

enum class Reply {
	port,           // *port registered
	not_registered, // the universal address is empty
	failed,         // *err says why: an error reply, or one that does not decode
	no_version_4,   // PROG_MISMATCH: the host is for a lookup of its own
};

// A reply from an address of FAMILY, decoded as the RPC library's UDP client
// decodes it, its universal address read as pmap_getport_addr reads it. BUF
// is decoded in place.
Reply decode_versaddr(int family, unsigned char *buf, std::size_t n, u_short *port, CreateErr *err) noexcept;

// A NULL call's reply, decoded as the RPC library's UDP client decodes it:
// its status, with the versions served on a mismatch. BUF is decoded in place.
rpc_err decode_null(unsigned char *buf, std::size_t n) noexcept;

} // namespace pmaplookup
