// SPDX-License-Identifier: BSD-3-Clause
// The command over whole address blocks, its IPv4 hosts on one UDP socket, in
// a namespace: a /16 whose every address is the namespace's own (rpcbind
// answers at each), a link where nothing answers (a veth pair with ARP off),
// refusals by ICMP beside answers, and a /16 and a /20 in one run. Each host's
// outcome, the datagrams on the silent link, the run's end not before limit +
// hosts/rate (the rate's floor), and its peak memory. On a machine shared with
// other work, an answer that the kernel dropped is measured and allowed for,
// never assumed, and the end's bound above is a wide one: the tight figure is
// the bench's. Then answers that are not the host's.
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "responder.hpp"
#include "rpcbind.hpp"
#include "stall.hpp"
#include "timing.hpp"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <netdb.h>
#include <thread>

namespace {

using harness::Ran;

constexpr std::uint16_t nfs_port = 2049;
constexpr long rss_bound_kib = 64 * 1024;

// The namespace's network: 10.9.0.0/16 its own addresses and 10.20.0.0/16
// behind a silent link (lay_block_network); 10.30.0.0/20 its own too, the
// odd addresses of it refused by ICMP; 10.40.0.0/24 its own, UDP to port 111
// dropped there and TCP answered. For IPv6, on lo: fd00:9::/112 answered,
// fd00:30::/112 the same with its odd addresses refused, fd00:20::/112 dropped.
bool lay_the_network(harness::Firewall *firewall, std::string *why)
{
	for (const char *block : {"10.30.0.0/20", "10.40.0.0/24"})
		if (!harness::ip({"route", "add", "local", block, "dev", "lo"}, why))
			return false;
	if (!harness::lay_block_network(why))
		return false;
	for (const char *block : {"fd00:9::/112", "fd00:30::/112", "fd00:20::/112"})
		if (!harness::ip({"-6", "route", "add", "local", block, "dev", "lo"}, why))
			return false;
	// rpcbind answers from the address asked, which IPv6 allows of a local
	// route's addresses only so.
	if (!harness::net_sysctl("/proc/sys/net/ipv6/ip_nonlocal_bind", "1", why))
		return false;
	// Refusals as fast as they are asked: the namespace's own ICMP limits lifted.
	return harness::net_sysctl("/proc/sys/net/ipv4/icmp_ratelimit", "0", why) &&
	       harness::net_sysctl("/proc/sys/net/ipv4/icmp_msgs_per_sec", "1000000", why) &&
	       harness::net_sysctl("/proc/sys/net/ipv4/icmp_msgs_burst", "1000000", why) &&
	       harness::net_sysctl("/proc/sys/net/ipv6/icmp/ratelimit", "0", why) &&
	       firewall->apply("ip daddr 10.30.0.0/20 ip daddr & 0.0.0.1 == 0.0.0.1 udp dport 111 reject\n"
	                       "ip6 daddr fd00:30::/112 ip6 daddr & ::1 == ::1 udp dport 111 reject\n"
	                       "ip6 daddr fd00:20::/112 udp dport 111 drop\n"
	                       "ip daddr 10.40.0.0/24 udp dport 111 drop",
	                       why);
}

// What each host of a block comes to.
enum class Comes { found, no_answer, refused };

struct Host {
	std::string text;
	Comes comes;
};

Comes by_address(const in_addr &in)
{
	const std::uint32_t a = ntohl(in.s_addr);
	if ((a >> 16) == 0x0a09)
		return Comes::found;
	if ((a >> 12) == 0x0a1e0) // 10.30.0.0/20
		return a & 1 ? Comes::refused : Comes::found;
	return Comes::no_answer;
}

Comes by_address(const in6_addr &a)
{
	switch (a.s6_addr[3]) {
	case 0x09:
		return Comes::found;
	case 0x30:
		return a.s6_addr[15] & 1 ? Comes::refused : Comes::found;
	default:
		return Comes::no_answer;
	}
}

struct Sweep {
	const char *name;
	std::vector<std::string> blocks;
	double limit, rate;
	double ends_at, after; // not before ends_at; the last hosts' time after it
	std::map<Comes, std::size_t> counts;
	long on_the_link; // the datagrams sent to the silent link
};

void PrintTo(const Sweep &r, std::ostream *os) { *os << r.name; }

// Every host of the blocks, ascending within each: of an IPv4 block all but
// the network and broadcast addresses, of an IPv6 one all.
std::vector<Host> hosts_of(const std::vector<std::string> &blocks)
{
	std::vector<Host> hosts;
	for (const std::string &b : blocks) {
		const std::size_t slash = b.find('/');
		const std::string at = b.substr(0, slash);
		const int prefix = std::stoi(b.substr(slash + 1));
		char text[INET6_ADDRSTRLEN];
		in_addr v4{};
		in6_addr v6{};
		if (inet_pton(AF_INET, at.c_str(), &v4) == 1) {
			const std::uint32_t size = 1u << (32 - prefix), first = ntohl(v4.s_addr);
			for (std::uint32_t i = 1; i + 1 < size; ++i) {
				const in_addr a{htonl(first + i)};
				hosts.push_back({inet_ntop(AF_INET, &a, text, sizeof text), by_address(a)});
			}
		} else {
			EXPECT_EQ(inet_pton(AF_INET6, at.c_str(), &v6), 1) << b;
			for (std::uint32_t i = 0; i < 1u << (128 - prefix); ++i) {
				in6_addr a = v6;
				a.s6_addr[14] = static_cast<unsigned char>(i >> 8);
				a.s6_addr[15] = static_cast<unsigned char>(i);
				hosts.push_back({inet_ntop(AF_INET6, &a, text, sizeof text), by_address(a)});
			}
		}
	}
	return hosts;
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	for (std::size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
		out.push_back(text.substr(from, at - from));
	return out;
}

class BlockNetwork : public harness::CommandNetwork {
protected:
	void SetUp() override
	{
		harness::CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_UDP, nfs_port));
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, "udp6", nfs_port));
		std::string why;
		ASSERT_TRUE(lay_the_network(&firewall, &why)) << why;
	}
	void TearDown() override { firewall.remove(); }

	harness::Rpcbind rpcbind;
	harness::Firewall firewall;
};

