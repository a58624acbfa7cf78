// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup_exporter: a port mapper lookup for each of Prometheus's scrapes,
// in blackbox_exporter's multi-target way.
#include "flags.hpp"
#include "server.hpp"

#include <csignal>
#include <cstdio>

using namespace pmaplookup;

int main(int argc, char **argv)
{
	Flags flags;
	if (const int status = parse_flags(argc, argv, &flags); status >= 0)
		return status;
	// Held here, and so in every thread started from here: SIGINT and
	// SIGTERM come to the wait below; a closed peer's SIGPIPE to none.
	sigset_t stops;
	sigemptyset(&stops);
	sigaddset(&stops, SIGINT);
	sigaddset(&stops, SIGTERM);
	sigaddset(&stops, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &stops, nullptr);
	if (!start_server(flags))
		return 2;
	(void)std::fprintf(stderr, "pmaplookup_exporter: listening on %s\n", flags.listen_text);
	sigdelset(&stops, SIGPIPE);
	int stop = 0;
	(void)sigwait(&stops, &stop);
	stop_server();
	return 0;
}
