// SPDX-License-Identifier: BSD-3-Clause
// check_pmaplookup as Nagios, Icinga and Naemon run it, against rpcbind in the
// test's namespace: its exit status, its line in check_rpc's words, and its
// performance data as the Monitoring::Plugin Perl library's own parser reads
// them; slow answers (every other datagram dropped) against its thresholds; a
// silent host within its timeout; and no process forked.
#include "fixture.hpp"
#include "firewall.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "rpcbind.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t mountd = 100005;

// What Monitoring::Plugin::Performance makes of the line's performance data:
// each "label:uom:warning:critical:value", the time's value left out.
std::string parsed(const std::string &line)
{
	const std::string perl = R"(use Monitoring::Plugin::Performance;
my ($perf) = $ARGV[0] =~ /\|\s*(.*)$/ or exit 2;
my @p = Monitoring::Plugin::Performance->parse_perfstring($perf) or exit 3;
print join(" ", map { join(":", $_->label, $_->uom, $_->threshold->warning->is_set ? $_->threshold->warning : "",
  $_->threshold->critical->is_set ? $_->threshold->critical : "", $_->label eq "time" ? "" : $_->value) } @p);)";
	const harness::Ran r = harness::run_program("/usr/bin/perl", {"-e", perl, line});
	return r.status == 0 ? r.out : "(refused, " + std::to_string(r.status) + "): " + r.err;
}

class Plugin : public harness::PrivateNetwork {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_PLUGIN, "--version"));
		harness::PrivateNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(mountd, 3, IPPROTO_UDP, 20048)); // where nothing listens
		std::string why;
		ASSERT_TRUE(harness::lay_block_network(&why)) << why;
	}
	harness::Rpcbind rpcbind;
};

struct Case {
	const char *name;
	std::vector<std::string> args;
	int status;
	const char *line;  // the line before its performance data
	const char *perf;  // as parsed()
	double most_seconds;
};

void check(const Case &c)
{
	SCOPED_TRACE(c.name);
	const auto t0 = std::chrono::steady_clock::now();
	const harness::Ran r = harness::run_program(PMAPLOOKUP_PLUGIN, c.args);
	const double took = harness::seconds_since(t0);
	EXPECT_EQ(r.status, c.status) << r.out << r.err;
	EXPECT_EQ(r.out.substr(0, r.out.find(" | ")), c.line);
	EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "not one line: " << r.out;
	EXPECT_EQ(parsed(r.out.substr(0, r.out.find('\n'))), c.perf);
	EXPECT_EQ(r.err, "");
	EXPECT_LT(took, c.most_seconds);
}

TEST_F(Plugin, SaysEachStateAsCheckRpcDoes)
{
	const Case cases[] = {
	    {"every version running", {"-H", "127.0.0.1", "-C", "portmapper"}, 0,
	     "OK: RPC program portmapper version 2 version 3 version 4 udp running",
	     "time:s::: port_v2::::111 port_v3::::111 port_v4::::111", 2},
	    {"one version, over TCP, thresholds met", {"-H", "127.0.0.1", "-C", "100000", "-c", "2", "-t", "-w", "1", "--critical", "2"}, 0,
	     "OK: RPC program 100000 version 2 tcp running", "time:s:1:2: port::::111", 2},
	    {"a stale registration", {"-H", "127.0.0.1", "-C", "mountd"}, 2,
	     "CRITICAL: RPC program mountd version 3 udp is not running (mountd 3 is registered at port 20048 over udp, "
	     "but nothing listens there: a stale registration)",
	     "time:s::: port::::20048", 2},
	    {"a version running, one not", {"-H", "127.0.0.1", "-C", "portmapper", "-c", "2,5"}, 2,
	     "CRITICAL: RPC program portmapper version 5 udp is not running, version 2 udp is running (portmapper 5 is not "
	     "registered (versions 2, 3 and 4 are, over udp and tcp))",
	     "time:s::: port_v2::::111 port_v5::::0", 2},
	    {"no version registered", {"-H", "127.0.0.1", "-C", "nfs"}, 2, "CRITICAL: RPC program nfs is not registered over udp",
	     "time:s:::", 2},
	    {"a silent host, within the timeout", {"-H", "10.20.0.1", "-C", "nfs", "--timeout", "1"}, 2,
	     "CRITICAL: RPC program nfs udp not checked, no table of registrations: 10.20.0.1: gave no answer within 1 s",
	     "time:s:::", 1.3},
	    {"at a port, no port mapper asked", {"-H", "127.0.0.1", "-C", "portmapper", "-c", "3", "-p", "111"}, 0,
	     "OK: RPC program portmapper version 3 udp running", "time:s::: port::::111", 2},
	};
	for (const Case &c : cases)
		check(c);
}