class Blocks : public BlockNetwork, public ::testing::WithParamInterface<Sweep> {};

TEST_P(Blocks, EachHostAsItsAddressMakesIt)
{
	const Sweep &r = GetParam();
	char limit[16], rate[16];
	std::snprintf(limit, sizeof limit, "%g", r.limit);
	std::snprintf(rate, sizeof rate, "%.0f", r.rate);
	std::string file;
	for (const std::string &b : r.blocks)
		file += b + "\n";
	harness::TempFile hosts(file);
	const long sent_before = harness::sent_on_the_silent_link(), drops_before = harness::udp_receive_drops();
	harness::StallMeter meter;
	const auto start = std::chrono::steady_clock::now();
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", limit, "-r", rate, "-f", hosts.path(), "nfs", "3"});
	const double seconds = harness::seconds_since(start), stalled = meter.seconds();
	const long on_the_link = harness::sent_on_the_silent_link() - sent_before;
	const long drops = harness::udp_receive_drops() - drops_before;
	const std::vector<Host> all = hosts_of(r.blocks);

	// The found on standard output and the others on standard error, each in
	// the hosts' order, each as its address makes it. A host whose answer
	// never came is right only where the kernel dropped its three calls or
	// their answers for want of room (a busy machine held rpcbind or the
	// command up): each such host must be paid for by three drops.
	const std::vector<std::string> out = lines_of(ran.out);
	std::vector<std::string> err = lines_of(ran.err);
	// Where the kernel dropped datagrams at the command's socket, the run says
	// so last, and no more than the namespace counted.
	// Answers on a repeat that a busy machine delayed or lost are said last,
	// as many as the answers the run counted at most.
	unsigned long long late = 0, answers = 0;
	if (!err.empty() && std::sscanf(err.back().c_str(), "pmaplookup: %llu of %llu answers", &late, &answers) == 2 &&
	    err.back().find(" came only after a repeat: ") != std::string::npos) {
		EXPECT_LE(late, answers) << err.back();
		EXPECT_EQ(answers, out.size()) << "each host found by one answer";
		err.pop_back();
	}
	const std::string said = "pmaplookup: this machine dropped ";
	if (!err.empty() && err.back().rfind(said, 0) == 0) {
		EXPECT_LE(std::atol(err.back().c_str() + said.size()), drops) << err.back();
		err.pop_back();
	}
	std::map<Comes, std::size_t> counts;
	std::size_t o = 0, e = 0, wrong = 0, lost = 0;
	const std::string silent = std::string(": gave no answer within ") + limit + " s";
	const std::string refused = ": RPC: Port mapper failure - Unable to receive: errno 111 (Connection refused)";
	for (const Host &host : all) {
		const Comes c = host.comes;
		++counts[c];
		const std::string &h = host.text;
		bool right = false;
		if (c == Comes::found && o < out.size() && out[o] == h + " " + std::to_string(nfs_port)) {
			right = true;
			++o;
		} else if (c == Comes::found && e < err.size() && err[e] == "pmaplookup: " + h + silent) {
			right = true;
			++lost;
			++e;
		} else if (c != Comes::found && e < err.size()) {
			right = err[e++] == "pmaplookup: " + h + (c == Comes::refused ? refused : silent);
		}
		if (!right && ++wrong <= 5)
			ADD_FAILURE() << h << ": not as its address makes it (line " << (c == Comes::found ? o : e) << ")";
	}
	std::printf("%s: %zu hosts, -t %s -r %s: %.3f s (from %.3f s; the machine held a thread beside it up for %.3f "
	            "s), %ld datagrams on the silent link, %zu answers lost to %ld drops, exit %d, peak RSS %ld KiB\n",
	            r.name, all.size(), limit, rate, seconds, r.ends_at, stalled, on_the_link, lost, drops, ran.status,
	            ran.peak_kib);
	EXPECT_EQ(wrong, 0u);
	EXPECT_EQ(out.size(), o);
	EXPECT_EQ(err.size(), e);
	EXPECT_LE(static_cast<long>(lost) * 3, drops) << "answers lost that the kernel did not drop";
	EXPECT_EQ(counts, r.counts);
	EXPECT_EQ(ran.status, counts.size() == 1 && counts.count(Comes::found) && lost == 0 ? 0 : 2);
	EXPECT_EQ(on_the_link, r.on_the_link) << "each silent host asked 3 times, as pmap_getport_timed asks";
	// A host whose answer never came ends at its limit, after its first datagram.
	EXPECT_ENDS_AT(seconds, r.ends_at, 0.05,
	               r.after + (lost > 0 ? r.limit : 0) + harness::late_on_a_shared_machine(r.ends_at));
	EXPECT_GT(ran.peak_kib, 0);
	EXPECT_LE(ran.peak_kib, rss_bound_kib);
}

