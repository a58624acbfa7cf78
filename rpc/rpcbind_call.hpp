// SPDX-License-Identifier: BSD-3-Clause
// Calls to a host's rpcbind over UDP or TCP, all within one deadline, and
// DUMP's list read into the caller's buffer from the newest version of the
// port mapper's program that the host has.
#pragma once
#include "socket_address.hpp"
#include "tcp_call.hpp"

#include <cstddef>
#include <netinet/in.h>
#include <sys/socket.h>

namespace pmaplookup {


// Where and how the port mapper is asked.
struct Peer {
	SocketAddress at; // port 111, or for a NULL call the program's own
	socklen_t len;
	u_int transport;
	Deadline by;
};

// One call over the peer's transport, a TCP reply read into record's cap
// bytes: false when no socket or client could be made, with the reason in
// rpc_createerr; else the call's status in err.
bool call(const Peer &p, const CallArgs &c, unsigned char *record, std::size_t cap, rpc_err *err) noexcept;

// The version to ask after a mismatch on vers: the next one down that the
// port mapper says it has, or 0 when none of ours is left. Version 2 is
// IPv4's alone.
u_int32_t next_version(const Peer &p, const rpc_err &err, u_int32_t vers) noexcept;

// For a call or a reply of no value (DUMP's call, NULL's both): the RPC
// library's xdr_void is declared with no argument, and so cannot be called as
// a routine of two.
inline bool_t xdr_no_argument(XDR *, void *) noexcept { return TRUE; }

// Procedure 0 (NULL) of PROG VERS at the peer's address and port, over its
// transport, by its deadline, with AUTH_NONE: whether the program is served
// there. As call(), the reply read into a buffer of a UDP reply's size.
bool null_call(const Peer &p, u_int32_t prog, u_int32_t vers, rpc_err *err) noexcept;

// What DUMP's list may take: over UDP a reply's buffer as NFS sizes it, over
// TCP a record of 64 KiB.
constexpr std::size_t dump_max_udp = 8800, dump_max_tcp = 65536;

// DUMP's list over *vers and, where the port mapper has it not, over the next
// version down that it has, into buf's dump_max_tcp bytes (the transport's
// bound of them): as call(), with the list's length in *len and the version
// that answered in *vers. Over TCP the record is read into the same buffer,
// and the list copied word by word to its start.
bool dump_list(const Peer &p, u_int32_t *vers, unsigned char (&buf)[dump_max_tcp], std::size_t *len,
               rpc_err *err) noexcept;

} // namespace pmaplookup
