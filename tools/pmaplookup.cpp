// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup [-t SECONDS] [-w] [-T udp|tcp|any] HOST PROGRAM VERSION [PROTOCOL]:
// on which port is PROGRAM of HOST?
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pmaplookup.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

// Only the C library and the RPC library: the command starts as fast as a C
// program, with no C++ runtime to load.
namespace {

constexpr int exit_found = 0, exit_not_registered = 1, exit_failed = 2, exit_usage = 64;
constexpr long max_seconds = 3600, wait_default_seconds = 60;
constexpr long long nsec_per_sec = 1000000000, nsec_per_usec = 1000, usec_per_sec = 1000000;
constexpr long long any_udp_at_most_usec = 5 * usec_per_sec, usec_per_msec = 1000;

// The first line goes with every refusal, the rest only with --help.
constexpr const char usage_line[] = "usage: pmaplookup [-t SECONDS] [-w] [-T udp|tcp|any] HOST PROGRAM VERSION [PROTOCOL]\n";
constexpr const char help[] =
    "       pmaplookup --help | --version\n"
    "  HOST      IPv4 address or host name\n"
    "  PROGRAM   RPC program number, or a name from the RPC program database (e.g. portmapper)\n"
    "  VERSION   program version number\n"
    "  PROTOCOL  udp (the default), tcp, or an IP protocol number\n"
    "  -t, --timeout SECONDS  give up after SECONDS (1 to 3600) in all\n"
    "  -w, --wait             until it is registered, ask again once a second\n"
    "                         (for SECONDS, or 60 s)\n"
    "  -T, --transport udp|tcp|any\n"
    "                         ask over UDP (the default), over TCP, or over UDP\n"
    "                         and then TCP when UDP brings no answer\n"
    "  --help                 print this and exit\n"
    "  --version              print the version and exit\n"
    "Prints the port. Exits 0 when found, 1 when not registered, 2 when the lookup fails\n"
    "or HOST gives no answer in time, 64 on bad input.\n";

int bad_input(const char *reason, const char *arg)
{
	(void)std::fprintf(stderr, "pmaplookup: %s%s%s%s\n%s", reason, arg ? " '" : "", arg ? arg : "",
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

// Output that could not be written is a failure, and says so: a caller must not
// take a port (or a help text) lost on a full disk or a closed pipe for one printed.
int written(int status)
{
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return status;
	(void)std::fprintf(stderr, "pmaplookup: write error: %s\n", std::strerror(errno));
	return exit_failed;
}

bool is_number_like(const char *text) { return std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'; }

// The option that getopt refused: a long one as written up to any '=', a short
// one alone (it may stand in a group such as -wx).
const char *option_named(const char *word, char *buf, std::size_t len)
{
	if (std::strncmp(word, "--", 2) == 0)
		(void)std::snprintf(buf, len, "%.*s", static_cast<int>(std::strcspn(word, "=")), word); // cut to fit
	else
		(void)std::snprintf(buf, len, "-%c", optopt);
	return buf;
}

long long monotonic_ns()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * nsec_per_sec + t.tv_nsec;
}

void sleep_until_ns(long long when)
{
	const timespec t{static_cast<time_t>(when / nsec_per_sec), static_cast<long>(when % nsec_per_sec)};
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
	}
}

// The RPC library's client call holds every signal in its thread until it
// returns. This thread holds none, so that ^C, timeout(1), a supervisor's
// SIGTERM or ^Z act at once, with their default action on the whole process.
// It never touches RPC state.
void *take_signals(void *) noexcept
{
	sigset_t none;
	sigemptyset(&none);
	pthread_sigmask(SIG_SETMASK, &none, nullptr);
	for (;;)
		pause();
}

// Pinned to the command's CPU: started, and ended at exit, on another, idle,
// CPU, the thread cost a tenth of the command's start-up. Without it (no
// resources for one), the lookup works as before, only deaf to signals until
// it returns.
void give_way_to_signals() noexcept
{
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	cpu_set_t here;
	CPU_ZERO(&here);
	if (const int cpu = sched_getcpu(); cpu >= 0) {
		CPU_SET(cpu, &here);
		pthread_attr_setaffinity_np(&attr, sizeof here, &here);
	}
	alignas(64) static char stack[64 * 1024]; // no mapping of its own to make and unmake
	pthread_attr_setstack(&attr, stack, sizeof stack);
	pthread_t thread;
	if (pthread_create(&thread, &attr, take_signals, nullptr) == 0 ||
	    pthread_create(&thread, nullptr, take_signals, nullptr) == 0)
		pthread_detach(thread);
	pthread_attr_destroy(&attr);
}

enum class Transport { udp, tcp, any };

struct Query {
	sockaddr_in host;
	u_long program, version;
	u_int protocol;
	Transport transport;
};

timeval interval(long long usec) { return {static_cast<time_t>(usec / usec_per_sec), static_cast<suseconds_t>(usec % usec_per_sec)}; }

// No answer came over UDP: it ran out of time, or the host refused it at once.
bool unanswered() noexcept
{
	const clnt_stat why = rpc_createerr.cf_error.re_status;
	return rpc_createerr.cf_stat == RPC_PMAPFAILURE && (why == RPC_TIMEDOUT || why == RPC_CANTRECV || why == RPC_CANTSEND);
}

// UDP for the first repeat interval (a third of the limit, 5 s at most), then
// TCP for the time that is left, where UDP brought no answer.
u_short ask_any(const Query &q, const timeval *total)
{
	const long long began = monotonic_ns();
	const long long limit = total ? total->tv_sec * usec_per_sec + total->tv_usec : wait_default_seconds * usec_per_sec;
	long long first = limit / 3 < any_udp_at_most_usec ? limit / 3 : any_udp_at_most_usec;
	first = first < usec_per_msec ? usec_per_msec : first; // the RPC library's smallest wait
	sockaddr_in host = q.host;
	const timeval udp = interval(first);
	const u_short port = pmap_getport_timed(&host, q.program, q.version, q.protocol, &udp);
	const long long left = limit - (monotonic_ns() - began) / nsec_per_usec;
	if (port != 0 || !unanswered() || left <= 0)
		return port;
	const timeval tcp = interval(left);
	return pmap_getport_tcp(&host, q.program, q.version, q.protocol, &tcp);
}

// One lookup; with a total, bounded by it. The caller's copy of the address
// stays as it was.
u_short ask(const Query &q, const timeval *total)
{
	sockaddr_in host = q.host;
	switch (q.transport) {
	case Transport::tcp:
		return pmap_getport_tcp(&host, q.program, q.version, q.protocol, total);
	case Transport::any:
		return ask_any(q, total);
	case Transport::udp:
		break;
	}
	return total ? pmap_getport_timed(&host, q.program, q.version, q.protocol, total)
	             : pmap_getport(&host, q.program, q.version, q.protocol);
}

// With -t or -w, or after a name: lookups until found (with -w) or one answer
// (without), each bounded by the time left until deadline. Returns the last
// port, 0 when the time ran out or the last answer was a failure, with
// rpc_createerr as that answer left it.
u_short ask_within(const Query &q, long long deadline, bool wait, bool *out_of_time)
{
	*out_of_time = true; // until an answer comes
	for (;;) {
		const long long began = monotonic_ns();
		const long long left_usec = (deadline - began) / nsec_per_usec;
		if (left_usec <= 0)
			return 0; // the last answer stands
		const timeval total = interval(left_usec);
		const u_short port = ask(q, &total);
		*out_of_time = port == 0 && rpc_createerr.cf_stat == RPC_PMAPFAILURE &&
		               rpc_createerr.cf_error.re_status == RPC_TIMEDOUT;
		if (port != 0 || !wait || *out_of_time)
			return port;
		sleep_until_ns(began + nsec_per_sec < deadline ? began + nsec_per_sec : deadline);
	}
}

enum class Resolved { found, failed, out_of_time };

// HOST's address through the resolver, waiting until deadline at most (the
// resolver's own timeouts, 10 s for a silent name server, are not ours to
// keep). getaddrinfo_a resolves in a thread of the C library's; the request is
// static, as that thread may still hold it when the command gives up and exits.
Resolved resolve_by(const char *name, long long deadline, sockaddr_in *host)
{
	static addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	static gaicb request{};
	request.ar_name = name;
	request.ar_request = &hints;
	gaicb *list[] = {&request};
	int gai = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
	while (gai == 0 && gai_error(&request) == EAI_INPROGRESS) {
		const long long left = deadline - monotonic_ns();
		if (left <= 0)
			return Resolved::out_of_time;
		const timespec wait{static_cast<time_t>(left / nsec_per_sec), static_cast<long>(left % nsec_per_sec)};
		(void)gai_suspend(list, 1, &wait); // done, out of time or interrupted: gai_error says which
	}
	if (gai == 0)
		gai = gai_error(&request);
	if (gai != 0) {
		(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", name, gai_strerror(gai));
		return Resolved::failed;
	}
	std::memcpy(host, request.ar_result->ai_addr, sizeof *host);
	freeaddrinfo(request.ar_result);
	return Resolved::found;
}

} // namespace

int main(int argc, char **argv)
{
	static const option long_options[] = {
	    {"timeout", required_argument, nullptr, 't'},
	    {"wait", no_argument, nullptr, 'w'},
	    {"transport", required_argument, nullptr, 'T'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	long limit = 0; // seconds; 0: none given
	bool wait = false;
	Transport transport = Transport::udp;
	opterr = 0; // our own words for bad options
	// '+': options come first, so that an operand such as -1 is read as one.
	char named[64];
	for (int c; (c = getopt_long(argc, argv, "+:t:wT:", long_options, nullptr)) != -1;) {
		unsigned long seconds;
		switch (c) {
		case 't':
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || !parse_u32(optarg, &seconds) ||
			    seconds < 1 || seconds > max_seconds)
				return bad_input("SECONDS is not a whole number from 1 to 3600:", optarg);
			limit = static_cast<long>(seconds);
			break;
		case 'w':
			wait = true;
			break;
		case 'T':
			if (std::strcmp(optarg, "udp") == 0)
				transport = Transport::udp;
			else if (std::strcmp(optarg, "tcp") == 0)
				transport = Transport::tcp;
			else if (std::strcmp(optarg, "any") == 0)
				transport = Transport::any;
			else
				return bad_input("TRANSPORT is not udp, tcp or any:", optarg);
			break;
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

	give_way_to_signals();
	Query q{{}, program, version, static_cast<u_int>(protocol), transport};
	q.host.sin_family = AF_INET;
	// The limit, or the 60 s promised without one, covers a name's resolution.
	const long seconds = limit ? limit : wait_default_seconds;
	const long long deadline = monotonic_ns() + seconds * nsec_per_sec;
	// A numeric address needs no resolver.
	const bool numeric = inet_pton(AF_INET, argv[1], &q.host.sin_addr) == 1;
	if (!numeric) {
		const Resolved r = resolve_by(argv[1], deadline, &q.host);
		if (r == Resolved::out_of_time)
			(void)std::fprintf(stderr, "pmaplookup: %s: no address within %ld s\n", argv[1], seconds);
		if (r != Resolved::found)
			return exit_failed;
	}

	bool out_of_time = false;
	const u_short port = limit == 0 && !wait && numeric ? ask(q, nullptr) : ask_within(q, deadline, wait, &out_of_time);
	if (port != 0) {
		(void)std::printf("%u\n", port);
		return written(exit_found);
	}
	if (out_of_time) {
		const char *over = transport == Transport::tcp ? " over TCP" : transport == Transport::any ? " over UDP and TCP" : "";
		(void)std::fprintf(stderr, "pmaplookup: %s gave no answer within %ld s%s\n", argv[1], seconds, over);
		return exit_failed;
	}
	(void)std::fprintf(stderr, "%s\n", clnt_spcreateerror("pmaplookup"));
	return rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED ? exit_not_registered : exit_failed;
}
