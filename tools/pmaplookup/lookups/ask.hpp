// SPDX-License-Identifier: BSD-3-Clause
// One address asked: over UDP, TCP or both (-T), within the time left of a
// host's limit, again once a second with -w, and with --ping its program
// called at the port found.
#pragma once
#include "options.hpp"
#include "lookups/outcome.hpp"

namespace pmaplookup {

// What lookups of one address came to.
struct Asked {
	u_short port;     // or 0, with rpc_createerr as the last answer left it
	bool out_of_time; // the last ran out of time
	bool over_tcp;    // the last answer came over TCP
	Pinged ping;      // --ping: the last port's
};

// One lookup of HOST over o.transport; with a TOTAL, bounded by it (without
// one, pmap_getport's own 60 s). *TCP: the answer came over TCP.
u_short ask(const Options &o, const Address &host, const timeval *total, bool *tcp) noexcept;

// Lookups of one address until found (with -w) or one answer (without), each
// bounded by the time left until deadline, as look_up makes them; with
// --ping, found means served, and --port N stands for the lookup.
Asked ask_within(const Options &o, const Address &host, long long deadline) noexcept;

// The end of a host's limit, begun at BEGAN: a name's resolution included.
long long deadline_of(const Options &o, long long began) noexcept;

} // namespace pmaplookup
