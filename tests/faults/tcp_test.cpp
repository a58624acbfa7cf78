// SPDX-License-Identifier: BSD-3-Clause
// The lookup over TCP against what a network puts in its way, met by
// pmap_getport_tcp with 2 s and with 10 s and by the command with -T tcp -t 2
// and -T any -t 3: rpcbind behind nftables rules in the test's own namespace,
// or a scripted TCP port mapper. For -T any, UDP to rpcbind is dropped as
// well, so that what it finds comes over TCP a third of the limit later; a
// scripted port mapper has no UDP at all, which refuses UDP at once.
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "observe.hpp"
#include "process.hpp"
#include "faults_doc.hpp"
#include "responder.hpp"
#include "timing.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::Bytes;
using harness::Datagram;

enum class Outcome { found, not_registered, timed_out, refused, failed };

struct Fault {
	const char *name;
	const char *rules;         // for rpcbind: nft statements, or null for scripted
	harness::TcpScript script; // for scripted: null closes each connection at once
	u_long program;            // asked for, version 3 over TCP
	Outcome outcome;
	int error;          // refused: the connect's errno
	const char *cause;  // a word of the faults table row's cause, or null
};

struct Caller {
	const char *name;
	bool command, any;
	timeval total;
	double limit;
	bool json; // the command with -j
};

const Caller callers[] = {
    {"tcp_2s", false, false, {2, 0}, 2.0, false},
    {"tcp_10s", false, false, {10, 0}, 10.0, false},
    {"command_tcp_t2", true, false, {2, 0}, 2.0, false},
    {"command_any_t3", true, true, {3, 0}, 3.0, false},
    {"command_json_tcp_t2", true, false, {2, 0}, 2.0, true},
};

struct Case {
	const Fault *fault;
	Caller caller;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.fault->name << "/" << c.caller.name; }

harness::TcpScript never_answer()
{
	return [](const Datagram &) -> std::optional<Bytes> { return std::nullopt; };
}

// Answers port 2049, then makes the bytes what damage says.
harness::TcpScript answer_damaged(Bytes (*damage)(Bytes reply))
{
	return [damage](const Datagram &d) -> std::optional<Bytes> {
		if (!d.call)
			return std::nullopt;
		return damage(harness::record(harness::port_answer(d.call->xid, *d.call, 2049)));
	};
}

// The result word cut off: the reply ends after the accept status.
Bytes without_the_port(Bytes r)
{
	r.resize(r.size() - 4);
	r[3] = static_cast<std::uint8_t>(r[3] - 4);
	return r;
}

// The record mark ends the record 4 bytes early, before the port. (A mark
// that claims more than follows still carries the whole reply, and the RPC
// library rightly takes the port from it.)
Bytes mark_shorter_than_the_reply(Bytes r)
{
	r[3] = static_cast<std::uint8_t>(r[3] - 4);
	return r;
}

const Fault faults[] = {
    {"found", "", {}, 100003, Outcome::found, 0, nullptr},
    {"not_registered", "", {}, 100005, Outcome::not_registered, 0, nullptr},
    {"syn_dropped", "tcp dport 111 drop", {}, 100003, Outcome::timed_out, 0, "drops"},
    {"reset", "tcp dport 111 reject with tcp reset", {}, 100003, Outcome::refused, ECONNREFUSED, "reset"},
    {"port_unreachable", "tcp dport 111 reject with icmp type port-unreachable", {}, 100003, Outcome::refused,
     ECONNREFUSED, "port-unreachable"},
    {"host_unreachable", "tcp dport 111 reject with icmp type host-unreachable", {}, 100003, Outcome::refused,
     EHOSTUNREACH, "host-unreachable"},
    {"admin_prohibited", "tcp dport 111 reject with icmp type admin-prohibited", {}, 100003, Outcome::refused,
     EHOSTUNREACH, "admin-prohibited"},
    {"net_unreachable", "tcp dport 111 reject with icmp type net-unreachable", {}, 100003, Outcome::refused,
     ENETUNREACH, "net-unreachable"},
    {"accepts_and_never_answers", nullptr, never_answer(), 100003, Outcome::timed_out, 0, "never answers"},
    {"closes_after_accept", nullptr, {}, 100003, Outcome::failed, 0, "closes"},
    {"damaged_reply", nullptr, answer_damaged(without_the_port), 100003, Outcome::failed, 0, "damaged"},
    {"damaged_record_mark", nullptr, answer_damaged(mark_shorter_than_the_reply), 100003, Outcome::failed, 0,
     "damaged"},
};

