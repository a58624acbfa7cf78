// SPDX-License-Identifier: BSD-3-Clause
// Lookup latency and throughput against a private rpcbind, beside the floor: the
// same GETPORT call encoded by hand and exchanged over one open UDP socket.
//
//   pmaplookup_bench [--benchmark_* flags]   the table; its last line is the ratio
//   pmaplookup_bench --loop lookup|raw N     N exchanges and nothing else (for strace)
#include "netns.hpp"
#include "netns_guard.h"
#include "ours.h"
#include "rpcbind.hpp"
#include "wire.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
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

// Set by any exchange that got a wrong answer. Kept here rather than read back
// from the reporter, whose error field has changed name between releases.
std::atomic<bool> wrong_answer{false};

bool lookup_once()
{
	sockaddr_in address = harness::loopback(0);
	return pmap_getport(&address, program, 1, IPPROTO_UDP) == registered_port;
}

// The floor: one socket kept open, one sendto and one recv per exchange.
class RawExchange {
public:
	RawExchange() : addr_(harness::loopback(111))
	{
		harness::Bytes call = harness::encode_getport_call(0, program, 1, IPPROTO_UDP);
		std::memcpy(call_, call.data(), sizeof call_);
	}
	bool once()
	{
		std::uint32_t xid = htonl(++xid_); // only the transaction id changes
		std::memcpy(call_, &xid, sizeof xid);
		if (sendto(sock_.fd(), call_, sizeof call_, 0, reinterpret_cast<sockaddr *>(&addr_),
		           sizeof addr_) != 56)
			return false;
		unsigned char reply[400];
		return recv(sock_.fd(), reply, sizeof reply, 0) == 28 &&
		       (reply[26] << 8 | reply[27]) == registered_port;
	}
private:
	harness::UdpSocket sock_;
	sockaddr_in addr_;
	unsigned char call_[56];
	std::uint32_t xid_ = static_cast<std::uint32_t>(getpid()) << 16;
};

// One exchange of the kind named on the command line: "lookup" or "raw".
bool exchange_once(const char *what, RawExchange &raw)
{
	return std::strcmp(what, "lookup") == 0 ? lookup_once() : raw.once();
}

template <class Exchange>
void run(benchmark::State &state, Exchange exchange)
{
	std::vector<double> micros;
	micros.reserve(1 << 16);
	for (auto _ : state) {
		auto t0 = std::chrono::steady_clock::now();
		bool ok = exchange();
		auto t1 = std::chrono::steady_clock::now();
		if (!ok) {
			wrong_answer = true;
			state.SkipWithError("wrong answer");
			break;
		}
		micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
	}
	state.SetItemsProcessed(state.iterations());
	if (micros.empty())
		return;
	std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2), micros.end());
	state.counters["median_us"] =
	    benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
}

void BM_lookup(benchmark::State &state) { run(state, lookup_once); }
void BM_raw(benchmark::State &state)
{
	RawExchange raw;
	run(state, [&raw] { return raw.once(); });
}
BENCHMARK(BM_lookup)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_raw)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

struct Row {
	double median_us, per_second;
};

class Collector : public benchmark::ConsoleReporter {
public:
	Collector() : ConsoleReporter(OO_Tabular) {}
	std::map<std::pair<std::string, int>, Row> rows;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs)
			if (r.counters.count("median_us"))
				rows[{r.run_name.function_name, r.threads}] = {r.counters.at("median_us"),
				                                               r.counters.at("items_per_second")};
		ConsoleReporter::ReportRuns(runs);
	}
};

long allocations_per(const char *what, int n)
{
	RawExchange raw;
	long before = allocations.load();
	for (int i = 0; i < n; ++i)
		if (!exchange_once(what, raw))
			return -1;
	return (allocations.load() - before) / n;
}

// System calls of N exchanges, counted by strace on a child that makes only
// those; the difference between two counts is what the exchanges cost.
long syscalls_of(const char *what, int n)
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
		execlp("strace", "strace", "-c", "-o", out, self, "--loop", what, count.c_str(),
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

double per_exchange_syscalls(const char *what)
{
	long many = syscalls_of(what, 1000), none = syscalls_of(what, 0);
	return many < 0 || none < 0 ? -1 : static_cast<double>(many - none) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
	char why[512];
	if (!pmaplookup_reaches_ours(why, sizeof why)) {
		std::fprintf(stderr, "refusing to run: %s\n", why);
		return 1;
	}
	if (argc == 4 && std::strcmp(argv[1], "--loop") == 0) {
		if (!pmaplookup_in_private_netns()) {
			std::fprintf(stderr, "pmaplookup_bench: --loop runs only inside the benchmark's own namespace\n");
			return 1;
		}
		RawExchange raw;
		for (int i = 0, n = std::atoi(argv[3]); i < n; ++i)
			if (!exchange_once(argv[2], raw))
				return 1;
		return 0;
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
	if (!harness::Rpcbind::set(program, 1, IPPROTO_UDP, registered_port)) {
		std::fprintf(stderr, "pmaplookup_bench: registering the test program failed\n");
		return 1;
	}

	benchmark::Initialize(&argc, argv);
	Collector collector;
	benchmark::RunSpecifiedBenchmarks(&collector);
	if (wrong_answer || collector.rows.size() != 6) {
		std::fprintf(stderr, "pmaplookup_bench: not every case ran to the end with the right answer\n");
		return 1;
	}

	std::printf("\n| threads | pmap_getport median | pmap_getport lookups/s | raw median | raw exchanges/s |\n");
	std::printf("|---:|---:|---:|---:|---:|\n");
	for (int threads : {1, 4, 16}) {
		const Row &ours = collector.rows[{"BM_lookup", threads}];
		const Row &raw = collector.rows[{"BM_raw", threads}];
		std::printf("| %d | %.1f us | %.0f | %.1f us | %.0f |\n", threads, ours.median_us,
		            ours.per_second, raw.median_us, raw.per_second);
	}
	std::printf("\n| per exchange | system calls | heap allocations |\n|---|---:|---:|\n");
	for (const char *what : {"lookup", "raw"}) {
		double calls = per_exchange_syscalls(what);
		long allocs = allocations_per(what, 1000);
		char shown[32];
		std::snprintf(shown, sizeof shown, calls < 0 ? "n/a (needs strace)" : "%.1f", calls);
		std::printf("| %s | %s | %ld |\n", std::strcmp(what, "lookup") == 0 ? "pmap_getport" : "raw",
		            shown, allocs);
	}
	std::printf("\nlookup/raw median ratio: %.2f\n",
	            collector.rows[{"BM_lookup", 1}].median_us / collector.rows[{"BM_raw", 1}].median_us);
	return 0;
}
