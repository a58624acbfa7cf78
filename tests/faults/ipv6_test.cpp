// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_addr for IPv6 hosts: real rpcbind at ::1 and at an address of
// the namespace's own, asked over UDP and TCP for the exact version and the
// netid of the protocol; then scripted port mappers over IPv6 for what rpcbind
// never sends: a port mapper with version 3 alone, hostile universal addresses
// and lists, silence and refusal. What each caller sees is checked against
// docs/faults.md's table.
#include "faults_doc.hpp"
#include "fixture.hpp"
#include "observe.hpp"
#include "timing.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <rpc/rpcb_prot.h>
#include <string>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using harness::Bytes;
using harness::Datagram;

constexpr u_long nfs = 100003, mountd = 100005;
constexpr u_short nfs3_udp6 = 2049, nfs3_tcp6 = 2050, nfs3_udp = 3049;
constexpr timeval three_seconds{3, 0};
constexpr const char *own_address = "fd00::1";

struct Asked {
	u_short port;
	harness::CreateErr err;
	double seconds;
	bool address_untouched;
};

template <class Address> Asked ask(const Address &host, u_long program, u_long version, u_int protocol,
                                  u_int transport, const timeval *total = &three_seconds)
{
	const Address before = host;
	rpc_createerr = harness::sentinel_createerr();
	const auto start = std::chrono::steady_clock::now();
	const u_short port = pmap_getport_addr(reinterpret_cast<const sockaddr *>(&host), sizeof host, program, version,
	                                       protocol, total, transport);
	return {port, rpc_createerr, harness::seconds_since(start), std::memcmp(&before, &host, sizeof host) == 0};
}

const char *name_of(u_int protocol) { return protocol == IPPROTO_TCP ? "tcp" : "udp"; }

// --- real rpcbind

struct Real {
	const char *name;
	const char *host; // an address of the namespace's
	u_long program, version;
	u_int protocol, transport;
	u_short port; // 0: not registered
	const timeval *total = &three_seconds;
};

void PrintTo(const Real &r, std::ostream *os) { *os << r.name; }

const Real real[] = {
    {"found_over_udp", "::1", nfs, 3, IPPROTO_UDP, IPPROTO_UDP, nfs3_udp6},
    {"found_over_tcp", "::1", nfs, 3, IPPROTO_TCP, IPPROTO_TCP, nfs3_tcp6},
    // rpcbind answers for the netid of the transport: the list says which is which.
    {"udp_port_asked_over_tcp", "::1", nfs, 3, IPPROTO_UDP, IPPROTO_TCP, nfs3_udp6},
    {"tcp_port_asked_over_udp", "::1", nfs, 3, IPPROTO_TCP, IPPROTO_UDP, nfs3_tcp6},
    // GETADDR would answer version 3's address here.
    {"exact_version_over_udp", "::1", nfs, 4, IPPROTO_UDP, IPPROTO_UDP, 0},
    {"exact_version_over_tcp", "::1", nfs, 4, IPPROTO_TCP, IPPROTO_TCP, 0},
    {"exact_version_in_the_list", "::1", nfs, 4, IPPROTO_UDP, IPPROTO_TCP, 0},
    {"not_registered", "::1", mountd, 1, IPPROTO_UDP, IPPROTO_UDP, 0},
    {"own_address_over_udp", own_address, nfs, 3, IPPROTO_UDP, IPPROTO_UDP, nfs3_udp6},
    {"own_address_over_tcp", own_address, nfs, 3, IPPROTO_TCP, IPPROTO_TCP, nfs3_tcp6},
    {"ipv4_through_version_2", "127.0.0.1", nfs, 3, IPPROTO_UDP, IPPROTO_UDP, nfs3_udp},
    {"null_total_is_60_s", "::1", nfs, 3, IPPROTO_UDP, IPPROTO_UDP, nfs3_udp6, nullptr},
    {"ipv4_through_version_2_over_tcp", "127.0.0.1", nfs, 3, IPPROTO_UDP, IPPROTO_TCP, nfs3_udp},
};

