// SPDX-License-Identifier: BSD-3-Clause
#include "hosts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// The next line into LINE, white space at its ends dropped, its first
// line_max bytes kept; false when there is none.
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

// Says why a line of the file is not a block that can be asked; a control
// byte in it shown as '?'.
void say_bad_block(const Source *s, const HostText &line, const char *why) noexcept
{
	char shown[line_max] = {};
	for (std::size_t i = 0; i < line.length; ++i)
		shown[i] = static_cast<unsigned char>(line.text[i]) < 0x20 || line.text[i] == 0x7f ? '?' : line.text[i];
	(void)std::fprintf(stderr, "pmaplookup: %s:%lu: %.*s: %s\n", s->path, s->line, static_cast<int>(line.length),
	                   shown, why);
}

void restart(Source *s, off_t from) noexcept
{
	s->at = s->end = 0;
	s->line = 0;
	s->in_block = false;
	s->any = false;
	(void)lseek(s->fd, from, SEEK_SET);
}

// A regular file, read through: the hosts it names, or 0 after a bad line.
std::uint64_t count_hosts(Source *s) noexcept
{
	std::uint64_t n = 0;
	HostText host;
	Next got;
	while ((got = next_host(s, &host)) == Next::host) {
		++n;
		if (s->in_block) { // the rest of a block counted, not given
			n += s->block.count - s->block.next;
			s->block.next = s->block.count;
		}
	}
	return got == Next::end ? n : 0;
}

} // namespace

bool open_hosts(const Options &o, Source *s) noexcept
{
	s->path = o.hosts_from;
	if (!s->path) { // HOST, a block parse found sound
		const char *why = nullptr;
		(void)read_block(o.host, std::strlen(o.host), &s->block, &why);
		s->in_block = true;
		s->fd = -1;
		s->known = s->block.count;
		return true;
	}
	const bool standard_input = std::strcmp(s->path, "-") == 0;
	s->fd = standard_input ? STDIN_FILENO : open(s->path, O_RDONLY | O_CLOEXEC);
	if (s->fd < 0) {
		(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", s->path, std::strerror(errno));
		return false;
	}
	struct stat st;
	const off_t from = lseek(s->fd, 0, SEEK_CUR);
	if (fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode) || from < 0)
		return true; // a pipe or a terminal: read as the run goes
	s->known = count_hosts(s);
	if (s->known == 0) {
		close_hosts(s);
		return false;
	}
	restart(s, from);
	return true;
}

Next next_host(Source *s, HostText *host) noexcept
{
	for (;;) {
		char text[INET6_ADDRSTRLEN];
		if (s->in_block && next_in_block(&s->block, text)) {
			host->length = std::strlen(text);
			std::memcpy(host->text, text, host->length);
			s->any = true;
			return Next::host;
		}
		s->in_block = false;
		if (!s->path)
			return Next::end;
		if (!read_line(s, host)) {
			if (s->error != 0 || !s->any)
				(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", s->path,
				                   s->error != 0 ? std::strerror(s->error) : "no host in it");
			return s->error != 0 || !s->any ? Next::bad : Next::end;
		}
		if (host->length == 0 || host->text[0] == '#')
			continue;
		const char *why = nullptr;
		switch (read_block(host->text, host->length, &s->block, &why)) {
		case BlockText::not_a_block:
			s->any = true;
			return Next::host;
		case BlockText::bad:
			say_bad_block(s, *host, why);
			return Next::bad;
		case BlockText::block:
			s->in_block = true;
			break;
		}
	}
}

void close_hosts(Source *s) noexcept
{
	if (s->fd > STDIN_FILENO)
		close(s->fd);
	s->fd = -1;
}

} // namespace pmaplookup
