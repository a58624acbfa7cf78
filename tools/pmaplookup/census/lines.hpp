// SPDX-License-Identifier: BSD-3-Clause
// A file of hosts read a line at a time through a source's buffer, and a
// bad line said with where it stands.
#pragma once
#include "census/hosts.hpp"

namespace pmaplookup {

// The next line into LINE, white space at its ends dropped, its first
// line_max bytes kept; false when there is none (S's error says whether
// the file failed).
bool read_line(Source *s, HostText *line) noexcept;

// LINE as it may be shown on a terminal: a control byte as '?'.
void show_safely(const HostText &line, char (&shown)[line_max]) noexcept;

// Says why LINE of S's file is not one that can be asked, as FILE:LINE: TEXT:
// WHY; a control byte in it shown as '?'.
void say_bad_block(const Source *s, const HostText &line, const char *why) noexcept;

} // namespace pmaplookup