TEST_F(Plugin, SlowAnswersMeetTheThresholds)
{
	// Every other datagram to port 111 dropped: the lookup and the call each
	// answer on their second datagram, a third of their share later.
	harness::Firewall firewall;
	std::string why;
	ASSERT_TRUE(firewall.apply("udp dport 111 numgen inc mod 2 == 0 counter name lost drop", &why)) << why;
	const std::vector<std::string> slow{"-H", "127.0.0.1", "-C", "portmapper", "-c", "2", "--timeout", "3", "-w", "0.5"};
	std::vector<std::string> warn = slow, crit = slow;
	warn.insert(warn.end(), {"--critical", "10"});
	crit.insert(crit.end(), {"--critical", "1"});
	const harness::Ran w = harness::run_program(PMAPLOOKUP_PLUGIN, warn);
	EXPECT_EQ(w.status, 1) << w.out;
	EXPECT_EQ(w.out.rfind("WARNING: RPC program portmapper version 2 udp running, in ", 0), 0u) << w.out;
	EXPECT_NE(w.out.find(" ms (warning at 0.5 s) | "), std::string::npos) << w.out;
	EXPECT_EQ(parsed(w.out.substr(0, w.out.find('\n'))), "time:s:0.5:10: port::::111");
	const harness::Ran c = harness::run_program(PMAPLOOKUP_PLUGIN, crit);
	EXPECT_EQ(c.status, 2) << c.out;
	EXPECT_NE(c.out.find(" ms (critical at 1 s) | "), std::string::npos) << c.out;
	EXPECT_GE(firewall.counter("lost"), 4);
}

TEST_F(Plugin, BadInputIsUnknown)
{
	const struct {
		std::vector<std::string> args;
		const char *first_line;
	} cases[] = {
	    {{"-C", "nfs"}, "UNKNOWN: -H and -C are needed"},
	    {{"-H", "010.1.2.3", "-C", "nfs"}, "UNKNOWN: -H is not one host: '010.1.2.3'"},
	    {{"-H", "10.20.0.0/24", "-C", "nfs"}, "UNKNOWN: -H is not one host: '10.20.0.0/24'"},
	    {{"-H", "10.20.0.1", "-C", "nosuch"}, "UNKNOWN: -C is not in the RPC program database: 'nosuch'"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "-c", "3,3"}, "UNKNOWN: -c is not a list of versions such as 2 or 2,3: '3,3'"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "-c", "3,"}, "UNKNOWN: -c is not a list of versions such as 2 or 2,3: '3,'"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "-u", "-t"}, "UNKNOWN: -u and -t ask for different protocols: give one of them"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "-p", "2049"}, "UNKNOWN: -p needs -c: the versions to call at the port"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "-w", "2", "--critical", "1"}, "UNKNOWN: -w is longer than --critical"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "--timeout", "0"}, "UNKNOWN: --timeout is not a number of seconds: '0'"},
	    {{"-H", "10.20.0.1", "-C", "nfs", "-x"}, "UNKNOWN: an option that check_pmaplookup does not take: '-x'"},
	};
	const long sent = harness::sent_on_the_silent_link();
	for (const auto &c : cases) {
		const harness::Ran r = harness::run_program(PMAPLOOKUP_PLUGIN, c.args);
		EXPECT_EQ(r.status, 3) << c.first_line;
		EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line);
	}
	EXPECT_EQ(harness::sent_on_the_silent_link(), sent);
}

TEST_F(Plugin, ForksNothing)
{
	// A thread is no fork; LeakSanitizer's tracer, where it is built in, is not the plugin's.
	const harness::Ran r = harness::run_program(
	    "/usr/bin/strace", {"-f", "-qq", "-e", "trace=execve,fork,vfork,clone,clone3", "-e", "signal=none",
	                        PMAPLOOKUP_PLUGIN, "-H", "127.0.0.1", "-C", "portmapper", "-v"},
	    {{"ASAN_OPTIONS", "detect_leaks=0"}});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	std::vector<std::string> processes;
	for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1) {
		const std::string call = r.err.substr(at, end - at);
		if (call.find("CLONE_THREAD") == std::string::npos)
			processes.push_back(call);
	}
	ASSERT_EQ(processes.size(), 1u) << r.err; // its own execve, and nothing else
	EXPECT_EQ(processes[0].rfind("execve(", 0), 0u) << r.err;
}

} // namespace