// Where the hosts' first datagrams alone set the pace, the run ends at
// hosts/rate, plus the limit after the last silent host. The rows where
// rpcbind answers ask at the command's default, 2000 a second: rpcbind's own
// socket buffer holds some 270 calls, 135 ms of them at that rate. At 10000
// (27 ms), two cores shared by four test runs held rpcbind up for longer so
// often that the kernel dropped 85 795 calls of a /16 and 13 130 hosts got no
// answer; and GETVERSADDR, which it answers more slowly than GETPORT, lost
// 1123 of 4096 hosts at 5000 (bench/ asks 20000, alone). Where nothing
// answers, the rows ask faster. At 4000 a second, a silent host's two repeats
// take their share of the rate: its 12 282 datagrams take 3.07 s, and the last
// host ends within the limit after; so do the silent hosts' repeats beside
// the others where all go at 2000.
INSTANTIATE_TEST_SUITE_P(
    Command, Blocks,
    ::testing::Values(
        Sweep{"every_address_answers", {"10.9.0.0/16"}, 2, 2000, 65534 / 2000.0, 0, {{Comes::found, 65534}}, 0},
        Sweep{"nothing_answers_on_the_link",
              {"10.20.0.0/20"},
              1,
              20000,
              1 + 4094 / 20000.0,
              0,
              {{Comes::no_answer, 4094}},
              3 * 4094},
        Sweep{"the_rate_takes_the_repeats_too",
              {"10.20.0.0/20"},
              1,
              4000,
              3 * 4094 / 4000.0,
              1,
              {{Comes::no_answer, 4094}},
              3 * 4094},
        Sweep{"refusals_beside_answers",
              {"10.30.0.0/20"},
              2,
              2000,
              4094 / 2000.0,
              0,
              {{Comes::found, 2047}, {Comes::refused, 2047}},
              0},
        Sweep{"ipv6_answers", {"fd00:9::/116"}, 2, 2000, 4096 / 2000.0, 0, {{Comes::found, 4096}}, 0},
        Sweep{"ipv6_refusals_beside_answers",
              {"fd00:30::/116"},
              2,
              2000,
              4096 / 2000.0,
              0,
              {{Comes::found, 2048}, {Comes::refused, 2048}},
              0},
        Sweep{"ipv6_dropped", {"fd00:20::/116"}, 1, 20000, 1 + 4096 / 20000.0, 0, {{Comes::no_answer, 4096}}, 0},
        Sweep{"both_families",
              {"10.30.0.0/22", "fd00:30::/118", "10.20.0.0/22", "fd00:9::/118"},
              1,
              2000,
              (4092 + 2 * 1022) / 2000.0,
              0,
              {{Comes::found, 1022 / 2 + 1024 / 2 + 1024}, {Comes::refused, 511 + 512}, {Comes::no_answer, 1022}},
              3 * 1022},
        Sweep{"a_16_and_a_20",
              {"10.9.0.0/16", "10.20.0.0/20"},
              2,
              2000,
              (65534 + 3 * 4094) / 2000.0,
              0,
              {{Comes::found, 65534}, {Comes::no_answer, 4094}},
              3 * 4094}),
    [](const ::testing::TestParamInfo<Sweep> &p) { return p.param.name; });

