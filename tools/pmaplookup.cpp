// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup [-t SECONDS] [-w] HOST PROGRAM VERSION [PROTOCOL]: on which port is
// PROGRAM of HOST?
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <string>
#include <thread>

namespace {

constexpr int exit_found = 0, exit_not_registered = 1, exit_failed = 2, exit_usage = 64;
constexpr int max_seconds = 3600;
constexpr std::chrono::seconds wait_default{60}, wait_interval{1};

constexpr const char usage_line[] = "usage: pmaplookup [-t SECONDS] [-w] HOST PROGRAM VERSION [PROTOCOL]\n";
constexpr const char usage[] =
    "usage: pmaplookup [-t SECONDS] [-w] HOST PROGRAM VERSION [PROTOCOL]\n"
    "       pmaplookup --help | --version\n"
    "  HOST      IPv4 address or host name\n"
    "  PROGRAM   RPC program number, or a name from the RPC program database (e.g. portmapper)\n"
    "  VERSION   program version number\n"
    "  PROTOCOL  udp (the default), tcp, or an IP protocol number\n"
    "  -t, --timeout SECONDS  give up after SECONDS (1 to 3600) in all\n"
    "  -w, --wait             until it is registered, ask again once a second\n"
    "                         (for SECONDS, or 60 s)\n"
    "  --help                 print this and exit\n"
    "  --version              print the version and exit\n"
    "Prints the port. Exits 0 when found, 1 when not registered, 2 when the lookup fails\n"
    "or HOST gives no answer in time, 64 on bad input.\n";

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

// The option that getopt refused: a long one as written, a short one alone
// (it may stand in a group such as -wx).
std::string option_named(const char *word)
{
	if (std::strncmp(word, "--", 2) == 0)
		return std::string(word).substr(0, std::strcspn(word, "="));
	return std::string("-") + static_cast<char>(optopt);
}

// One answer of the port mapper, as the command reports it.
struct Answer {
	int status;
	std::string text; // for standard output when found, else standard error
};

Answer lookup(sockaddr_in host, unsigned long program, unsigned long version, unsigned long protocol)
{
	u_short port = pmap_getport(&host, program, version, static_cast<u_int>(protocol));
	if (port != 0)
		return {exit_found, std::to_string(port) + "\n"};
	// rpc_createerr is this thread's: put it into words here.
	return {rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED ? exit_not_registered : exit_failed,
	        std::string(clnt_spcreateerror("pmaplookup")) + "\n"};
}

// The lookups run in a thread of their own, so that a deadline holds even while
// the routine waits for an answer; the last answer stands when it passes. The
// state is shared, as the thread may outlive the wait.
struct Shared {
	std::mutex mutex;
	std::condition_variable changed;
	std::optional<Answer> last;
	bool done = false;
};

Answer lookups(sockaddr_in host, unsigned long program, unsigned long version, unsigned long protocol,
               bool wait, std::optional<std::chrono::seconds> limit, const char *host_name)
{
	using clock = std::chrono::steady_clock;
	const auto deadline = clock::now() + limit.value_or(wait_default);
	auto shared = std::make_shared<Shared>();
	std::thread([=] {
		std::unique_lock<std::mutex> lock(shared->mutex, std::defer_lock);
		for (;;) {
			const auto began = clock::now();
			Answer a = lookup(host, program, version, protocol);
			const bool finished = !wait || a.status == exit_found;
			lock.lock();
			shared->last = std::move(a);
			shared->done = finished;
			shared->changed.notify_one();
			lock.unlock();
			if (finished)
				return;
			std::this_thread::sleep_until(began + wait_interval);
		}
	}).detach();

	std::unique_lock<std::mutex> lock(shared->mutex);
	auto done = [&] { return shared->done; };
	if (!limit && !wait) // the routine's own 60 s bound the lookup
		shared->changed.wait(lock, done);
	else if (!shared->changed.wait_until(lock, deadline, done) && !shared->last)
		return {exit_failed, std::string("pmaplookup: ") + host_name + " gave no answer within " +
		                         std::to_string(limit.value_or(wait_default).count()) + " s\n"};
	return *shared->last;
}

} // namespace

int main(int argc, char **argv)
{
	static const option long_options[] = {
	    {"timeout", required_argument, nullptr, 't'},
	    {"wait", no_argument, nullptr, 'w'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	std::optional<std::chrono::seconds> limit;
	bool wait = false;
	opterr = 0; // our own words for bad options
	// '+': options come first, so that an operand such as -1 is read as one.
	for (int c; (c = getopt_long(argc, argv, "+:t:w", long_options, nullptr)) != -1;) {
		unsigned long seconds;
		switch (c) {
		case 't':
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || !parse_u32(optarg, &seconds) ||
			    seconds < 1 || seconds > max_seconds)
				return bad_input("SECONDS is not a whole number from 1 to 3600:", optarg);
			limit = std::chrono::seconds(seconds);
			break;
		case 'w':
			wait = true;
			break;
		case 'h':
			std::fputs(usage, stdout);
			return 0;
		case 'V':
			std::printf("pmaplookup %s\n", PMAPLOOKUP_VERSION);
			return 0;
		case ':':
			return bad_input("this option needs a value:", option_named(argv[optind - 1]).c_str());
		default:
			return bad_input("unknown option:", option_named(argv[optind - 1]).c_str());
		}
	}
	argc -= optind - 1;
	argv += optind - 1;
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

	Answer a = lookups(host, program, version, protocol, wait, limit, argv[1]);
	std::fputs(a.text.c_str(), a.status == exit_found ? stdout : stderr);
	std::fflush(stdout);
	std::fflush(stderr);
	// Not exit(): a lookup may still be waiting in its thread inside the RPC library.
	std::_Exit(a.status);
}
