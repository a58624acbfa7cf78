// SPDX-License-Identifier: BSD-3-Clause
#include "census/dry_run.hpp"

#include "census/excludes.hpp"
#include "census/hosts.hpp"
#include "census/lines.hpp"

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
	const Held held = hold_host(source, host, o.family);
	if (!held.why)
		return false;
	char shown[line_max] = {};
	show_safely(host, shown);
	(void)std::fprintf(stderr, "pmaplookup: %.*s: %s\n", static_cast<int>(host.length), shown, held.why);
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
