// SPDX-License-Identifier: BSD-3-Clause
// A hosts file: one host a line, as HOST is given.
#pragma once
#include "lookup.hpp"

#include <cstddef>

namespace pmaplookup {

struct Hosts {
	char *text; // the file, which the hosts point into
	Host *hosts;
	std::size_t count;
};

// Reads PATH ("-": standard input) into HOSTS: white space around a line
// dropped, blank lines and lines that start with '#' skipped. Returns false,
// having said why, when it cannot be read or names no host.
bool read_hosts(const char *path, Hosts *hosts) noexcept;

} // namespace pmaplookup
