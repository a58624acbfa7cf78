// SPDX-License-Identifier: BSD-3-Clause
#include "hosts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

bool blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The whole of FD, with a NUL after it; null on a read error or no memory.
char *read_all(int fd, std::size_t *length) noexcept
{
	std::size_t n = 0, room = 4096;
	char *text = static_cast<char *>(std::malloc(room));
	while (text) {
		if (n + 1 == room) {
			char *grown = static_cast<char *>(std::realloc(text, room * 2));
			if (!grown)
				break;
			text = grown;
			room *= 2;
		}
		const ssize_t got = read(fd, text + n, room - 1 - n);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			break;
		if (got == 0) {
			text[n] = '\0';
			*length = n;
			return text;
		}
		n += static_cast<std::size_t>(got);
	}
	const int e = text ? errno : ENOMEM;
	std::free(text);
	errno = e;
	return nullptr;
}

// The hosts in TEXT, one a line, pointing into it; null when there is no
// memory for them.
Host *split(char *text, std::size_t length, std::size_t *count) noexcept
{
	std::size_t lines = 1;
	for (std::size_t i = 0; i < length; ++i)
		lines += text[i] == '\n';
	Host *hosts = static_cast<Host *>(std::calloc(lines, sizeof *hosts));
	if (!hosts)
		return nullptr;
	*count = 0;
	for (std::size_t at = 0; at < length;) {
		const char *end = static_cast<const char *>(std::memchr(text + at, '\n', length - at));
		std::size_t first = at, last = end ? static_cast<std::size_t>(end - text) : length;
		at = last + 1;
		while (first < last && blank(text[first]))
			++first;
		while (last > first && blank(text[last - 1]))
			--last;
		if (first == last || text[first] == '#')
			continue;
		hosts[(*count)++] = {text + first, last - first};
	}
	return hosts;
}

} // namespace

bool read_hosts(const char *path, Hosts *out) noexcept
{
	const bool standard_input = std::strcmp(path, "-") == 0;
	const int fd = standard_input ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
	int e = errno;
	std::size_t length = 0;
	char *text = fd < 0 ? nullptr : read_all(fd, &length);
	e = fd < 0 ? e : errno;
	if (fd >= 0 && !standard_input)
		close(fd);
	if (!text) {
		(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", path, std::strerror(e));
		return false;
	}
	std::size_t count = 0;
	Host *hosts = split(text, length, &count);
	if (!hosts || count == 0) {
		(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", path, hosts ? "no host in it" : std::strerror(ENOMEM));
		std::free(hosts);
		std::free(text);
		return false;
	}
	*out = {text, hosts, count};
	return true;
}

} // namespace pmaplookup
