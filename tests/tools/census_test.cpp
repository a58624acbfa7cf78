// SPDX-License-Identifier: BSD-3-Clause
// A census's order as the command walks it, seen through --dry-run, which
// sends nothing: a shard of the whole IPv4 space, what is left out, and the
// seed's own order. Each run is in a private namespace whose counters show
// that not one packet left.
#include "fixture.hpp"
#include "json.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "rpcbind.hpp"
#include "timing.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Ran;

class DryRun : public harness::CommandNetwork {
protected:
	// The command's run, and its lines; nothing may have been sent.
	std::vector<std::string> lines_of(const std::vector<std::string> &args, int status = 0)
	{
		const long before = harness::packets_sent();
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
		EXPECT_EQ(ran.status, status) << ran.err;
		EXPECT_EQ(harness::packets_sent(), before) << "a dry run sent";
		std::vector<std::string> lines;
		std::istringstream in(ran.out);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}
};

std::uint32_t ipv4(const std::string &text)
{
	in_addr a{};
	EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a), 1) << text;
	return ntohl(a.s_addr);
}

// The registry's rows that are not globally reachable, as IANA lists them:
// what special-purpose.conf must leave out, and the ranges that are never a
// remote host.
struct Row {
	const char *first, *last;
};
constexpr Row registry_rows[] = {
    {"0.0.0.0", "0.255.255.255"},     {"10.0.0.0", "10.255.255.255"},   {"100.64.0.0", "100.127.255.255"},
    {"127.0.0.0", "127.255.255.255"}, {"169.254.0.0", "169.254.255.255"}, {"172.16.0.0", "172.31.255.255"},
    {"192.0.0.0", "192.0.0.8"},       {"192.0.0.11", "192.0.0.255"},    {"192.0.2.0", "192.0.2.255"},
    {"192.168.0.0", "192.168.255.255"}, {"198.18.0.0", "198.19.255.255"}, {"198.51.100.0", "198.51.100.255"},
    {"203.0.113.0", "203.0.113.255"}, {"240.0.0.0", "255.255.255.255"},
};
constexpr Row never_remote_rows[] = {{"224.0.0.0", "239.255.255.255"}};

// A slice of the whole space, less the registry's file: its size, its spread
// over the /8s, and none of what is left out.
TEST_F(DryRun, AShardOfTheWholeSpace)
{
	const std::vector<std::string> lines = lines_of({"--dry-run", "--seed", "20261231", "--shard", "7/65536", "--exclude",
	                                                 PMAPLOOKUP_SPECIAL_PURPOSE, "0.0.0.0/0", "nfs", "3"});
	std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
	for (const Row &r : registry_rows)
		out.emplace_back(ipv4(r.first), ipv4(r.last));
	for (const Row &r : never_remote_rows)
		out.emplace_back(ipv4(r.first), ipv4(r.last));
	double left = 4294967296.0; // the rows do not overlap
	for (const auto &r : out)
		left -= static_cast<double>(r.second - r.first) + 1;
	std::printf("%zu addresses in shard 7 of 65536, of %.0f\n", lines.size(), left);
	EXPECT_NEAR(static_cast<double>(lines.size()), left / 65536, 3);
	std::map<unsigned, long> by_octet;
	for (const std::string &l : lines) {
		const std::uint32_t a = ipv4(l);
		++by_octet[a >> 24];
		for (const auto &r : out)
			EXPECT_FALSE(a >= r.first && a <= r.second) << l;
	}
	// About 256 addresses in each /8 that is asked: none far from it.
	for (unsigned octet = 1; octet < 224; ++octet)
		if (octet != 10 && octet != 127) {
			EXPECT_GT(by_octet[octet], 160) << octet << ".0.0.0/8";
			EXPECT_LT(by_octet[octet], 360) << octet << ".0.0.0/8";
		}
}

// The registry's file at each row's edges: its first and last addresses are
// left out, and their neighbours outside any row are asked.
TEST_F(DryRun, TheRegistrysEdges)
{
	auto in_a_row = [](std::uint32_t a) {
		for (const Row &r : registry_rows)
			if (a >= ipv4(r.first) && a <= ipv4(r.last))
				return true;
		return false;
	};
	auto text = [](std::uint32_t a) {
		const in_addr in{htonl(a)};
		char t[INET_ADDRSTRLEN];
		return std::string(inet_ntop(AF_INET, &in, t, sizeof t));
	};
	std::string hosts;
	std::vector<std::string> asked;
	for (const Row &r : registry_rows)
		for (const std::uint32_t edge : {ipv4(r.first), ipv4(r.last)})
			for (const std::int64_t a : {std::int64_t{edge} - 1, std::int64_t{edge}, std::int64_t{edge} + 1}) {
				if (a < 0 || a > 0xffffffff)
					continue;
				hosts += text(static_cast<std::uint32_t>(a)) + "\n";
				if (!in_a_row(static_cast<std::uint32_t>(a)))
					asked.push_back(text(static_cast<std::uint32_t>(a)));
			}
	harness::TempFile file(hosts);
	EXPECT_EQ(lines_of({"--dry-run", "--exclude", PMAPLOOKUP_SPECIAL_PURPOSE, "-f", file.path(), "nfs", "3"}), asked);
	// As blocks: the /24 of the IETF's assignments keeps its two anycast addresses.
	EXPECT_EQ(lines_of({"--dry-run", "--exclude", PMAPLOOKUP_SPECIAL_PURPOSE, "192.0.0.0/24", "nfs", "3"}),
	          (std::vector<std::string>{"192.0.0.9", "192.0.0.10"}));
}

