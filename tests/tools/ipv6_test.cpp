// SPDX-License-Identifier: BSD-3-Clause
// The command over IPv6: addresses and names of either family against real
// rpcbind at ::1 and at addresses of the namespace's own, -4 and -6, a name
// whose addresses of one family are silent (asked 250 ms apart, the first
// port winning), a program registered for one family alone, silence and
// refusal, and the JSON keys of each family.
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "timing.hpp"

#include <string>
#include <vector>

namespace {

using harness::JsonObject;
using harness::Ran;

constexpr unsigned short nfs3_udp6 = 2049, nfs3_tcp6 = 2050, nfs3_udp = 3049, nfs3_tcp = 3050;

// fd00::2 and 127.0.0.2 drop what comes to port 111; fd00::4 and 127.0.0.4 reject it.
constexpr const char rules[] = "ip6 daddr fd00::2 udp dport 111 drop\nip6 daddr fd00::2 tcp dport 111 drop\n"
                               "ip daddr 127.0.0.2 udp dport 111 drop\nip daddr 127.0.0.2 tcp dport 111 drop\n"
                               "ip6 daddr fd00::4 udp dport 111 reject\n"
                               "ip daddr 127.0.0.4 udp dport 111 reject";
constexpr const char hosts[] = "127.0.0.1 localhost\n"
                               "fd00::1 v6only.test\n"
                               "127.0.0.1 v4only.test\n"
                               "fd00::1 both.test\n127.0.0.1 both.test\n"
                               "fd00::2 v6silent.test\n127.0.0.1 v6silent.test\n"
                               "fd00::1 v4silent.test\n127.0.0.2 v4silent.test\n"
                               "fd00::2 silent.test\n127.0.0.2 silent.test\n"
                               "fd00::4 refusing.test\n127.0.0.4 refusing.test\n";
// Names from the file alone: a name of one family asked for the other is not found at once.
constexpr const char nsswitch[] = "hosts: files\nrpc: files\n";

class Ipv6Command : public harness::CommandNetwork {
protected:
	void SetUp() override
	{
		harness::CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		std::string why;
		for (const char *a : {"fd00::1", "fd00::2", "fd00::4"})
			ASSERT_TRUE(harness::add_loopback_address6(a, &why)) << why;
		ASSERT_TRUE(harness::private_etc({{"hosts", hosts}, {"nsswitch.conf", nsswitch}}, &why))
		    << why;
		ASSERT_TRUE(firewall.apply(rules, &why)) << why;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, "udp6", nfs3_udp6));
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, "tcp6", nfs3_tcp6));
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_UDP, nfs3_udp));
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_TCP, nfs3_tcp));
		ASSERT_TRUE(harness::Rpcbind::set(0x20000077, 1, IPPROTO_UDP, 4242));
	}
	void TearDown() override { firewall.remove(); }

	static Ran run(const std::vector<std::string> &args, double *seconds)
	{
		const auto start = std::chrono::steady_clock::now();
		Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
		*seconds = harness::seconds_since(start);
		return ran;
	}

	harness::Firewall firewall;
	harness::Rpcbind rpcbind;
};

