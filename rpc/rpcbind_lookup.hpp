// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_addr's lookup of a host through rpcbind, exactly the version asked.
#pragma once
#include "rpcbind_call.hpp"

#include <sys/time.h>

namespace pmaplookup {

// The port of PROGRAM VERSION for PROTOCOL at HOST (port 111 set here), asked
// over TRANSPORT within TOTAL; or 0, with why in rpc_createerr.
u_short rpcbind_lookup(const SocketAddress &host, socklen_t len, u_long program, u_long version, u_int protocol,
                       u_int transport, timeval total) noexcept;

} // namespace pmaplookup
