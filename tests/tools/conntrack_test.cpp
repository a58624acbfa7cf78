// SPDX-License-Identifier: BSD-3-Clause
// A run that would fill the connection tracker's table is refused before it
// sends anything, with the rate that fits and rules that exempt it; those
// rules work, and --conntrack-ok runs it as asked. The namespace's own
// ruleset makes it track; no test comes near filling the table, which is the
// machine's: the one that fits sends 4 094 hosts, the one run as asked drops
// its datagrams before the tracker sees them.
#include "fixture.hpp"
#include "firewall.hpp"
#include "json.hpp"
#include "process.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Ran;

// What this namespace's tracker says of itself.
long long conntrack(const char *name)
{
	std::ifstream in(std::string("/proc/sys/net/netfilter/") + name);
	long long v = -1;
	in >> v;
	return v;
}

constexpr char tracking[] = "table inet tracking {\n"
                            "  chain out {\n"
                            "    type filter hook output priority 0;\n"
                            "    ct state established,related accept\n"
                            "  }\n"
                            "}\n";
// Dropped at raw priority, before the tracker: what is sent takes no entry.
constexpr char dropped_first[] = "table inet dropped {\n"
                                 "  chain out {\n"
                                 "    type filter hook output priority raw;\n"
                                 "    ip daddr 10.16.0.0/13 drop\n"
                                 "  }\n"
                                 "}\n";

class Tracker : public harness::CommandNetwork {
protected:
	void SetUp() override
	{
		harness::CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		std::string why;
		ASSERT_TRUE(harness::lay_block_network(&why)) << why;
		ASSERT_FALSE(harness::nft_path().empty()) << "nftables is not installed (scripts/setup installs it)";
		if (conntrack("nf_conntrack_max") < 0)
			GTEST_SKIP() << "no connection tracker in this kernel";
	}
	// Rules into this namespace's ruleset, which goes with it.
	void load(const char *rules)
	{
		harness::TempFile file(rules);
		const Ran r = harness::run_program(harness::nft_path().c_str(), {"-f", file.path()});
		ASSERT_EQ(r.status, 0) << r.err;
	}
	Ran run(std::vector<std::string> args)
	{
		return harness::run_program(PMAPLOOKUP_TOOL, args);
	}
};

const std::vector<std::string> over_a_13 = {"-t", "0.1", "-r", "100000", "-a", "10.16.0.0/13", "nfs", "3"};

TEST_F(Tracker, ARunThatWouldFillItIsRefusedAndSendsNothing)
{
	load(tracking);
	const long long room = conntrack("nf_conntrack_max") - conntrack("nf_conntrack_count");
	ASSERT_GT(room, 0);
	ASSERT_LT(room, 524286) << "a table that holds a /13 cannot show the refusal";
	const long sent = harness::packets_sent(), on_link = harness::sent_on_the_silent_link();
	const Ran r = run(over_a_13);
	EXPECT_EQ(r.status, 64) << r.err;
	EXPECT_EQ(harness::packets_sent(), sent);
	EXPECT_EQ(harness::sent_on_the_silent_link(), on_link);
	EXPECT_NE(r.err.find("pmaplookup: this machine tracks connections, and its table has room for " +
	                     std::to_string(room) + " more entries: at -r 100000 the run's new addresses within the "
	                     "tracker's UDP timeout of " + std::to_string(conntrack("nf_conntrack_udp_timeout")) +
	                     " s (524286) would fill it"),
	          std::string::npos)
	    << r.err;
	EXPECT_NE(r.err.find("pmaplookup: -r " + std::to_string(room / conntrack("nf_conntrack_udp_timeout")) + " fits"),
	          std::string::npos)
	    << r.err;
}

// Without a rule that tracks, nothing is refused; a run that fits runs, and
// takes its entries.
TEST_F(Tracker, OnlyARunThatWouldFillATrackingTableIsRefused)
{
	Ran r = run({"-t", "0.1", "-r", "1000000", "-a", "10.16.0.0/13", "nfs", "3"});
	EXPECT_NE(r.status, 64) << r.err;
	EXPECT_EQ(r.err.find("tracks connections"), std::string::npos) << r.err;
	EXPECT_EQ(conntrack("nf_conntrack_count"), 0);
	load(tracking);
	r = run({"-t", "0.1", "-r", "100000", "-a", "10.20.0.0/20", "nfs", "3"});
	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(r.err.find("tracks connections"), std::string::npos) << r.err;
	EXPECT_GE(conntrack("nf_conntrack_count"), 4000); // one entry a host asked
}

// The refusal's own rules, run as it gives them, exempt the run: it takes
// no entry.
TEST_F(Tracker, TheRulesItGivesExemptTheRun)
{
	load(tracking);
	const Ran refused = run(over_a_13);
	ASSERT_EQ(refused.status, 64);
	std::istringstream lines(refused.err);
	int rules = 0;
	for (std::string line; std::getline(lines, line);)
		if (line.rfind("  nft ", 0) == 0) {
			const Ran r = harness::run_program("/bin/sh", {"-c", line});
			ASSERT_EQ(r.status, 0) << line << ": " << r.err;
			++rules;
		}
	EXPECT_EQ(rules, 5);
	const Ran r = run({"-t", "0.1", "-r", "100000", "-a", "--conntrack-ok", "10.20.0.0/20", "nfs", "3"});
	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(conntrack("nf_conntrack_count"), 0);
}

TEST_F(Tracker, ConntrackOkRunsAsAsked)
{
	load(tracking);
	load(dropped_first);
	const Ran r = run({"-t", "0.1", "-r", "1000000", "-a", "--conntrack-ok", "10.16.0.0/13", "nfs", "3"});
	EXPECT_NE(r.status, 64) << r.err;
	EXPECT_EQ(r.err.find("tracks connections"), std::string::npos) << r.err;
	EXPECT_LT(conntrack("nf_conntrack_count"), 100);
	const Ran one = run({"--conntrack-ok", "10.9.0.1", "nfs", "3"});
	EXPECT_EQ(one.status, 64);
	EXPECT_NE(one.err.find("--conntrack-ok is for a run over many hosts"), std::string::npos) << one.err;
}

} // namespace
