// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport side by side with what it is made of and what stands beside it,
// against one private rpcbind, the rows interleaved round-robin so that the
// machine's noise falls on all of them alike:
//
//   pmap_getport   ours
//   pmap_getport_timed  ours, bounded by 10 s
//   pmap_getport_tcp    ours over TCP, bounded by 10 s
//   own-sequence   the same client calls made here: what pmaplookup adds to them
//   rpcb_getaddr   the RPC library's rpcbind-protocol lookup over UDP
//   fresh-socket   the GETPORT exchange by hand: socket, sendto, recv, close
//   open-socket    the same on one socket that stays open
//   tcp-by-hand    the exchange over TCP by hand: socket, connect, send, recv, close
//   pmap_getport_addr v4  ours for either family, at 127.0.0.1 over UDP, bounded by 10 s
//   pmap_getport_addr v6  the same at ::1: rpcbind's version 4 GETVERSADDR for udp6
//   rpcb_getaddr v6       the RPC library's lookup at ::1 for udp6
//   fresh-socket v6       GETVERSADDR for udp6 by hand at ::1 on a new socket: its floor
//
//   pmaplookup_bench [--rounds N] [--slices N] [--slice-ms MS] [--command PATH --process-rounds N --many-rounds N --many-hosts N --block-rounds N]
//   pmaplookup_bench --loop ROW N     N exchanges of one row and nothing else (for strace)
//
// With --command, the pmaplookup command at PATH and `rpcinfo -p` are also
// started as whole processes, in shuffled order, each asking the same rpcbind.
// Both get the environment of this process, LD_PRELOAD included. So does the
// command over 1000 hosts (-f), beside xargs -P 64 starting it once a host,
// and over whole blocks: a /16 where rpcbind answers at every address and a
// /20 where nothing answers, beside the floor of such a run, the limit plus
// the time its datagrams take at the rate.
#include "firewall.hpp"
#include "json.hpp"
#include "netns.hpp"
#include "netns_guard.h"
#include "ours.h"
#include "rpcbind.hpp"
#include "wire.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netconfig.h>
#include <netinet/in.h>
#include <random>
#include <pmaplookup.h>
#include <rpc/pmap_prot.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Every heap allocation in the process is counted on its way to glibc's allocator.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
static std::atomic<long> allocations{0};
extern "C" void *malloc(size_t n)
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size)
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n)
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	return __libc_realloc(p, n);
}

namespace {

constexpr u_long program = 0x20000099;
constexpr u_short registered_port = 4242;
using clock_type = std::chrono::steady_clock;
constexpr timeval retry_wait{5, 0}, total_wait{60, 0}; // as the routine has them

// What one thread keeps between exchanges: the open socket of the last row and
// the UDP transport entry of the rpcbind-protocol lookup.
class Exchanger {
public:
	Exchanger() : to_(harness::loopback(111)), udp_(getnetconfigent("udp")), udp6_(getnetconfigent("udp6"))
	{
		harness::Bytes call = harness::encode_getport_call(0, program, 1, IPPROTO_UDP);
		std::memcpy(call_, call.data(), sizeof call_);
		call6_ = harness::encode_call(0, 100000, 4, 9, {static_cast<std::uint32_t>(program), 1});
		for (const char *s : {"udp6", "", ""}) {
			const harness::Bytes w = harness::string_words(s);
			call6_.insert(call6_.end(), w.begin(), w.end());
		}
	}
	~Exchanger()
	{
		if (udp_)
			freenetconfigent(udp_);
		if (udp6_)
			freenetconfigent(udp6_);
	}
	Exchanger(const Exchanger &) = delete;
	Exchanger &operator=(const Exchanger &) = delete;

	static bool pmap_getport_row(Exchanger &)
	{
		sockaddr_in address = harness::loopback(0);
		return pmap_getport(&address, program, 1, IPPROTO_UDP) == registered_port;
	}

