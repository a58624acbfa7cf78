// SPDX-License-Identifier: BSD-3-Clause
// The addresses of one name, asked as RFC 8305 has it: in the resolver's order,
// the next one started 250 ms after the last while no answer has come (at
// once when one ends without a port), the first port winning, all within one
// deadline.
#pragma once
#include "options.hpp"
#include "lookups/outcome.hpp"

namespace pmaplookup {

// Between the start of one address and the next while no answer has come.
constexpr long long attempt_delay_ns = 250 * nsec_per_msec;

struct Attempted {
	std::size_t index; // of the address whose outcome stands
	u_short port;
	CreateErr err;
	bool out_of_time;
	bool over_tcp;
	bool listed; // -l: its table came
	Pinged ping; // --ping: its port's
};

// Each attempt in a thread of its own, every signal blocked there; the ones
// that lose are left to end by the deadline, and hold nothing of the caller's.
// With -l each reads a table of its own, and the first to come is copied
// into TABLE.
Attempted ask_each(const Options &o, const Address *addresses, std::size_t count, long long deadline,
                   Table *table) noexcept;

} // namespace pmaplookup