struct Row {
	const char *name;
	std::vector<std::string> args;
	int status;
	const char *out;     // standard output, exactly
	const char *err;     // a part of standard error, or "" for none at all
	double at_least, at_most; // seconds
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

const Row rows[] = {
    {"address_over_udp", {"::1", "nfs", "3"}, 0, "2049\n", "", 0, 0.5},
    {"address_over_tcp", {"::1", "nfs", "3", "tcp"}, 0, "2050\n", "", 0, 0.5},
    {"own_address", {"fd00::1", "nfs", "3"}, 0, "2049\n", "", 0, 0.5},
    {"udp_port_over_tcp", {"-T", "tcp", "::1", "nfs", "3"}, 0, "2049\n", "", 0, 0.5},
    {"tcp_port_over_udp", {"-T", "udp", "-t", "3", "::1", "nfs", "3", "tcp"}, 0, "2050\n", "", 0, 0.5},
    {"any_over_ipv6", {"-T", "any", "-t", "3", "::1", "nfs", "3"}, 0, "2049\n", "", 0, 0.5},
    {"exact_version", {"::1", "nfs", "4"}, 1, "", "pmaplookup: ::1: nfs 4 is not registered (version 3 is, over udp and tcp)", 0, 0.5},
    // Registered for one family alone: "not registered" at the other is not the last word.
    {"registered_over_ipv4_alone", {"both.test", "0x20000077", "1"}, 0, "4242\n", "", 0, 0.5},
    {"port_mapper_version_2", {"both.test", "rpcbind", "2", "tcp"}, 0, "111\n", "", 0, 0.5},
    {"not_registered_at_each_address", {"both.test", "0x20000055", "1"}, 1, "",
     "pmaplookup: both.test: 0x20000055 1 is not registered (no version is, over udp or tcp)", 0, 0.5},
    {"not_registered_and_silent", {"-t", "1", "v4silent.test", "0x20000077", "1"}, 1, "",
     "pmaplookup: RPC: Program not registered", 1, 1.3},
    {"name_with_ipv6_only", {"v6only.test", "nfs", "3"}, 0, "2049\n", "", 0, 0.5},
    {"minus_4", {"-4", "both.test", "nfs", "3"}, 0, "3049\n", "", 0, 0.5},
    {"minus_6", {"-6", "both.test", "nfs", "3"}, 0, "2049\n", "", 0, 0.5},
    {"minus_6_of_an_ipv4_name", {"-6", "v4only.test", "nfs", "3"}, 2, "", "pmaplookup: v4only.test: ", 0, 0.5},
    {"minus_4_of_an_ipv6_address", {"-4", "::1", "nfs", "3"}, 64, "", "pmaplookup: ::1: an IPv6 address, and -4 asks over IPv4 alone", 0, 0.5},
    // Either family silent: the other is asked 250 ms later, and answers.
    {"ipv6_silent", {"-t", "3", "v6silent.test", "nfs", "3"}, 0, "3049\n", "", 0, 1},
    {"ipv4_silent", {"-t", "3", "v4silent.test", "nfs", "3"}, 0, "2049\n", "", 0, 1},
    {"ipv6_silent_over_tcp", {"-T", "tcp", "-t", "3", "v6silent.test", "nfs", "3", "tcp"}, 0, "3050\n", "", 0, 1},
    {"silent_host", {"-t", "2", "fd00::2", "nfs", "3"}, 2, "", "pmaplookup: fd00::2 gave no answer within 2 s", 2, 2.3},
    {"silent_host_over_tcp", {"-T", "tcp", "-t", "2", "fd00::2", "nfs", "3"}, 2, "",
     "pmaplookup: fd00::2 gave no answer within 2 s over TCP", 2, 2.3},
    {"refusing_host", {"-t", "2", "fd00::4", "nfs", "3"}, 2, "",
     "pmaplookup: RPC: Port mapper failure - Unable to receive: errno 111 (Connection refused)", 0, 0.5},
    // Every address of a name: each asked, and the limit holds for all.
    {"name_silent_at_each_address", {"-t", "2", "silent.test", "nfs", "3"}, 2, "",
     "pmaplookup: silent.test gave no answer within 2 s", 2, 2.3},
    {"name_refused_at_each_address", {"-t", "2", "refusing.test", "nfs", "3"}, 2, "",
     "pmaplookup: RPC: Port mapper failure - Unable to receive: errno 111 (Connection refused)", 0, 0.5},
};

class Ipv6Rows : public Ipv6Command, public ::testing::WithParamInterface<Row> {};

TEST_P(Ipv6Rows, AsAUserSeesIt)
{
	const Row &r = GetParam();
	double seconds = 0;
	const Ran ran = run(r.args, &seconds);
	std::printf("%s | exit %d | %s%s| %.3f s\n", r.name, ran.status, ran.out.c_str(), ran.err.c_str(), seconds);
	EXPECT_EQ(ran.status, r.status);
	EXPECT_EQ(ran.out, r.out);
	if (*r.err) {
		EXPECT_NE(ran.err.find(r.err), std::string::npos) << ran.err;
	} else {
		EXPECT_EQ(ran.err, "");
	}
	EXPECT_GE(seconds, r.at_least - 0.01);
	if (r.at_least > 0) {
		EXPECT_ENDS_AT(seconds, r.at_least, 0.01, r.at_most - r.at_least);
	} else {
		EXPECT_AT_ONCE(seconds, r.at_most);
	}
}

INSTANTIATE_TEST_SUITE_P(Ipv6, Ipv6Rows, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &p) { return p.param.name; });