	static bool pmap_getport_timed_row(Exchanger &)
	{
		sockaddr_in address = harness::loopback(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_timed(&address, program, 1, IPPROTO_UDP, &ten_seconds) == registered_port;
	}

	static bool pmap_getport_tcp_row(Exchanger &)
	{
		sockaddr_in address = harness::loopback(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_tcp(&address, program, 1, IPPROTO_UDP, &ten_seconds) == registered_port;
	}

	static bool own_sequence(Exchanger &)
	{
		sockaddr_in address = harness::loopback(111);
		int sock = RPC_ANYSOCK;
		CLIENT *client = clntudp_bufcreate(&address, PMAPPROG, PMAPVERS, retry_wait, &sock,
		                                   RPCSMALLMSGSIZE, RPCSMALLMSGSIZE);
		if (!client)
			return false;
		pmap parms{program, 1, IPPROTO_UDP, 0};
		u_short port = 0;
		clnt_stat stat = CLNT_CALL(client, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
		                           &parms, reinterpret_cast<xdrproc_t>(xdr_u_short), &port, total_wait);
		CLNT_DESTROY(client);
		return stat == RPC_SUCCESS && port == registered_port;
	}

	static bool rpcb_getaddr_row(Exchanger &self)
	{
		sockaddr_storage found{};
		netbuf where{sizeof found, sizeof found, &found};
		return self.udp_ && rpcb_getaddr(program, 1, self.udp_, &where, "127.0.0.1") &&
		       ntohs(reinterpret_cast<sockaddr_in *>(&found)->sin_port) == registered_port;
	}

	static bool addr_v4_row(Exchanger &)
	{
		const sockaddr_in address = harness::loopback(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_addr(reinterpret_cast<const sockaddr *>(&address), sizeof address, program, 1,
		                         IPPROTO_UDP, &ten_seconds, IPPROTO_UDP) == registered_port;
	}

	static bool addr_v6_row(Exchanger &)
	{
		const sockaddr_in6 address = harness::loopback6(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_addr(reinterpret_cast<const sockaddr *>(&address), sizeof address, program, 1,
		                         IPPROTO_UDP, &ten_seconds, IPPROTO_UDP) == registered_port;
	}

	static bool rpcb_getaddr_v6_row(Exchanger &self)
	{
		sockaddr_storage found{};
		netbuf where{sizeof found, sizeof found, &found};
		return self.udp6_ && rpcb_getaddr(program, 1, self.udp6_, &where, "::1") &&
		       ntohs(reinterpret_cast<sockaddr_in6 *>(&found)->sin6_port) == registered_port;
	}

	// The floor of an IPv6 lookup: version 4's GETVERSADDR by hand, on a new socket.
	static bool fresh_socket_v6(Exchanger &self)
	{
		int fd = socket(AF_INET6, SOCK_DGRAM, 0);
		if (fd < 0)
			return false;
		std::uint32_t xid = htonl(++self.xid_); // only the transaction id changes
		std::memcpy(self.call6_.data(), &xid, sizeof xid);
		const sockaddr_in6 to = harness::loopback6(111);
		unsigned char reply[400];
		constexpr char uaddr[] = "::1.16.146"; // the registered port, 4242
		const bool ok = sendto(fd, self.call6_.data(), self.call6_.size(), 0, reinterpret_cast<const sockaddr *>(&to),
		                       sizeof to) == static_cast<ssize_t>(self.call6_.size()) &&
		                recv(fd, reply, sizeof reply, 0) == 28 + 12 && std::memcmp(reply, &xid, sizeof xid) == 0 &&
		                std::memcmp(reply + 28, uaddr, sizeof uaddr - 1) == 0;
		close(fd);
		return ok;
	}

	static bool fresh_socket(Exchanger &self)
	{
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		if (fd < 0)
			return false;
		bool ok = self.exchange(fd);
		close(fd);
		return ok;
	}

	static bool open_socket(Exchanger &self) { return self.exchange(self.sock_.fd()); }

	// The floor of a TCP lookup: one blocking connect, the call as one record,
	// the 32-byte reply record in one read.
	static bool tcp_by_hand(Exchanger &self)
	{
		int fd = socket(AF_INET, SOCK_STREAM, 0);
		if (fd < 0)
			return false;
		bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&self.to_), sizeof self.to_) == 0 &&
		          self.exchange_tcp(fd);
		close(fd);
		return ok;
	}

private:
	bool exchange_tcp(int fd)
	{
		std::uint32_t xid = htonl(++xid_);
		std::memcpy(call_, &xid, sizeof xid);
		unsigned char record[4 + sizeof call_] = {0x80, 0, 0, sizeof call_};
		std::memcpy(record + 4, call_, sizeof call_);
		if (send(fd, record, sizeof record, MSG_NOSIGNAL) != sizeof record)
			return false;
		unsigned char reply[32];
		return recv(fd, reply, sizeof reply, MSG_WAITALL) == 32 && std::memcmp(reply + 4, &xid, sizeof xid) == 0 &&
		       (reply[30] << 8 | reply[31]) == registered_port;
	}

	bool exchange(int fd)
	{
		std::uint32_t xid = htonl(++xid_); // only the transaction id changes
		std::memcpy(call_, &xid, sizeof xid);
		if (sendto(fd, call_, sizeof call_, 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_) != 56)
			return false;
		unsigned char reply[400];
		return recv(fd, reply, sizeof reply, 0) == 28 && std::memcmp(reply, &xid, sizeof xid) == 0 &&
		       (reply[26] << 8 | reply[27]) == registered_port;
	}

	harness::UdpSocket sock_;
	sockaddr_in to_;
	netconfig *udp_, *udp6_;
	unsigned char call_[56];
	harness::Bytes call6_; // GETVERSADDR for udp6
	std::uint32_t xid_ = static_cast<std::uint32_t>(getpid()) << 16 ^
	                     static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
};

struct Row {
	const char *name;
	bool (*once)(Exchanger &);
	std::vector<double> micros;    // one lookup at a time
	double per_second[3] = {};     // at 1, 4 and 16 threads
	double syscalls = -1;          // per lookup
	double heap = 0;               // allocations per lookup
};

constexpr int thread_counts[] = {1, 4, 16};

std::vector<Row> rows()
{
	return {{"pmap_getport", Exchanger::pmap_getport_row, {}},
	        {"pmap_getport_timed", Exchanger::pmap_getport_timed_row, {}},
	        {"pmap_getport_tcp", Exchanger::pmap_getport_tcp_row, {}},
	        {"own-sequence", Exchanger::own_sequence, {}},
	        {"rpcb_getaddr", Exchanger::rpcb_getaddr_row, {}},
	        {"fresh-socket", Exchanger::fresh_socket, {}},
	        {"open-socket", Exchanger::open_socket, {}},
	        {"tcp-by-hand", Exchanger::tcp_by_hand, {}},
	        {"pmap_getport_addr v4", Exchanger::addr_v4_row, {}},
	        {"pmap_getport_addr v6", Exchanger::addr_v6_row, {}},
	        {"rpcb_getaddr v6", Exchanger::rpcb_getaddr_v6_row, {}},
	        {"fresh-socket v6", Exchanger::fresh_socket_v6, {}}};
}

std::atomic<bool> wrong_answer{false};

// THREADS threads, each with its own exchanger, look up for one slice; returns
// how many lookups they made and how long the slice took.
std::pair<long, double> slice(bool (*once)(Exchanger &), int threads, std::chrono::milliseconds length)
{
	std::atomic<bool> stop{false};
	std::atomic<int> ready{0};
	std::atomic<long> done{0};
	std::vector<std::thread> pool;
	for (int i = 0; i < threads; ++i)
		pool.emplace_back([&] {
			Exchanger ex;
			ready.fetch_add(1);
			while (ready.load() < threads)
				std::this_thread::yield();
			long n = 0;
			while (!stop.load(std::memory_order_relaxed)) {
				if (!once(ex))
					wrong_answer = true;
				++n;
			}
			done.fetch_add(n);
		});
	while (ready.load() < threads)
		std::this_thread::yield();
	auto t0 = clock_type::now();
	std::this_thread::sleep_for(length);
	stop = true;
	for (std::thread &t : pool)
		t.join();
	return {done.load(), std::chrono::duration<double>(clock_type::now() - t0).count()};
}

double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	auto at = v.begin() + static_cast<long>(p * static_cast<double>(v.size() - 1));
	std::nth_element(v.begin(), at, v.end());
	return *at;
}

// System calls of N lookups of a row, counted by strace on a child that makes
// only those; the difference between two counts is what the lookups cost.
long syscalls_of(const char *row, int n)
{
	char self[4096];
	ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
	if (len <= 0)
		return -1;
	self[len] = '\0';
	char out[] = "/tmp/pmaplookup-strace-XXXXXX";
	int fd = mkstemp(out);
	if (fd < 0)
		return -1;
	close(fd);
	std::string count = std::to_string(n);
	pid_t pid = fork();
	if (pid == 0) {
		execlp("strace", "strace", "-f", "-c", "-o", out, self, "--loop", row, count.c_str(),
		       static_cast<char *>(nullptr));
		_exit(127);
	}
	int status;
	long total = -1;
	if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
		FILE *f = std::fopen(out, "r");
		char line[512];
		while (f && std::fgets(line, sizeof line, f)) {
			long calls;
			// The summary line: "100.00  time  usecs  calls  errors  total"
			if (std::strstr(line, "total") && std::sscanf(line, "%*f %*f %*d %ld", &calls) == 1)
				total = calls;
		}
		if (f)
			std::fclose(f);
	}
	unlink(out);
	return total;
}

// Starts a program, reads what it prints, waits for it; false unless it exits 0
// having printed what was expected (when something is). posix_spawn, not the
// harness's run_program: the starter's own cost falls on both rows and pulls
// their ratio toward 1, so it is kept to the least.
// EXPECT: its whole output, or with WITHIN, a line of it; null: any.
bool run_process(const char *const argv[], const char *expect, bool within = false)
{
	int out[2];
	if (pipe(out) != 0)
		return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	posix_spawn_file_actions_addclose(&actions, out[1]);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	pid_t pid;
	int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	std::string text;
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<std::size_t>(n));
	close(out[0]);
	int status = 0;
	if (spawned != 0 || waitpid(pid, &status, 0) != pid)
		return false;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
	       (!expect || (within ? text.find(expect) != std::string::npos : text == expect));
}

