// SPDX-License-Identifier: BSD-3-Clause
// What a host's text may be, read one strict way wherever it comes from (the
// HOST operand, a line, a table's host): an IPv4 address in four decimal parts
// without leading zeros, IPv6 as inet_pton reads it, or a name. The C
// library's older reading (0177.0.0.1 as octal, 127.1, 2130706433) would name
// another address than the one a reader sees, and pass an exclude by.
#pragma once
#include "lookups/outcome.hpp"

#include <cstddef>

namespace pmaplookup {

// Why TEXT's LENGTH bytes cannot be a host of a run asking FAMILY
// (AF_UNSPEC: either), or null when they can.
const char *not_a_host(const char *text, std::size_t length, int family) noexcept;

// An IPv4-mapped IPv6 address as the IPv4 address that it is.
void unmap(Address *a) noexcept;

// The address that TEXT's LENGTH bytes spell, IPv4 or IPv6 without a scope
// (a mapped one unmapped); false for a name, or one with a scope.
bool address_in(const char *text, std::size_t length, Address *to) noexcept;

} // namespace pmaplookup
