// SPDX-License-Identifier: BSD-3-Clause
// Each connection's deadline, so that a client who trickles its request in,
// or keeps a connection idle, holds a thread for seconds at most. The HTTP
// library's own timeout counts idleness alone, and a byte every few seconds
// would keep it off for ever.
#pragma once
#include <cstddef>

namespace pmaplookup {

// A request's headers, or the answer's way out, within this.
constexpr long long request_limit_ns = 5'000'000'000LL;

struct Connection; // a slot of the table

// The table of SIZE connections, and the thread that ends those past their
// deadline: false when either could not be made.
bool open_connections(std::size_t size) noexcept;
void close_connections() noexcept;

// A connection accepted on FD: its slot, with the request's deadline set,
// or null when the table is full.
Connection *connection_started(int fd) noexcept;
void connection_closed(Connection *c) noexcept;

// Its request is in, body and all, and is being answered: no deadline while
// the probe runs, which bounds itself. Then the answer's way out, and the
// next request's, each within request_limit_ns.
void request_in(Connection *c) noexcept;
void request_answered(Connection *c) noexcept;

} // namespace pmaplookup