class RealRpcbind : public harness::PrivateNetwork, public ::testing::WithParamInterface<Real> {
protected:
	void SetUp() override
	{
		harness::PrivateNetwork::SetUp();
		if (IsSkipped() || HasFailure())
			return;
		std::string why;
		ASSERT_TRUE(harness::add_loopback_address6(own_address, &why)) << why;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(nfs, 3, "udp6", nfs3_udp6));
		ASSERT_TRUE(harness::Rpcbind::set(nfs, 3, "tcp6", nfs3_tcp6));
		ASSERT_TRUE(harness::Rpcbind::set(nfs, 3, IPPROTO_UDP, nfs3_udp));
	}
	harness::Rpcbind rpcbind;
};

TEST_P(RealRpcbind, FindsTheExactRegistration)
{
	const Real &r = GetParam();
	const int descriptors = harness::open_descriptors();
	Asked a{};
	if (std::strchr(r.host, ':'))
		a = ask(harness::loopback6(8080, harness::addr6(r.host)), r.program, r.version, r.protocol, r.transport,
		        r.total);
	else
		a = ask(harness::loopback(8080), r.program, r.version, r.protocol, r.transport, r.total);
	std::printf("%s | %s for %s over %s | port %u | %s | %.3f s\n", r.name, r.host, name_of(r.protocol),
	            name_of(r.transport), a.port, a.port ? "found" : clnt_sperrno(a.err.cf_stat), a.seconds);
	EXPECT_EQ(a.port, r.port);
	EXPECT_TRUE(a.address_untouched) << "the caller's address was written";
	EXPECT_EQ(harness::open_descriptors(), descriptors) << "a descriptor was left open";
	EXPECT_AT_ONCE(a.seconds, 0.5);
	if (r.port) {
		EXPECT_TRUE(harness::same_createerr(a.err, harness::sentinel_createerr())) << "rpc_createerr was written";
	} else {
		EXPECT_EQ(a.err.cf_stat, RPC_PROGNOTREGISTERED);
	}
}

INSTANTIATE_TEST_SUITE_P(Ipv6, RealRpcbind, ::testing::ValuesIn(real),
                         [](const ::testing::TestParamInfo<Real> &p) { return p.param.name; });

// --- scripted port mappers at ::1

// What a port mapper answers to one call: the reply's bytes, or nothing.
using Answer = std::function<std::optional<Bytes>(const harness::Call &)>;

struct Scripted {
	const char *name;
	Answer answer;
	u_short port;      // found, or 0
	clnt_stat cf_stat; // when not found
	clnt_stat status;  // with RPC_PMAPFAILURE
	const char *cause; // a word of the faults table row's cause, or null
	std::vector<std::pair<u_int32_t, u_int32_t>> calls; // (version, procedure) asked, in order
	u_int only = 0; // the one transport that the row is for, or 0 for both
	bool across = false; // the port of the other transport's protocol is asked
};

void PrintTo(const Scripted &s, std::ostream *os) { *os << s.name; }

// Each row asks for nfs 3 over UDP for udp6, or over TCP for tcp6: both are
// at port 2049, behind entries that differ from them in one field each.
std::vector<harness::Listed> with_nfs3(const std::string &uaddr)
{
	return {{100000, 4, "udp6", "::.0.111", "superuser"}, {nfs, 2, "udp6", "::.9.1", "superuser"},
	        {nfs, 3, "udp", "0.0.0.0.9.2", "superuser"},  {nfs, 3, "tcp", "0.0.0.0.9.3", "superuser"},
	        {nfs, 4, "tcp6", "::.9.4", "superuser"},      {nfs, 3, "udp6", uaddr, "superuser"},
	        {nfs, 3, "tcp6", uaddr, "superuser"},         {nfs, 3, "udp6", "::.9.5", "superuser"}};
}
const std::vector<harness::Listed> registered = with_nfs3("::.8.1");

Answer versaddr(std::string uaddr)
{
	return [uaddr](const harness::Call &c) -> std::optional<Bytes> {
		if (c.vers == RPCBVERS4 && c.proc == RPCBPROC_GETVERSADDR)
			return harness::uaddr_reply(c.xid, uaddr);
		return harness::dump_reply(c.xid, registered);
	};
}

