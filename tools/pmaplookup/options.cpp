// SPDX-License-Identifier: BSD-3-Clause
#include "options.hpp"

#include "blocks.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <netdb.h>
#include <rpc/rpc.h>

namespace pmaplookup {
namespace {

constexpr long max_seconds = 3600, max_parallel = 1024, max_rate = 1000000, max_port = 65535;

// The first line goes with every refusal, the rest only with --help.
constexpr const char usage_line[] =
    "usage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION [PROTOCOL]\n";
constexpr const char help[] =
    "       pmaplookup [-4|-6] [-t SECONDS] [-T udp|tcp|any] [-c] [-j] [-a] [-P N] [-r N] -l {HOST | -f FILE}\n"
    "       pmaplookup --help | --version\n"
    "  HOST      IPv4 or IPv6 address, host name, or address block (10.1.0.0/16)\n"
    "  PROGRAM   RPC program number, or a name from the RPC program database (e.g. portmapper)\n"
    "  VERSION   program version number\n"
    "  PROTOCOL  udp (the default), tcp, or an IP protocol number\n"
    "  -4, --ipv4             a name's IPv4 addresses only\n"
    "  -6, --ipv6             a name's IPv6 addresses only\n"
    "  -t, --timeout SECONDS  give up after SECONDS (0.001 to 3600) in all, for each host\n"
    "  -w, --wait             until it is registered, ask again once a second\n"
    "                         (for SECONDS, or 60 s)\n"
    "  -T, --transport udp|tcp|any\n"
    "                         ask over UDP (the default), over TCP, or over UDP\n"
    "                         and then TCP when UDP brings no answer\n"
    "  -c, --ping             call the program's procedure 0 at the port found: found\n"
    "                         only where it answers there (within SECONDS)\n"
    "  --port N               with -c, call it at port N (1 to 65535) of HOST, and ask\n"
    "                         no port mapper\n"
    "  -f, --hosts-from FILE  ask each host of FILE (one a line, '-': standard input)\n"
    "                         in place of HOST\n"
    "  -P, --parallel N       over many hosts, up to N (1 to 1024) lookups at once\n"
    "                         of names, and over TCP (256)\n"
    "  -r, --rate N           over many hosts, up to N (1 to 1000000) datagrams a\n"
    "                         second to addresses over UDP (2000)\n"
    "  -j, --json             one JSON object a line, for every host\n"
    "  -a, --found-only       write the hosts found alone (the exit status is the run's)\n"
    "  -l, --list             each host's whole table, one line a registration:\n"
    "                         PROGRAM VERSION NETID PORT NAME\n"
    "  --progress             over many hosts, the status line once a second on\n"
    "                         standard error where it is not a terminal too\n"
    "  --stats FILE           over many hosts, a JSON row of the run's counts to FILE\n"
    "                         once a second, and a final one\n"
    "  --order ascending|random\n"
    "                         the blocks' addresses in ascending order, or in a seeded\n"
    "                         random one (ascending up to 1048576 addresses)\n"
    "  --seed N               the random order of seed N (0 to 18446744073709551615)\n"
    "  --shard I/N            the I-th of N disjoint slices of the random order (needs --seed)\n"
    "  --exclude FILE         leave out the blocks and addresses of FILE (up to 16 files)\n"
    "  --tries N              up to N (1 to 3) datagrams a host within its limit (3)\n"
    "  --dry-run              write the addresses it would ask, in its order; send nothing\n"
    "  --help                 print this and exit\n"
    "  --version              print the version and exit\n"
    "Prints the port. Exits 0 when found, 1 when not registered, 2 when the lookup fails\n"
    "or HOST gives no answer in time, 3 with -c when registered but not served there,\n"
    "64 on bad input; over many hosts, 0 when all were found, else 2 when any failed,\n"
    "else 3 when any was not served, else 1.\n";

int bad_input(const char *reason, const char *arg) noexcept
{
	(void)std::fprintf(stderr, "pmaplookup: %s%s%s%s\n%s", reason, arg ? " '" : "", arg ? arg : "",
	                   arg ? "'" : "", usage_line);
	return exit_usage;
}

// A decimal or 0x-prefixed hexadecimal number of at most 32 bits.
bool parse_u32(const char *text, unsigned long *out) noexcept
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

// A whole number of 64 bits, in decimal digits alone.
bool parse_u64(const char *text, unsigned long long *out) noexcept
{
	if (!std::isdigit(static_cast<unsigned char>(text[0])))
		return false;
	for (const char *p = text; *p; ++p)
		if (!std::isdigit(static_cast<unsigned char>(*p)))
			return false;
	errno = 0;
	*out = std::strtoull(text, nullptr, 10);
	return errno != ERANGE;
}

// I/N, both in decimal digits, N from 1 to 2^32 - 1 and I below it.
bool parse_shard(const char *text, unsigned long *shard, unsigned long *shards) noexcept
{
	const char *slash = std::strchr(text, '/');
	char first[16];
	const std::size_t length = slash ? static_cast<std::size_t>(slash - text) : 0;
	if (!slash || length == 0 || length >= sizeof first)
		return false;
	std::memcpy(first, text, length);
	first[length] = '\0';
	unsigned long i = 0, n = 0;
	if (!std::isdigit(static_cast<unsigned char>(first[0])) || !std::isdigit(static_cast<unsigned char>(slash[1])) ||
	    !parse_u32(first, &i) || !parse_u32(slash + 1, &n) || n < 1 || i >= n)
		return false;
	*shard = i;
	*shards = n;
	return true;
}

// A whole number from 1 to most, written in decimal digits alone.
bool parse_count(const char *text, long most, long *out) noexcept
{
	unsigned long v;
	if (!std::isdigit(static_cast<unsigned char>(text[0])) || !parse_u32(text, &v) || v < 1 ||
	    v > static_cast<unsigned long>(most))
		return false;
	*out = static_cast<long>(v);
	return true;
}

// Seconds to a millisecond: digits, then up to three decimals; from 0.001 to most.
bool parse_seconds(const char *text, long most, long *ms) noexcept
{
	long whole = 0, thousandths = 0;
	const char *p = text;
	if (!std::isdigit(static_cast<unsigned char>(*p)))
		return false;
	for (; std::isdigit(static_cast<unsigned char>(*p)) && whole <= most; ++p)
		whole = whole * 10 + (*p - '0');
	if (*p == '.') {
		int places = 0;
		for (++p; std::isdigit(static_cast<unsigned char>(*p)) && places < 3; ++p, ++places)
			thousandths = thousandths * 10 + (*p - '0');
		if (places == 0)
			return false;
		for (; places < 3; ++places)
			thousandths *= 10;
	}
	if (*p != '\0' || whole > most)
		return false;
	constexpr long per_sec = msec_per_sec;
	*ms = whole * per_sec + thousandths;
	return *ms >= 1 && *ms <= most * per_sec;
}

// Output that could not be written is a failure, and says so: a caller must not
// take a help text lost on a full disk or a closed pipe for one printed.
int written(int status) noexcept
{
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return status;
	(void)std::fprintf(stderr, "pmaplookup: write error: %s\n", std::strerror(errno));
	return exit_failed;
}

bool is_number_like(const char *text) noexcept
{
	return std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+';
}

// The option that getopt refused: a long one as written up to any '=', a short
// one alone (it may stand in a group such as -wx).
const char *option_named(const char *word, char *buf, std::size_t len) noexcept
{
	if (std::strncmp(word, "--", 2) == 0)
		(void)std::snprintf(buf, len, "%.*s", static_cast<int>(std::strcspn(word, "=")), word); // cut to fit
	else
		(void)std::snprintf(buf, len, "-%c", optopt);
	return buf;
}

// PROGRAM VERSION [PROTOCOL], the operands after HOST.
int parse_operands(char **operand, int count, Options *o) noexcept
{
	o->program_name = operand[0];
	if (is_number_like(operand[0])) {
		if (!parse_u32(operand[0], &o->program))
			return bad_input("PROGRAM is not a number from 0 to 4294967295:", operand[0]);
	} else {
		rpcent *entry = getrpcbyname(operand[0]);
		if (!entry)
			return bad_input("PROGRAM is not in the RPC program database:", operand[0]);
		o->program = static_cast<unsigned long>(entry->r_number);
	}
	if (!parse_u32(operand[1], &o->version))
		return bad_input("VERSION is not a number from 0 to 4294967295:", operand[1]);
	unsigned long protocol = IPPROTO_UDP;
	if (count == 3) {
		if (std::strcmp(operand[2], "udp") == 0)
			protocol = IPPROTO_UDP;
		else if (std::strcmp(operand[2], "tcp") == 0)
			protocol = IPPROTO_TCP;
		else if (!is_number_like(operand[2]))
			return bad_input("PROTOCOL is not udp, tcp or a number:", operand[2]);
		else if (!parse_u32(operand[2], &protocol))
			return bad_input("PROTOCOL is not a number from 0 to 4294967295:", operand[2]);
	}
	o->protocol = static_cast<u_int>(protocol);
	return -1;
}

} // namespace

void put_seconds(long ms, char (&text)[16]) noexcept
{
	constexpr long per_sec = msec_per_sec;
	int n = std::snprintf(text, sizeof text, "%ld.%03ld", ms / per_sec, ms % per_sec);
	while (n > 0 && text[n - 1] == '0')
		text[--n] = '\0';
	if (n > 0 && text[n - 1] == '.')
		text[--n] = '\0';
}

int parse(int argc, char **argv, Options *o) noexcept
{
	static const option long_options[] = {
	    {"ipv4", no_argument, nullptr, '4'},
	    {"ipv6", no_argument, nullptr, '6'},
	    {"timeout", required_argument, nullptr, 't'},
	    {"wait", no_argument, nullptr, 'w'},
	    {"transport", required_argument, nullptr, 'T'},
	    {"hosts-from", required_argument, nullptr, 'f'},
	    {"parallel", required_argument, nullptr, 'P'},
	    {"rate", required_argument, nullptr, 'r'},
	    {"json", no_argument, nullptr, 'j'},
	    {"found-only", no_argument, nullptr, 'a'},
	    {"list", no_argument, nullptr, 'l'},
	    {"progress", no_argument, nullptr, 'p'},
	    {"stats", required_argument, nullptr, 's'},
	    {"order", required_argument, nullptr, 'o'},
	    {"seed", required_argument, nullptr, 'S'},
	    {"shard", required_argument, nullptr, 'I'},
	    {"exclude", required_argument, nullptr, 'x'},
	    {"tries", required_argument, nullptr, 'y'},
	    {"dry-run", no_argument, nullptr, 'n'},
	    {"ping", no_argument, nullptr, 'c'},
	    {"port", required_argument, nullptr, 'K'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	*o = Options{};
	o->protocol = IPPROTO_UDP;
	o->transport = Transport::udp;
	o->family = AF_UNSPEC;
	o->shards = 1;
	o->tries = tries_default;
	opterr = 0; // our own words for bad options
	// '+': options come first, so that an operand such as -1 is read as one.
	char named[64];
	for (int c; (c = getopt_long(argc, argv, "+:46t:wT:f:P:r:jalc", long_options, nullptr)) != -1;) {
		switch (c) {
		case '4':
			o->family = AF_INET;
			break;
		case '6':
			o->family = AF_INET6;
			break;
		case 't':
			if (!parse_seconds(optarg, max_seconds, &o->limit_ms))
				return bad_input("SECONDS is not a number from 0.001 to 3600, to a millisecond:", optarg);
			break;
		case 'w':
			o->wait = true;
			break;
		case 'T':
			if (std::strcmp(optarg, "udp") == 0)
				o->transport = Transport::udp;
			else if (std::strcmp(optarg, "tcp") == 0)
				o->transport = Transport::tcp;
			else if (std::strcmp(optarg, "any") == 0)
				o->transport = Transport::any;
			else
				return bad_input("TRANSPORT is not udp, tcp or any:", optarg);
			break;
		case 'f':
			o->hosts_from = optarg;
			break;
		case 'P':
			if (!parse_count(optarg, max_parallel, &o->parallel))
				return bad_input("N is not a whole number from 1 to 1024:", optarg);
			break;
		case 'r':
			if (!parse_count(optarg, max_rate, &o->rate))
				return bad_input("N is not a whole number from 1 to 1000000:", optarg);
			break;
		case 'j':
			o->json = true;
			break;
		case 'a':
			o->found_only = true;
			break;
		case 'l':
			o->list = true;
			break;
		case 'p': // long options alone: no letter is taken
			o->progress = true;
			break;
		case 's':
			o->stats_path = optarg;
			break;
		case 'o':
			if (std::strcmp(optarg, "ascending") == 0)
				o->order = Order::ascending;
			else if (std::strcmp(optarg, "random") == 0)
				o->order = Order::random;
			else
				return bad_input("ORDER is not ascending or random:", optarg);
			break;
		case 'S':
			if (!parse_u64(optarg, &o->seed))
				return bad_input("the seed is not a whole number from 0 to 18446744073709551615:", optarg);
			o->seeded = true;
			break;
		case 'I':
			if (!parse_shard(optarg, &o->shard, &o->shards))
				return bad_input("the shard is not I/N, I from 0 to N - 1 and N from 1 to 4294967295:", optarg);
			break;
		case 'x':
			if (o->exclude_count == excludes_max)
				return bad_input("more than 16 --exclude files", nullptr);
			o->excludes[o->exclude_count++] = optarg;
			break;
		case 'y':
			if (!parse_count(optarg, tries_default, &o->tries))
				return bad_input("N is not a whole number from 1 to 3:", optarg);
			break;
		case 'n':
			o->dry_run = true;
			break;
		case 'c':
			o->ping = true;
			break;
		case 'K': {
			long port = 0;
			if (!parse_count(optarg, max_port, &port))
				return bad_input("the port is not a whole number from 1 to 65535:", optarg);
			o->port = static_cast<u_short>(port);
			break;
		}
		case 'h':
			(void)std::fputs(usage_line, stdout);
			(void)std::fputs(help, stdout);
			return written(0);
		case 'V':
			(void)std::printf("pmaplookup %s\n", PMAPLOOKUP_VERSION);
			return written(0);
		case ':':
			return bad_input("this option needs a value:", option_named(argv[optind - 1], named, sizeof named));
		default:
			return bad_input("unknown option:", option_named(argv[optind - 1], named, sizeof named));
		}
	}
	char **operand = argv + optind;
	int count = argc - optind;
	if (!o->hosts_from) {
		if (count < 1)
			return bad_input("missing arguments", nullptr);
		o->host = operand[0];
		Block block;
		const char *why = nullptr;
		const BlockText b = read_block(o->host, std::strlen(o->host), &block, &why);
		if (b == BlockText::bad) {
			(void)std::fprintf(stderr, "pmaplookup: %s: %s\n%s", o->host, why, usage_line);
			return exit_usage;
		}
		o->host_block = b == BlockText::block;
		++operand;
		--count;
	}
	if ((o->progress || o->stats_path) && !o->hosts_from && !o->host_block)
		return bad_input("--progress and --stats are for a run over many hosts: -f FILE, or a block", nullptr);
	const bool census = o->order != Order::automatic || o->seeded || o->shards > 1 || o->exclude_count > 0 ||
	                    o->dry_run || o->tries != tries_default;
	if (census && !o->hosts_from && !o->host_block)
		return bad_input("--order, --seed, --shard, --exclude, --tries and --dry-run are for a run over many hosts: "
		                 "-f FILE, or a block",
		                 nullptr);
	if (o->shards > 1 && !o->seeded)
		return bad_input("--shard needs --seed, so that every shard walks the same order", nullptr);
	if (o->order == Order::ascending && (o->seeded || o->shards > 1))
		return bad_input("--seed and --shard are for the random order", nullptr);
	if (o->seeded || o->shards > 1)
		o->order = Order::random;
	if (o->ping && o->dry_run)
		return bad_input("--ping calls the program, and --dry-run sends nothing", nullptr);
	if (o->port && !o->ping)
		return bad_input("--port is where --ping calls: give -c too", nullptr);
	if (o->port && o->host_block)
		return bad_input("--port calls single hosts, not blocks:", o->host);
	if (o->port && o->list)
		return bad_input("--port calls one program, and -l asks for none", nullptr);
	if (o->list && o->wait)
		return bad_input("-w waits for one program, and -l asks for none", nullptr);
	if (o->list && count > 0)
		return bad_input("-l takes no PROGRAM:", operand[0]);
	if (o->list)
		return -1;
	if (count < 2)
		return bad_input("missing arguments", nullptr);
	if (count > 3)
		return bad_input("too many arguments", nullptr);
	const int status = parse_operands(operand, count, o);
	if (status < 0 && o->ping && o->protocol != IPPROTO_UDP && o->protocol != IPPROTO_TCP)
		return bad_input("--ping calls over udp or tcp, not:", operand[2]);
	return status;
}

} // namespace pmaplookup
