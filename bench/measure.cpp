// SPDX-License-Identifier: BSD-3-Clause
#include "measure.hpp"

#include "netns_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Every heap allocation in the process is counted on its way to glibc's allocator.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
namespace {
std::atomic<long> allocations{0};
} // namespace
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

namespace bench {

std::atomic<bool> wrong_answer{false};

long allocations_so_far() { return allocations.load(); }

std::pair<long, double> slice(bool (*once)(Exchanger &), int threads, std::chrono::milliseconds length)
{
	std::atomic<bool> stop{false};
	std::atomic<int> ready{0};
	std::atomic<long> done{0};
	std::vector<std::thread> pool;
	for (int i = 0; i < threads; ++i)
		pool.emplace_back([&] {
			const Exchange ex = make_exchanger();
			ready.fetch_add(1);
			while (ready.load() < threads)
				std::this_thread::yield();
			long n = 0;
			while (!stop.load(std::memory_order_relaxed)) {
				if (!once(*ex))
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

// The difference between two counts is what the lookups cost.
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

int loop(const char *name, int n)
{
	if (!pmaplookup_in_private_netns()) {
		std::fprintf(stderr, "pmaplookup_bench: --loop runs only inside the benchmark's own namespace\n");
		return 1;
	}
	for (Row &r : rows())
		if (std::strcmp(r.name, name) == 0) {
			const Exchange ex = make_exchanger();
			for (int i = 0; i < n; ++i)
				if (!r.once(*ex))
					return 1;
			return 0;
		}
	return 64;
}

} // namespace bench