// A port mapper of versions 2 and 3, as old ones are: version 4 is PROG_MISMATCH.
Answer version_3_only(std::vector<harness::Listed> list)
{
	return [list](const harness::Call &c) -> std::optional<Bytes> {
		if (c.vers == RPCBVERS4)
			return harness::accepted_reply(c.xid, 2, {2, 3});
		if (c.vers == RPCBVERS && c.proc == RPCBPROC_GETADDR)
			return harness::uaddr_reply(c.xid, "::1.9.9"); // not exact: must not be asked
		return harness::dump_reply(c.xid, list);
	};
}

// A port mapper of version 2 alone: versions 3 and 4 are PROG_MISMATCH.
Answer version_2_only()
{
	return [](const harness::Call &c) -> std::optional<Bytes> { return harness::accepted_reply(c.xid, 2, {2, 2}); };
}

// The same with DUMP's results as given, whole or not.
Answer version_3_only_listing(Bytes body)
{
	return [body](const harness::Call &c) -> std::optional<Bytes> {
		if (c.vers == RPCBVERS4)
			return harness::accepted_reply(c.xid, 2, {2, 3});
		Bytes out = harness::accepted_reply(c.xid, 0);
		out.insert(out.end(), body.begin(), body.end());
		return out;
	};
}

Bytes words(std::initializer_list<std::uint32_t> list)
{
	Bytes out;
	for (std::uint32_t w : list)
		harness::put_u32(out, w);
	return out;
}


// Other programs' entries (60 bytes each) in front of nfs 3's, to make a list
// of `bytes` and a little more.
std::vector<harness::Listed> long_list(std::size_t bytes)
{
	std::vector<harness::Listed> list;
	for (std::uint32_t i = 0; list.size() * 60 < bytes; ++i)
		list.push_back({0x20000000u + i, 1, "udp6", "::.8.1", std::string(24, 'o')});
	list.push_back({nfs, 3, "udp6", "::.8.1", ""});
	list.push_back({nfs, 3, "tcp6", "::.8.1", ""});
	return list;
}

Bytes list_without_end()
{
	Bytes out = words({1, static_cast<std::uint32_t>(nfs), 3});
	for (const char *s : {"udp6", "::1.8.1", ""}) {
		const Bytes w = harness::string_words(s);
		out.insert(out.end(), w.begin(), w.end());
	}
	return out;
}

using calls_t = std::vector<std::pair<u_int32_t, u_int32_t>>;
const calls_t getversaddr{{RPCBVERS4, RPCBPROC_GETVERSADDR}};