std::vector<Case> cases()
{
	std::vector<Case> out;
	for (const Fault &f : faults)
		for (const Caller &c : callers)
			out.push_back({&f, c});
	return out;
}

class TcpLimits : public harness::PrivateNetwork {
protected:
	harness::Rpcbind rpcbind;
};

struct Seen {
	u_short port;
	sockaddr_in address;
	harness::CreateErr err;
	int status;
	std::string message;
	double seconds;
	int descriptors_before, descriptors_after;
	harness::JsonObject json; // the command's line with -j
};

class OverTcp : public harness::PrivateNetwork, public ::testing::WithParamInterface<Case> {
protected:
	void SetUp() override
	{
		const Case &c = GetParam();
		if (c.caller.command) {
			ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_TOOL, "--version"));
		}
		harness::PrivateNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		std::string why;
		if (!c.fault->rules) {
			pm = std::make_unique<harness::ScriptedTcpPortmapper>(c.fault->script);
			ASSERT_TRUE(pm->start(&why)) << why;
			return;
		}
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_TCP, 2049));
		const std::string rules = std::string(c.caller.any ? "udp dport 111 drop\n" : "") + c.fault->rules;
		if (!rules.empty()) {
			ASSERT_TRUE(firewall.apply(rules, &why)) << why;
		}
	}
	void TearDown() override { firewall.remove(); }

	Seen ask(const Caller &caller, u_long program)
	{
		Seen s{};
		const auto start = std::chrono::steady_clock::now();
		if (caller.json) {
			harness::Ran ran = harness::run_program(
			    PMAPLOOKUP_TOOL, {"-j", "-T", "tcp", "-t", std::to_string(caller.total.tv_sec), "127.0.0.1",
			                      std::to_string(program), "3", "tcp"});
			s.seconds = harness::seconds_since(start);
			s.status = ran.status;
			EXPECT_EQ(ran.err, "");
			s.json = harness::one_json_line(ran.out);
			s.port = static_cast<u_short>(harness::json_port(s.json));
			s.message = s.port ? std::to_string(s.port) : "pmaplookup: " + s.json["error"].text;
			return s;
		}
		if (caller.command) {
			harness::Ran ran = harness::run_program(
			    PMAPLOOKUP_TOOL, {"-T", caller.any ? "any" : "tcp", "-t", std::to_string(caller.total.tv_sec),
			                      "127.0.0.1", std::to_string(program), "3", "tcp"});
			s.seconds = harness::seconds_since(start);
			s.status = ran.status;
			s.port = ran.status == 0 ? static_cast<u_short>(std::atoi(ran.out.c_str())) : 0;
			s.message = ran.status == 0 ? ran.out : ran.err;
			return s;
		}
		s.descriptors_before = harness::open_descriptors();
		s.address = harness::loopback(8080);
		rpc_createerr = harness::sentinel_createerr();
		s.port = pmap_getport_tcp(&s.address, program, 3, IPPROTO_TCP, &caller.total);
		s.seconds = harness::seconds_since(start);
		s.err = rpc_createerr;
		// The port mapper's end of a connection is this process's too.
		s.descriptors_after = harness::open_descriptors() - (pm ? static_cast<int>(pm->held()) : 0);
		s.message = s.port ? std::to_string(s.port) : clnt_spcreateerror("pmaplookup");
		return s;
	}

	harness::Rpcbind rpcbind;
	harness::Firewall firewall;
	std::unique_ptr<harness::ScriptedTcpPortmapper> pm;
};

