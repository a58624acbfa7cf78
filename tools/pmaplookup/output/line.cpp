// SPDX-License-Identifier: BSD-3-Clause
#include "output/line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace pmaplookup {
namespace {

// The length of the well-formed UTF-8 sequence at s (n bytes left), or 0.
std::size_t utf8_sequence(const unsigned char *s, std::size_t n) noexcept
{
	std::size_t len;
	unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
	if (s[0] >= 0xc2 && s[0] <= 0xdf)
		len = 2;
	else if (s[0] >= 0xe0 && s[0] <= 0xef) {
		len = 3;
		lo = s[0] == 0xe0 ? 0xa0 : 0x80;
		hi = s[0] == 0xed ? 0x9f : 0xbf; // no surrogates
	} else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
		len = 4;
		lo = s[0] == 0xf0 ? 0x90 : 0x80;
		hi = s[0] == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
	} else
		return 0;
	if (n < len || s[1] < lo || s[1] > hi)
		return 0;
	for (std::size_t i = 2; i < len; ++i)
		if (s[i] < 0x80 || s[i] > 0xbf)
			return 0;
	return len;
}

} // namespace

void put(Line *l, const char *bytes, std::size_t n) noexcept
{
	if (l->lost || n == 0)
		return;
	if (l->length + n > l->room) {
		const std::size_t room = (l->length + n) * 2;
		char *grown = static_cast<char *>(std::realloc(l->bytes, room));
		if (!grown) {
			l->lost = true;
			return;
		}
		l->bytes = grown;
		l->room = room;
	}
	std::memcpy(l->bytes + l->length, bytes, n);
	l->length += n;
}

void put(Line *l, const char *text) noexcept { put(l, text, std::strlen(text)); }

// FORMAT holds one %llu.
void putf(Line *l, const char *format, unsigned long long a) noexcept
{
	char buf[64];
	const int n = std::snprintf(buf, sizeof buf, format, a);
	put(l, buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The host as text on a line of its own: a control byte would break the line
// or steer the terminal, so it shows as '?'.
void put_shown(Line *l, Host h) noexcept
{
	for (std::size_t i = 0; i < h.length; ++i) {
		const unsigned char c = static_cast<unsigned char>(h.text[i]);
		const char shown = c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
		put(l, &shown, 1);
	}
}

// A JSON string of any bytes: quotes, backslashes and control bytes escaped,
// and a byte that is not part of well-formed UTF-8 replaced by U+FFFD, so that
// the line is valid JSON whatever the input held.
void put_json_string(Line *l, const char *text, std::size_t n) noexcept
{
	const auto *s = reinterpret_cast<const unsigned char *>(text);
	put(l, "\"");
	for (std::size_t i = 0; i < n;) {
		const unsigned char c = s[i];
		if (c == '"' || c == '\\') {
			const char esc[2] = {'\\', static_cast<char>(c)};
			put(l, esc, 2);
			++i;
		} else if (c < 0x20) {
			putf(l, "\\u%04llx", c);
			++i;
		} else if (c < 0x80) {
			put(l, text + i, 1);
			++i;
		} else if (const std::size_t len = utf8_sequence(s + i, n - i)) {
			put(l, text + i, len);
			i += len;
		} else {
			put(l, "\\ufffd");
			++i;
		}
	}
	put(l, "\"");
}

void put_json_string(Line *l, const char *text) noexcept { put_json_string(l, text, std::strlen(text)); }
// A peer's bytes as one field of a text line: what is not printable, or a
// space, shows as '?', so that no field can split or steer the line.
void put_field(Line *l, const char *text, std::size_t n) noexcept
{
	for (std::size_t i = 0; i < n; ++i) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		const char shown = c > 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
		put(l, &shown, 1);
	}
	if (n == 0)
		put(l, "-");
}

bool write_all(int fd, iovec *iov, int count) noexcept
{
	for (;;) {
		for (; count > 0 && iov->iov_len == 0; --count)
			++iov;
		if (count == 0)
			return true;
		const ssize_t n = writev(fd, iov, count);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			errno = n == 0 ? EIO : errno;
			return false;
		}
		for (auto left = static_cast<std::size_t>(n); left > 0 && count > 0; ++iov, --count) {
			const std::size_t took = left < iov->iov_len ? left : iov->iov_len;
			iov->iov_base = static_cast<char *>(iov->iov_base) + took;
			iov->iov_len -= took;
			left -= took;
			if (iov->iov_len > 0)
				break; // a short write, within this piece
		}
	}
}

bool write_all(int fd, const char *bytes, std::size_t n) noexcept
{
	iovec one{const_cast<char *>(bytes), n};
	return write_all(fd, &one, 1);
}

} // namespace pmaplookup