const Scripted scripted[] = {
    {"found", versaddr("::1.8.1"), 2049, RPC_SUCCESS, RPC_SUCCESS, nullptr, getversaddr},
    {"found_at_an_address_it_names", versaddr("fd00::99.8.1"), 2049, RPC_SUCCESS, RPC_SUCCESS, nullptr, getversaddr},
    {"empty_is_not_registered", versaddr(""), 0, RPC_PROGNOTREGISTERED, RPC_SUCCESS, nullptr, getversaddr},
    {"port_0_is_not_registered", versaddr("::1.0.0"), 0, RPC_PROGNOTREGISTERED, RPC_SUCCESS, nullptr, getversaddr},
    {"not_an_address", versaddr("fileserver.8.1"), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "universal address",
     getversaddr},
    {"octet_over_255", versaddr("::1.256.1"), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "universal address",
     getversaddr},
    {"letters_in_the_port", versaddr("::1.8.a"), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "universal address",
     getversaddr},
    {"one_port_byte", versaddr("::1.2049"), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "universal address", getversaddr},
    {"an_ipv4_address_for_udp6", versaddr("127.0.0.1.8.1"), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES,
     "universal address", getversaddr},
    {"1200_bytes", versaddr(std::string(1194, '1') + ".8.1"), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES,
     "universal address", getversaddr},
    {"longer_than_an_address", versaddr("0000:0000:0000:0000:0000:0000:0000:0000:1.8.1"), 0, RPC_PMAPFAILURE,
     RPC_CANTDECODERES, "universal address", getversaddr},
    {"version_3_only", version_3_only(registered), 2049, RPC_SUCCESS, RPC_SUCCESS, nullptr,
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"version_3_only_without_the_version", version_3_only({{nfs, 2, "udp6", "::.8.1", ""}}), 0,
     RPC_PROGNOTREGISTERED, RPC_SUCCESS, nullptr, {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"version_3_only_hostile_entry", version_3_only(with_nfs3("::1.8.1.1")), 0, RPC_PMAPFAILURE,
     RPC_CANTDECODERES, "universal address", {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"version_3_only_empty_list", version_3_only({}), 0, RPC_PROGNOTREGISTERED, RPC_SUCCESS, nullptr,
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"version_3_only_across", version_3_only(registered), 2049, RPC_SUCCESS, RPC_SUCCESS, nullptr,
     {{RPCBVERS4, RPCBPROC_DUMP}, {RPCBVERS, RPCBPROC_DUMP}}, 0, true},
    // Version 2 has no IPv6: once the mismatch says 2 is the highest, nothing more is asked.
    {"version_2_only", version_2_only(), 0, RPC_PMAPFAILURE, RPC_PROGVERSMISMATCH, nullptr,
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}}},
    {"list_without_end", version_3_only_listing(list_without_end()), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES,
     "list", {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"list_entry_cut_short", version_3_only_listing(words({1, static_cast<std::uint32_t>(nfs), 3, 200})), 0,
     RPC_PMAPFAILURE, RPC_CANTDECODERES, "list", {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"list_pointer_of_2", version_3_only_listing(words({2})), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "list",
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"list_of_8000_bytes", version_3_only(long_list(8000)), 2049, RPC_SUCCESS, RPC_SUCCESS, nullptr,
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}},
    {"list_over_8800_bytes", version_3_only(long_list(9000)), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "list",
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}, IPPROTO_UDP},
    {"list_of_9000_bytes", version_3_only(long_list(9000)), 2049, RPC_SUCCESS, RPC_SUCCESS, nullptr,
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}, IPPROTO_TCP},
    {"list_over_64_kib", version_3_only(long_list(66000)), 0, RPC_PMAPFAILURE, RPC_CANTDECODERES, "list",
     {{RPCBVERS4, RPCBPROC_GETVERSADDR}, {RPCBVERS, RPCBPROC_DUMP}}, IPPROTO_TCP},
};

std::vector<Scripted> rows_for(u_int transport)
{
	std::vector<Scripted> rows;
	for (const Scripted &s : scripted)
		if (!s.only || s.only == transport)
			rows.push_back(s);
	return rows;
}

class ScriptedIpv6 : public harness::PrivateNetwork, public ::testing::WithParamInterface<Scripted> {
protected:
	// The port mapper at [::1]:111 over the transport, and what it was asked.
	Asked ask_over(u_int transport, calls_t *made)
	{
		const Scripted &s = GetParam();
		std::vector<Datagram> got;
		Asked a{};
		std::string why;
		if (transport == IPPROTO_UDP) {
			harness::ScriptedPortmapper pm([&s](const Datagram &d, std::size_t) -> std::vector<Bytes> {
				std::optional<Bytes> reply = d.call ? s.answer(*d.call) : std::nullopt;
				return reply ? std::vector<Bytes>{*reply} : std::vector<Bytes>{};
			});
			pm.listen_at6(in6addr_loopback);
			EXPECT_TRUE(pm.start(&why)) << why;
			a = ask(harness::loopback6(8080), nfs, 3, s.across ? IPPROTO_TCP : IPPROTO_UDP, IPPROTO_UDP);
			pm.stop();
			got = pm.received();
		} else {
			harness::ScriptedTcpPortmapper pm([&s](const Datagram &d) -> std::optional<harness::Feed> {
				std::optional<Bytes> reply = d.call ? s.answer(*d.call) : std::nullopt;
				return reply ? std::optional<harness::Feed>(harness::record(*reply)) : std::nullopt;
			});
			pm.listen_at6(in6addr_loopback);
			EXPECT_TRUE(pm.start(&why)) << why;
			a = ask(harness::loopback6(8080), nfs, 3, s.across ? IPPROTO_UDP : IPPROTO_TCP, IPPROTO_TCP);
			pm.stop();
			got = pm.received();
		}
		for (const Datagram &d : got)
			if (d.call) {
				EXPECT_EQ(d.call->prog, RPCBPROG);
				made->emplace_back(d.call->vers, d.call->proc);
			}
		return a;
	}
};

