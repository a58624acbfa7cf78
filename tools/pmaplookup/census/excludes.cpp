// SPDX-License-Identifier: BSD-3-Clause
#include "census/excludes.hpp"

#include "census/host_text.hpp"
#include "census/lines.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

// A line of an --exclude file as the range it leaves out: an IPv4 block, all
// of it, or an IPv4 address.
bool excluded_range(const HostText &line, Range *r) noexcept
{
	Block b;
	const char *why = nullptr;
	char text[line_max + 1];
	std::memcpy(text, line.text, line.length);
	text[line.length] = '\0';
	in_addr a{};
	switch (read_block(line.text, line.length, &b, &why)) {
	case BlockText::block:
		*r = {b.low, b.high};
		return b.family == AF_INET;
	case BlockText::not_a_block:
		if (inet_pton(AF_INET, text, &a) != 1)
			return false;
		*r = {ntohl(a.s_addr), ntohl(a.s_addr)};
		return true;
	case BlockText::bad:
		break;
	}
	return false;
}

} // namespace

bool read_excludes(const Options &o, Source *s) noexcept
{
	std::size_t room = 0;
	auto *f = static_cast<Source *>(std::calloc(1, sizeof(Source)));
	bool ok = f != nullptr;
	for (int i = 0; ok && i < o.exclude_count; ++i) {
		*f = Source{};
		f->path = o.excludes[i];
		f->fd = open(f->path, O_RDONLY | O_CLOEXEC);
		if (f->fd < 0) {
			(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", f->path, std::strerror(errno));
			ok = false;
			break;
		}
		HostText line;
		while (ok && read_line(f, &line)) {
			Range r{};
			if (line.length == 0 || line.text[0] == '#')
				continue;
			if (!excluded_range(line, &r)) {
				say_bad_block(f, line, "not an IPv4 address or block to exclude");
				ok = false;
			} else if (!push_range(&s->excluded, &s->excluded_count, &room, r)) {
				ok = false;
			}
		}
		if (ok && f->error != 0) {
			(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", f->path, std::strerror(f->error));
			ok = false;
		}
		close(f->fd);
	}
	std::free(f);
	s->excluded_count = merge_ranges(s->excluded, s->excluded_count);
	return ok;
}

bool left_out(const Source &s, const Address &a) noexcept
{
	return a.sa.sa_family == AF_INET && holds(s.excluded, s.excluded_count, ntohl(a.v4.sin_addr.s_addr));
}

Held hold_host(const Source &s, const HostText &host, int family) noexcept
{
	Held h{};
	h.address = address_in(host.text, host.length, &h.at);
	h.why = not_a_host(host.text, host.length, family);
	h.kind = Kind::not_a_host;
	if (!h.why && h.address && left_out(s, h.at)) {
		h.why = left_out_why;
		h.kind = Kind::excluded;
	}
	return h;
}

} // namespace pmaplookup
