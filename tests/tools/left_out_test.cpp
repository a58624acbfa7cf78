// SPDX-License-Identifier: BSD-3-Clause
// What a run promises to leave out stays out, however an address is spelled
// or found: --exclude is held against every address the run would send to
// (a line, a name's addresses, a mapped IPv6 address), over UDP, TCP and -l.
// What was sent is counted on the namespace's loopback by nftables, not
// taken from the command's word. Addresses in the C library's older
// spellings (octal, fewer parts, one number) are refused as written.
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "process.hpp"
#include "rpcbind.hpp"

#include <map>
#include <string>
#include <vector>

namespace {

using harness::Ran;

constexpr char lenient[] = "not an IPv4 address as written: give four decimal parts without leading zeros";

// Names of the test's own, whatever the machine's /etc/hosts says of
// localhost: one of IPv4 loopback addresses alone, and one of both families.
constexpr char etc_hosts[] = "127.0.0.1 v4only.test\n127.0.0.2 v4only.test\n"
                         "::1 both.test\n127.0.0.1 both.test\n";
constexpr char etc_nsswitch[] = "hosts: files\nrpc: files\n";

class LeftOut : public harness::NfsBlocks {
protected:
	void SetUp() override
	{
		harness::NfsBlocks::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, "udp6", 2049));
		std::string why;
		ASSERT_TRUE(harness::private_etc({{"hosts", etc_hosts}, {"nsswitch.conf", etc_nsswitch}}, &why)) << why;
		// Every packet to 127.0.0.0/8 that reaches the loopback, of any protocol.
		ASSERT_TRUE(firewall.apply("ip daddr 127.0.0.0/8 counter name lost", &why)) << why;
	}
	void TearDown() override { firewall.remove(); }
	long to_loopback() const { return firewall.counter("lost"); }

	harness::Firewall firewall;
	harness::TempFile exclude{"127.0.0.0/8\n"};
};

// Each line of one file, and the outcome it comes to.
struct Line {
	const char *host;
	const char *outcome;
};
constexpr Line lines[] = {
    {"127.0.0.1", "excluded"},        {"v4only.test", "excluded"}, {"::ffff:127.0.0.1", "excluded"},
    {"both.test", "found"}, // at ::1: of a name's addresses, those left out alone are dropped
    {"0177.0.0.1", "not_a_host"},     {"010.0.0.1", "not_a_host"}, {"127.1", "not_a_host"},
    {"2130706433", "not_a_host"},     {"0x7f000001", "not_a_host"}, {"::1", "found"},
};

std::string file_of_lines()
{
	std::string text;
	for (const Line &l : lines)
		text += std::string(l.host) + "\n";
	return text;
}

TEST_F(LeftOut, NoSpellingOfAnExcludedAddressIsSent)
{
	harness::TempFile hosts(file_of_lines());
	struct Mode {
		const char *name;
		std::vector<std::string> args;
	};
	const Mode modes[] = {
	    {"udp", {"-t", "2"}},
	    {"tcp", {"-t", "2", "-T", "tcp"}},
	    {"list", {"-t", "2", "-l"}},
	};
	for (const Mode &m : modes) {
		SCOPED_TRACE(m.name);
		std::vector<std::string> args = m.args;
		args.insert(args.end(), {"-j", "--exclude", exclude.path(), "-f", hosts.path()});
		if (std::string(m.name) != "list")
			args.insert(args.end(), {"nfs", "3"});
		const long before = to_loopback();
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
		EXPECT_EQ(to_loopback(), before) << "a packet went to an excluded address";
		EXPECT_EQ(ran.status, 2) << ran.err; // the lines that cannot be hosts
		std::string why;
		const auto rows = harness::json_lines(ran.out, &why);
		ASSERT_TRUE(rows) << why;
		std::map<std::string, std::string> seen;
		for (const harness::JsonObject &row : *rows)
			if (row.count("outcome")) // -l: a host's failures; its table's rows have none
				seen[row.at("host").text] = row.at("outcome").text;
			else
				seen[row.at("host").text] = "found";
		for (const Line &l : lines)
			EXPECT_EQ(seen[l.host], l.outcome) << l.host;
	}
}