class ScriptedUdp6 : public ScriptedIpv6 {};
class ScriptedTcp6 : public ScriptedIpv6 {};

void check(const Scripted &s, const Asked &a, const calls_t &made, int descriptors_left)
{
	const std::string seen = a.port ? "the port" : faults::in_doc_terms(clnt_spcreateerror("pmaplookup"));
	std::printf("%s | port %u | %s | %.3f s\n", s.name, a.port, seen.c_str(), a.seconds);
	EXPECT_EQ(a.port, s.port);
	EXPECT_AT_ONCE(a.seconds, 0.5);
	EXPECT_EQ(descriptors_left, 0) << "a descriptor was left open";
	if (s.port) {
		EXPECT_TRUE(harness::same_createerr(a.err, harness::sentinel_createerr())) << "rpc_createerr was written";
	} else {
		EXPECT_EQ(a.err.cf_stat, s.cf_stat);
	}
	if (s.cf_stat == RPC_PMAPFAILURE) {
		EXPECT_EQ(a.err.cf_error.re_status, s.status);
	}
	EXPECT_EQ(made, s.calls);
	if (s.cause) {
		EXPECT_TRUE(faults::doc_names(seen, s.cause))
		    << "the faults table has no row for \"" << seen << "\" caused by " << s.cause;
	}
}

TEST_P(ScriptedUdp6, TellsTheUniversalAddress)
{
	const int descriptors = harness::open_descriptors();
	calls_t made;
	const Asked a = ask_over(IPPROTO_UDP, &made);
	check(GetParam(), a, made, harness::open_descriptors() - descriptors);
}

TEST_P(ScriptedTcp6, TellsTheUniversalAddress)
{
	const int descriptors = harness::open_descriptors();
	calls_t made;
	const Asked a = ask_over(IPPROTO_TCP, &made);
	check(GetParam(), a, made, harness::open_descriptors() - descriptors);
}

const auto row_name = [](const ::testing::TestParamInfo<Scripted> &p) { return std::string(p.param.name); };
INSTANTIATE_TEST_SUITE_P(Ipv6, ScriptedUdp6, ::testing::ValuesIn(rows_for(IPPROTO_UDP)), row_name);
INSTANTIATE_TEST_SUITE_P(Ipv6, ScriptedTcp6, ::testing::ValuesIn(rows_for(IPPROTO_TCP)), row_name);

class Ipv6Wire : public harness::PrivateNetwork {};

// The question on the wire: rpcbind's program, version 4, GETVERSADDR, and an
// rpcb of the program, version and netid with r_addr and r_owner empty.
TEST_F(Ipv6Wire, AsksForTheNetidOfTheProtocol)
{
	const auto answer = [](const harness::Call &c) { return harness::uaddr_reply(c.xid, "::1.8.1"); };
	harness::ScriptedPortmapper udp([&](const Datagram &d, std::size_t) {
		return d.call ? std::vector<Bytes>{answer(*d.call)} : std::vector<Bytes>{};
	});
	harness::ScriptedTcpPortmapper tcp([&](const Datagram &d) -> std::optional<harness::Feed> {
		return d.call ? std::optional<harness::Feed>(harness::record(answer(*d.call))) : std::nullopt;
	});
	udp.listen_at6(in6addr_loopback);
	tcp.listen_at6(in6addr_loopback);
	std::string why;
	ASSERT_TRUE(udp.start(&why)) << why;
	ASSERT_TRUE(tcp.start(&why)) << why;
	EXPECT_EQ(ask(harness::loopback6(8080), nfs, 3, IPPROTO_UDP, IPPROTO_UDP).port, 2049);
	EXPECT_EQ(ask(harness::loopback6(8080), nfs, 3, IPPROTO_TCP, IPPROTO_TCP).port, 2049);
	udp.stop();
	tcp.stop();
	const std::vector<Datagram> over_udp = udp.received(), over_tcp = tcp.received();
	ASSERT_EQ(over_udp.size(), 1u);
	ASSERT_EQ(over_tcp.size(), 1u);
	for (const auto &[got, netid] : {std::pair{over_udp[0], "udp6"}, std::pair{over_tcp[0], "tcp6"}}) {
		ASSERT_TRUE(got.call);
		const harness::Call &c = *got.call;
		EXPECT_EQ(c.rpcvers, 2u);
		EXPECT_EQ(c.prog, RPCBPROG);
		EXPECT_EQ(c.vers, RPCBVERS4);
		EXPECT_EQ(c.proc, RPCBPROC_GETVERSADDR);
		Bytes expected = words({static_cast<std::uint32_t>(nfs), 3});
		for (const char *text : {netid, "", ""}) {
			const Bytes w = harness::string_words(text);
			expected.insert(expected.end(), w.begin(), w.end());
		}
		Bytes args;
		for (std::uint32_t w : c.args)
			harness::put_u32(args, w);
		EXPECT_EQ(args, expected) << netid;
		EXPECT_EQ(c.trailing, 0u) << netid;
	}
}

