// SPDX-License-Identifier: BSD-3-Clause
// An address block in CIDR form (10.1.0.0/16, fd00::/120): its hosts counted
// off one at a time, never laid out as a list.
#pragma once
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>

namespace pmaplookup {

// The shortest IPv6 prefix taken: 65 536 addresses. An IPv4 block may be
// the whole space.
constexpr unsigned block6_prefix_min = 112;

struct Block {
	int family;
	unsigned char first[16]; // its first host, in network byte order (IPv4's in the last four)
	std::uint64_t count;     // of its hosts
	std::uint64_t next;      // of them, the next to give
	std::uint32_t low, high; // IPv4: the whole prefix, its network and broadcast addresses too, in host order
};

enum class BlockText { not_a_block, block, bad };

// Reads TEXT as a block: not_a_block when it holds no '/'; bad, with WHY set,
// when it is one that cannot be asked. Host bits that are set are the block's.
// An IPv4 block of more than two addresses leaves out its network and
// broadcast addresses.
BlockText read_block(const char *text, std::size_t length, Block *block, const char **why) noexcept;

// The next host of BLOCK as text; false when it has given them all.
bool next_in_block(Block *block, char (&text)[INET6_ADDRSTRLEN]) noexcept;

} // namespace pmaplookup
