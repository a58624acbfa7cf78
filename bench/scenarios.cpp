// SPDX-License-Identifier: BSD-3-Clause
#include "scenarios.hpp"

#include "firewall.hpp"
#include "json.hpp"
#include "measure.hpp"
#include "netns.hpp"
#include "spawn.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

void latency(std::vector<Row> &table, int rounds, std::mt19937 &shuffle)
{
	std::vector<std::size_t> order(table.size());
	for (std::size_t i = 0; i < order.size(); ++i)
		order[i] = i;
	const Exchange ex = make_exchanger();
	for (int round = 0; round < rounds; ++round) {
		std::shuffle(order.begin(), order.end(), shuffle);
		for (std::size_t i : order) {
			Row &r = table[i];
			auto t0 = clock_type::now();
			bool ok = r.once(*ex);
			auto t1 = clock_type::now();
			if (!ok)
				wrong_answer = true;
			r.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
		}
	}
}

void throughput(std::vector<Row> &table, int slices, int slice_ms, std::mt19937 &shuffle)
{
	const std::size_t n = table.size();
	std::vector<std::size_t> order(n);
	for (std::size_t i = 0; i < n; ++i)
		order[i] = i;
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
}

void costs(std::vector<Row> &table)
{
	for (Row &r : table) {
		long many = syscalls_of(r.name, 1000), none = syscalls_of(r.name, 0);
		if (many >= 0 && none >= 0)
			r.syscalls = static_cast<double>(many - none) / 1000.0;
		const Exchange ex = make_exchanger();
		long before = allocations_so_far();
		for (int i = 0; i < 1000; ++i)
			r.once(*ex);
		r.heap = static_cast<double>(allocations_so_far() - before) / 1000.0;
	}
}

Processes processes(const char *command, int rounds, std::mt19937 &shuffle)
{
	Processes p;
	const char *const ours[] = {command, "127.0.0.1", "nfs", "3", nullptr};
	const char *const rpcinfo[] = {"/usr/sbin/rpcinfo", "-p", "127.0.0.1", nullptr};
	const char *const list[] = {command, "-l", "127.0.0.1", nullptr};
	int order3[3] = {0, 1, 2};
	for (int round = 0; round < rounds; ++round) {
		std::shuffle(order3, order3 + 3, shuffle);
		for (int i : order3) {
			auto t0 = clock_type::now();
			bool ok = i == 0   ? run_process(ours, "2049\n")
			          : i == 1 ? run_process(rpcinfo, nullptr)
			                   : run_process(list, "\n100003 3 udp 2049 nfs\n", true);
			auto t1 = clock_type::now();
			if (!ok)
				wrong_answer = true;
			p.ms[i].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
		}
	}
	return p;
}

bool many_hosts(const char *command, int rounds, int hosts_asked, std::mt19937 &shuffle, ManyHosts *m,
                std::string *reason)
{
	std::string hosts, silent;
	for (int i = 0; i < hosts_asked; ++i) {
		const std::string a = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
		hosts += a + "\n";
		if (i % 10 == 3)
			silent += (silent.empty() ? "" : ", ") + a;
	}
	harness::TempFile file(hosts);
	harness::Firewall firewall;
	if (!file.ok() || !firewall.apply("ip daddr { " + silent + " } udp dport 111 drop", reason)) {
		std::fprintf(stderr, "pmaplookup_bench: many hosts: %s\n", file.ok() ? reason->c_str() : "no hosts file");
		return false;
	}
	const char *const ours[] = {command, "-t", "2", "-f", "-", "nfs", "3", nullptr};
	const char *const xargs[] = {"/usr/bin/xargs", "-P", "64", "-I{}", command, "-t", "2", "{}", "nfs", "3", nullptr};
	int order2[2] = {0, 1};
	for (int round = 0; round < rounds; ++round) {
		std::shuffle(order2, order2 + 2, shuffle);
		for (int i : order2) {
			const Spawned run = run_with_input(i == 0 ? ours : xargs, file.path().c_str());
			if (!run.ok || run.lines != hosts_asked - (hosts_asked + 6) / 10) {
				std::fprintf(stderr, "pmaplookup_bench: many hosts, %s: %ld ports\n", i == 0 ? "-f" : "xargs",
				             run.lines);
				wrong_answer = true;
			}
			m->seconds[i].push_back(run.seconds);
			if (i == 0)
				m->peak_kb = std::max(m->peak_kb, run.peak_kb);
		}
	}
	return true;
}

