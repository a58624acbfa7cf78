// SPDX-License-Identifier: BSD-3-Clause
// The bench's scenarios: the rows one lookup at a time and in slices across
// threads, and the command as whole processes: one host beside rpcinfo -p,
// 1000 hosts beside xargs -P 64, and whole blocks beside their floor.
#pragma once
#include "rows.hpp"

#include <random>
#include <string>
#include <vector>

namespace bench {

// Each round takes every row once, in an order of its own, so that no row
// always follows the same one (what ran just before shows in a lookup's time).
void latency(std::vector<Row> &table, int rounds, std::mt19937 &shuffle);
// One slice of each row a round, at each thread count.
void throughput(std::vector<Row> &table, int slices, int slice_ms, std::mt19937 &shuffle);
// System calls and heap allocations of each row.
void costs(std::vector<Row> &table);

// The command at COMMAND for nfs 3, its -l and rpcinfo -p, in shuffled order.
struct Processes {
	std::vector<double> ms[3]; // the command, rpcinfo -p, -l
};
Processes processes(const char *command, int rounds, std::mt19937 &shuffle);

// 1000 addresses of the loopback, a tenth of them dropped, -t 2: the
// command's own run beside xargs -P 64 starting it once a host.
struct ManyHosts {
	std::vector<double> seconds[2]; // -f, xargs
	long peak_kb = 0;
};
bool many_hosts(const char *command, int rounds, int hosts_asked, std::mt19937 &shuffle, ManyHosts *m,
                std::string *reason);

// A /16 where rpcbind answers at every address and a /20 where nothing does,
// -t 2 at RATE: their floor is the limit and the time their datagrams take.
constexpr double block_limit = 2;
constexpr long block_found = 65534, block_hosts = block_found + 4094;
// Each round asks them in ascending order and in a random one, which goes
// first alternating.
struct Blocks {
	std::vector<double> seconds, random_seconds;
	long peak_kb = 0;
};
bool blocks(const char *command, int rounds, int rate, Blocks *b, std::string *reason);

// -c beside rpcinfo -u, as whole processes: both look up the port mapper's
// own version 2 and call its NULL procedure there. Then a /20 of the block
// network, where every host serves, with -c: its floor is the limit and the
// time that both datagrams of each host take at RATE.
constexpr long ping_block_hosts = 4094;
struct Pings {
	std::vector<double> ms[2]; // -c, rpcinfo -u
	std::vector<double> block_seconds;
};
bool pings(const char *command, int rounds, int rate, std::mt19937 &shuffle, Pings *p);

// The walk's own cost: a /8 written by --dry-run in random order, beside the
// same in ascending order, addresses a second (read through a pipe).
constexpr long walk_addresses = (1L << 24) - 2;
struct WalkCost {
	double random = 0, ascending = 0;
};
bool walk_cost(const char *command, WalkCost *w);

} // namespace bench
