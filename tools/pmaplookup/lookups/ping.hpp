// SPDX-License-Identifier: BSD-3-Clause
// --ping: a registration is only as good as the program behind it. A port
// mapper keeps the entry of a program that died without unregistering, so the
// program's own procedure 0 (NULL) is called at the port found, on the host
// asked and never at an address that a reply names.
#pragma once
#include "options.hpp"
#include "lookups/outcome.hpp"

namespace pmaplookup {

struct Table; // table.hpp

// o.program o.version's NULL call at HOST's PORT over o.protocol, by DEADLINE.
Pinged ping(const Options &o, const Address &host, u_short port, long long deadline) noexcept;

// OUT, found, as its ping makes it: served, or why not.
void apply_ping(Outcome *out, const Pinged &p) noexcept;

// What a NULL call's status says of the program at the port.
Kind kind_of_ping(const rpc_err &err) noexcept;

// -l --ping: each registration of T that has a port on HOST's family, pinged
// there over its netid's protocol. Each takes an even share of what is left
// of the limit, so that a silent one cannot starve those after it.
void ping_table(const Address &host, long long deadline, Table *t) noexcept;

} // namespace pmaplookup
