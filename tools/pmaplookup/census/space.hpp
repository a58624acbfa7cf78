// SPDX-License-Identifier: BSD-3-Clause
// A run's IPv4 addresses as one index space: its blocks' hosts as ranges,
// less what is never asked, sorted and merged, each range with the count of
// the addresses before it. An index names an address without a list of
// them: the memory is the ranges', whatever the addresses' number.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pmaplookup {

struct Range {
	std::uint32_t first, last; // inclusive, in host order
};

// 64 bits: the whole of IPv4 is one more than 32 bits hold.
constexpr std::uint64_t hosts_in(Range r) noexcept
{
	return std::uint64_t{r.last} - r.first + 1;
}

struct Space {
	Range *ranges;
	std::uint64_t *before; // by range, once settled: the addresses of the ranges before it
	std::size_t count, room;
	std::uint64_t size; // once settled
};

// Never a remote host: left out of a block that reaches beyond one, asked
// only within a block that lies inside it.
constexpr Range never_remote[] = {
    {0x00000000u, 0x00ffffffu}, // 0.0.0.0/8, this network
    {0x7f000000u, 0x7fffffffu}, // 127.0.0.0/8, loopback
    {0xe0000000u, 0xefffffffu}, // 224.0.0.0/4, multicast
    {0xf0000000u, 0xffffffffu}, // 240.0.0.0/4, reserved, and the limited broadcast
};

// A block's hosts, less the ranges of never_remote that it reaches beyond;
// false when there is no memory.
bool add_block(Space *s, Range hosts) noexcept;
// R at the end of the ranges AT of COUNT, with room for ROOM: false when
// there is no memory.
bool push_range(Range **at, std::size_t *count, std::size_t *room, Range r) noexcept;
// Sorted by first address, overlapping and touching ranges joined, in place:
// how many are left.
std::size_t merge_ranges(Range *r, std::size_t n) noexcept;
// Whether R, sorted and merged, holds ADDRESS.
bool holds(const Range *r, std::size_t n, std::uint32_t address) noexcept;
// Sorts and merges, less OUT (sorted and merged: what the run excludes): the
// space's size from here on. False when there is no memory.
bool settle_space(Space *s, const Range *out, std::size_t out_count) noexcept;
// The ranges kept in the order they came, each with the count before it:
// the space's size from here on. False where two of them overlap (an
// address would come twice), or there is no memory.
bool settle_in_order(Space *s) noexcept;
// The address of INDEX, below the size.
std::uint32_t address_at(const Space &s, std::uint64_t index) noexcept;

void close_space(Space *s) noexcept;

} // namespace pmaplookup
