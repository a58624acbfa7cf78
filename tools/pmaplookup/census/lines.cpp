// SPDX-License-Identifier: BSD-3-Clause
#include "census/lines.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace pmaplookup {
namespace {

bool blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// More of the file into the buffer; false at its end or on an error.
bool fill(Source *s) noexcept
{
	for (;;) {
		const ssize_t got = read(s->fd, s->buffer, sizeof s->buffer);
		if (got < 0 && errno == EINTR)
			continue;
		s->error = got < 0 ? errno : 0;
		s->at = 0;
		s->end = got > 0 ? static_cast<std::size_t>(got) : 0;
		return got > 0;
	}
}

} // namespace

bool read_line(Source *s, HostText *line) noexcept
{
	line->length = 0;
	bool any = false;
	for (;;) {
		if (s->at == s->end && !fill(s)) {
			if (!any)
				return false;
			break; // a last line without its newline
		}
		const char c = s->buffer[s->at++];
		any = true;
		if (c == '\n')
			break;
		if (line->length < line_max && (line->length > 0 || !blank(c)))
			line->text[line->length++] = c;
	}
	++s->line;
	while (line->length > 0 && blank(line->text[line->length - 1]))
		--line->length;
	return true;
}

void show_safely(const HostText &line, char (&shown)[line_max]) noexcept
{
	for (std::size_t i = 0; i < line.length; ++i)
		shown[i] = static_cast<unsigned char>(line.text[i]) < 0x20 || line.text[i] == 0x7f ? '?' : line.text[i];
}

void say_bad_block(const Source *s, const HostText &line, const char *why) noexcept
{
	char shown[line_max] = {};
	show_safely(line, shown);
	(void)std::fprintf(stderr, "pmaplookup: %s:%lu: %.*s: %s\n", s->path, s->line, static_cast<int>(line.length),
	                   shown, why);
}

} // namespace pmaplookup