// The addresses of NAME in the resolver's order (RFC 6724's, which may put
// IPv4 before IPv6).
std::vector<std::string> resolved(const std::string &name)
{
	std::vector<std::string> order;
	addrinfo hints{}, *list = nullptr;
	hints.ai_socktype = SOCK_DGRAM;
	if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0)
		return order;
	for (const addrinfo *a = list; a; a = a->ai_next) {
		char text[INET6_ADDRSTRLEN];
		const void *at = a->ai_family == AF_INET ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr)
		                                         : &reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr;
		order.emplace_back(inet_ntop(a->ai_family, at, text, sizeof text));
	}
	freeaddrinfo(list);
	return order;
}

// A thousand names in a hosts file, of one or two addresses each: each name's
// addresses join the run, raced as one name alone races them (in the
// resolver's order, the next 250 ms later, or at once after a refusal; the
// first port found stands, else the first address's outcome), and no name
// holds a worker while it waits. Over 8 workers, the 125 silent ones alone
// would take 32 s.
TEST_F(BlockNetwork, NamesJoinTheRun)
{
	struct Name {
		std::string text;
		std::map<std::string, Comes> addresses;
		std::string address; // the one that stands
		Comes comes;
		double at_least; // seconds
	};
	std::vector<Name> names;
	std::string etc_hosts, file;
	for (unsigned n = 0; n < 1000; ++n) {
		char v6[64], v4[64], v6_9[64], v4_9[64], refused6[64], refused4[64];
		std::snprintf(v6, sizeof v6, "fd00:20::%x", n + 1); // as inet_ntop writes it: never "::0"
		std::snprintf(v4, sizeof v4, "10.20.%u.%u", n / 200, n % 200 + 1);
		std::snprintf(v6_9, sizeof v6_9, "fd00:9::%x", n + 1);
		std::snprintf(v4_9, sizeof v4_9, "10.9.%u.%u", n / 200, n % 200 + 1);
		std::snprintf(refused6, sizeof refused6, "fd00:30::%x", 2 * n + 1);
		std::snprintf(refused4, sizeof refused4, "10.30.%u.%u", n / 100, 2 * (n % 100) + 1);
		Name name{"name" + std::to_string(n) + ".test", {}, "", Comes::found, 0};
		switch (n % 8) {
		case 0:
			name.addresses = {{v6, Comes::no_answer}, {v4, Comes::no_answer}};
			break;
		case 1:
			name.addresses = {{refused6, Comes::refused}, {refused4, Comes::refused}};
			break;
		case 2:
			name.addresses = {{v4_9, Comes::found}};
			break;
		case 3:
			name.addresses = {{v6_9, Comes::found}, {v4_9, Comes::found}};
			break;
		default:
			name.addresses = {{v6, Comes::no_answer}, {v4_9, Comes::found}};
		}
		for (const auto &a : name.addresses)
			etc_hosts += a.first + " " + name.text + "\n";
		file += name.text + "\n";
		names.push_back(name);
	}
	std::string why;
	ASSERT_TRUE(harness::private_etc({{"hosts", etc_hosts}, {"nsswitch.conf", "hosts: files\nrpc: files\n"}}, &why))
	    << why;
	// What resolving them takes here, in one thread: the command resolves as
	// fast at least, and the last silent name's limit begins after that.
	const auto resolving_from = std::chrono::steady_clock::now();
	for (Name &n : names) {
		const std::vector<std::string> order = resolved(n.text);
		ASSERT_EQ(order.size(), n.addresses.size()) << n.text;
		n.address = order[0];
		n.comes = n.addresses[order[0]];
		n.at_least = n.comes == Comes::no_answer ? 2 : 0;
		for (std::size_t i = 0, silent = 0; i < order.size(); silent += n.addresses[order[i++]] == Comes::no_answer)
			if (n.addresses[order[i]] == Comes::found) {
				n.address = order[i];
				n.comes = Comes::found;
				n.at_least = 0.25 * static_cast<double>(silent);
				break;
			}
	}
	const double resolving = harness::seconds_since(resolving_from);
	harness::TempFile hosts(file);
	const long sent_before = harness::sent_on_the_silent_link(), drops_before = harness::udp_receive_drops();
	harness::StallMeter meter;
	const auto start = std::chrono::steady_clock::now();
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL,
	                                     {"-j", "-P", "8", "-t", "2", "-r", "10000", "-f", hosts.path(), "nfs", "3"});
	const double seconds = harness::seconds_since(start), stalled = meter.seconds();
	const long on_the_link = harness::sent_on_the_silent_link() - sent_before;
	const long drops = harness::udp_receive_drops() - drops_before;
	const auto lines = harness::json_lines(ran.out, &why);
	ASSERT_TRUE(lines) << why;
	ASSERT_EQ(lines->size(), names.size());
	// As the blocks: where the kernel dropped a call or its answer for want of
	// room (counted), a name is found with a repeat, or at its other address;
	// one whose every call was lost must be paid for by three drops.
	// A name's own time stays short of the limit more that a race waiting out
	// one address would take.
	const char *outcome[] = {"found", "no_answer", "refused"};
	std::size_t wrong = 0, late = 0, lost = 0;
	double most_over = 0;
	for (std::size_t i = 0; i < names.size(); ++i) {
		const harness::JsonObject &o = (*lines)[i];
		const Name &n = names[i];
		const double took = std::stod(o.at("seconds").text);
		const bool host = o.at("host") == harness::json_string(n.text);
		most_over = std::max(most_over, took - n.at_least);
		const bool as_it_stands = o.at("address") == harness::json_string(n.address) &&
		                          o.at("outcome") == harness::json_string(outcome[static_cast<int>(n.comes)]) &&
		                          took >= n.at_least && took < n.at_least + 1.5;
		const auto at = n.addresses.find(o.at("address").text);
		const bool found_later = drops > 0 && o.at("outcome") == harness::json_string("found") &&
		                         at != n.addresses.end() && at->second == Comes::found;
		const bool never_came = drops > 0 && n.comes == Comes::found && o.at("outcome") == harness::json_string("no_answer");
		late += host && !as_it_stands && found_later;
		lost += host && !as_it_stands && never_came;
		if (!(host && (as_it_stands || found_later || never_came)) && ++wrong <= 5)
			ADD_FAILURE() << n.text << ": " << o.at("address").text << " " << o.at("outcome").text << " in " << took
			              << " s";
	}
	std::printf("1000 names: %.3f s (resolving them took the test %.3f s; the machine held a thread beside it up for "
	            "%.3f s), a name at most %.3f s past its own floor, %ld datagrams on the silent link, %zu found late "
	            "and %zu lost to %ld drops, exit %d, peak RSS %ld KiB\n",
	            seconds, resolving, stalled, most_over, on_the_link, late, lost, drops, ran.status, ran.peak_kib);
	EXPECT_EQ(wrong, 0u);
	EXPECT_LE(static_cast<long>(lost) * 3, drops) << "answers lost that the kernel did not drop";
	EXPECT_EQ(ran.status, 2);
	EXPECT_EQ(on_the_link, 3 * 125) << "each silent name's IPv4 address asked 3 times";
	EXPECT_ENDS_AT(seconds, 2.0, 0.05, resolving + harness::late_on_a_shared_machine(2.0));
	EXPECT_LE(ran.peak_kib, rss_bound_kib);
}

