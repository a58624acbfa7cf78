// SPDX-License-Identifier: BSD-3-Clause
// The hosts of a run, read as it goes: a hosts file's lines, one host a line,
// as HOST is given, or an address block's hosts, from a file or from HOST.
#pragma once
#include "blocks.hpp"
#include "options.hpp"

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
	int fd;
	char buffer[64 * 1024];
	std::size_t at, end;
	int error;           // of the last read
	unsigned long line;  // the file's last line read
	Block block;
	bool in_block;
	bool any;            // a host has been given
	std::uint64_t known; // the hosts there are, when read through first; else 0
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

void close_hosts(Source *source) noexcept;

} // namespace pmaplookup
