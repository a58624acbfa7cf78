// SPDX-License-Identifier: BSD-3-Clause
#include "plugin_options.hpp"

#include "census/host_text.hpp"
#include "numbers.hpp"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <netinet/in.h>

namespace pmaplookup {
namespace {

constexpr long seconds_most = 3600;

constexpr const char usage[] =
    "Usage: check_pmaplookup -H host -C rpc_command [-p port] [-c program_version] [-u|-t] [-v]\n"
    "                        [-w SECONDS] [--critical=SECONDS] [--timeout=SECONDS]\n";
constexpr const char more[] =
    "       check_pmaplookup -h | -V\n"
    "Checks that an RPC program runs on a host as check_rpc does, without forking: each of its\n"
    "versions (-c's, or else every one registered) is looked up and called at its port.\n"
    "  -H, --hostname=HOST        the host: an address or a name\n"
    "  -C, --rpc-command=PROGRAM  an RPC program's name (nfs, mountd) or number\n"
    "  -c, --program-version=V    the versions to check, as 2 or 2,3; default: every one registered\n"
    "  -p, --port=PORT            call the program at PORT, no port mapper asked (needs -c)\n"
    "  -u, --udp                  over UDP (the default)\n"
    "  -t, --tcp                  over TCP\n"
    "  -w, --warning=SECONDS      WARNING when the check takes longer\n"
    "      --critical=SECONDS     CRITICAL when it takes longer (-c is check_rpc's versions)\n"
    "      --timeout=SECONDS      the whole check's limit (default 10)\n"
    "  -v, --verbose              say each version's outcome\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the version\n"
    "Exits 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n";

int unknown(const char *reason, const char *value) noexcept
{
	(void)std::printf("UNKNOWN: %s%s%s%s\n%s", reason, value ? " '" : "", value ? value : "", value ? "'" : "", usage);
	return static_cast<int>(State::unknown);
}

// "2" or "2,3,4": each a version, none twice.
bool parse_versions(const char *text, PluginOptions *p) noexcept
{
	p->version_count = 0;
	char copy[256];
	const std::size_t length = std::strlen(text);
	if (length >= sizeof copy)
		return false;
	std::memcpy(copy, text, length + 1);
	char *rest = copy;
	for (char *part; (part = strsep(&rest, ","));) {
		unsigned long v;
		if (p->version_count == versions_max || !parse_u32(part, &v))
			return false;
		for (std::size_t i = 0; i < p->version_count; ++i)
			if (p->versions[i] == v)
				return false;
		p->versions[p->version_count++] = v;
	}
	return p->version_count > 0;
}

enum Flag { critical_flag = 1, timeout_flag, help_flag = 'h', version_flag = 'V' };

constexpr option flags[] = {
    {"hostname", required_argument, nullptr, 'H'},     {"rpc-command", required_argument, nullptr, 'C'},
    {"program-version", required_argument, nullptr, 'c'}, {"port", required_argument, nullptr, 'p'},
    {"udp", no_argument, nullptr, 'u'},                {"tcp", no_argument, nullptr, 't'},
    {"warning", required_argument, nullptr, 'w'},      {"critical", required_argument, nullptr, critical_flag},
    {"timeout", required_argument, nullptr, timeout_flag}, {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, help_flag},         {"version", no_argument, nullptr, version_flag},
    {nullptr, 0, nullptr, 0},
};

// -u and -t as given, both refused together.
struct Protocols {
	bool udp, tcp;
};

int take(int flag, const char *value, PluginOptions *p, Protocols *given) noexcept
{
	Options &o = p->lookup;
	long port = 0;
	switch (flag) {
	case 'H':
		o.host = value;
		return not_a_host(value, std::strlen(value), AF_UNSPEC) || std::strchr(value, '/')
		           ? unknown("-H is not one host:", value) : -1;
	case 'C':
		o.program_name = value;
		if (const char *why = program_number(value, &o.program)) {
			char said[96];
			(void)std::snprintf(said, sizeof said, "-C %s:", why);
			return unknown(said, value);
		}
		return -1;
	case 'c':
		return parse_versions(value, p) ? -1 : unknown("-c is not a list of versions such as 2 or 2,3:", value);
	case 'p':
		if (!parse_count(value, 65535, &port))
			return unknown("-p is not a port from 1 to 65535:", value);
		o.port = static_cast<u_short>(port);
		return -1;
	case 'u':
		given->udp = true;
		return -1;
	case 't':
		given->tcp = true;
		return -1;
	case 'w':
		return parse_seconds(value, seconds_most, &p->warning_ms) ? -1 : unknown("-w is not a number of seconds:", value);
	case critical_flag:
		return parse_seconds(value, seconds_most, &p->critical_ms) ? -1 : unknown("--critical is not a number of seconds:", value);
	case timeout_flag:
		return parse_seconds(value, seconds_most, &p->timeout_ms) ? -1 : unknown("--timeout is not a number of seconds:", value);
	case 'v':
		p->verbose = true;
		return -1;
	case help_flag:
		(void)std::fputs(usage, stdout);
		(void)std::fputs(more, stdout);
		return static_cast<int>(State::ok);
	case version_flag:
		(void)std::printf("check_pmaplookup %s\n", PMAPLOOKUP_VERSION);
		return static_cast<int>(State::ok);
	default: // said by the caller, which knows the word
		return static_cast<int>(State::unknown);
	}
}

} // namespace

int parse_plugin(int argc, char **argv, PluginOptions *p) noexcept
{
	*p = PluginOptions{};
	p->lookup = default_options();
	p->timeout_ms = timeout_default_ms;
	Protocols given{};
	opterr = 0; // said here, on standard output, as a plugin says everything
	for (int flag; (flag = getopt_long(argc, argv, ":H:C:c:p:utw:vhV", flags, nullptr)) != -1;) {
		if (flag == '?' || flag == ':') {
			char word[48]; // a letter as itself; a long option as typed
			if (optopt)
				(void)std::snprintf(word, sizeof word, "-%c", optopt);
			else
				(void)std::snprintf(word, sizeof word, "%.40s", argv[optind - 1]);
			return unknown(flag == '?' ? "an option that check_pmaplookup does not take:" : "an option without its value:", word);
		}
		if (const int status = take(flag, optarg, p, &given); status >= 0)
			return status;
	}
	if (optind < argc)
		return unknown("takes no operand:", argv[optind]);
	if (!p->lookup.host || !p->lookup.program_name)
		return unknown("-H and -C are needed", nullptr);
	if (given.udp && given.tcp)
		return unknown("-u and -t ask for different protocols: give one of them", nullptr);
	if (p->lookup.port && p->version_count == 0)
		return unknown("-p needs -c: the versions to call at the port", nullptr);
	if (p->warning_ms && p->critical_ms && p->warning_ms > p->critical_ms)
		return unknown("-w is longer than --critical", nullptr);
	p->lookup.protocol = given.tcp ? IPPROTO_TCP : IPPROTO_UDP;
	p->lookup.transport = given.tcp ? Transport::tcp : Transport::udp;
	p->lookup.ping = true;
	return -1;
}

} // namespace pmaplookup
