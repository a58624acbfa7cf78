// SPDX-License-Identifier: BSD-3-Clause
#include "dry_run.hpp"

#include "hosts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pmaplookup {

int dry_run(const Options &o) noexcept
{
	static Source source; // its buffer is no stack's
	if (!open_hosts(o, &source))
		return exit_usage;
	HostText host;
	Next got;
	bool written = true;
	while (written && (got = next_host(&source, &host)) == Next::host)
		written = std::fwrite(host.text, 1, host.length, stdout) == host.length && std::putc('\n', stdout) != EOF;
	close_hosts(&source);
	if (!written || std::fflush(stdout) != 0) {
		(void)std::fprintf(stderr, "pmaplookup: write error: %s\n", std::strerror(errno));
		return exit_failed;
	}
	return got == Next::end ? exit_found : exit_usage;
}

} // namespace pmaplookup