// -T any: each host asked over UDP in the run for the first third of the
// limit; one that gave no answer, over TCP on a worker for the rest. The rest
// leaves room for TCP's own retry of a connection whose first SYN went
// unanswered, 1 s on: seen on a busy two-core machine, where the namespace
// says how many it sent.
TEST_F(BlockNetwork, AnyAsksOverTcpWhereUdpGaveNoAnswer)
{
	harness::TempFile hosts("10.40.0.0/29\n10.9.0.0/29\n10.20.0.0/29\n10.30.0.0/29\n");
	const long syns_before = harness::tcp_syn_retransmits();
	const auto start = std::chrono::steady_clock::now();
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-T", "any", "-t", "3", "-f", hosts.path(), "nfs", "3"});
	const double seconds = harness::seconds_since(start);
	std::string why;
	const auto lines = harness::json_lines(ran.out, &why);
	ASSERT_TRUE(lines) << why;
	ASSERT_EQ(lines->size(), 24u);
	struct Block {
		const char *outcome;
		double at_least, at_most; // seconds
	};
	const Block blocks[] = {
	    {"found", 1, 3},        // UDP dropped: over TCP, after UDP's part
	    {"found", 0, 1},        // over UDP
	    {"no_answer", 3, 3.5},  // silent to both
	    {"found", 0, 1},        // the odd ones refused over UDP, then answered over TCP at once
	};
	for (std::size_t i = 0; i < 24; ++i) {
		const harness::JsonObject &o = (*lines)[i];
		const Block &b = blocks[i / 6];
		const std::string address = o.at("address").text;
		const double took = std::stod(o.at("seconds").text);
		EXPECT_EQ(o.at("outcome"), harness::json_string(b.outcome)) << address << " " << o.at("error").text;
		EXPECT_GE(took, b.at_least) << address;
		EXPECT_LT(took, b.at_most) << address;
	}
	std::printf("%s%ld SYNs sent again (the silent block's among them)\n", ran.out.c_str(),
	            harness::tcp_syn_retransmits() - syns_before);
	EXPECT_EQ(ran.status, 2);
	EXPECT_ENDS_AT(seconds, 3, 0.05, 0.5);
}

