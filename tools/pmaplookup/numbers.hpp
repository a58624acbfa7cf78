// SPDX-License-Identifier: BSD-3-Clause
// Numbers and words as users write them, read one way wherever they come
// from: the command line, a probe's query, a plugin's options.
#pragma once
#include "options.hpp"

#include <sys/types.h>

namespace pmaplookup {

// A decimal or 0x-prefixed hexadecimal number of at most 32 bits.
bool parse_u32(const char *text, unsigned long *out) noexcept;

// A whole number of 64 bits, in decimal digits alone.
bool parse_u64(const char *text, unsigned long long *out) noexcept;

// A whole number from 1 to MOST, written in decimal digits alone.
bool parse_count(const char *text, long most, long *out) noexcept;

// Seconds to a millisecond: digits, then up to three decimals; from 0.001 to MOST.
bool parse_seconds(const char *text, long most, long *ms) noexcept;

// Starts as a number would, sign included: read as one, never as a name.
bool is_number_like(const char *text) noexcept;

// udp, tcp or any, as -T and a probe's transport= say it: false for another word.
bool parse_transport(const char *text, Transport *out) noexcept;

// PROGRAM as a number, or as a name of the RPC program database (read
// safely from any thread): null, or why not ("is not in the RPC program
// database").
const char *program_number(const char *text, u_long *out) noexcept;

} // namespace pmaplookup
