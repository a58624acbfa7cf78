/* SPDX-License-Identifier: BSD-3-Clause */
/* pmaplookup: the port mapper lookup, with the RPC library's declarations it
 * works with. The one header a caller needs, in C or C++. */
#ifndef PMAPLOOKUP_H
#define PMAPLOOKUP_H

#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* pmap_getport, bounded by total: the whole lookup takes at most that long, and
 * the call is sent again every 5 s, or every third of total when that is
 * shorter. A NULL total is pmap_getport's own 60 s. A total that is not a time
 * interval (negative, microseconds outside 0 to 999999, or zero) fails at once
 * with RPC_SYSTEMERROR and EINVAL in rpc_createerr, and nothing is sent. */
extern u_short pmap_getport_timed(struct sockaddr_in *address, u_long program, u_long version,
                                  u_int protocol, const struct timeval *total);

/* The same question over TCP to port 111, in at most total (NULL: 60 s), the
 * connect included. A connect that is refused or unreachable fails at once
 * with RPC_PMAPFAILURE and RPC_CANTSEND, the connect's errno beside it; the
 * limit running out, in the connect or the call, is RPC_PMAPFAILURE with
 * RPC_TIMEDOUT; no socket is RPC_SYSTEMERROR with the errno. An invalid total
 * fails as for pmap_getport_timed, before anything is opened. */
extern u_short pmap_getport_tcp(struct sockaddr_in *address, u_long program, u_long version,
                                u_int protocol, const struct timeval *total);

/* The lookup for a host of either family, at address (length bytes of it; its
 * port is not used and the record is not written), in at most total (NULL:
 * 60 s). protocol is the protocol whose port is asked, transport how the port
 * mapper is reached: IPPROTO_UDP or IPPROTO_TCP.
 * Exactly the version asked, where GETPORT gives another version's port: each
 * host is asked through rpcbind's version 4 for the netid udp, tcp, udp6 or
 * tcp6, and DUMP's list where it must (version 3's, or at an IPv4 host whose
 * port mapper has version 2 alone, version 2's; there too an IPv4 protocol
 * number other than UDP and TCP). Returns the port, or 0 with rpc_createerr
 * as the other routines set it; a universal address or a list in the reply
 * that is not well formed is RPC_PMAPFAILURE with RPC_CANTDECODERES. An invalid total fails at once as for
 * pmap_getport_timed; another transport, or for IPv6 another protocol, with
 * RPC_UNKNOWNPROTO; another family or a short length with RPC_UNKNOWNADDR. */
extern u_short pmap_getport_addr(const struct sockaddr *address, socklen_t length, u_long program,
                                 u_long version, u_int protocol, const struct timeval *total,
                                 u_int transport);

#ifdef __cplusplus
}
#endif

#endif
