// SPDX-License-Identifier: BSD-3-Clause
// A host's table of registrations: DUMP's list, read within the limit over
// the transport asked, and what it says of one program.
#pragma once
#include "options.hpp"
#include "lookups/outcome.hpp"
#include "rpc/rpcbind_call.hpp"

namespace pmaplookup {

// More entries than a list of dump_max_tcp bytes can hold (28 bytes each at
// the least, 20 in version 2's).
constexpr std::size_t table_entries_max = 4096;

struct Table {
	unsigned char bytes[dump_max_tcp];
	std::size_t len;
	u_int32_t version; // of the port mapper's program that gave it: 4, 3 or 2
	bool pinged;       // -l --ping: served holds each entry's
	unsigned char served[table_entries_max]; // 0: not pinged; else its ping's Kind, plus 1
};

// PORT of HOST over TRANSPORT, a call there to end by UNTIL (monotonic ns).
Peer peer_at(const Address &host, u_short port, u_int transport, long long until) noexcept;

// HOST's table by DEADLINE, over o.transport (-T any: UDP for its part, then
// TCP where UDP had no answer): true for a list that ends within its bytes;
// else false, with why in *err as a lookup tells it.
bool read_table(const Options &o, const Address &host, long long deadline, Table *t, CreateErr *err) noexcept;

// read_table, then with --ping each registration pinged by DEADLINE.
bool list_within(const Options &o, const Address &host, long long deadline, Table *t, CreateErr *err) noexcept;

// Which versions of o.program T holds over o.protocol and over the other of
// udp and tcp, on FAMILY's netids; more than versions_max over one are not
// believed (not learnt).
Versions versions_in(const Options &o, int family, const Table &t) noexcept;

// A host that answered "not registered": which versions are, from one more
// DUMP, by DEADLINE. Left unlearnt where none came.
void learn_versions(const Options &o, long long deadline, Outcome *out) noexcept;

} // namespace pmaplookup