TEST_P(OverTcp, WhatTheCallerSees)
{
	const Fault &f = *GetParam().fault;
	const Caller &c = GetParam().caller;
	Seen s = ask(c, f.program);
	std::printf("%s | %s | port %u | %s | %.3f s\n", f.name, c.name, s.port, faults::in_doc_terms(s.message).c_str(),
	            s.seconds);

	// -T any first waits out UDP for a third of the limit where rpcbind drops
	// it; a scripted port mapper refuses UDP at once.
	const double udp_first = c.any && f.rules ? c.limit / 3 : 0.0;
	if (f.outcome == Outcome::timed_out) {
		EXPECT_ENDS_AT(s.seconds, c.limit, 0.3, 0.3);
	} else {
		EXPECT_ENDS_AT(s.seconds, udp_first, 0.05, 0.5);
	}
	const std::string over = c.any ? " over UDP and TCP" : " over TCP";
	const std::string host = "pmaplookup: 127.0.0.1 ";
	std::string want; // what the user reads
	const bool text = c.command && !c.json;
	switch (f.outcome) {
	case Outcome::found:
		want = text ? "2049\n" : "2049";
		break;
	case Outcome::not_registered: // the command says what is registered instead: nothing here
		want = text ? "pmaplookup: 127.0.0.1: 100005 3 is not registered (no version is, over udp or tcp)"
		            : "pmaplookup: RPC: Program not registered";
		break;
	case Outcome::timed_out:
		want = text ? host + "gave no answer within " + std::to_string(c.total.tv_sec) + " s" + over
		                 : "pmaplookup: RPC: Port mapper failure - Timed out";
		break;
	case Outcome::refused:
		want = std::string("pmaplookup: RPC: Port mapper failure - Unable to send: errno ") + std::to_string(f.error) +
		       " (" + std::strerror(f.error) + ")";
		break;
	case Outcome::failed:
		break;
	}
	if (text && f.outcome != Outcome::found)
		want += "\n";
	if (f.outcome == Outcome::failed) {
		EXPECT_EQ(s.message.rfind("pmaplookup: RPC: Port mapper failure - ", 0), 0u) << s.message;
	} else {
		EXPECT_EQ(s.message, want);
	}

	EXPECT_EQ(s.port, f.outcome == Outcome::found ? 2049 : 0) << "a port only from a whole answer";
	if (c.command) {
		EXPECT_EQ(s.status, f.outcome == Outcome::found ? 0 : f.outcome == Outcome::not_registered ? 1 : 2);
	} else {
		EXPECT_EQ(s.address.sin_port, 0);
		EXPECT_EQ(s.descriptors_after, s.descriptors_before) << "a descriptor was left open";
		switch (f.outcome) {
		case Outcome::found:
			EXPECT_TRUE(harness::same_createerr(s.err, harness::sentinel_createerr())) << "rpc_createerr was written";
			break;
		case Outcome::not_registered:
			EXPECT_EQ(s.err.cf_stat, RPC_PROGNOTREGISTERED);
			s.err.cf_stat = harness::sentinel_createerr().cf_stat;
			EXPECT_TRUE(harness::same_createerr(s.err, harness::sentinel_createerr())) << "cf_error was written";
			break;
		case Outcome::timed_out:
			EXPECT_EQ(s.err.cf_stat, RPC_PMAPFAILURE);
			EXPECT_EQ(s.err.cf_error.re_status, RPC_TIMEDOUT);
			break;
		case Outcome::refused:
			EXPECT_EQ(s.err.cf_stat, RPC_PMAPFAILURE);
			EXPECT_EQ(s.err.cf_error.re_status, RPC_CANTSEND);
			EXPECT_EQ(s.err.cf_error.re_errno, f.error);
			break;
		case Outcome::failed:
			EXPECT_EQ(s.err.cf_stat, RPC_PMAPFAILURE);
			EXPECT_NE(s.err.cf_error.re_status, RPC_SUCCESS);
			EXPECT_NE(s.err.cf_error.re_status, RPC_TIMEDOUT);
			break;
		}
	}

	// The call on the wire is the UDP one, in one record: pmap_getport_tcp's
	// GETPORT, and the command's version 4 GETVERSADDR for the netid tcp.
	if (pm && f.script) {
		std::vector<Datagram> records = pm->received();
		ASSERT_EQ(records.size(), 1u);
		ASSERT_TRUE(records[0].call);
		const harness::Call &call = *records[0].call;
		EXPECT_EQ(call.prog, 100000u);
		if (c.command) {
			EXPECT_EQ(records[0].bytes.size(), 64u);
			EXPECT_EQ(call.vers, 4u);
			EXPECT_EQ(call.proc, 9u);
			EXPECT_EQ(harness::netid_of(call), "tcp");
		} else {
			EXPECT_EQ(records[0].bytes.size(), 56u);
			EXPECT_EQ(call.vers, 2u);
			EXPECT_EQ(call.proc, 3u);
			EXPECT_EQ(call.args, (std::vector<std::uint32_t>{100003, 3, IPPROTO_TCP, 0}));
		}
	}
	if (pm) {
		EXPECT_EQ(pm->accepted(), 1u);
	}

	if (f.cause && s.port == 0) {
		EXPECT_TRUE(faults::doc_names(faults::in_doc_terms(s.message), f.cause))
		    << "the faults table has no row for \"" << faults::in_doc_terms(s.message) << "\" caused by " << f.cause;
	}
	if (c.json) {
		// The outcome word: the faults table's for the row, and the errno beside it.
		const std::string outcome = s.json["outcome"].text;
		std::printf("%s | %s | outcome %s\n", f.name, c.name, outcome.c_str());
		if (f.cause && s.port == 0)
			EXPECT_EQ(faults::doc_outcome(faults::in_doc_terms(s.message), f.cause), outcome);
		else
			EXPECT_EQ(outcome, f.outcome == Outcome::found ? "found" : "not_registered");
		const int e = f.error ? f.error : outcome == "reset" ? ECONNRESET : 0;
		EXPECT_EQ(s.json["errno"], e ? harness::json_number(e) : harness::json_null());
		EXPECT_EQ(s.json["transport"], harness::json_string("tcp"));
		EXPECT_EQ(s.json["protocol"], harness::json_string("tcp"));
	}
}

