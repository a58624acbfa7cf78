// SPDX-License-Identifier: BSD-3-Clause
// The hosts of a run, read as it goes: a hosts file's lines, one host a line,
// as HOST is given, or an address block's hosts, from a file or from HOST;
// less what the run excludes and what is never a remote host. In ascending
// order a block's hosts come as it stands in the input; in random order the
// IPv4 blocks are read first, and walked as one space once the input ends,
// while single hosts, names and IPv6 blocks keep the input's order. A shard
// takes its slice of the walk, and every N-th of the others.
#pragma once
#include "census/blocks.hpp"
#include "lookups/outcome.hpp"
#include "options.hpp"
#include "census/space.hpp"
#include "census/walk.hpp"

#include <cstddef>
#include <cstdint>

namespace pmaplookup {

// Of a longer line, what is kept: enough to show it, and no host is longer.
constexpr std::size_t line_max = 256;

struct HostText {
	char text[line_max];
	std::size_t length;
};

struct Source {
	const char *path;    // -f's FILE, or null: HOST is a block
	const char *host;    // HOST
	int fd;
	char buffer[64 * 1024];
	std::size_t at, end;
	int error;           // of the last read
	unsigned long line;  // the file's last line read
	Block block;
	bool in_block;
	bool any;            // a host has been given
	std::uint64_t known; // the hosts there are, when read through first; else 0
	std::uint64_t outside_walk; // of them, in random order, those not of an IPv4 block
	// What the run leaves out, sorted and merged: --exclude's.
	Range *excluded;
	std::size_t excluded_count;
	bool may_exceed;     // an --exclude was given: a run may pass 2^24 addresses
	bool random;         // the IPv4 blocks walked in a seeded order once the input is read
	bool hosts_alone;    // --port: a block is bad input, since no port mapper names its servers
	bool counting;       // reading through first: the walk not begun
	unsigned long long seed;
	unsigned long shard, shards;
	Space space;         // random: every IPv4 block's hosts; ascending: the block at hand's
	// Ascending, a regular file of IPv4 blocks and addresses alone, none
	// overlapping another: their hosts in the file's order, each block's
	// ascending.
	Space in_order;
	bool blocks_in_order;
	std::uint64_t index; // ascending: of the block's space, the next to give
	std::uint64_t block_addresses; // of the blocks read so far, before what is left out
	Walk walk;
	bool walking;
	std::uint64_t others; // hosts given outside the walk, for their shard
	HostText last;        // the block's line, to name it
};

enum class Next { host, end, bad }; // bad: said why

// Opens -f's FILE ("-": standard input), or takes HOST, a block. A regular
// file is read through once first: a bad block, or no host in it, then ends
// the run before anything is sent. False, having said why, when it cannot be
// read or names no host.
bool open_hosts(const Options &o, Source *source) noexcept;

// The next host into HOST: white space around a line dropped, blank lines
// and lines that start with '#' skipped, a block's hosts ascending.
Next next_host(Source *source, HostText *host) noexcept;

// A file read through first, in random order, whose hosts all lie in IPv4
// blocks: its blocks read again and their walk begun, none of it given yet.
// False, having said why, where the file cannot be read again.
bool walk_blocks_alone(Source *source) noexcept;

void close_hosts(Source *source) noexcept;

} // namespace pmaplookup