// -f over both families, in JSON: each line names its family, the netid
// asked and the address that answered.
TEST_F(Ipv6Command, HostsOfBothFamiliesInJson)
{
	harness::TempFile file("::1\n127.0.0.1\nv6silent.test\nfd00::2\nfd00::1\n");
	ASSERT_TRUE(file.ok());
	double seconds = 0;
	const Ran ran = run({"-j", "-t", "2", "-f", file.path(), "nfs", "3"}, &seconds);
	std::string why;
	const auto lines = harness::json_lines(ran.out, &why);
	ASSERT_TRUE(lines) << why << "\n" << ran.out;
	ASSERT_EQ(lines->size(), 5u) << ran.out;
	struct Expected {
		const char *host, *address, *family, *netid, *outcome;
		int port;
	};
	const Expected expected[] = {
	    {"::1", "::1", "inet6", "udp6", "found", nfs3_udp6},
	    {"127.0.0.1", "127.0.0.1", "inet", "udp", "found", nfs3_udp},
	    {"v6silent.test", "127.0.0.1", "inet", "udp", "found", nfs3_udp},
	    {"fd00::2", "fd00::2", "inet6", "udp6", "no_answer", 0},
	    {"fd00::1", "fd00::1", "inet6", "udp6", "found", nfs3_udp6},
	};
	for (std::size_t i = 0; i < 5; ++i) {
		const JsonObject &o = (*lines)[i];
		const Expected &e = expected[i];
		EXPECT_EQ(o.at("host"), harness::json_string(e.host)) << i;
		EXPECT_EQ(o.at("address"), harness::json_string(e.address)) << i;
		EXPECT_EQ(o.at("family"), harness::json_string(e.family)) << i;
		EXPECT_EQ(o.at("netid"), harness::json_string(e.netid)) << i;
		EXPECT_EQ(o.at("outcome"), harness::json_string(e.outcome)) << i;
		EXPECT_EQ(harness::json_port(o), e.port) << i;
		EXPECT_EQ(o.size(), 14u) << "the documented keys, and no others";
	}
	EXPECT_EQ(ran.status, 2);
	EXPECT_ENDS_AT(seconds, 2.0, 0.01, 0.5);
}