TEST_F(LeftOut, TheReasonsAreSaid)
{
	harness::TempFile hosts(file_of_lines());
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "--exclude", exclude.path(), "-f", hosts.path(),
	                                                       "nfs", "3"});
	EXPECT_NE(ran.err.find("pmaplookup: v4only.test: left out by --exclude\n"), std::string::npos) << ran.err;
	EXPECT_NE(ran.err.find(std::string("pmaplookup: 127.1: ") + lenient + "\n"), std::string::npos) << ran.err;
	// A dry run says the same, and writes only what it would ask.
	const long before = to_loopback();
	const Ran dry = harness::run_program(PMAPLOOKUP_TOOL, {"--dry-run", "--exclude", exclude.path(), "-f",
	                                                       hosts.path(), "nfs", "3"});
	EXPECT_EQ(to_loopback(), before);
	EXPECT_EQ(dry.status, 0) << dry.err;
	EXPECT_EQ(dry.out, "v4only.test\nboth.test\n::1\n"); // a name is resolved by the run, and held against the exclude there
	EXPECT_NE(dry.err.find("pmaplookup: ::ffff:127.0.0.1: left out by --exclude\n"), std::string::npos) << dry.err;
	EXPECT_NE(dry.err.find(std::string("pmaplookup: 0x7f000001: ") + lenient + "\n"), std::string::npos) << dry.err;
}

// A run that --exclude leaves with nothing to ask says so, rather than
// ending in silence; beside a host asked, what was left out changes no exit
// status.
TEST_F(LeftOut, NothingLeftToAskIsSaid)
{
	harness::TempFile names("127.0.0.1\nv4only.test\n"), addresses("127.0.0.1\n::ffff:127.0.0.2\n");
	harness::TempFile tens("10.0.0.0/8\n"), one_left("127.0.0.1\n::1\n");
	struct Case {
		const char *name;
		std::vector<std::string> args;
		const char *said;
		int status = 64;
	};
	const Case cases[] = {
	    {"one_left", {"--exclude", exclude.path(), "-f", one_left.path(), "nfs", "3"},
	     "pmaplookup: 127.0.0.1: left out by --exclude\n", 0},
	    {"file", {"--exclude", exclude.path(), "-f", names.path(), "nfs", "3"},
	     "pmaplookup: nothing was asked: --exclude leaves out every host of the run\n"},
	    {"block", {"--exclude", tens.path(), "10.9.0.0/30", "nfs", "3"},
	     "pmaplookup: nothing was asked: --exclude leaves out every host of the run\n"},
	    {"dry_run", {"--dry-run", "--exclude", exclude.path(), "-f", addresses.path(), "nfs", "3"},
	     "pmaplookup: nothing would be asked: --exclude leaves out every host of the run\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const long sent = harness::packets_sent(), before = to_loopback();
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, c.args);
		EXPECT_EQ(ran.status, c.status);
		EXPECT_EQ(to_loopback(), before);
		if (c.status == 64) {
			EXPECT_EQ(harness::packets_sent(), sent) << "nothing is to be sent";
		}
		EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
	}
}

// An IPv4-mapped IPv6 address is the IPv4 host it names, over either
// transport, as one host and as a line.
TEST_F(LeftOut, AMappedAddressIsAskedAsIpv4)
{
	harness::TempFile hosts("::ffff:127.0.0.1\n");
	for (const char *transport : {"udp", "tcp"})
		for (const bool file : {false, true}) {
			SCOPED_TRACE(std::string(transport) + (file ? ", file" : ", one host"));
			std::vector<std::string> args{"-j", "-t", "2", "-T", transport};
			if (file)
				args.insert(args.end(), {"-f", hosts.path()});
			else
				args.push_back("::ffff:127.0.0.1");
			args.insert(args.end(), {"nfs", "3"});
			const long before = to_loopback();
			const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
			EXPECT_EQ(ran.status, 0) << ran.err;
			EXPECT_GT(to_loopback(), before) << "asked at 127.0.0.1";
			std::string why;
			const auto rows = harness::json_lines(ran.out, &why);
			ASSERT_TRUE(rows && rows->size() == 1) << why << ran.out;
			EXPECT_EQ(rows->front().at("address").text, "127.0.0.1");
			EXPECT_EQ(rows->front().at("family").text, "inet");
			EXPECT_EQ(rows->front().at("port").text, "2049");
		}
}

} // namespace
