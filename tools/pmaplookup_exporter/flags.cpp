// SPDX-License-Identifier: BSD-3-Clause
#include "flags.hpp"

#include "numbers.hpp"
#include "options.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <netinet/in.h>

namespace pmaplookup {
namespace {

constexpr const char usage[] =
    "usage: pmaplookup_exporter [--web.listen-address=[HOST]:PORT] [--probe.max-in-flight=N]\n"
    "                           [--timeout-offset=SECONDS]\n";
constexpr const char more[] =
    "       pmaplookup_exporter --help | --version\n"
    "Answers Prometheus's scrapes of /probe?target=HOST&program=P&version=V[&protocol=udp|tcp]\n"
    "[&transport=udp|tcp|any][&ping=1], each a port mapper lookup of HOST, and of /metrics.\n"
    "  --web.listen-address=[HOST]:PORT  where to listen: an IPv4 address, [an IPv6 one], or\n"
    "                                    none for every address (default 127.0.0.1:9927)\n"
    "  --probe.max-in-flight=N           probes at once; more are answered 503 (default 64)\n"
    "  --timeout-offset=SECONDS          kept from the scrape's timeout for the answer (0.5)\n"
    "  --help                            this text\n"
    "  --version                         the version\n";

int bad(const char *reason, const char *value) noexcept
{
	(void)std::fprintf(stderr, "pmaplookup_exporter: %s '%s'\n%s", reason, value, usage);
	return exit_usage;
}

// [HOST]:PORT, HOST numeric: a name could resolve to an address that no one meant.
bool parse_listen(const char *text, Flags *f) noexcept
{
	const char *colon = std::strrchr(text, ':');
	long port = 0;
	if (!colon || !parse_count(colon + 1, 65535, &port))
		return false;
	char host[INET6_ADDRSTRLEN + 2];
	const std::size_t length = static_cast<std::size_t>(colon - text);
	if (length >= sizeof host)
		return false;
	std::memcpy(host, text, length);
	host[length] = '\0';
	f->listen = sockaddr_storage{};
	auto *v4 = reinterpret_cast<sockaddr_in *>(&f->listen);
	auto *v6 = reinterpret_cast<sockaddr_in6 *>(&f->listen);
	if (length > 2 && host[0] == '[' && host[length - 1] == ']') {
		host[length - 1] = '\0';
		v6->sin6_family = AF_INET6;
		v6->sin6_port = htons(static_cast<u_short>(port));
		f->listen_length = sizeof *v6;
		return inet_pton(AF_INET6, host + 1, &v6->sin6_addr) == 1;
	}
	v4->sin_family = AF_INET;
	v4->sin_port = htons(static_cast<u_short>(port));
	f->listen_length = sizeof *v4;
	return length == 0 || inet_pton(AF_INET, host, &v4->sin_addr) == 1;
}

enum Flag { listen_flag = 1, in_flight_flag, offset_flag, help_flag, version_flag };

constexpr option flag_table[] = {
    {"web.listen-address", required_argument, nullptr, listen_flag},
    {"probe.max-in-flight", required_argument, nullptr, in_flight_flag},
    {"timeout-offset", required_argument, nullptr, offset_flag},
    {"help", no_argument, nullptr, help_flag},
    {"version", no_argument, nullptr, version_flag},
    {nullptr, 0, nullptr, 0},
};

int take(int flag, const char *value, Flags *f) noexcept
{
	switch (flag) {
	case listen_flag:
		f->listen_text = value;
		return parse_listen(value, f) ? -1 : bad("--web.listen-address: not [HOST]:PORT with HOST an IPv4 address, [an IPv6 one] or none:", value);
	case in_flight_flag:
		return parse_count(value, in_flight_most, &f->max_in_flight)
		           ? -1 : bad("--probe.max-in-flight: not a whole number from 1 to 4096:", value);
	case offset_flag:
		// 0 is allowed: the answer may take all of the scrape's timeout.
		return std::strcmp(value, "0") == 0 ? (f->offset_ms = 0, -1)
		       : parse_seconds(value, 3600, &f->offset_ms) ? -1
		                                                  : bad("--timeout-offset: not a number of seconds from 0 to 3600, to a millisecond:", value);
	case help_flag:
		(void)std::fputs(usage, stdout);
		(void)std::fputs(more, stdout);
		return std::fflush(stdout) == 0 ? 0 : exit_failed;
	case version_flag:
		(void)std::printf("pmaplookup_exporter %s\n", PMAPLOOKUP_VERSION);
		return std::fflush(stdout) == 0 ? 0 : exit_failed;
	default:
		(void)std::fputs(usage, stderr);
		return exit_usage;
	}
}

} // namespace

int parse_flags(int argc, char **argv, Flags *f) noexcept
{
	*f = Flags{};
	f->max_in_flight = in_flight_default;
	f->offset_ms = offset_default_ms;
	f->listen_text = default_listen;
	(void)parse_listen(default_listen, f);
	opterr = 1; // getopt says what it refuses
	for (int flag; (flag = getopt_long(argc, argv, "", flag_table, nullptr)) != -1;)
		if (const int status = take(flag, optarg, f); status >= 0)
			return status;
	if (optind < argc)
		return bad("takes no operand:", argv[optind]);
	return -1;
}

} // namespace pmaplookup