// Names of a hosts file come out as each does alone, though none holds a
// worker while it waits: with -P 1, three silent names end in one limit.
TEST_F(Ipv6Command, NamesInAFileAsEachAlone)
{
	struct Expected {
		const char *host, *address, *outcome;
		int port;
		double at_least; // seconds
	};
	struct Case {
		std::vector<std::string> args;
		std::vector<Expected> hosts;
		int status;
		double seconds;
	};
	const Case cases[] = {
	    {{"-t", "2", "nfs", "3"},
	     {{"both.test", "fd00::1", "found", nfs3_udp6, 0},
	      {"v6silent.test", "127.0.0.1", "found", nfs3_udp, 0.25},
	      {"v4silent.test", "fd00::1", "found", nfs3_udp6, 0},
	      {"silent.test", "fd00::2", "no_answer", 0, 2},
	      {"silent.test", "fd00::2", "no_answer", 0, 2},
	      {"silent.test", "fd00::2", "no_answer", 0, 2},
	      {"refusing.test", "fd00::4", "refused", 0, 0},
	      {"v6only.test", "fd00::1", "found", nfs3_udp6, 0},
	      {"localhost", "127.0.0.1", "found", nfs3_udp, 0}},
	     2, 2},
	    // "Not registered" at the first address: the next at once, and it stands
	    // only when no other finds it.
	    {{"-t", "1", "0x20000077", "1"},
	     {{"both.test", "127.0.0.1", "found", 4242, 0}, {"v4silent.test", "fd00::1", "not_registered", 0, 1}},
	     1, 1},
	};
	for (const Case &c : cases) {
		std::string text;
		for (const Expected &e : c.hosts)
			text += std::string(e.host) + "\n";
		harness::TempFile file(text);
		ASSERT_TRUE(file.ok());
		std::vector<std::string> args = {"-j", "-P", "1", "-f", file.path()};
		args.insert(args.end(), c.args.begin(), c.args.end());
		double seconds = 0;
		const Ran ran = run(args, &seconds);
		std::printf("%s: %.3f s\n%s", c.args.back().c_str(), seconds, ran.out.c_str());
		std::string why;
		const auto lines = harness::json_lines(ran.out, &why);
		ASSERT_TRUE(lines) << why << "\n" << ran.out;
		ASSERT_EQ(lines->size(), c.hosts.size()) << ran.out;
		for (std::size_t i = 0; i < c.hosts.size(); ++i) {
			const JsonObject &o = (*lines)[i];
			const Expected &e = c.hosts[i];
			EXPECT_EQ(o.at("host"), harness::json_string(e.host)) << i;
			EXPECT_EQ(o.at("address"), harness::json_string(e.address)) << e.host;
			EXPECT_EQ(o.at("outcome"), harness::json_string(e.outcome)) << e.host;
			EXPECT_EQ(harness::json_port(o), e.port) << e.host;
			const double took = std::stod(o.at("seconds").text);
			EXPECT_GE(took, e.at_least) << e.host;
			EXPECT_LT(took, e.at_least + (harness::under_a_tool() ? harness::tool_slack_s : 0.5)) << e.host;
		}
		EXPECT_EQ(ran.status, c.status);
		EXPECT_ENDS_AT(seconds, c.seconds, 0.01, 0.5);
	}
}

// A link-local address with its scope, alone and in a file: asked on that
// link, and heard from it.
TEST_F(Ipv6Command, ALinkLocalAddressWithItsScope)
{
	std::string why;
	ASSERT_TRUE(harness::ip({"link", "add", "ll0", "type", "veth", "peer", "name", "ll1"}, &why)) << why;
	for (const char *link : {"ll0", "ll1"})
		ASSERT_TRUE(harness::ip({"link", "set", link, "up"}, &why)) << why;
	ASSERT_TRUE(harness::ip({"addr", "add", "fe80::1/64", "dev", "ll0", "nodad"}, &why)) << why;
	ASSERT_TRUE(harness::ip({"addr", "add", "fe80::2/64", "dev", "ll1", "nodad"}, &why)) << why;
	harness::TempFile file("fe80::2%ll0\n");
	ASSERT_TRUE(file.ok());
	double seconds = 0;
	Ran ran = run({"-t", "2", "fe80::2%ll0", "nfs", "3"}, &seconds);
	EXPECT_EQ(ran.out, "2049\n") << ran.err;
	ran = run({"-t", "2", "-f", file.path(), "nfs", "3"}, &seconds);
	EXPECT_EQ(ran.out, "fe80::2%ll0 2049\n") << ran.err;
	EXPECT_AT_ONCE(seconds, 0.5);
}

// The keys of a name that does not resolve, and over TCP.
TEST_F(Ipv6Command, JsonKeysOfEachFamily)
{
	double seconds = 0;
	JsonObject o = harness::one_json_line(run({"-j", "::1", "nfs", "3", "tcp"}, &seconds).out);
	EXPECT_EQ(o["family"], harness::json_string("inet6"));
	EXPECT_EQ(o["netid"], harness::json_string("tcp6"));
	EXPECT_EQ(harness::json_port(o), nfs3_tcp6);
	o = harness::one_json_line(run({"-j", "-6", "v4only.test", "nfs", "3"}, &seconds).out);
	EXPECT_EQ(o["outcome"], harness::json_string("no_address"));
	EXPECT_EQ(o["address"], harness::json_null());
	EXPECT_EQ(o["family"], harness::json_null());
	EXPECT_EQ(o["netid"], harness::json_null());
}

} // namespace
