// SPDX-License-Identifier: BSD-3-Clause
#include "census/dry_run.hpp"

#include "census/host_text.hpp"
#include "census/excludes.hpp"
#include "census/hosts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace pmaplookup {

namespace {

// Why HOST would not be asked, said as the run would say it; false when it
// would be.
bool not_asked(const Options &o, const Source &source, const HostText &host) noexcept
{
	Address at;
	const char *why = not_a_host(host.text, host.length, o.family);
	if (!why && address_in(host.text, host.length, &at) && left_out(source, at))
		why = "left out by --exclude";
	if (!why)
		return false;
	char shown[line_max] = {};
	for (std::size_t i = 0; i < host.length; ++i) // a control byte as '?'
		shown[i] = static_cast<unsigned char>(host.text[i]) < 0x20 || host.text[i] == 0x7f ? '?' : host.text[i];
	(void)std::fprintf(stderr, "pmaplookup: %.*s: %s\n", static_cast<int>(host.length), shown, why);
	return true;
}

} // namespace

int dry_run(const Options &o) noexcept
{
	static Source source; // its buffer is no stack's
	if (!open_hosts(o, &source))
		return exit_usage;
	HostText host;
	Next got;
	bool written = true;
	std::uint64_t asked = 0;
	while (written && (got = next_host(&source, &host)) == Next::host) {
		if (not_asked(o, source, host))
			continue;
		++asked;
		written = std::fwrite(host.text, 1, host.length, stdout) == host.length && std::putc('\n', stdout) != EOF;
	}
	close_hosts(&source);
	if (!written || std::fflush(stdout) != 0) {
		(void)std::fprintf(stderr, "pmaplookup: write error: %s\n", std::strerror(errno));
		return exit_failed;
	}
	if (got == Next::end && asked == 0 && o.exclude_count > 0) {
		(void)std::fputs("pmaplookup: nothing would be asked: --exclude leaves out every host of the run\n", stderr);
		return exit_usage;
	}
	return got == Next::end ? exit_found : exit_usage;
}

} // namespace pmaplookup