// --- silence, refusal, and what is refused before anything is sent

struct Ends {
	const char *name;
	u_int transport;
	bool listening; // a port mapper that never answers, or nothing at [::1]:111
	clnt_stat status;
	int error;
	const char *cause;
};

void PrintTo(const Ends &e, std::ostream *os) { *os << e.name; }

const Ends ends[] = {
    {"silent_over_udp", IPPROTO_UDP, true, RPC_TIMEDOUT, 0, "nothing came back"},
    {"silent_over_tcp", IPPROTO_TCP, true, RPC_TIMEDOUT, 0, "never answers"},
    {"refused_over_udp", IPPROTO_UDP, false, RPC_CANTRECV, ECONNREFUSED, "no port mapper"},
    {"refused_over_tcp", IPPROTO_TCP, false, RPC_CANTSEND, ECONNREFUSED, "nothing listens on TCP"},
};

class Ipv6Ends : public harness::PrivateNetwork, public ::testing::WithParamInterface<Ends> {};

TEST_P(Ipv6Ends, AtTheLimitOrAtOnce)
{
	const Ends &e = GetParam();
	harness::ScriptedPortmapper udp(harness::answer_nothing());
	harness::ScriptedTcpPortmapper tcp([](const Datagram &) -> std::optional<harness::Feed> { return std::nullopt; });
	udp.listen_at6(in6addr_loopback);
	tcp.listen_at6(in6addr_loopback);
	std::string why;
	if (e.listening) {
		ASSERT_TRUE(e.transport == IPPROTO_UDP ? udp.start(&why) : tcp.start(&why)) << why;
	}
	const int descriptors = harness::open_descriptors();
	const Asked a = ask(harness::loopback6(8080), nfs, 3, e.transport, e.transport);
	const int left = harness::open_descriptors() - static_cast<int>(tcp.held()) - descriptors;
	const std::size_t sent = udp.received().size();
	udp.stop();
	tcp.stop();
	const std::string seen = faults::in_doc_terms(clnt_spcreateerror("pmaplookup"));
	std::printf("%s | port %u | %s | %.3f s | %zu datagrams\n", e.name, a.port, seen.c_str(), a.seconds, sent);
	EXPECT_EQ(a.port, 0);
	EXPECT_EQ(a.err.cf_stat, RPC_PMAPFAILURE);
	EXPECT_EQ(a.err.cf_error.re_status, e.status);
	if (e.error) {
		EXPECT_EQ(a.err.cf_error.re_errno, e.error);
	}
	if (e.status == RPC_TIMEDOUT) {
		EXPECT_ENDS_AT(a.seconds, 3.0, 0.01, 0.3);
	} else {
		EXPECT_AT_ONCE(a.seconds, 0.5);
	}
	if (e.listening && e.transport == IPPROTO_UDP) {
		EXPECT_EQ(sent, 3u) << "sent at 0, 1 and 2 s";
	}
	EXPECT_EQ(left, 0) << "a descriptor was left open";
	EXPECT_TRUE(faults::doc_names(seen, e.cause))
	    << "the faults table has no row for \"" << seen << "\" caused by " << e.cause;
}

