// SPDX-License-Identifier: BSD-3-Clause
// The command line, read into what a run needs.
#pragma once
#include "rpc/units.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace pmaplookup {

constexpr int exit_found = 0, exit_not_registered = 1, exit_failed = 2, exit_not_served = 3, exit_usage = 64;
constexpr long wait_default_seconds = 60;
constexpr long tries_default = 3; // pmap_getport_timed's: a datagram each third of the limit

enum class Transport { udp, tcp, any };

// The order of a run's block addresses: ascending, or a seeded permutation of
// them all; automatic is ascending up to 2^20 addresses, random above.
enum class Order { automatic, ascending, random };

constexpr int excludes_max = 16;

struct Options {
	const char *host;       // the HOST operand, or null with -f
	bool host_block;        // HOST is an address block
	const char *hosts_from; // -f's FILE ("-": standard input), or null
	u_long program, version;
	u_int protocol;
	Transport transport;
	long limit_ms; // -t, in milliseconds; 0: none given
	bool wait;
	bool json;
	bool found_only; // -a
	long parallel; // -P, or 0 for the default
	long rate;     // -r, datagrams a second, or 0 for the default
	int family;    // of a name's addresses: AF_INET (-4), AF_INET6 (-6), or AF_UNSPEC for both
	const char *program_name; // PROGRAM as given: a number, or a name of the RPC program database
	bool list;                // -l: each host's whole table, no program asked
	bool progress;            // --progress: the status line where standard error is not a terminal
	const char *stats_path;   // --stats FILE, or null
	Order order;              // --order, or automatic; --seed and --shard make it random
	bool seeded;              // --seed given
	unsigned long long seed;  // --seed N, or drawn
	unsigned long shard, shards; // --shard I/N; 0 of 1 without
	const char *excludes[excludes_max]; // --exclude FILE, each
	int exclude_count;
	long tries;   // --tries N: a host's datagrams within its limit (3)
	bool dry_run; // --dry-run: the addresses it would ask, and nothing sent
	bool ping;    // --ping: the program's NULL call at the port found
	u_short port; // --port N: the port to ping, no port mapper asked; or 0
	bool conntrack_ok; // --conntrack-ok: run even where it would fill the connection tracker
};

// What a lookup takes where nothing else is said: udp, either family, 3 tries.
Options default_options() noexcept;

// Fills OPTIONS from the command line. Returns -1 to go on, or the exit status
// when there is nothing to look up (--help, --version, bad input: said).
int parse(int argc, char **argv, Options *options) noexcept;

// The milliseconds that a lookup may take: -t's, or the 60 s promised without it.
inline long ms_allowed(const Options &o) noexcept
{
	return o.limit_ms ? o.limit_ms : wait_default_seconds * static_cast<long>(msec_per_sec);
}

// A limit in seconds as a user writes it: "2", "0.5", "0.001".
void put_seconds(long ms, char (&text)[16]) noexcept;

} // namespace pmaplookup