// -r holds for the lookups that go to workers too: each starts at the rate.
TEST_F(BlockNetwork, TheRateHoldsOnTheWorkers)
{
	harness::TempFile hosts("10.9.0.0/26\n");
	for (const std::vector<std::string> &mode : {std::vector<std::string>{"-w"}, {"-T", "tcp"}, {"-T", "any"}}) {
		std::vector<std::string> args = mode;
		args.insert(args.end(), {"-t", "2", "-r", "40", "-f", hosts.path(), "nfs", "3"});
		const auto start = std::chrono::steady_clock::now();
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
		const double seconds = harness::seconds_since(start);
		std::printf("%s, 62 hosts at 40 a second: %.3f s\n", mode.back().c_str(), seconds);
		EXPECT_EQ(lines_of(ran.out).size(), 62u) << mode.back();
		EXPECT_EQ(ran.status, 0) << ran.err;
		// Not before the rate allows; after it, within what a busy machine adds
		// (1.99 s against 1.525 was seen on two cores in a fresh root).
		EXPECT_ENDS_AT(seconds, 61 / 40.0, 0.05, harness::late_on_a_shared_machine(61 / 40.0));
	}
}

// --- answers that are not the host's: from an address that was not asked,
// with another host's id, and the host's own answer behind 100 of others
// (all hosts share the one socket's buffer, which holds some 200 at the
// default net.core.rmem_max: a flood beyond it is lost in the kernel, the
// host's own answer too, and the host asked again).
class NotTheirs : public harness::CommandNetwork {};

