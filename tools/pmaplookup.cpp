// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup HOST PROGRAM VERSION [PROTOCOL]: on which port is PROGRAM of HOST?
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>

namespace {

constexpr int exit_found = 0, exit_not_registered = 1, exit_failed = 2, exit_usage = 64;

constexpr const char usage_line[] = "usage: pmaplookup HOST PROGRAM VERSION [PROTOCOL]\n";
constexpr const char usage[] =
    "usage: pmaplookup HOST PROGRAM VERSION [PROTOCOL]\n"
    "       pmaplookup --help | --version\n"
    "  HOST      IPv4 address or host name\n"
    "  PROGRAM   RPC program number, or a name from the RPC program database (e.g. portmapper)\n"
    "  VERSION   program version number\n"
    "  PROTOCOL  udp (the default), tcp, or an IP protocol number\n"
    "  --help    print this and exit\n"
    "  --version print the version and exit\n"
    "Prints the port. Exits 0 when found, 1 when not registered, 2 when the lookup fails,\n"
    "64 on bad input.\n";

int bad_input(const char *reason, const char *arg)
{
	std::fprintf(stderr, "pmaplookup: %s%s%s%s\n%s", reason, arg ? " '" : "", arg ? arg : "",
	             arg ? "'" : "", usage_line);
	return exit_usage;
}

// A decimal or 0x-prefixed hexadecimal number of at most 32 bits.
bool parse_u32(const char *text, unsigned long *out)
{
	bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const char *digits = hex ? text + 2 : text;
	if (*digits == '\0')
		return false;
	for (const char *p = digits; *p; ++p)
		if (!(hex ? std::isxdigit(static_cast<unsigned char>(*p)) : std::isdigit(static_cast<unsigned char>(*p))))
			return false;
	errno = 0;
	unsigned long long v = std::strtoull(digits, nullptr, hex ? 16 : 10);
	if (errno == ERANGE || v > 0xffffffffULL)
		return false;
	*out = static_cast<unsigned long>(v);
	return true;
}

bool is_number_like(const char *text) { return std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'; }

} // namespace

int main(int argc, char **argv)
{
	if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
		std::fputs(usage, stdout);
		return 0;
	}
	if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
		std::printf("pmaplookup %s\n", PMAPLOOKUP_VERSION);
		return 0;
	}
	if (argc < 4)
		return bad_input("missing arguments", nullptr);
	if (argc > 5)
		return bad_input("too many arguments", nullptr);

	unsigned long program, version, protocol = IPPROTO_UDP;
	if (is_number_like(argv[2])) {
		if (!parse_u32(argv[2], &program))
			return bad_input("PROGRAM is not a number from 0 to 4294967295:", argv[2]);
	} else {
		rpcent *entry = getrpcbyname(argv[2]);
		if (!entry)
			return bad_input("PROGRAM is not in the RPC program database:", argv[2]);
		program = static_cast<unsigned long>(entry->r_number);
	}
	if (!parse_u32(argv[3], &version))
		return bad_input("VERSION is not a number from 0 to 4294967295:", argv[3]);
	if (argc == 5) {
		if (std::strcmp(argv[4], "udp") == 0)
			protocol = IPPROTO_UDP;
		else if (std::strcmp(argv[4], "tcp") == 0)
			protocol = IPPROTO_TCP;
		else if (!is_number_like(argv[4]))
			return bad_input("PROTOCOL is not udp, tcp or a number:", argv[4]);
		else if (!parse_u32(argv[4], &protocol))
			return bad_input("PROTOCOL is not a number from 0 to 4294967295:", argv[4]);
	}

	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *found = nullptr;
	int gai = getaddrinfo(argv[1], nullptr, &hints, &found);
	if (gai != 0) {
		std::fprintf(stderr, "pmaplookup: %s: %s\n", argv[1], gai_strerror(gai));
		return exit_failed;
	}
	sockaddr_in host{};
	std::memcpy(&host, found->ai_addr, sizeof host);
	freeaddrinfo(found);

	u_short port = pmap_getport(&host, program, version, static_cast<u_int>(protocol));
	if (port == 0) {
		std::fprintf(stderr, "%s\n", clnt_spcreateerror("pmaplookup"));
		return rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED ? exit_not_registered : exit_failed;
	}
	std::printf("%u\n", port);
	return exit_found;
}
