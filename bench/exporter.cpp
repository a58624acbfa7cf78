// SPDX-License-Identifier: BSD-3-Clause
#include "exporter.hpp"

#include "measure.hpp"
#include "rows.hpp"
#include "spawn.hpp"
#include "wire.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

constexpr int port = 9927, clients = 16, warm_up = 1000;

// The last core of this process's set, and the set without it.
bool cores(int *last, cpu_set_t *rest)
{
	cpu_set_t all;
	if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2)
		return false;
	*rest = all;
	for (int c = CPU_SETSIZE - 1; c >= 0; --c)
		if (CPU_ISSET(c, &all)) {
			*last = c;
			CPU_CLR(c, rest);
			return true;
		}
	return false;
}

// Runs FN in a thread bound to CORE, whose children inherit it.
template <typename Fn> void on_core(int core, Fn fn)
{
	std::thread t([&] {
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(core, &one);
		if (sched_setaffinity(0, sizeof one, &one) == 0)
			fn();
	});
	t.join();
}

long rss_kib(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.rfind("VmRSS:", 0) == 0)
			return std::atol(line.c_str() + 6);
	return -1;
}

// One probe on a kept-open connection: true when it answered the registered port.
bool probe(int fd, std::string *buffer)
{
	static const std::string request = "GET /probe?target=127.0.0.1&program=" + std::to_string(program) +
	                                   "&version=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
		return false;
	buffer->clear();
	std::size_t head = std::string::npos, length = 0;
	char bytes[8192];
	while (head == std::string::npos || buffer->size() < head + 4 + length) {
		const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
		if (n <= 0)
			return false;
		buffer->append(bytes, static_cast<std::size_t>(n));
		if (head == std::string::npos && (head = buffer->find("\r\n\r\n")) != std::string::npos) {
			const auto at = buffer->find("Content-Length: ");
			if (at == std::string::npos || at > head)
				return false;
			length = std::strtoul(buffer->c_str() + at + 16, nullptr, 10);
		}
	}
	return buffer->find("\npmaplookup_probe_port " + std::to_string(registered_port) + "\n") != std::string::npos;
}

// COUNT probes over the clients' connections; false on a wrong answer.
bool probes(int count)
{
	std::atomic<int> left{count};
	std::atomic<bool> ok{true};
	std::vector<std::thread> threads;
	for (int i = 0; i < clients; ++i)
		threads.emplace_back([&] {
			const int fd = harness::connect_loopback(port);
			std::string buffer;
			while (fd >= 0 && left.fetch_sub(1) > 0)
				if (!probe(fd, &buffer)) {
					ok = false;
					break;
				}
			if (fd < 0)
				ok = false;
			else
				close(fd);
		});
	for (std::thread &t : threads)
		t.join();
	return ok;
}

pid_t start_exporter(const char *exporter)
{
	const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
	const char *argv[] = {exporter, listen.c_str(), "--probe.max-in-flight=64", nullptr};
	pid_t pid = -1;
	if (posix_spawn(&pid, exporter, nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
		return -1;
	for (int i = 0; i < 500; ++i) {
		const int fd = harness::connect_loopback(port);
		if (fd >= 0) {
			close(fd);
			return pid;
		}
		usleep(10000);
	}
	(void)kill(pid, SIGKILL);
	(void)waitpid(pid, nullptr, 0);
	return -1;
}

} // namespace

bool exporter_rate(const char *exporter, const char *command, int count, int rounds, ExporterRate *r)
{
	*r = ExporterRate{};
	r->probes = count;
	int core = 0;
	cpu_set_t rest;
	if (!cores(&core, &rest)) {
		std::fprintf(stderr, "pmaplookup_bench: the exporter needs two cores\n");
		return false;
	}
	cpu_set_t before;
	(void)sched_getaffinity(0, sizeof before, &before);
	(void)sched_setaffinity(0, sizeof rest, &rest); // the clients, off the exporter's core
	pid_t pid = -1;
	on_core(core, [&] { pid = start_exporter(exporter); });
	bool ok = pid > 0 && probes(warm_up);
	r->rss_kib[0] = ok ? rss_kib(pid) : -1;
	const auto t0 = clock_type::now();
	ok = ok && probes(count / 10);
	r->rss_kib[1] = ok ? rss_kib(pid) : -1;
	ok = ok && probes(count - count / 10);
	const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
	r->rss_kib[2] = ok ? rss_kib(pid) : -1;
	r->exporter_per_second = count / seconds;
	if (pid > 0) {
		(void)kill(pid, SIGTERM);
		int status = 0;
		ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
	}
	const std::string program_text = std::to_string(program), expect = std::to_string(registered_port) + "\n";
	const char *argv[] = {command, "-t", "2", "127.0.0.1", program_text.c_str(), "1", nullptr};
	on_core(core, [&] {
		const auto p0 = clock_type::now();
		for (int i = 0; i < rounds && ok; ++i)
			ok = run_process(argv, expect.c_str());
		r->process_per_second = rounds / std::chrono::duration<double>(clock_type::now() - p0).count();
	});
	(void)sched_setaffinity(0, sizeof before, &before);
	if (!ok)
		std::fprintf(stderr, "pmaplookup_bench: a probe through the exporter, or a process, did not answer %u\n",
		             registered_port);
	return ok;
}

} // namespace bench