TEST_F(NotTheirs, CostNothingAndCountForNoOne)
{
	std::atomic<std::uint32_t> id_of_7{0};
	std::atomic<bool> seen_7{false};
	const auto at = [](int last) { return 0x7f000000u | static_cast<std::uint32_t>(last); };
	// 127.0.0.7 keeps its call's id and answers nothing; 127.0.0.6 answers its
	// own call with that id; 127.0.0.1's answer comes from 127.0.0.2;
	// 127.0.0.3 answers right, after 100 answers with ids of no call.
	std::vector<std::unique_ptr<harness::ScriptedPortmapper>> pms;
	pms.push_back(std::make_unique<harness::ScriptedPortmapper>([&](const harness::Datagram &d, std::size_t) {
		if (d.call) {
			id_of_7 = d.call->xid;
			seen_7 = true;
		}
		return std::vector<harness::Bytes>{};
	}));
	pms.back()->listen_at(at(7));
	pms.push_back(std::make_unique<harness::ScriptedPortmapper>([&](const harness::Datagram &d, std::size_t) {
		for (int i = 0; i < 200 && !seen_7; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return d.call ? std::vector<harness::Bytes>{harness::port_answer(id_of_7, *d.call, 4046)}
		              : std::vector<harness::Bytes>{};
	}));
	pms.back()->listen_at(at(6));
	pms.push_back(std::make_unique<harness::ScriptedPortmapper>(harness::answer_port(4047)));
	pms.back()->listen_at(at(1));
	pms.back()->reply_from(at(2));
	pms.push_back(std::make_unique<harness::ScriptedPortmapper>([](const harness::Datagram &d, std::size_t) {
		std::vector<harness::Bytes> replies;
		if (!d.call)
			return replies;
		for (std::uint32_t i = 1; i <= 100; ++i)
			replies.push_back(harness::port_answer(d.call->xid ^ (i << 14), *d.call, 4000 + i));
		replies.push_back(harness::port_answer(d.call->xid, *d.call, 4048));
		return replies;
	}));
	pms.back()->listen_at(at(3));
	for (auto &pm : pms) {
		std::string why;
		ASSERT_TRUE(pm->start(&why)) << why;
	}
	harness::TempFile hosts("127.0.0.7\n127.0.0.6\n127.0.0.1\n127.0.0.3\n");
	const auto start = std::chrono::steady_clock::now();
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "1", "-f", hosts.path(), "nfs", "3"});
	const double seconds = harness::seconds_since(start);
	std::printf("answers not theirs: %.3f s\n", seconds);
	EXPECT_EQ(ran.out, "127.0.0.3 4048\n");
	EXPECT_EQ(ran.err, "pmaplookup: 127.0.0.7: gave no answer within 1 s\n"
	                   "pmaplookup: 127.0.0.6: gave no answer within 1 s\n"
	                   "pmaplookup: 127.0.0.1: gave no answer within 1 s\n");
	EXPECT_EQ(ran.status, 2);
	EXPECT_ENDS_AT(seconds, 1.0, 0.05, 0.5);
	// Each silent host was asked again, as pmap_getport_timed asks: 3 calls in 1 s.
	for (std::size_t i = 0; i < 3; ++i)
		EXPECT_EQ(pms[i]->received().size(), 3u) << "port mapper " << i;
}

// The local UDP port of a socket that PID holds, from /proc: 0 while none.
std::uint16_t udp_port_of(pid_t pid)
{
	std::vector<std::string> inodes;
	const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
	if (DIR *d = opendir(fds.c_str())) {
		while (const dirent *e = readdir(d)) {
			char link[64] = {};
			if (readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1) > 0 &&
			    std::strncmp(link, "socket:[", 8) == 0)
				inodes.emplace_back(link + 8, std::strlen(link + 8) - 1);
		}
		closedir(d);
	}
	std::ifstream udp("/proc/net/udp");
	std::string line;
	std::getline(udp, line); // the heading
	while (std::getline(udp, line)) {
		std::istringstream in(line);
		std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
		in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
		if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
			return static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
	}
	return 0;
}