namespace {

// One run over the blocks in ORDER (a random one of SEED): false when it lost
// an answer that no drop of the kernel's paid for.
bool block_run(const char *command, const char *input, const std::string &rate, bool random, int seed,
               Blocks *b)
{
	const std::string seed_text = std::to_string(seed);
	const char *const ascending[] = {command, "--order", "ascending", "-t", "2", "-r", rate.c_str(),
	                                 "-f",    "-",       "nfs",       "3",  nullptr};
	const char *const shuffled[] = {command, "--seed", seed_text.c_str(), "-t", "2", "-r", rate.c_str(),
	                                "-f",    "-",      "nfs",            "3",  nullptr};
	const long drops_before = harness::udp_receive_drops();
	const Spawned run = run_with_input(random ? shuffled : ascending, input);
	// An answer lost is the machine's only where the kernel dropped the
	// host's three calls or their answers for want of room.
	const long lost = block_found - run.lines, drops = harness::udp_receive_drops() - drops_before;
	if (lost != 0)
		std::fprintf(stderr, "pmaplookup_bench: blocks, %s: %ld ports of %ld, %ld datagrams dropped\n",
		             random ? "random" : "ascending", run.lines, block_found, drops);
	(random ? b->random_seconds : b->seconds).push_back(run.seconds);
	b->peak_kb = std::max(b->peak_kb, run.peak_kb);
	return run.ok && lost >= 0 && lost * 3 <= drops;
}

} // namespace

bool blocks(const char *command, int rounds, int rate, Blocks *b, std::string *reason)
{
	const std::string rate_text = std::to_string(rate);
	harness::TempFile file("10.9.0.0/16\n10.20.0.0/20\n");
	if (!file.ok() || !harness::lay_block_network(reason)) {
		std::fprintf(stderr, "pmaplookup_bench: blocks: %s\n", file.ok() ? reason->c_str() : "no hosts file");
		return false;
	}
	for (int round = 0; round < rounds; ++round)
		for (const bool random : {round % 2 != 0, round % 2 == 0})
			if (!block_run(command, file.path().c_str(), rate_text, random, round + 1, b))
				wrong_answer = true;
	return true;
}

bool pings(const char *command, int rounds, int rate, std::mt19937 &shuffle, Pings *p)
{
	const std::string rate_text = std::to_string(rate);
	const char *const ours[] = {command, "-c", "127.0.0.1", "portmapper", "2", nullptr};
	const char *const rpcinfo[] = {"/usr/sbin/rpcinfo", "-u", "127.0.0.1", "portmapper", "2", nullptr};
	const char *const block[] = {command, "-c", "-a", "-t", "2", "-r", rate_text.c_str(), "10.9.0.0/20",
	                             "portmapper", "2", nullptr};
	int order2[2] = {0, 1};
	for (int round = 0; round < rounds; ++round) {
		std::shuffle(order2, order2 + 2, shuffle);
		for (const int i : order2) {
			const auto t0 = clock_type::now();
			const bool ok = i == 0 ? run_process(ours, "111\n")
			                       : run_process(rpcinfo, "program 100000 version 2 ready and waiting\n");
			p->ms[i].push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
			if (!ok)
				return false;
		}
	}
	for (int round = 0; round < 3; ++round) {
		const Spawned run = run_with_input(block, nullptr);
		if (!run.ok || run.lines != ping_block_hosts) {
			std::fprintf(stderr, "pmaplookup_bench: a block with -c: %ld served of %ld\n", run.lines,
			             ping_block_hosts);
			return false;
		}
		p->block_seconds.push_back(run.seconds);
	}
	return true;
}

bool walk_cost(const char *command, WalkCost *w)
{
	const char *const random[] = {command, "--dry-run", "--seed", "1", "10.0.0.0/8", "nfs", "3", nullptr};
	const char *const ascending[] = {command, "--dry-run", "--order", "ascending", "10.0.0.0/8", "nfs", "3", nullptr};
	for (const bool r : {false, true}) {
		const Spawned run = run_with_input(r ? random : ascending, nullptr);
		if (!run.ok || run.lines != walk_addresses) {
			std::fprintf(stderr, "pmaplookup_bench: --dry-run: %ld addresses of %ld\n", run.lines, walk_addresses);
			return false;
		}
		(r ? w->random : w->ascending) = static_cast<double>(run.lines) / run.seconds;
	}
	return true;
}

} // namespace bench