// Each shard of one seed asks its part, and the parts together ask every
// host once, the single hosts among them; another seed is another order.
TEST_F(DryRun, ShardsOfOneSeedAskEachHostOnce)
{
	harness::TempFile hosts("10.1.0.0/22\n127.0.0.1\n10.1.2.0/24\nexample.invalid\n10.9.0.0/30\n");
	std::map<std::string, int> asked;
	std::vector<std::string> first;
	for (int shard = 0; shard < 5; ++shard) {
		const std::vector<std::string> lines =
		    lines_of({"--dry-run", "--seed", "9", "--shard", std::to_string(shard) + "/5", "-f", hosts.path(), "nfs", "3"});
		for (const std::string &l : lines)
			++asked[l];
		if (shard == 0)
			first = lines;
	}
	EXPECT_EQ(asked.size(), 1022u + 2 + 2) << "the /22 (overlapping the /24 once), two single hosts, the /30";
	for (const auto &a : asked)
		EXPECT_EQ(a.second, 1) << a.first;
	EXPECT_EQ(asked.count("example.invalid"), 1u);
	EXPECT_EQ(lines_of({"--dry-run", "--seed", "9", "--shard", "0/5", "-f", hosts.path(), "nfs", "3"}), first);
	EXPECT_NE(lines_of({"--dry-run", "--seed", "10", "--shard", "0/5", "-f", hosts.path(), "nfs", "3"}), first);
}

// What is left out, at its edges: --exclude's addresses and blocks and their
// neighbours, in ascending order; a block within loopback is asked.
TEST_F(DryRun, WhatIsLeftOut)
{
	harness::TempFile out("10.0.0.5\n10.0.0.16/28\n# all of it\n10.0.1.0/24\n");
	struct Case {
		const char *name;
		std::vector<std::string> args;
		std::vector<std::string> lines;
		int status = 0; // 64: nothing left to ask, said
	};
	const Case cases[] = {
	    {"excluded", {"--dry-run", "--exclude", out.path(), "10.0.0.0/26", "nfs", "3"},
	     {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.10",
	      "10.0.0.11", "10.0.0.12", "10.0.0.13", "10.0.0.14", "10.0.0.15", "10.0.0.32", "10.0.0.33", "10.0.0.34",
	      "10.0.0.35", "10.0.0.36", "10.0.0.37", "10.0.0.38", "10.0.0.39", "10.0.0.40", "10.0.0.41", "10.0.0.42",
	      "10.0.0.43", "10.0.0.44", "10.0.0.45", "10.0.0.46", "10.0.0.47", "10.0.0.48", "10.0.0.49", "10.0.0.50",
	      "10.0.0.51", "10.0.0.52", "10.0.0.53", "10.0.0.54", "10.0.0.55", "10.0.0.56", "10.0.0.57", "10.0.0.58",
	      "10.0.0.59", "10.0.0.60", "10.0.0.61", "10.0.0.62"}},
	    {"a_whole_block_excluded", {"--dry-run", "--exclude", out.path(), "10.0.1.0/30", "nfs", "3"}, {}, 64},
	    {"within_loopback", {"--dry-run", "127.255.255.252/30", "nfs", "3"}, {"127.255.255.253", "127.255.255.254"}},
	    {"within_multicast", {"--dry-run", "224.0.0.0/31", "nfs", "3"}, {"224.0.0.0", "224.0.0.1"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(lines_of(c.args, c.status), c.lines);
	}
}

class Tries : public harness::CommandNetwork {};

// --tries N: each silent host of a block takes N datagrams within its limit,
// as the link's own count shows, and ends at the limit all the same.
TEST_F(Tries, ASilentHostTakesItsDatagrams)
{
	std::string why;
	ASSERT_TRUE(harness::lay_block_network(&why)) << why;
	for (const int tries : {1, 2, 3}) {
		SCOPED_TRACE(std::to_string(tries) + " tries");
		const long before = harness::sent_on_the_silent_link();
		const auto start = std::chrono::steady_clock::now();
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL,
		                                     {"--tries", std::to_string(tries), "-t", "0.9", "-a", "10.20.0.0/28", "nfs", "3"});
		EXPECT_EQ(ran.status, 2) << ran.err;
		EXPECT_EQ(ran.out, "");
		EXPECT_EQ(harness::sent_on_the_silent_link() - before, 14 * tries);
		EXPECT_GE(harness::seconds_since(start), 0.9);
	}
}

class RandomRun : public harness::NfsBlocks {};

// A random run asks what an ascending run asks, each host with its outcome,
// its lines written as hosts end; and it ends when the ascending run does.
TEST_F(RandomRun, EveryHostAsInAnAscendingRun)
{
	harness::TempFile hosts("10.9.0.0/22\n10.20.0.0/24\n127.0.0.1\n");
	auto run = [&](const char *order, double *seconds) {
		const auto start = std::chrono::steady_clock::now();
		const Ran ran = harness::run_program(
		    PMAPLOOKUP_TOOL, {"--order", order, "-t", "2", "-r", "2000", "-j", "-f", hosts.path(), "nfs", "3"});
		*seconds = harness::seconds_since(start);
		EXPECT_EQ(ran.status, 2) << ran.err;
		std::vector<std::string> lines;
		std::istringstream in(ran.out);
		for (std::string line; std::getline(in, line);) // the time each took is its own
			lines.push_back(line.substr(0, line.find("\"seconds\"")));
		return lines;
	};
	double ascending_s = 0, random_s = 0;
	const std::vector<std::string> ascending = run("ascending", &ascending_s);
	std::vector<std::string> random = run("random", &random_s);
	ASSERT_EQ(ascending.size(), 1022u + 254 + 1);
	EXPECT_NE(random, ascending) << "in the input's order";
	// As hosts end: every answer before the first silent host's line, which
	// waited out its limit.
	const auto silent = [](const std::string &l) { return l.find("\"no_answer\"") != std::string::npos; };
	const auto first_silent = std::find_if(random.begin(), random.end(), silent);
	EXPECT_EQ(random.end() - first_silent, 254) << "an answer written after a silent host";
	std::vector<std::string> sorted = ascending;
	std::sort(sorted.begin(), sorted.end());
	std::sort(random.begin(), random.end());
	EXPECT_EQ(random, sorted);
	// The floor: the limit, after the 1277 first datagrams at the rate.
	const double floor = 2 + 1277 / 2000.0;
	std::printf("ascending %.2f s, random %.2f s, floor %.2f s\n", ascending_s, random_s, floor);
	EXPECT_LT(random_s, floor * 1.1 + 0.5);
}

} // namespace


