// SPDX-License-Identifier: BSD-3-Clause
#include "options.hpp"
#include "rpc/netid.hpp"

#include "census/blocks.hpp"
#include "census/host_text.hpp"
#include "numbers.hpp"
#include "option_table.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <rpc/rpc.h>

namespace pmaplookup {
namespace {

constexpr long max_seconds = 3600, max_parallel = 1024, max_rate = 1000000, max_port = 65535;

// The first line goes with every refusal, the rest only with --help.
constexpr const char usage_line[] =
    "usage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION [PROTOCOL]\n";
constexpr const char usage_more[] =
    "       pmaplookup [-4|-6] [-t SECONDS] [-T udp|tcp|any] [-c] [-j] [-a] [-P N] [-r N] [--progress] [--stats FILE]\n"
    "                  [--order ascending|random] [--seed N] [--shard I/N] [--exclude FILE] [--tries N] [--dry-run]\n"
    "                  [--conntrack-ok] {BLOCK | -f FILE} PROGRAM VERSION [PROTOCOL]\n"
    "       pmaplookup [-4|-6] [-t SECONDS] [-T udp|tcp|any] [-c] [-j] [-a] [-P N] [-r N] -l {HOST | -f FILE}\n"
    "       pmaplookup --help | --version\n"
    "  HOST      IPv4 or IPv6 address, host name, or address block (10.1.0.0/16)\n"
    "  PROGRAM   RPC program number, or a name from the RPC program database (e.g. portmapper)\n"
    "  VERSION   program version number\n"
    "  PROTOCOL  udp (the default), tcp, or an IP protocol number\n";
constexpr const char exits[] =
    "Prints the port. Exits 0 when found, 1 when not registered, 2 when the lookup fails\n"
    "or HOST gives no answer in time, 3 with -c when registered but not served there,\n"
    "64 on bad input; over many hosts, 0 when all were found, else 2 when any failed,\n"
    "else 3 when any was not served, else 1.\n";

// Output that could not be written is a failure, and says so: a caller must not
// take a help text lost on a full disk or a closed pipe for one printed.
int written(int status) noexcept
{
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return status;
	(void)std::fprintf(stderr, "pmaplookup: write error: %s\n", std::strerror(errno));
	return exit_failed;
}

// The column where --help's words begin.
constexpr int help_column = 25;

// A line of a row's words, each {} in it as SHOWN, and its end.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the line and its length, then the number it shows
void print_words(const char *line, std::size_t length, long shown) noexcept
{
	for (const char *end = line + length; line < end;) {
		const char *mark = std::strstr(line, "{}");
		const std::size_t plain = mark && mark < end ? static_cast<std::size_t>(mark - line) : static_cast<std::size_t>(end - line);
		(void)std::printf("%.*s", static_cast<int>(plain), line);
		line += plain;
		if (line < end) {
			(void)std::printf("%ld", shown);
			line += 2;
		}
	}
	(void)std::putchar('\n');
}

// One row as --help writes it: its names, then its words from the column
// (on a line of their own after names that reach it).
void print_row(const OptionRow &r) noexcept
{
	char names[64];
	const char letter = letter_of(r.id);
	int n = letter ? std::snprintf(names, sizeof names, "  -%c, --%s", letter, r.name)
	               : std::snprintf(names, sizeof names, "  --%s", r.name);
	if (r.value)
		n += std::snprintf(names + n, sizeof names - static_cast<std::size_t>(n), " %s", r.value);
	const bool apart = n >= help_column - 1;
	(void)std::printf("%s%s%*s", names, apart ? "\n" : "", apart ? help_column : help_column - n, "");
	for (const char *line = r.help; *line;) {
		const std::size_t length = std::strcspn(line, "\n");
		print_words(line, length, r.shown);
		line += length;
		if (*line == '\n' && *++line)
			(void)std::printf("%*s", help_column, "");
	}
}

int print_help() noexcept
{
	(void)std::fputs(usage_line, stdout);
	(void)std::fputs(usage_more, stdout);
	for (std::size_t i = 0; i < option_count; ++i)
		print_row(option_rows[i]);
	(void)std::fputs(exits, stdout);
	return written(0);
}

int bad_input(const char *reason, const char *arg) noexcept
{
	(void)std::fprintf(stderr, "pmaplookup: %s%s%s%s\n%s", reason, arg ? " '" : "", arg ? arg : "",
	                   arg ? "'" : "", usage_line);
	return exit_usage;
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

// PROGRAM VERSION [PROTOCOL], the operands after HOST.
int parse_operands(char **operand, int count, Options *o) noexcept
{
	o->program_name = operand[0];
	if (const char *why = program_number(operand[0], &o->program)) {
		char said[96];
		(void)std::snprintf(said, sizeof said, "PROGRAM %s:", why);
		return bad_input(said, operand[0]);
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

// An option as the user typed it: a long one (or its prefix) up to any '=',
// a short one alone, though it stand in a group such as -wt5.
struct Typed {
	char text[48];
};

Typed typed_in(const char *word, char letter) noexcept
{
	Typed t{};
	if (std::strncmp(word, "--", 2) == 0)
		(void)std::snprintf(t.text, sizeof t.text, "%.*s", static_cast<int>(std::strcspn(word, "=")), word); // cut to fit
	else
		(void)std::snprintf(t.text, sizeof t.text, "-%c", letter);
	return t;
}

// TYPED's VALUE refused for REASON: "-t: not a number ...: '0'".
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): why, then what was refused, as the message reads
int bad_value(const Typed &typed, const char *reason, const char *value) noexcept
{
	char said[160];
	(void)std::snprintf(said, sizeof said, "%s: %s:", typed.text, reason);
	return bad_input(said, value);
}

// What getopt refused in WORD: an unknown option, a long one that takes no
// value given one, or a prefix of several.
int refused(const char *word, char letter) noexcept
{
	if (std::strncmp(word, "--", 2) != 0) {
		const char shown[3] = {'-', letter, '\0'};
		return bad_input("unknown option:", shown);
	}
	const Typed typed = typed_in(word, 0);
	const char *name = typed.text + 2;
	const std::size_t length = std::strlen(name);
	char candidates[256] = "";
	std::size_t matches = 0, used = 0;
	const OptionRow *match = nullptr;
	for (std::size_t i = 0; i < option_count; ++i) {
		const OptionRow &r = option_rows[i];
		if (std::strncmp(r.name, name, length) != 0)
			continue;
		if (std::strlen(r.name) == length) { // exact: it wins over the prefixes
			match = &r;
			matches = 1;
			break;
		}
		match = &r;
		++matches;
		used += static_cast<std::size_t>(std::snprintf(candidates + used, sizeof candidates - used, "%s--%s",
		                                                 used ? ", " : "", r.name));
		used = used < sizeof candidates ? used : sizeof candidates - 1;
	}
	if (matches == 0)
		return bad_input("unknown option:", typed.text);
	char said[320];
	if (matches == 1)
		(void)std::snprintf(said, sizeof said, "--%s takes no value:", match->name);
	else
		(void)std::snprintf(said, sizeof said, "%s is ambiguous (%s):", typed.text, candidates);
	return bad_input(said, word);
}

// What was given once at most, and whose second time is refused.
struct Given {
	bool order, seed, shard;
	int family;
};

// A second --seed, --shard or --order would be taken silently, the last
// winning: said, since a census split between machines depends on it.
int once(bool *given, const Typed &typed) noexcept
{
	if (!*given) {
		*given = true;
		return -1;
	}
	char said[96];
	(void)std::snprintf(said, sizeof said, "%s is given twice", typed.text);
	return bad_input(said, nullptr);
}

int take_family(int family, Given *g) noexcept
{
	if (g->family != AF_UNSPEC && g->family != family)
		return bad_input("-4 and -6 ask for different families: give one of them", nullptr);
	g->family = family;
	return -1;
}

int take_transport(const Typed &typed, const char *value, Options *o) noexcept
{
	return parse_transport(value, &o->transport) ? -1 : bad_value(typed, "not udp, tcp or any", value);
}

int take_order(const Typed &typed, const char *value, Options *o, Given *g) noexcept
{
	if (std::strcmp(value, "ascending") == 0)
		o->order = Order::ascending;
	else if (std::strcmp(value, "random") == 0)
		o->order = Order::random;
	else
		return bad_value(typed, "not ascending or random", value);
	return once(&g->order, typed);
}

// A count from 1 to MOST into *OUT, or refused as TYPED's.
int take_count(const Typed &typed, const char *value, long most, long *out) noexcept
{
	if (parse_count(value, most, out))
		return -1;
	char reason[48];
	(void)std::snprintf(reason, sizeof reason, "not a whole number from 1 to %ld", most);
	return bad_value(typed, reason, value);
}

// A census's options: many hosts, and the walk's order.
int take_census(Opt id, const Typed &typed, const char *value, Options *o, Given *g) noexcept
{
	switch (id) {
	case Opt::order:
		return take_order(typed, value, o, g);
	case Opt::seed:
		if (!parse_u64(value, &o->seed))
			return bad_value(typed, "not a whole number from 0 to 18446744073709551615", value);
		o->seeded = true;
		return once(&g->seed, typed);
	case Opt::shard:
		if (!parse_shard(value, &o->shard, &o->shards))
			return bad_value(typed, "not I/N, I from 0 to N - 1 and N from 1 to 4294967295", value);
		return once(&g->shard, typed);
	case Opt::exclude:
		if (o->exclude_count == excludes_max)
			return bad_value(typed, "more than 16 files", value);
		o->excludes[o->exclude_count++] = value;
		return -1;
	case Opt::tries:
		return take_count(typed, value, tries_default, &o->tries);
	default:
		o->dry_run = true;
		return -1;
	}
}

// One option into O: -1 to go on, else the exit status.
int take(Opt id, const Typed &typed, const char *value, Options *o, Given *g) noexcept
{
	long port = 0;
	switch (id) {
	case Opt::ipv4:
	case Opt::ipv6:
		return take_family(id == Opt::ipv4 ? AF_INET : AF_INET6, g);
	case Opt::timeout:
		if (!parse_seconds(value, max_seconds, &o->limit_ms))
			return bad_value(typed, "not a number of seconds from 0.001 to 3600, to a millisecond", value);
		return -1;
	case Opt::transport:
		return take_transport(typed, value, o);
	case Opt::parallel:
		return take_count(typed, value, max_parallel, &o->parallel);
	case Opt::rate:
		return take_count(typed, value, max_rate, &o->rate);
	case Opt::port:
		if (take_count(typed, value, max_port, &port) >= 0)
			return exit_usage;
		o->port = static_cast<u_short>(port);
		return -1;
	case Opt::wait: o->wait = true; return -1;
	case Opt::ping: o->ping = true; return -1;
	case Opt::hosts_from: o->hosts_from = value; return -1;
	case Opt::json: o->json = true; return -1;
	case Opt::found_only: o->found_only = true; return -1;
	case Opt::list: o->list = true; return -1;
	case Opt::progress: o->progress = true; return -1;
	case Opt::stats: o->stats_path = value; return -1;
	case Opt::conntrack_ok: o->conntrack_ok = true; return -1;
	case Opt::help: return print_help();
	case Opt::version:
		(void)std::printf("pmaplookup %s\n", PMAPLOOKUP_VERSION);
		return written(0);
	default:
		return take_census(id, typed, value, o, g);
	}
}

// getopt_long's tables, from the rows.
struct Getopt {
	option longs[32];
	char shorts[64];
};

void build(Getopt *g) noexcept
{
	static_assert(sizeof g->longs / sizeof *g->longs > 23, "a row each, and the end");
	std::size_t s = 0;
	g->shorts[s++] = '+'; // options come first, so that an operand such as -1 is read as one
	g->shorts[s++] = ':'; // a missing value told apart
	for (std::size_t i = 0; i < option_count; ++i) {
		const OptionRow &r = option_rows[i];
		g->longs[i] = {r.name, r.value ? required_argument : no_argument, nullptr, static_cast<int>(r.id)};
		if (const char letter = letter_of(r.id)) {
			g->shorts[s++] = letter;
			if (r.value)
				g->shorts[s++] = ':';
		}
	}
	g->longs[option_count] = {nullptr, 0, nullptr, 0};
	g->shorts[s] = '\0';
}

const OptionRow *row_of(int id) noexcept
{
	for (std::size_t i = 0; i < option_count; ++i)
		if (static_cast<int>(option_rows[i].id) == id)
			return &option_rows[i];
	return nullptr;
}

// The options into O: -1 with optind at the operands, else the exit status.
int parse_options(int argc, char **argv, Options *o) noexcept
{
	static Getopt g;
	build(&g);
	Given given{false, false, false, AF_UNSPEC};
	opterr = 0; // our own words for bad options
	for (int at = optind, c; (c = getopt_long(argc, argv, g.shorts, g.longs, nullptr)) != -1; at = optind) {
		const char *word = argv[at];
		if (c == '?')
			return refused(word, static_cast<char>(optopt));
		const OptionRow *r = row_of(c == ':' ? optopt : c);
		if (!r)
			return bad_input("unknown option:", word);
		const Typed typed = typed_in(word, letter_of(r->id));
		if (c == ':') {
			char said[96];
			(void)std::snprintf(said, sizeof said, "%s needs a value: %s", typed.text, r->value);
			return bad_input(said, nullptr);
		}
		if (const int status = take(r->id, typed, optarg, o, &given); status >= 0)
			return status;
	}
	o->family = given.family;
	return -1;
}

// HOST, unless -f names the hosts: a block, an address or a name, which
// must be one of a family that -4 or -6 allows.
int parse_host(char **operand, int count, Options *o) noexcept
{
	if (o->hosts_from)
		return -1;
	if (count < 1)
		return bad_input("missing arguments", nullptr);
	o->host = operand[0];
	Block block;
	const char *why = nullptr;
	const std::size_t length = std::strlen(o->host);
	const BlockText b = read_block(o->host, length, &block, &why);
	if (b != BlockText::bad)
		why = b == BlockText::not_a_block ? not_a_host(o->host, length, o->family) : nullptr;
	if (why) {
		(void)std::fprintf(stderr, "pmaplookup: %s%s%s\n%s", o->host, *o->host ? ": " : "", why, usage_line);
		return exit_usage;
	}
	o->host_block = b == BlockText::block;
	return -1;
}

// The options that do not go together, or not with the hosts given.
int check_together(Options *o) noexcept
{
	const bool many = o->hosts_from || o->host_block;
	if ((o->progress || o->stats_path) && !many)
		return bad_input("--progress and --stats are for a run over many hosts: -f FILE, or a block", nullptr);
	const bool census = o->order != Order::automatic || o->seeded || o->shards > 1 || o->exclude_count > 0 ||
	                    o->dry_run || o->tries != tries_default;
	if (o->conntrack_ok && !many)
		return bad_input("--conntrack-ok is for a run over many hosts: -f FILE, or a block", nullptr);
	if (census && !many)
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

Options default_options() noexcept
{
	Options o{};
	o.protocol = IPPROTO_UDP;
	o.transport = Transport::udp;
	o.family = AF_UNSPEC;
	o.shards = 1;
	o.tries = tries_default;
	return o;
}

int parse(int argc, char **argv, Options *o) noexcept
{
	*o = default_options();
	if (const int status = parse_options(argc, argv, o); status >= 0)
		return status;
	char **operand = argv + optind;
	int count = argc - optind;
	if (const int status = parse_host(operand, count, o); status >= 0)
		return status;
	if (!o->hosts_from) {
		++operand;
		--count;
	}
	if (const int status = check_together(o); status >= 0)
		return status;
	if (o->list)
		return count > 0 ? bad_input("-l takes no PROGRAM:", operand[0]) : -1;
	if (count < 2)
		return bad_input("missing arguments", nullptr);
	if (count > 3)
		return bad_input("too many arguments", nullptr);
	const int status = parse_operands(operand, count, o);
	if (status < 0 && o->ping && !is_ip_protocol(o->protocol))
		return bad_input("--ping calls over udp or tcp, not:", operand[2]);
	return status;
}

} // namespace pmaplookup