INSTANTIATE_TEST_SUITE_P(Tcp, OverTcp, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &p) {
	                         return std::string(p.param.fault->name) + "__" + p.param.caller.name;
                         });

// Peers that answer to hold the lookup or to grow its caller: each ends by the
// limit or at once, costs the caller's heap nothing, and writes nothing on its
// standard error.
struct Hostile {
	const char *name;
	std::function<harness::Feed(std::uint32_t xid, bool v6)> feed; // v6: rpcbind's GETVERSADDR answer
	Outcome outcome;    // found, timed_out, or failed with status and errno
	clnt_stat status;
	int error;
	const char *cause; // a word of the faults table row's cause, or null
};

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.name; }

constexpr timeval hostile_limit{3, 0};

// The answer with port 2049: GETPORT's, or over IPv6 GETVERSADDR's.
Bytes reply(std::uint32_t xid, bool v6) { return v6 ? harness::uaddr_reply(xid, "::1.8.1") : harness::port_reply(xid, 2049); }
Bytes answer(std::uint32_t xid, bool v6) { return harness::record(reply(xid, v6)); }

// Records of another call, an error reply each with a verifier of `verifier` bytes.
Bytes others(std::uint32_t xid, std::uint32_t verifier, int count)
{
	Bytes out;
	for (int i = 0; i < count; ++i) {
		const Bytes r = harness::record(harness::verified_reply(xid + 1 + static_cast<std::uint32_t>(i), verifier, 1, {}));
		out.insert(out.end(), r.begin(), r.end());
	}
	return out;
}

harness::Feed flood(Bytes bytes)
{
	harness::Feed f;
	f.flood = std::move(bytes);
	return f;
}

harness::Feed trickle(Bytes bytes, int every_ms)
{
	harness::Feed f(std::move(bytes));
	f.piece = 1;
	f.every = std::chrono::milliseconds(every_ms);
	return f;
}

// Our answer, padded with zeros to a record of `size` bytes.
Bytes answer_of_size(std::uint32_t xid, std::size_t size, bool v6)
{
	Bytes r = reply(xid, v6);
	r.resize(size, 0);
	return harness::record(r);
}

Bytes in_two_fragments(std::uint32_t xid, bool v6)
{
	const Bytes r = reply(xid, v6);
	Bytes out;
	harness::put_u32(out, 12);
	out.insert(out.end(), r.begin(), r.begin() + 12);
	harness::put_u32(out, 0x80000000u | static_cast<std::uint32_t>(r.size() - 12));
	out.insert(out.end(), r.begin() + 12, r.end());
	return out;
}

