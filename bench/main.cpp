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
//   pmaplookup_bench [--rounds N] [--slices N] [--slice-ms MS] [--command PATH --process-rounds N --many-rounds N
//                    --many-hosts N --block-rounds N --block-rate N --top-rounds N --top-prefix P --sizes-to P
//                    --plot FILE]
//   pmaplookup_bench --loop ROW N     N exchanges of one row and nothing else (for strace)
//
// With --command, the pmaplookup command at PATH and `rpcinfo -p` are also
// started as whole processes, in shuffled order, each asking the same rpcbind.
// Both get the environment of this process, LD_PRELOAD included. So does the
// command over 1000 hosts (-f), beside xargs -P 64 starting it once a host,
// and over whole blocks: a /16 where rpcbind answers at every address and a
// /20 where nothing answers, beside the floor of such a run, the limit plus
// the time its datagrams take at the rate; and the sweep at its top rate
// through a gateway on that link at -t 0.1, 1 and 3, beside a plain sendmmsg
// loop, and over sizes from a /20 to a /12 beside the workers at -t 1,
// plotted into FILE.

#include "exporter.hpp"
#include "measure.hpp"
#include "netns.hpp"
#include "ours.h"
#include "rows.hpp"
#include "rpcbind.hpp"
#include "plot.hpp"
#include "scenarios.hpp"
#include "sweep_rate.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <random>
#include <string>
#include <vector>

using namespace bench;

