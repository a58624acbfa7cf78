// SPDX-License-Identifier: BSD-3-Clause
// A line being made, which grows as it must, and the ways of putting a
// peer's or a user's bytes into it: as text that cannot split or steer the
// line, and as a JSON string that is valid whatever the bytes.
#pragma once
#include "lookups/outcome.hpp"

#include <cstddef>
#include <sys/uio.h>

namespace pmaplookup {

// A failed allocation is kept, and reported when the line is written.
struct Line {
	char *bytes;
	std::size_t length, room;
	bool lost;
};

void put(Line *l, const char *bytes, std::size_t n) noexcept;
void put(Line *l, const char *text) noexcept;
// FORMAT holds one %llu.
void putf(Line *l, const char *format, unsigned long long a) noexcept;

// The host as text: a control byte shows as '?'.
void put_shown(Line *l, Host h) noexcept;
// A peer's bytes as one field: what is not printable, or a space, shows as
// '?'; none, as '-'.
void put_field(Line *l, const char *text, std::size_t n) noexcept;

// A JSON string of any bytes: quotes, backslashes and control bytes escaped,
// and a byte that is not part of well-formed UTF-8 replaced by U+FFFD.
void put_json_string(Line *l, const char *text, std::size_t n) noexcept;
void put_json_string(Line *l, const char *text) noexcept;

// All of IOV's COUNT pieces to FD in as few writes as it takes, through
// short writes and interruptions: false, with errno, when a write fails.
bool write_all(int fd, iovec *iov, int count) noexcept;

// All of N bytes to FD, as above.
bool write_all(int fd, const char *bytes, std::size_t n) noexcept;

} // namespace pmaplookup
