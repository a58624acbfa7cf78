// SPDX-License-Identifier: BSD-3-Clause
// The exporter's command line, in the Prometheus exporters' style.
#pragma once
#include <sys/socket.h>

namespace pmaplookup {

constexpr const char default_listen[] = "127.0.0.1:9927";
constexpr long in_flight_default = 64, in_flight_most = 4096;
constexpr long offset_default_ms = 500;

struct Flags {
	sockaddr_storage listen; // --web.listen-address
	socklen_t listen_length;
	const char *listen_text;
	long max_in_flight; // --probe.max-in-flight
	long offset_ms;     // --timeout-offset: kept from the scrape's timeout for the answer to travel
};

// Fills FLAGS from the command line: -1 to go on, else the exit status
// (--help, --version, bad input: said).
int parse_flags(int argc, char **argv, Flags *flags) noexcept;

} // namespace pmaplookup