namespace {

double median(const std::vector<Row> &table, const char *name) { return percentile(row_named(table, name).micros, 0.5); }

void print_rows(const std::vector<Row> &table)
{
	std::printf("| row | median | p99 | lookups/s, 1 thread | 4 threads | 16 threads | system calls | heap allocations |\n");
	std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
	for (const Row &r : table) {
		char calls[32];
		std::snprintf(calls, sizeof calls, r.syscalls < 0 ? "n/a (needs strace)" : "%.1f", r.syscalls);
		std::printf("| %s | %.1f us | %.1f us | %.0f | %.0f | %.0f | %s | %.1f |\n", r.name,
		            percentile(r.micros, 0.5), percentile(r.micros, 0.99), r.per_second[0],
		            r.per_second[1], r.per_second[2], calls, r.heap);
	}
	std::printf("\n");
}

void print_ratios(const std::vector<Row> &table)
{
	const double ours = median(table, "pmap_getport");
	for (const char *name : {"own-sequence", "rpcb_getaddr", "fresh-socket"})
		std::printf("pmap_getport/%s median ratio: %.2f\n", name, ours / median(table, name));
	for (const char *name : {"pmap_getport_timed", "pmap_getport_tcp"})
		std::printf("%s/pmap_getport median ratio: %.2f\n", name, median(table, name) / ours);
	std::printf("pmap_getport_tcp/tcp-by-hand median ratio: %.2f\n",
	            median(table, "pmap_getport_tcp") / median(table, "tcp-by-hand"));
	std::printf("pmap_getport_addr ipv6/ipv4 median ratio: %.2f\n",
	            median(table, "pmap_getport_addr v6") / median(table, "pmap_getport_addr v4"));
	std::printf("pmap_getport_addr ipv6/rpcb_getaddr ipv6 median ratio: %.2f\n",
	            median(table, "pmap_getport_addr v6") / median(table, "rpcb_getaddr v6"));
}

void print_top_rate(const TopRate &t, int prefix)
{
	std::printf("top rate (a /%d through a gateway, nothing answers, -t %s -r 1000000), datagrams a second: "
	            "run median %.0f (runs:", prefix, t.limit, percentile(t.sweep, 0.5));
	for (const double r : t.sweep)
		std::printf(" %.0f", r);
	std::printf("), sendmmsg loop median %.0f (runs:", percentile(t.floor, 0.5));
	for (const double r : t.floor)
		std::printf(" %.0f", r);
	std::printf("); the run's peak resident memory %.1f MB\n\n", static_cast<double>(t.peak_kb) / 1024);
}

void print_sizes(const Sizes &s)
{
	std::printf("| block | random order | its peak memory | workers (-T tcp -P 1024) | their peak memory |\n|---|---:|---:|---:|---:|\n");
	for (std::size_t i = 0; i < s.sweep.size(); ++i) {
		const Sized &a = s.sweep[i];
		std::printf("| /%d | %.2f s | %.1f MB |", a.prefix, a.seconds, static_cast<double>(a.peak_kb) / 1024);
		if (i < s.workers.size())
			std::printf(" %.2f s | %.1f MB |\n", s.workers[i].seconds, static_cast<double>(s.workers[i].peak_kb) / 1024);
		else
			std::printf(" | |\n");
	}
	std::printf("\n");
}

// What the command line asks of the run.
struct Args {
	// The blocks at 10000 a second: the most that the lab's rpcbind answers of
	// GETVERSADDR with nothing dropped (at 14000 it dropped calls, and the run
	// measured its socket more than the command).
	int rounds = 3000, slices = 20, slice_ms = 25, process_rounds = 200, many_rounds = 5, hosts_asked = 1000,
	    block_rounds = 3, block_rate = 10000, top_rounds = 3, top_prefix = gateway_prefix, sizes_to = gateway_prefix,
	    exporter_probes = 100000;
	const char *command = nullptr, *plot = nullptr, *exporter = nullptr;
};

// ARGV into A; false, having said the usage, for anything else.
bool parse_args(int argc, char **argv, Args *a)
{
	for (int i = 1; i + 1 < argc; i += 2) {
		if (std::strcmp(argv[i], "--command") == 0 || std::strcmp(argv[i], "--plot") == 0 ||
		    std::strcmp(argv[i], "--exporter") == 0) {
			(argv[i][2] == 'c' ? a->command : argv[i][2] == 'p' ? a->plot : a->exporter) = argv[i + 1];
			continue;
		}
		int *opt = std::strcmp(argv[i], "--rounds") == 0   ? &a->rounds
		           : std::strcmp(argv[i], "--slices") == 0 ? &a->slices
		           : std::strcmp(argv[i], "--slice-ms") == 0 ? &a->slice_ms
		           : std::strcmp(argv[i], "--process-rounds") == 0 ? &a->process_rounds
		           : std::strcmp(argv[i], "--many-rounds") == 0    ? &a->many_rounds
		           : std::strcmp(argv[i], "--many-hosts") == 0     ? &a->hosts_asked
		           : std::strcmp(argv[i], "--block-rounds") == 0   ? &a->block_rounds
		           : std::strcmp(argv[i], "--block-rate") == 0     ? &a->block_rate
		           : std::strcmp(argv[i], "--top-rounds") == 0     ? &a->top_rounds
		           : std::strcmp(argv[i], "--top-prefix") == 0     ? &a->top_prefix
		           : std::strcmp(argv[i], "--sizes-to") == 0       ? &a->sizes_to
		           : std::strcmp(argv[i], "--exporter-probes") == 0 ? &a->exporter_probes
		                                                     : nullptr;
		if (!opt || (*opt = std::atoi(argv[i + 1])) < 1 || a->top_prefix < gateway_prefix || a->top_prefix > 30 ||
		    a->sizes_to < gateway_prefix || a->sizes_to > 20) {
			std::fprintf(stderr, "usage: pmaplookup_bench [--rounds N] [--slices N] [--slice-ms MS] "
			                     "[--command PATH --process-rounds N --many-rounds N --many-hosts N --block-rounds N --block-rate N "
			                     "--top-rounds N --top-prefix 12..30 --sizes-to 12..20 --plot FILE [--exporter PATH --exporter-probes N]]\n");
			return false;
		}
	}
	return true;
}

// The lab: a private network namespace with rpcbind and the programs asked.
// 0 when it stands, else the exit status (77: skipped outside CI).
int open_lab(harness::Rpcbind *rpcbind)
{
	std::string reason;
	if (!harness::enter_private_netns(&reason)) {
		std::fprintf(stderr, "pmaplookup_bench: no private network namespace: %s\n", reason.c_str());
		return harness::namespace_required() ? 1 : 77; // a skip for ctest, but not under CI
	}
	if (!rpcbind->start(&reason)) {
		std::fprintf(stderr, "pmaplookup_bench: rpcbind: %s\n", reason.c_str());
		return harness::rpcbind_may_skip() ? 77 : 1;
	}
	if (!harness::Rpcbind::set(program, 1, IPPROTO_UDP, registered_port) ||
	    !harness::Rpcbind::set(program, 1, "udp6", registered_port) ||
	    !harness::Rpcbind::set(100003, 3, IPPROTO_UDP, 2049)) {
		std::fprintf(stderr, "pmaplookup_bench: registering the test program failed\n");
		return 1;
	}
	return 0;
}

// The command's runs, beside what they are measured against.
struct Commands {
	Processes procs;
	ManyHosts many;
	Blocks block;
	TopRate top[std::size(top_limits)];
	Sizes sized;
	WalkCost walk;
	Pings pinged;
	ExporterRate exported;
};

// Every run of the command; false when the lab failed under it (said).
bool run_command(const Args &a, std::mt19937 &shuffle, Commands *c)
{
	std::string reason;
	c->procs = processes(a.command, a.process_rounds, shuffle);
	if (!many_hosts(a.command, a.many_rounds, a.hosts_asked, shuffle, &c->many, &reason) ||
	    !blocks(a.command, a.block_rounds, a.block_rate, &c->block, &reason))
		return false;
	if (!walk_cost(a.command, &c->walk) || !pings(a.command, a.process_rounds, a.block_rate, shuffle, &c->pinged))
		wrong_answer = true;
	if (a.exporter && !exporter_rate(a.exporter, a.command, a.exporter_probes, a.process_rounds, &c->exported))
		wrong_answer = true;
	if (!route_through_gateway(&reason)) {
		std::fprintf(stderr, "pmaplookup_bench: the gateway: %s\n", reason.c_str());
		return false;
	}
	for (std::size_t i = 0; i < std::size(top_limits); ++i)
		if (!top_rate(a.command, a.top_rounds, a.top_prefix, top_limits[i], &c->top[i]))
			wrong_answer = true;
	if (!sizes(a.command, a.sizes_to, &c->sized))
		wrong_answer = true;
	if (a.plot && !write_plot(a.plot, c->sized)) {
		std::fprintf(stderr, "pmaplookup_bench: cannot write %s\n", a.plot);
		return false;
	}
	return true;
}

double block_floor_of(const Args &a) { return block_limit + static_cast<double>(block_hosts) / a.block_rate; }
// Where every host serves, the run need not wait out its limit: its datagrams
// at the rate are the floor it can reach.
double ping_datagrams_of(const Args &a) { return 2.0 * static_cast<double>(ping_block_hosts) / a.block_rate; }
double ping_floor_of(const Args &a) { return block_limit + ping_datagrams_of(a); }

void print_runs(const char *what, const std::vector<double> &seconds)
{
	std::printf("%s", what);
	for (const double b : seconds)
		std::printf(" %.3f", b);
}

// The command's tables, as measured.
void print_command(const Args &a, const Commands &c)
{
	std::printf("processes, %d rounds: pmaplookup median %.2f ms (p90 %.2f), pmaplookup -l median %.2f ms "
	            "(p90 %.2f), rpcinfo -p median %.2f ms (p90 %.2f)\n\n",
	            a.process_rounds, percentile(c.procs.ms[0], 0.5), percentile(c.procs.ms[0], 0.9),
	            percentile(c.procs.ms[2], 0.5), percentile(c.procs.ms[2], 0.9), percentile(c.procs.ms[1], 0.5),
	            percentile(c.procs.ms[1], 0.9));
	std::printf("many hosts (%d, a tenth of them silent, -t 2), %d rounds: pmaplookup -f median %.2f s, "
	            "xargs -P 64 median %.2f s; peak resident memory of a run %.1f MB\n\n",
	            a.hosts_asked, a.many_rounds, percentile(c.many.seconds[0], 0.5), percentile(c.many.seconds[1], 0.5),
	            static_cast<double>(c.many.peak_kb) / 1024);
	std::printf("blocks (a /16 where rpcbind answers, a /20 where nothing does: %ld hosts, -t 2 -r %d), "
	            "%d rounds: median %.3f s, floor %.3f s",
	            block_hosts, a.block_rate, a.block_rounds, percentile(c.block.seconds, 0.5), block_floor_of(a));
	print_runs(" (runs:", c.block.seconds);
	std::printf("); in random order median %.3f s", percentile(c.block.random_seconds, 0.5));
	print_runs(" (runs:", c.block.random_seconds);
	std::printf("); peak resident memory of a run %.1f MB\n\n", static_cast<double>(c.block.peak_kb) / 1024);
	std::printf("--dry-run of a /8, addresses a second: random %.0f, ascending %.0f\n\n", c.walk.random,
	            c.walk.ascending);
	std::printf("-c, %d rounds: pmaplookup -c median %.2f ms, rpcinfo -u median %.2f ms; a /20 where every "
	            "host serves, -c -t 2 -r %d: median %.3f s, floor %.3f s\n\n",
	            a.process_rounds, percentile(c.pinged.ms[0], 0.5), percentile(c.pinged.ms[1], 0.5), a.block_rate,
	            percentile(c.pinged.block_seconds, 0.5), ping_floor_of(a));
	if (a.exporter) {
		const ExporterRate &e = c.exported;
		std::printf("pmaplookup_exporter on one core, %d probes over %s: %.0f probes a second; one pmaplookup "
		            "process a probe on that core, %d rounds: %.0f a second; the exporter's resident memory after "
		            "1000, %d and %d more probes: %ld, %ld and %ld KiB\n\n",
		            e.probes, "16 kept-open connections", e.exporter_per_second, a.process_rounds,
		            e.process_per_second, e.probes / 10, e.probes, e.rss_kib[0], e.rss_kib[1], e.rss_kib[2]);
	}
	for (const TopRate &t : c.top)
		print_top_rate(t, a.top_prefix);
	print_sizes(c.sized);
}

// The command's ratios, the last lines.
void print_command_ratios(const Args &a, const Commands &c)
{
	const auto median = [](const std::vector<double> &v) { return percentile(v, 0.5); };
	std::printf("pmaplookup/rpcinfo-p median ratio: %.2f\n", median(c.procs.ms[0]) / median(c.procs.ms[1]));
	std::printf("pmaplookup -l/rpcinfo-p median ratio: %.2f\n", median(c.procs.ms[2]) / median(c.procs.ms[1]));
	std::printf("pmaplookup -f/limit ratio: %.2f\n", median(c.many.seconds[0]) / block_limit);
	std::printf("pmaplookup -f/xargs -P 64 median ratio: %.2f\n", median(c.many.seconds[0]) / median(c.many.seconds[1]));
	std::printf("pmaplookup blocks/(limit+hosts/rate) median ratio: %.2f\n", median(c.block.seconds) / block_floor_of(a));
	std::printf("pmaplookup random blocks/(limit+hosts/rate) median ratio: %.2f\n",
	            median(c.block.random_seconds) / block_floor_of(a));
	std::printf("pmaplookup --dry-run random/ascending rate ratio: %.2f\n", c.walk.random / c.walk.ascending);
	std::printf("pmaplookup -c/rpcinfo -u median ratio: %.2f\n", median(c.pinged.ms[0]) / median(c.pinged.ms[1]));
	std::printf("pmaplookup -c block/(limit+2*hosts/rate) median ratio: %.2f\n",
	            median(c.pinged.block_seconds) / ping_floor_of(a));
	std::printf("pmaplookup -c block/(2*hosts/rate) median ratio: %.2f\n",
	            median(c.pinged.block_seconds) / ping_datagrams_of(a));
	for (const TopRate &t : c.top)
		std::printf("pmaplookup top rate -t %s/sendmmsg loop median ratio: %.2f\n", t.limit,
		            median(t.sweep) / median(t.floor));
	if (a.exporter) {
		std::printf("pmaplookup_exporter/a process a probe rate ratio: %.2f\n",
		            c.exported.exporter_per_second / c.exported.process_per_second);
		std::printf("pmaplookup_exporter resident memory, all probes/a tenth: %.2f\n",
		            static_cast<double>(c.exported.rss_kib[2]) / static_cast<double>(c.exported.rss_kib[1]));
	}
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
	Args a;
	if (!parse_args(argc, argv, &a))
		return 64;
	harness::Rpcbind rpcbind;
	if (const int status = open_lab(&rpcbind); status != 0)
		return status;
	std::vector<Row> table = rows();
	std::mt19937 shuffle(20261230);
	latency(table, a.rounds, shuffle);
	throughput(table, a.slices, a.slice_ms, shuffle);
	Commands c;
	if (a.command && !run_command(a, shuffle, &c))
		return 1;
	if (wrong_answer) {
		std::fprintf(stderr, "pmaplookup_bench: a lookup did not return the registered port\n");
		return 1;
	}
	costs(table);
	std::printf("%d rounds of latency, %d slices of %d ms of throughput per row and thread count\n\n", a.rounds,
	            a.slices, a.slice_ms);
	print_rows(table);
	if (a.command)
		print_command(a, c);
	print_ratios(table);
	if (a.command)
		print_command_ratios(a, c);
	return 0;
}