// Many hosts: a whole run, its standard input from a file, its standard error
// dropped; the lines it printed, and its peak resident memory.
struct Run {
	bool ok;
	long lines, peak_kb;
	double seconds;
};

Run run_many(const char *const argv[], const char *input)
{
	int out[2];
	if (pipe(out) != 0)
		return {false, 0, 0, 0};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	posix_spawn_file_actions_addclose(&actions, out[1]);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	const auto t0 = clock_type::now();
	pid_t pid;
	const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	long lines = 0;
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		lines += std::count(buf, buf + n, '\n');
	close(out[0]);
	int status = 0;
	rusage usage{};
	if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid)
		return {false, 0, 0, 0};
	const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
	return {WIFEXITED(status), lines, usage.ru_maxrss, seconds};
}

int loop(const char *name, int n)
{
	if (!pmaplookup_in_private_netns()) {
		std::fprintf(stderr, "pmaplookup_bench: --loop runs only inside the benchmark's own namespace\n");
		return 1;
	}
	for (Row &r : rows())
		if (std::strcmp(r.name, name) == 0) {
			Exchanger ex;
			for (int i = 0; i < n; ++i)
				if (!r.once(ex))
					return 1;
			return 0;
		}
	return 64;
}

} // namespace

int main(int argc, char **argv)
{
	char why[512];
	if (!pmaplookup_reaches_ours(why, sizeof why)) {
		std::fprintf(stderr, "refusing to run: %s\n", why);
		return 1;
	}
	if (argc == 4 && std::strcmp(argv[1], "--loop") == 0)
		return loop(argv[2], std::atoi(argv[3]));
	// The blocks at 10000 a second: the most that the lab's rpcbind answers of
	// GETVERSADDR with nothing dropped (at 14000 it dropped calls, and the run
	// measured its socket more than the command).
	int rounds = 3000, slices = 20, slice_ms = 25, process_rounds = 200, many_rounds = 5, many_hosts = 1000,
	    block_rounds = 3, block_rate = 10000;
	const char *command = nullptr;
	for (int i = 1; i + 1 < argc; i += 2) {
		if (std::strcmp(argv[i], "--command") == 0) {
			command = argv[i + 1];
			continue;
		}
		int *opt = std::strcmp(argv[i], "--rounds") == 0   ? &rounds
		           : std::strcmp(argv[i], "--slices") == 0 ? &slices
		           : std::strcmp(argv[i], "--slice-ms") == 0 ? &slice_ms
		           : std::strcmp(argv[i], "--process-rounds") == 0 ? &process_rounds
		           : std::strcmp(argv[i], "--many-rounds") == 0    ? &many_rounds
		           : std::strcmp(argv[i], "--many-hosts") == 0     ? &many_hosts
		           : std::strcmp(argv[i], "--block-rounds") == 0   ? &block_rounds
		           : std::strcmp(argv[i], "--block-rate") == 0     ? &block_rate
		                                                     : nullptr;
		if (!opt || (*opt = std::atoi(argv[i + 1])) < 1) {
			std::fprintf(stderr, "usage: pmaplookup_bench [--rounds N] [--slices N] [--slice-ms MS] "
			                     "[--command PATH --process-rounds N --many-rounds N --many-hosts N --block-rounds N --block-rate N]\n");
			return 64;
		}
	}

	std::string reason;
	if (!harness::enter_private_netns(&reason)) {
		std::fprintf(stderr, "pmaplookup_bench: no private network namespace: %s\n", reason.c_str());
		return harness::namespace_required() ? 1 : 77; // a skip for ctest, but not under CI
	}
	harness::Rpcbind rpcbind;
	if (!rpcbind.start(&reason)) {
		std::fprintf(stderr, "pmaplookup_bench: rpcbind: %s\n", reason.c_str());
		return harness::rpcbind_may_skip() ? 77 : 1;
	}
	if (!harness::Rpcbind::set(program, 1, IPPROTO_UDP, registered_port) ||
	    !harness::Rpcbind::set(program, 1, "udp6", registered_port) ||
	    !harness::Rpcbind::set(100003, 3, IPPROTO_UDP, 2049)) {
		std::fprintf(stderr, "pmaplookup_bench: registering the test program failed\n");
		return 1;
	}

	std::vector<Row> table = rows();
	const std::size_t n = table.size();
	// Each round takes every row once, in an order of its own, so that no row
	// always follows the same one (what ran just before shows in a lookup's time).
	std::vector<std::size_t> order(n);
	for (std::size_t i = 0; i < n; ++i)
		order[i] = i;
	std::mt19937 shuffle(20261230);
	{
		// Latency: one lookup of each row a round.
		Exchanger ex;
		for (int round = 0; round < rounds; ++round) {
			std::shuffle(order.begin(), order.end(), shuffle);
			for (std::size_t i : order) {
				Row &r = table[i];
				auto t0 = clock_type::now();
				bool ok = r.once(ex);
				auto t1 = clock_type::now();
				if (!ok)
					wrong_answer = true;
				r.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
			}
		}
	}
	// Throughput: one slice of each row a round, at each thread count.
	for (int t = 0; t < 3; ++t) {
		std::vector<long> count(n, 0);
		std::vector<double> seconds(n, 0);
		for (int round = 0; round < slices; ++round) {
			std::shuffle(order.begin(), order.end(), shuffle);
			for (std::size_t i : order) {
				auto [c, s] = slice(table[i].once, thread_counts[t], std::chrono::milliseconds(slice_ms));
				count[i] += c;
				seconds[i] += s;
			}
		}
		for (std::size_t i = 0; i < n; ++i)
			table[i].per_second[t] = static_cast<double>(count[i]) / seconds[i];
	}
	// Whole processes: the command, its -l and rpcinfo -p, in shuffled order.
	std::vector<double> process_ms[3];
	if (command) {
		const char *const ours[] = {command, "127.0.0.1", "nfs", "3", nullptr};
		const char *const rpcinfo[] = {"/usr/sbin/rpcinfo", "-p", "127.0.0.1", nullptr};
		const char *const list[] = {command, "-l", "127.0.0.1", nullptr};
		int order3[3] = {0, 1, 2};
		for (int round = 0; round < process_rounds; ++round) {
			std::shuffle(order3, order3 + 3, shuffle);
			for (int i : order3) {
				auto t0 = clock_type::now();
				bool ok = i == 0   ? run_process(ours, "2049\n")
				          : i == 1 ? run_process(rpcinfo, nullptr)
				                   : run_process(list, "\n100003 3 udp 2049 nfs\n", true);
				auto t1 = clock_type::now();
				if (!ok)
					wrong_answer = true;
				process_ms[i].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
			}
		}
	}
	// Many hosts: 1000 addresses of the loopback, a tenth of them dropped, -t 2;
	// the command's own run beside xargs -P 64 starting it once a host.
	std::vector<double> many_s[2];
	long peak_kb = 0;
	if (command) {
		std::string hosts, silent;
		for (int i = 0; i < many_hosts; ++i) {
			const std::string a = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
			hosts += a + "\n";
			if (i % 10 == 3)
				silent += (silent.empty() ? "" : ", ") + a;
		}
		harness::TempFile file(hosts);
		harness::Firewall firewall;
		if (!file.ok() || !firewall.apply("ip daddr { " + silent + " } udp dport 111 drop", &reason)) {
			std::fprintf(stderr, "pmaplookup_bench: many hosts: %s\n", file.ok() ? reason.c_str() : "no hosts file");
			return 1;
		}
		const char *const ours[] = {command, "-t", "2", "-f", "-", "nfs", "3", nullptr};
		const char *const xargs[] = {"/usr/bin/xargs", "-P", "64", "-I{}", command, "-t", "2", "{}", "nfs", "3", nullptr};
		int order2[2] = {0, 1};
		for (int round = 0; round < many_rounds; ++round) {
			std::shuffle(order2, order2 + 2, shuffle);
			for (int i : order2) {
				const Run run = run_many(i == 0 ? ours : xargs, file.path().c_str());
				if (!run.ok || run.lines != many_hosts - (many_hosts + 6) / 10) {
					std::fprintf(stderr, "pmaplookup_bench: many hosts, %s: %ld ports\n", i == 0 ? "-f" : "xargs",
					             run.lines);
					wrong_answer = true;
				}
				many_s[i].push_back(run.seconds);
				if (i == 0)
					peak_kb = std::max(peak_kb, run.peak_kb);
			}
		}
	}
	// Whole blocks: 10.9.0.0/16 (65 534 hosts that answer) and 10.20.0.0/20
	// (4094 silent ones), -t 2 at the block rate; each run must print the 65 534
	// ports, but for those whose calls the kernel dropped.
	constexpr double block_limit = 2;
	constexpr long block_found = 65534, block_hosts = block_found + 4094;
	const double block_floor = block_limit + static_cast<double>(block_hosts) / block_rate;
	const std::string rate_text = std::to_string(block_rate);
	std::vector<double> block_s;
	long block_peak_kb = 0;
	if (command) {
		harness::TempFile file("10.9.0.0/16\n10.20.0.0/20\n");
		if (!file.ok() || !harness::lay_block_network(&reason)) {
			std::fprintf(stderr, "pmaplookup_bench: blocks: %s\n", file.ok() ? reason.c_str() : "no hosts file");
			return 1;
		}
		const char *const ours[] = {command, "-t", "2", "-r", rate_text.c_str(), "-f", "-", "nfs", "3", nullptr};
		for (int round = 0; round < block_rounds; ++round) {
			const long drops_before = harness::udp_receive_drops();
			const Run run = run_many(ours, file.path().c_str());
			// An answer lost is the machine's only where the kernel dropped the
			// host's three calls or their answers for want of room.
			const long lost = block_found - run.lines, drops = harness::udp_receive_drops() - drops_before;
			if (lost != 0)
				std::fprintf(stderr, "pmaplookup_bench: blocks: %ld ports of %ld, %ld datagrams dropped\n", run.lines,
				             block_found, drops);
			if (!run.ok || lost < 0 || lost * 3 > drops)
				wrong_answer = true;
			block_s.push_back(run.seconds);
			block_peak_kb = std::max(block_peak_kb, run.peak_kb);
		}
	}
	if (wrong_answer) {
		std::fprintf(stderr, "pmaplookup_bench: a lookup did not return the registered port\n");
		return 1;
	}
	for (Row &r : table) {
		long many = syscalls_of(r.name, 1000), none = syscalls_of(r.name, 0);
		if (many >= 0 && none >= 0)
			r.syscalls = static_cast<double>(many - none) / 1000.0;
		Exchanger ex;
		long before = allocations.load();
		for (int i = 0; i < 1000; ++i)
			r.once(ex);
		r.heap = static_cast<double>(allocations.load() - before) / 1000.0;
	}

	std::printf("%d rounds of latency, %d slices of %d ms of throughput per row and thread count\n\n",
	            rounds, slices, slice_ms);
	std::printf("| row | median | p99 | lookups/s, 1 thread | 4 threads | 16 threads | system calls | heap allocations |\n");
	std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
	for (const Row &r : table) {
		char calls[32];
		std::snprintf(calls, sizeof calls, r.syscalls < 0 ? "n/a (needs strace)" : "%.1f", r.syscalls);
		std::printf("| %s | %.1f us | %.1f us | %.0f | %.0f | %.0f | %s | %.1f |\n", r.name,
		            percentile(r.micros, 0.5), percentile(r.micros, 0.99), r.per_second[0],
		            r.per_second[1], r.per_second[2], calls, r.heap);
	}
	double ours = percentile(table[0].micros, 0.5);
	std::printf("\n");
	if (command)
		std::printf("processes, %d rounds: pmaplookup median %.2f ms (p90 %.2f), pmaplookup -l median %.2f ms "
		            "(p90 %.2f), rpcinfo -p median %.2f ms (p90 %.2f)\n\n",
		            process_rounds, percentile(process_ms[0], 0.5), percentile(process_ms[0], 0.9),
		            percentile(process_ms[2], 0.5), percentile(process_ms[2], 0.9), percentile(process_ms[1], 0.5),
		            percentile(process_ms[1], 0.9));
	if (command)
		std::printf("many hosts (%d, a tenth of them silent, -t 2), %d rounds: pmaplookup -f median %.2f s, "
		            "xargs -P 64 median %.2f s; peak resident memory of a run %.1f MB\n\n",
		            many_hosts, many_rounds, percentile(many_s[0], 0.5), percentile(many_s[1], 0.5),
		            static_cast<double>(peak_kb) / 1024);
	if (command) {
		std::printf("blocks (a /16 where rpcbind answers, a /20 where nothing does: %ld hosts, -t 2 -r %d), "
		            "%d rounds: median %.3f s, floor %.3f s (runs:",
		            block_hosts, block_rate, block_rounds, percentile(block_s, 0.5), block_floor);
		for (const double b : block_s)
			std::printf(" %.3f", b);
		std::printf("); peak resident memory of a run %.1f MB\n\n", static_cast<double>(block_peak_kb) / 1024);
	}
	for (std::size_t i : {3u, 4u, 5u})
		std::printf("pmap_getport/%s median ratio: %.2f\n", table[i].name, ours / percentile(table[i].micros, 0.5));
	for (std::size_t i : {1u, 2u})
		std::printf("%s/pmap_getport median ratio: %.2f\n", table[i].name, percentile(table[i].micros, 0.5) / ours);
	std::printf("pmap_getport_tcp/tcp-by-hand median ratio: %.2f\n",
	            percentile(table[2].micros, 0.5) / percentile(table[7].micros, 0.5));
	std::printf("pmap_getport_addr ipv6/ipv4 median ratio: %.2f\n",
	            percentile(table[9].micros, 0.5) / percentile(table[8].micros, 0.5));
	std::printf("pmap_getport_addr ipv6/rpcb_getaddr ipv6 median ratio: %.2f\n",
	            percentile(table[9].micros, 0.5) / percentile(table[10].micros, 0.5));
	if (command) {
		std::printf("pmaplookup/rpcinfo-p median ratio: %.2f\n",
		            percentile(process_ms[0], 0.5) / percentile(process_ms[1], 0.5));
		std::printf("pmaplookup -l/rpcinfo-p median ratio: %.2f\n",
		            percentile(process_ms[2], 0.5) / percentile(process_ms[1], 0.5));
		std::printf("pmaplookup -f/limit ratio: %.2f\n", percentile(many_s[0], 0.5) / 2.0);
		std::printf("pmaplookup -f/xargs -P 64 median ratio: %.2f\n", percentile(many_s[0], 0.5) / percentile(many_s[1], 0.5));
		std::printf("pmaplookup blocks/(limit+hosts/rate) median ratio: %.2f\n", percentile(block_s, 0.5) / block_floor);
	}
	return 0;
}