Bytes then(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

const Hostile hostile[] = {
    {"others_without_end_verifier_8", [](std::uint32_t x, bool) { return flood(others(x, 8, 64)); }, Outcome::timed_out,
     RPC_TIMEDOUT, 0, "other calls"},
    // 24 bytes of header and status beside a 376-byte verifier: records of 400, the most a reply may hold.
    {"others_without_end_of_400_bytes", [](std::uint32_t x, bool) { return flood(others(x, 376, 16)); },
     Outcome::timed_out, RPC_TIMEDOUT, 0, "other calls"},
    {"others_without_end_verifier_400", [](std::uint32_t x, bool) { return flood(others(x, 400, 16)); }, Outcome::failed,
     RPC_CANTDECODERES, 0, "longer than"},
    {"answer_a_byte_every_500ms", [](std::uint32_t x, bool v6) { return trickle(answer(x, v6), 500); }, Outcome::timed_out,
     RPC_TIMEDOUT, 0, "a byte at a time"},
    {"answer_a_byte_every_50ms", [](std::uint32_t x, bool v6) { return trickle(answer(x, v6), 50); }, Outcome::found,
     RPC_SUCCESS, 0, nullptr},
    {"mark_claims_2_gib", [](std::uint32_t, bool) {
	     harness::Feed f(Bytes{0xff, 0xff, 0xff, 0xff});
	     f.flood = Bytes(4096, 0);
	     return f;
     }, Outcome::failed, RPC_CANTDECODERES, 0, "longer than"},
    {"record_of_400_bytes", [](std::uint32_t x, bool v6) { return harness::Feed(answer_of_size(x, 400, v6)); }, Outcome::found,
     RPC_SUCCESS, 0, nullptr},
    {"record_of_401_bytes", [](std::uint32_t x, bool v6) { return harness::Feed(answer_of_size(x, 401, v6)); }, Outcome::failed,
     RPC_CANTDECODERES, 0, "longer than"},
    {"answer_in_two_fragments", [](std::uint32_t x, bool v6) { return harness::Feed(in_two_fragments(x, v6)); }, Outcome::found,
     RPC_SUCCESS, 0, nullptr},
    {"3_others_then_the_answer", [](std::uint32_t x, bool v6) { return harness::Feed(then(others(x, 8, 3), answer(x, v6))); },
     Outcome::found, RPC_SUCCESS, 0, nullptr},
    {"300_others_then_the_answer", [](std::uint32_t x, bool v6) { return harness::Feed(then(others(x, 8, 300), answer(x, v6))); },
     Outcome::found, RPC_SUCCESS, 0, nullptr},
    {"closes_in_the_middle_of_a_record", [](std::uint32_t x, bool v6) {
	     Bytes half = answer(x, v6);
	     half.resize(half.size() / 2);
	     harness::Feed f(half);
	     f.close_after = true;
	     return f;
     }, Outcome::failed, RPC_CANTRECV, ECONNRESET, "middle"},
};

// Over IPv4 with pmap_getport_tcp, and over IPv6 with pmap_getport_addr.
class HostilePeer : public harness::PrivateNetwork,
                    public ::testing::WithParamInterface<std::tuple<Hostile, bool>> {};

TEST_P(HostilePeer, EndsByTheLimitAndCostsNothing)
{
	const auto &[h, v6] = GetParam();
	harness::ScriptedTcpPortmapper pm([&h = h, v6 = v6](const Datagram &d) -> std::optional<harness::Feed> {
		if (!d.call)
			return std::nullopt;
		return h.feed(d.call->xid, v6);
	});
	if (v6)
		pm.listen_at6(in6addr_loopback);
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;

	const int descriptors = harness::open_descriptors();
	const std::size_t heap = harness::heap_in_use();
	sockaddr_in address = harness::loopback(8080);
	rpc_createerr = harness::sentinel_createerr();
	const auto start = std::chrono::steady_clock::now();
	std::string written;
	u_short port;
	{
		harness::CapturedStderr err;
		const sockaddr_in6 host6 = harness::loopback6(8080);
		port = v6 ? pmap_getport_addr(reinterpret_cast<const sockaddr *>(&host6), sizeof host6, 100003, 3,
		                              IPPROTO_TCP, &hostile_limit, IPPROTO_TCP)
		          : pmap_getport_tcp(&address, 100003, 3, IPPROTO_TCP, &hostile_limit);
		written = err.text();
	}
	const double seconds = harness::seconds_since(start);
	const harness::CreateErr got = rpc_createerr;
	const int held = static_cast<int>(pm.held());
	const int descriptors_after = harness::open_descriptors() - held;
	pm.stop(); // its thread's own buffers are freed before the heap is counted
	const long grown = static_cast<long>(harness::heap_in_use()) - static_cast<long>(heap);
	std::printf("%s | port %u | %s | %.3f s | heap %+ld bytes | %zu bytes on stderr\n", h.name, port,
	            port ? "found" : clnt_sperrno(got.cf_error.re_status), seconds, grown, written.size());

	const double limit = 3.0;
	if (h.outcome == Outcome::timed_out) {
		EXPECT_ENDS_AT(seconds, limit, 0.01, 0.3);
	} else if (std::string(h.name) == "answer_a_byte_every_50ms") {
		EXPECT_LT(seconds, limit) << "found before the limit";
	} else {
		EXPECT_AT_ONCE(seconds, 0.5);
	}
	// Valgrind's heap is its own, which the C library's count does not see:
	// there its leak check stands in.
	if (!std::getenv("PMAPLOOKUP_UNDER_VALGRIND")) {
		EXPECT_LT(grown, 16 * 1024) << "the heap grew";
	}
	EXPECT_EQ(written, "") << "written on standard error";

	EXPECT_EQ(port, h.outcome == Outcome::found ? 2049 : 0);
	if (!v6) {
		EXPECT_EQ(address.sin_port, 0);
	}
	EXPECT_EQ(descriptors_after, descriptors) << "a descriptor was left open";
	if (h.outcome == Outcome::found) {
		EXPECT_TRUE(harness::same_createerr(got, harness::sentinel_createerr())) << "rpc_createerr was written";
	} else {
		EXPECT_EQ(got.cf_stat, RPC_PMAPFAILURE);
		EXPECT_EQ(got.cf_error.re_status, h.status);
		if (h.error) {
			EXPECT_EQ(got.cf_error.re_errno, h.error);
		}
	}
	if (h.cause) {
		const std::string seen = faults::in_doc_terms(clnt_spcreateerror("pmaplookup"));
		EXPECT_TRUE(faults::doc_names(seen, h.cause))
		    << "the faults table has no row for \"" << seen << "\" caused by " << h.cause;
	}
	EXPECT_EQ(pm.accepted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostilePeer, ::testing::Combine(::testing::ValuesIn(hostile), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Hostile, bool>> &p) {
	                         return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_ipv6" : "");
                         });

// A NULL total is 60 s in all: against rpcbind, found at once.
TEST_F(TcpLimits, NullTotalFinds)
{
	START_RPCBIND(rpcbind);
	ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_TCP, 2049));
	sockaddr_in address = harness::loopback(8080);
	rpc_createerr = harness::sentinel_createerr();
	EXPECT_EQ(pmap_getport_tcp(&address, 100003, 3, IPPROTO_TCP, nullptr), 2049);
	EXPECT_EQ(address.sin_port, 0);
	EXPECT_TRUE(harness::same_createerr(rpc_createerr, harness::sentinel_createerr()));
}

// A total that is not a time interval fails at once: no socket, no connection.
TEST_F(TcpLimits, InvalidTotalsOpenNothing)
{
	harness::ScriptedTcpPortmapper pm(never_answer());
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;
	for (const timeval total : {timeval{-1, 0}, timeval{0, -1}, timeval{1, 1000000}, timeval{0, 0}}) {
		const int before = harness::open_descriptors();
		sockaddr_in address = harness::loopback(8080);
		rpc_createerr = harness::sentinel_createerr();
		EXPECT_EQ(pmap_getport_tcp(&address, 100003, 3, IPPROTO_TCP, &total), 0);
		EXPECT_EQ(address.sin_port, 0);
		EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
		EXPECT_EQ(rpc_createerr.cf_error.re_errno, EINVAL);
		EXPECT_EQ(harness::open_descriptors(), before);
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(pm.accepted(), 0u) << "an invalid total must not connect";
}

} // namespace