// Datagrams that this machine drops at the run's socket for want of room
// (here: while the command is stopped, a flood past its buffer) are said at
// the run's end, and each host without an answer since carries them in JSON.
// A run without drops says nothing of them (the rows above).
TEST_F(NotTheirs, DropsAreSaid)
{
	harness::Firewall firewall;
	std::string why;
	ASSERT_TRUE(firewall.apply("ip daddr { 127.0.0.5, 127.0.0.6 } udp dport 111 drop", &why)) << why;
	harness::TempFile hosts("127.0.0.5\n127.0.0.6\n"), stats("");
	const harness::Started run = harness::start_program(
	    PMAPLOOKUP_TOOL, {"-j", "-t", "3", "--progress", "--stats", stats.path(), "-f", hosts.path(), "nfs", "3"});
	std::uint16_t port = 0;
	for (int i = 0; i < 200 && (port = udp_port_of(run.pid)) == 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_NE(port, 0) << "no socket of the command's";
	ASSERT_EQ(kill(run.pid, SIGSTOP), 0);
	harness::UdpSocket flood;
	const sockaddr_in to = harness::loopback(port);
	const std::vector<unsigned char> junk(60000, 0x5a); // 1000 of them are well past the 8 MiB it asks for
	for (int i = 0; i < 1000; ++i)
		(void)sendto(flood.fd(), junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
	ASSERT_EQ(kill(run.pid, SIGCONT), 0);
	const Ran ran = harness::finish(run);
	std::printf("flooded at port %u: %s", port, ran.err.c_str());
	const std::vector<harness::JsonObject> lines = *harness::json_lines(ran.out, &why);
	ASSERT_EQ(lines.size(), 2u) << ran.out;
	for (const harness::JsonObject &o : lines) {
		EXPECT_EQ(o.at("outcome"), harness::json_string("no_answer"));
		EXPECT_EQ(o.at("drops").text, "true");
		EXPECT_EQ(o.size(), 15u) << "the documented keys, drops among them";
	}
	// The warning at the end, with what the kernel counted...
	const std::string said = "pmaplookup: this machine dropped ";
	const std::size_t at = ran.err.find(said);
	ASSERT_NE(at, std::string::npos) << ran.err;
	const long dropped = std::atol(ran.err.c_str() + at + said.size());
	EXPECT_GT(dropped, 0) << ran.err;
	EXPECT_LE(dropped, 1000) << "more than were sent";
	EXPECT_NE(ran.err.find("a host that gave no answer may have answered; lower -r, or raise net.core.rmem_max\n"),
	          std::string::npos)
	    << ran.err;
	// ...the same in the summary and the final row; and what was read of the
	// flood, none of it a host's, counted as not ours.
	EXPECT_NE(ran.err.find(" on a repeat), " + std::to_string(dropped) + " drops\n"), std::string::npos) << ran.err;
	const auto rows = harness::json_lines(harness::read_file(stats.path()), &why);
	ASSERT_TRUE(rows && !rows->empty()) << why;
	const harness::JsonObject &last = rows->back();
	EXPECT_EQ(last.at("final").text, "true");
	EXPECT_EQ(last.at("drops").text, std::to_string(dropped));
	const long not_ours = std::atol(last.at("not_ours").text.c_str());
	EXPECT_GT(not_ours, 0);
	EXPECT_LE(not_ours + dropped, 1000);
	EXPECT_EQ(last.at("answers").text, "0");
	EXPECT_EQ(ran.status, 2);
}

// Over IPv6: the host's own answer behind 100 answers with ids of no call;
// and a port mapper without rpcbind's version 4, which the sweep hands to a
// worker (pmap_getport_addr then reads DUMP's list of version 3), as an
// address and as a name.
TEST_F(NotTheirs, OverIpv6Too)
{
	std::string why;
	ASSERT_TRUE(harness::private_etc({{"hosts", "fd00::4 version3.test\n"}, {"nsswitch.conf", "hosts: files\nrpc: files\n"}}, &why))
	    << why;
	ASSERT_TRUE(harness::add_loopback_address6("fd00::3", &why)) << why;
	ASSERT_TRUE(harness::add_loopback_address6("fd00::4", &why)) << why;
	harness::ScriptedPortmapper behind([](const harness::Datagram &d, std::size_t) {
		std::vector<harness::Bytes> replies;
		if (!d.call)
			return replies;
		for (std::uint32_t i = 1; i <= 100; ++i)
			replies.push_back(harness::uaddr_reply(d.call->xid ^ (i << 14), "::.8.2"));
		replies.push_back(harness::uaddr_reply(d.call->xid, "::.8.1"));
		return replies;
	});
	behind.listen_at6(harness::addr6("fd00::3"));
	harness::ScriptedPortmapper version_3([](const harness::Datagram &d, std::size_t) {
		if (!d.call)
			return std::vector<harness::Bytes>{};
		if (d.call->vers == 4)
			return std::vector<harness::Bytes>{harness::accepted_reply(d.call->xid, 2, {2, 3})};
		return std::vector<harness::Bytes>{
		    harness::dump_reply(d.call->xid, {{100003, 3, "udp6", "::.8.3", "superuser"}})};
	});
	version_3.listen_at6(harness::addr6("fd00::4"));
	ASSERT_TRUE(behind.start(&why)) << why;
	ASSERT_TRUE(version_3.start(&why)) << why;
	harness::TempFile hosts("fd00::3\nfd00::4\nversion3.test\n");
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "-f", hosts.path(), "nfs", "3"});
	EXPECT_EQ(ran.out, "fd00::3 2049\nfd00::4 2051\nversion3.test 2051\n");
	EXPECT_EQ(ran.err, "");
	EXPECT_EQ(ran.status, 0);
	// Each, the two at once: GETVERSADDR from the sweep, then the worker's and its DUMP.
	std::map<std::pair<std::uint32_t, std::uint32_t>, int> calls;
	for (const harness::Datagram &d : version_3.received())
		++calls[d.call ? std::make_pair(d.call->vers, d.call->proc) : std::make_pair(0u, 0u)];
	const std::map<std::pair<std::uint32_t, std::uint32_t>, int> each_twice = {{{4, 9}, 4}, {{3, 4}, 2}};
	EXPECT_EQ(calls, each_twice) << "(version, procedure): calls";
}

} // namespace