INSTANTIATE_TEST_SUITE_P(Ipv6, Ipv6Ends, ::testing::ValuesIn(ends),
                         [](const ::testing::TestParamInfo<Ends> &p) { return p.param.name; });

// Arguments that cannot be asked fail at once, and nothing is sent.
TEST(Ipv6Refusals, FailAtOnce)
{
	const sockaddr_in6 v6 = harness::loopback6(8080);
	const sockaddr_in v4 = harness::loopback(8080);
	sockaddr_un local{};
	local.sun_family = AF_UNIX;
	const timeval negative{-1, 0};
	struct Row {
		const char *name;
		const sockaddr *address;
		socklen_t length;
		u_int protocol, transport;
		const timeval *total;
		clnt_stat status;
		int error;
	};
	const Row rows[] = {
	    {"no_address", nullptr, 0, IPPROTO_UDP, IPPROTO_UDP, &three_seconds, RPC_UNKNOWNADDR, EAFNOSUPPORT},
	    {"a_local_address", reinterpret_cast<const sockaddr *>(&local), sizeof local, IPPROTO_UDP, IPPROTO_UDP,
	     &three_seconds, RPC_UNKNOWNADDR, EAFNOSUPPORT},
	    {"cut_short", reinterpret_cast<const sockaddr *>(&v6), sizeof v6 - 1, IPPROTO_UDP, IPPROTO_UDP,
	     &three_seconds, RPC_UNKNOWNADDR, EAFNOSUPPORT},
	    {"ipv4_cut_short", reinterpret_cast<const sockaddr *>(&v4), sizeof v4 - 1, IPPROTO_UDP, IPPROTO_UDP,
	     &three_seconds, RPC_UNKNOWNADDR, EAFNOSUPPORT},
	    {"a_protocol_without_a_netid", reinterpret_cast<const sockaddr *>(&v6), sizeof v6, 132, IPPROTO_UDP,
	     &three_seconds, RPC_UNKNOWNPROTO, EPROTONOSUPPORT},
	    {"another_transport", reinterpret_cast<const sockaddr *>(&v6), sizeof v6, IPPROTO_UDP, 132, &three_seconds,
	     RPC_UNKNOWNPROTO, EPROTONOSUPPORT},
	    {"not_a_time", reinterpret_cast<const sockaddr *>(&v6), sizeof v6, IPPROTO_UDP, IPPROTO_UDP, &negative,
	     RPC_SYSTEMERROR, EINVAL},
	};
	for (const Row &r : rows) {
		const int descriptors = harness::open_descriptors();
		rpc_createerr = harness::sentinel_createerr();
		EXPECT_EQ(pmap_getport_addr(r.address, r.length, nfs, 3, r.protocol, r.total, r.transport), 0) << r.name;
		EXPECT_EQ(rpc_createerr.cf_stat, r.status) << r.name;
		EXPECT_EQ(rpc_createerr.cf_error.re_errno, r.error) << r.name;
		EXPECT_EQ(harness::open_descriptors(), descriptors) << r.name;
	}
}

// No descriptor left for the lookup's socket: told as the RPC library tells a
// constructor's failure, with nothing left open.
TEST_F(Ipv6Wire, NoDescriptorLeft)
{
	rlimit was{};
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
	rlimit tight = was;
	tight.rlim_cur = static_cast<rlim_t>(harness::open_descriptors() + 16);
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
	std::vector<int> taken;
	for (int fd; (fd = dup(0)) >= 0;)
		taken.push_back(fd);
	for (const u_int transport : {IPPROTO_UDP, IPPROTO_TCP})
		for (const u_int protocol : {IPPROTO_UDP, IPPROTO_TCP}) { // GETVERSADDR, and DUMP across
			const Asked a = ask(harness::loopback6(8080), nfs, 3, protocol, transport);
			EXPECT_EQ(a.port, 0) << name_of(transport);
			EXPECT_EQ(a.err.cf_stat, RPC_SYSTEMERROR) << name_of(transport);
			EXPECT_EQ(a.err.cf_error.re_errno, EMFILE) << name_of(transport);
		}
	for (const int fd : taken)
		close(fd);
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
}

} // namespace