namespace {

// Over silent hosts a run asks no more at once than its window holds, or
// its workers, each host for its limit: where that, not -r, sets the pace,
// the run says so as it starts. In this namespace 10.30.0.0/16 has no route:
// each host fails at once, and nothing leaves.
class WindowBound : public harness::CommandNetwork {};

TEST_F(WindowBound, IsSaidWhereItHoldsTheRunBelowItsRate)
{
	const std::string window = "pmaplookup: a host that gives no answer holds one of 16384 places in flight for its "
	                           "limit of 1 s: over such hosts this run asks at most 16384 a second, not the 333333 "
	                           "that -r 1000000 allows\n";
	const std::string workers = "pmaplookup: a host that gives no answer holds one of 256 workers (-P) for its limit "
	                            "of 0.5 s: over such hosts this run asks at most 512 a second, not the 1000 that -r "
	                            "1000 allows\n";
	const struct {
		std::vector<std::string> args;
		std::string said;
	} cases[] = {
	    // The window: --ping's run (one block alone, without it, has none).
	    {{"-a", "-c", "-t", "1", "-r", "1000000", "10.30.0.0/17", "nfs", "3"}, window},
	    {{"-a", "-c", "-t", "1", "-r", "49152", "10.30.0.0/17", "nfs", "3"}, ""}, // the window's pace exactly
	    {{"-a", "-c", "-t", "0.1", "-r", "100000", "10.30.0.0/17", "nfs", "3"}, ""},
	    {{"-a", "-c", "-t", "1", "-r", "1000000", "10.30.0.0/16", "nfs", "3"}, window},
	    {{"-a", "-c", "-t", "1", "-r", "1000000", "10.30.0.0/18", "nfs", "3"}, ""}, // 16382 hosts: they all fit
	    {{"-a", "-t", "1", "-r", "1000000", "10.30.0.0/16", "nfs", "3"}, ""}, // no window holds it
	    // The workers: TCP, and -l.
	    {{"-a", "-t", "0.5", "-r", "1000", "-T", "tcp", "10.30.0.0/23", "nfs", "3"}, workers},
	    {{"-a", "-t", "0.5", "-r", "512", "-T", "tcp", "10.30.0.0/23", "nfs", "3"}, ""}, // the workers' pace exactly
	    {{"-a", "-t", "0.5", "-r", "1000", "-l", "10.30.0.0/23"}, workers},
	    {{"-a", "-t", "0.5", "-r", "1000", "-T", "tcp", "10.30.0.0/24", "nfs", "3"}, ""}, // 254 hosts: they all fit
	};
	for (const auto &c : cases) {
		std::string line;
		for (const std::string &a : c.args)
			line += a + ' ';
		SCOPED_TRACE(line);
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, c.args);
		EXPECT_EQ(ran.status, 2) << ran.err.substr(0, 300);
		if (!c.said.empty()) {
			EXPECT_EQ(ran.err.rfind(c.said, 0), 0u) << ran.err.substr(0, 300);
		} else {
			EXPECT_EQ(ran.err.find("gives no answer holds"), std::string::npos) << ran.err.substr(0, 300);
		}
	}
}

} // namespace
