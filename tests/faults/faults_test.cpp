// SPDX-License-Identifier: BSD-3-Clause
// The faults of real networks, each met by pmap_getport, by pmap_getport_timed
// with 2 s and with 10 s, and by the command with -t 2. The faults are nftables
// rules on the loopback of the test's own network namespace (never the
// machine's: the namespace and its rules go with the test's process), or a
// scripted port mapper. What each caller sees is checked against docs/faults.md's
// table from symptom to cause, so that its words cannot drift.
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "process.hpp"
#include "faults_doc.hpp"
#include "responder.hpp"
#include "timing.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

using harness::Bytes;
using harness::Datagram;

enum class Kind {
	dropped,  // every call lost: the whole limit passes
	rejected, // an ICMP error: refused at once
	lost,     // calls or replies lost, counted by the rule; each costs one repeat
	scripted, // a scripted port mapper
	unheard,  // a scripted port mapper whose replies the connected client never takes
};

struct Fault {
	const char *name;
	Kind kind;
	const char *rules;        // for the kinds on rpcbind
	int error;                // rejected: the errno the client reports
	bool random;              // lost: it may also run out of time
	harness::Script script;   // scripted
	std::uint32_t reply_from; // scripted: the address the replies come from
	std::size_t datagrams;    // scripted: how many the caller sends
	const char *cause;        // a word of the faults table row's cause, or null
};

struct Caller {
	const char *name;
	bool command;
	bool null_total;
	timeval total;
	double limit, interval; // seconds: the whole lookup, and between repeats
	bool json;              // the command with -j
};

const Caller pmap_getport_caller{"pmap_getport", false, true, {}, 60.0, 5.0, false};
const Caller timed_2{"timed_2s", false, false, {2, 0}, 2.0, 0.667, false};
const Caller timed_10{"timed_10s", false, false, {10, 0}, 10.0, 3.334, false};
const Caller command_t2{"command_t2", true, false, {2, 0}, 2.0, 0.667, false};
const Caller command_json_t2{"command_json_t2", true, false, {2, 0}, 2.0, 0.667, true};

struct Case {
	Fault fault;
	Caller caller;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.fault.name << "/" << c.caller.name; }

// Every call answered twice.
harness::Script port_2049_twice()
{
	return [](const Datagram &d, std::size_t) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		return {harness::port_answer(d.call->xid, *d.call, 2049), harness::port_answer(d.call->xid, *d.call, 2049)};
	};
}

// The first call goes unanswered; its answer comes only when the repeat
// arrives, followed by the answer to the repeat.
harness::Script late_reply()
{
	return [first = std::make_shared<std::uint32_t>(0)](const Datagram &d, std::size_t i) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		if (i == 0) {
			*first = d.call->xid;
			return {};
		}
		return {harness::port_answer(*first, *d.call, 2049), harness::port_answer(d.call->xid, *d.call, 2049)};
	};
}

constexpr std::uint32_t other_address = 0x7f000002; // 127.0.0.2

const Fault faults[] = {
    {"dropped", Kind::dropped, "udp dport 111 counter name lost drop", 0, false, {}, 0, 0, "drops"},
    {"port_unreachable", Kind::rejected, "udp dport 111 reject with icmp type port-unreachable", ECONNREFUSED,
     false, {}, 0, 0, "port-unreachable"},
    {"host_unreachable", Kind::rejected, "udp dport 111 reject with icmp type host-unreachable", EHOSTUNREACH,
     false, {}, 0, 0, "host-unreachable"},
    {"admin_prohibited", Kind::rejected, "udp dport 111 reject with icmp type admin-prohibited", EHOSTUNREACH,
     false, {}, 0, 0, "admin-prohibited"},
    {"net_unreachable", Kind::rejected, "udp dport 111 reject with icmp type net-unreachable", ENETUNREACH,
     false, {}, 0, 0, "net-unreachable"},
    {"first_datagram_lost", Kind::lost, "udp dport 111 numgen inc mod 1000000 == 0 counter name lost drop", 0,
     false, {}, 0, 0, "lost datagram"},
    {"every_second_datagram_lost", Kind::lost, "udp dport 111 numgen inc mod 2 == 0 counter name lost drop", 0,
     false, {}, 0, 0, "lost datagram"},
    {"calls_lost_at_random", Kind::lost, "udp dport 111 numgen random mod 100 < 30 counter name lost drop", 0,
     true, {}, 0, 0, "lost datagram"},
    {"replies_lost_at_random", Kind::lost, "udp sport 111 numgen random mod 100 < 30 counter name lost drop", 0,
     true, {}, 0, 0, "lost datagram"},
    {"duplicated_reply", Kind::scripted, nullptr, 0, false, port_2049_twice(), INADDR_LOOPBACK, 1, nullptr},
    {"late_reply_after_the_repeat", Kind::scripted, nullptr, 0, false, late_reply(), INADDR_LOOPBACK, 2,
     "lost datagram"},
    // The client's socket is connected to the address asked: a reply from
    // another one is not heard, and the lookup ends as silence does.
    {"reply_from_another_address", Kind::unheard, nullptr, 0, false, harness::answer_port(2049), other_address, 3,
     "another address"},
};

std::vector<Case> cases()
{
	std::vector<Case> out;
	for (const Fault &f : faults)
		for (const Caller &c : {pmap_getport_caller, timed_2, timed_10, command_t2, command_json_t2})
			if (!((f.kind == Kind::dropped || f.kind == Kind::unheard) && c.null_total)) // 60 s: the slow test's
				out.push_back({f, c});
	return out;
}

struct Seen {
	u_short port;
	harness::CreateErr err;
	int status; // the command's exit
	std::string message; // what the user reads: the command's, or clnt_spcreateerror's
	double seconds;
	harness::JsonObject json; // the command's line with -j
};

class Faults : public harness::PrivateNetwork, public ::testing::WithParamInterface<Case> {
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
		if (c.fault.kind == Kind::scripted || c.fault.kind == Kind::unheard) {
			pm = std::make_unique<harness::ScriptedPortmapper>(c.fault.script);
			pm->reply_from(c.fault.reply_from);
			ASSERT_TRUE(pm->start(&why)) << why;
			return;
		}
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_UDP, 2049));
		ASSERT_TRUE(firewall.apply(c.fault.rules, &why)) << why;
	}
	void TearDown() override { firewall.remove(); }

	Seen ask(const Caller &caller)
	{
		Seen s{};
		auto start = std::chrono::steady_clock::now();
		if (caller.json) {
			harness::Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-t", "2", "127.0.0.1", "nfs", "3"});
			s.seconds = harness::seconds_since(start);
			s.status = ran.status;
			EXPECT_EQ(ran.err, "");
			s.json = harness::one_json_line(ran.out);
			s.port = static_cast<u_short>(harness::json_port(s.json));
			s.message = s.port ? std::to_string(s.port) : "pmaplookup: " + s.json["error"].text;
			return s;
		}
		if (caller.command) {
			harness::Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "127.0.0.1", "nfs", "3"});
			s.seconds = harness::seconds_since(start);
			s.status = ran.status;
			s.port = ran.status == 0 ? static_cast<u_short>(std::atoi(ran.out.c_str())) : 0;
			s.message = ran.status == 0 ? ran.out : ran.err;
			return s;
		}
		harness::Lookup got = harness::lookup_timed(caller.null_total ? nullptr : &caller.total, 100003, 3, IPPROTO_UDP);
		s.seconds = harness::seconds_since(start);
		s.port = got.port;
		s.err = got.err;
		rpc_createerr = got.err;
		s.message = got.port ? std::to_string(got.port) : clnt_spcreateerror("pmaplookup");
		return s;
	}

	harness::Rpcbind rpcbind;
	harness::Firewall firewall;
	std::unique_ptr<harness::ScriptedPortmapper> pm;
};

// The command's JSON line for one host, which says what the text says: the
// outcome word (the faults table's for the row), the port, the RPC library's words,
// the errno, and the time it took.
void check_json(const Fault &f, const Seen &s, long calls, long lost)
{
	const harness::JsonObject &o = s.json;
	const std::string outcome = o.count("outcome") ? o.at("outcome").text : "";
	EXPECT_EQ(o.at("host"), harness::json_string("127.0.0.1"));
	EXPECT_EQ(o.at("address"), harness::json_string("127.0.0.1"));
	EXPECT_EQ(o.at("program"), harness::json_number(100003));
	EXPECT_EQ(o.at("transport"), harness::json_string("udp"));
	// What the lookup took, beside the process's whole run: its start and exit
	// took 0.1 s of the 0.2 s first allowed on two busy cores.
	EXPECT_AT_ONCE(std::abs(std::stod(o.at("seconds").text) - s.seconds), 0.5);
	long repeats = 0;
	if (outcome == "no_answer") {
		EXPECT_TRUE(f.kind == Kind::dropped || f.kind == Kind::unheard || (f.kind == Kind::lost && f.random))
		    << f.name;
		EXPECT_EQ(s.message, "pmaplookup: RPC: Port mapper failure - Timed out");
		EXPECT_EQ(o.at("errno"), harness::json_null());
		EXPECT_EQ(s.status, 2);
		EXPECT_ENDS_AT(s.seconds, 2.0, 0.3, 0.3);
	} else if (f.kind == Kind::rejected) {
		EXPECT_EQ(outcome, f.error == ECONNREFUSED ? "refused" : "unreachable");
		EXPECT_EQ(s.message, std::string("pmaplookup: RPC: Port mapper failure - Unable to receive: errno ") +
		                         std::to_string(f.error) + " (" + std::strerror(f.error) + ")");
		EXPECT_EQ(o.at("errno"), harness::json_number(f.error));
		EXPECT_EQ(s.status, 2);
		EXPECT_AT_ONCE(s.seconds, 0.5);
	} else {
		EXPECT_EQ(outcome, "found");
		EXPECT_EQ(s.port, 2049);
		EXPECT_EQ(o.at("error"), harness::json_null());
		EXPECT_EQ(o.at("errno"), harness::json_null());
		EXPECT_EQ(s.status, 0);
		repeats = f.kind == Kind::scripted ? static_cast<long>(f.datagrams) - 1 : lost;
		if (f.kind == Kind::lost) {
			EXPECT_EQ(calls, lost + 1);
		}
		EXPECT_ENDS_AT(s.seconds, static_cast<double>(repeats) * 0.667, 0.05, 0.45);
	}
	if (!f.cause || (s.port != 0 && repeats == 0))
		return;
	const std::string symptom = s.port ? "the port" : faults::in_doc_terms(s.message);
	EXPECT_EQ(faults::doc_outcome(symptom, f.cause), outcome)
	    << "the faults table's row for \"" << symptom << "\" caused by " << f.cause << " gives another outcome";
}

TEST_P(Faults, WhatTheCallerSees)
{
	const Fault &f = GetParam().fault;
	const Caller &c = GetParam().caller;
	Seen s = ask(c);
	const long calls = pm ? static_cast<long>(pm->received().size()) : firewall.counter("calls");
	const long lost = pm ? -1 : firewall.counter("lost");
	std::printf("%s | %s | port %u | %s | %.3f s | %ld calls, %ld lost\n", f.name, c.name, s.port,
	            faults::in_doc_terms(s.message).c_str(), s.seconds, calls, lost);
	if (c.json) {
		std::printf("%s | %s | outcome %s\n", f.name, c.name, s.json["outcome"].text.c_str());
		check_json(f, s, calls, lost);
		return;
	}

	long repeats = 0; // when found: how many repeats it took
	const bool timed_out = s.port == 0 && (c.command ? s.message.find("gave no answer") != std::string::npos
	                                                 : s.err.cf_error.re_status == RPC_TIMEDOUT);
	if (f.kind == Kind::dropped || f.kind == Kind::unheard || (f.kind == Kind::lost && f.random && timed_out)) {
		// Every call lost, or every reply unheard: the limit passed.
		EXPECT_TRUE(timed_out) << s.message;
		if (!pm) {
			EXPECT_EQ(lost, calls);
		}
		EXPECT_EQ(calls, 3) << "sent at 0 and after each third of the limit";
		EXPECT_ENDS_AT(s.seconds, c.limit, 0.3, 0.3);
		if (c.command) {
			EXPECT_EQ(s.status, 2);
			EXPECT_EQ(s.message, "pmaplookup: 127.0.0.1 gave no answer within 2 s\n");
		} else {
			EXPECT_EQ(s.err.cf_stat, RPC_PMAPFAILURE);
		}
	} else if (f.kind == Kind::rejected) {
		EXPECT_EQ(s.port, 0);
		EXPECT_AT_ONCE(s.seconds, 0.5);
		EXPECT_EQ(calls, 1);
		const std::string want = std::string("pmaplookup: RPC: Port mapper failure - Unable to receive: errno ") +
		                         std::to_string(f.error) + " (" + std::strerror(f.error) + ")";
		if (c.command) {
			EXPECT_EQ(s.status, 2);
			EXPECT_EQ(s.message, want + "\n");
		} else {
			EXPECT_EQ(s.err.cf_stat, RPC_PMAPFAILURE);
			EXPECT_EQ(s.err.cf_error.re_status, RPC_CANTRECV);
			EXPECT_EQ(s.err.cf_error.re_errno, f.error);
			EXPECT_EQ(s.message, want);
		}
	} else {
		// Found, late by one repeat for each datagram lost.
		EXPECT_EQ(s.port, 2049) << s.message;
		if (c.command)
			EXPECT_EQ(s.status, 0);
		else
			EXPECT_TRUE(harness::same_createerr(s.err, harness::sentinel_createerr())) << "rpc_createerr was written";
		repeats = f.kind == Kind::scripted ? static_cast<long>(f.datagrams) - 1 : lost;
		if (f.kind == Kind::lost) {
			EXPECT_EQ(calls, lost + 1);
			if (!f.random) {
				EXPECT_EQ(lost, 1);
			}
		} else {
			EXPECT_EQ(calls, static_cast<long>(f.datagrams));
		}
		EXPECT_ENDS_AT(s.seconds, static_cast<double>(repeats) * c.interval, 0.05, 0.45);
	}

	// The faults table names what the user saw and the fault's cause in one row.
	if (!f.cause || (s.port != 0 && repeats == 0))
		return; // found at once: nothing to tell
	const std::string symptom = s.port ? "the port" : faults::in_doc_terms(s.message);
	EXPECT_TRUE(faults::doc_names(symptom, f.cause))
	    << "the faults table has no row for \"" << symptom << "\" caused by " << f.cause;
}

INSTANTIATE_TEST_SUITE_P(Faults, Faults, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &p) {
	                         return std::string(p.param.fault.name) + "__" + p.param.caller.name;
                         });

} // namespace

namespace {

// 200 lookups with 20 s each, under 30 % of the calls lost at random, then of
// the replies. Sent at 0, 5, 10 and 15 s, a lookup fails only when all four
// datagrams are lost (0.3^4, about 1.6 of 200 expected), and every lookup that
// finds the port does so one repeat later for each datagram lost.
struct Soak {
	const char *name;
	const char *rule;
};

void PrintTo(const Soak &s, std::ostream *os) { *os << s.name; }

class LossSoak : public harness::PrivateNetwork, public ::testing::WithParamInterface<Soak> {
protected:
	harness::Rpcbind rpcbind_;
};

TEST_P(LossSoak, EveryLookupEndsAsTheLossAllows)
{
	START_RPCBIND(rpcbind_);
	ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_UDP, 2049));
	harness::Firewall firewall;
	std::string why;
	ASSERT_TRUE(firewall.apply(GetParam().rule, &why)) << why;

	constexpr int lookups = 200, threads = 40;
	struct Result {
		u_short port;
		clnt_stat status;
		double seconds;
	};
	std::vector<Result> results(lookups);
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; ++t)
		pool.emplace_back([t, &results] {
			const timeval total{20, 0};
			for (int i = t; i < lookups; i += threads) {
				sockaddr_in address = harness::loopback(0);
				auto start = std::chrono::steady_clock::now();
				u_short port = pmap_getport_timed(&address, 100003, 3, IPPROTO_UDP, &total);
				results[static_cast<std::size_t>(i)] = {port, rpc_createerr.cf_error.re_status, harness::seconds_since(start)};
			}
		});
	for (std::thread &t : pool)
		t.join();
	const long calls = firewall.counter("calls"), lost = firewall.counter("lost");

	// Datagrams each lookup sent: one, and one more for each 5 s it waited.
	int sent[5] = {}, failed = 0;
	long total_sent = 0;
	std::vector<double> seconds;
	for (const Result &r : results) {
		seconds.push_back(r.seconds);
		const long repeats = std::lround(r.seconds / 5.0);
		if (r.port == 0) {
			++failed;
			EXPECT_EQ(r.status, RPC_TIMEDOUT);
			EXPECT_NEAR(r.seconds, 20.0, 0.5);
			total_sent += 4;
			continue;
		}
		EXPECT_EQ(r.port, 2049);
		// Never before its repeat; after it, as late as 40 threads and rpcbind
		// on a busy two-core machine make it (0.61 s was seen), well short of
		// the next repeat.
		EXPECT_GE(r.seconds, static_cast<double>(repeats) * 5.0 - 0.05) << "found before its repeat";
		EXPECT_LT(r.seconds, static_cast<double>(repeats) * 5.0 + 1.5) << "found between two repeats";
		++sent[std::min<long>(repeats, 4)];
		total_sent += repeats + 1;
	}
	std::sort(seconds.begin(), seconds.end());
	auto at = [&seconds](double p) { return seconds[static_cast<std::size_t>(p * (lookups - 1))]; };
	std::printf("%s: %d lookups; found after 1 datagram %d, 2: %d, 3: %d, 4: %d; failed (4 lost) %d\n"
	            "time: median %.3f s, p90 %.3f s, max %.3f s; datagrams to port 111 %ld, %ld lost (%.1f %%)\n",
	            GetParam().name, lookups, sent[0], sent[1], sent[2], sent[3], failed, at(0.5), at(0.9),
	            seconds.back(), calls, lost, 100.0 * static_cast<double>(lost) / static_cast<double>(calls));
	EXPECT_EQ(sent[4], 0) << "no lookup sends more than four times in 20 s";
	// What the lookups say they sent is what the kernel counted.
	EXPECT_EQ(total_sent, calls);
	// The loss is what the rule makes, and so is how often it takes a repeat.
	EXPECT_GT(lost, calls / 5);
	EXPECT_LT(lost, calls * 2 / 5);
	EXPECT_GT(sent[0], lookups / 2);
	EXPECT_LT(sent[0], lookups * 17 / 20);
	EXPECT_LE(failed, 8) << "far more than 30 % loss allows";
}

INSTANTIATE_TEST_SUITE_P(Faults, LossSoak,
                         ::testing::Values(Soak{"calls", "udp dport 111 numgen random mod 100 < 30 counter name lost drop"},
                                           Soak{"replies", "udp sport 111 numgen random mod 100 < 30 counter name lost drop"}),
                         [](const ::testing::TestParamInfo<Soak> &p) { return p.param.name; });

} // namespace

namespace {

// Replies to other calls, COUNT of them, before the answer, which comes 10 ms
// later. From another port of the host asked, the kernel no longer delivers
// them to the client's connected socket, and every caller finds at once. From
// the port mapper's own port (a forged source), the RPC library's client still
// takes each one, charges its whole wait for it and gives up: what it does now
// is asserted, so that a change in the library shows here.
struct Stray {
	const char *name;
	std::size_t count;
	std::uint16_t from_port;
	const char *caller; // pmap_getport, timed_3s, command_t3, command_any_t3
	bool found;
};

void PrintTo(const Stray &s, std::ostream *os) { *os << s.name; }

std::vector<Stray> strays()
{
	static std::vector<std::string> names;
	names.reserve(32);
	std::vector<Stray> out;
	for (const char *caller : {"pmap_getport", "timed_3s", "command_t3", "command_any_t3"})
		for (std::size_t count : {1u, 3u, 12u, 13u}) {
			names.push_back(std::to_string(count) + "_from_another_port__" + caller);
			out.push_back({names.back().c_str(), count, 1111, caller, true});
		}
	out.push_back({"12_from_port_111__pmap_getport", 12, 111, "pmap_getport", false});
	out.push_back({"3_from_port_111__command_t3", 3, 111, "command_t3", false});
	return out;
}

class Strays : public harness::PrivateNetwork, public ::testing::WithParamInterface<Stray> {};

TEST_P(Strays, OnlyThePortMapperAskedIsHeard)
{
	const Stray &st = GetParam();
	const std::string caller = st.caller;
	const bool command = caller.rfind("command", 0) == 0;
	if (command) {
		ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_TOOL, "--version"));
	}
	harness::ScriptedPortmapper pm(harness::answer_port(2049));
	pm.strays_first(st.count, st.from_port);
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;

	auto start = std::chrono::steady_clock::now();
	u_short port = 0;
	std::string message;
	int status = 0;
	if (command) {
		std::vector<std::string> args{"-t", "3", "127.0.0.1", "nfs", "3"};
		if (caller == "command_any_t3")
			args.insert(args.begin(), {"-T", "any"});
		harness::Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
		status = ran.status;
		port = ran.status == 0 ? static_cast<u_short>(std::atoi(ran.out.c_str())) : 0;
		message = ran.status == 0 ? ran.out : ran.err;
	} else {
		const timeval three_seconds{3, 0};
		harness::Lookup got = harness::lookup_timed(caller == "timed_3s" ? &three_seconds : nullptr, 100003, 3,
		                                            IPPROTO_UDP);
		port = got.port;
		rpc_createerr = got.err;
		message = port ? std::to_string(port) : clnt_spcreateerror("pmaplookup");
	}
	const double seconds = harness::seconds_since(start);
	std::printf("%s | port %u | %s | %.3f s\n", st.name, port, faults::in_doc_terms(message).c_str(), seconds);

	EXPECT_AT_ONCE(seconds, 0.5);
	if (st.found) {
		EXPECT_EQ(port, 2049) << message;
		EXPECT_EQ(status, 0);
		return;
	}
	EXPECT_EQ(port, 0);
	const std::string want = command ? "pmaplookup: 127.0.0.1 gave no answer within 3 s\n"
	                                 : "pmaplookup: RPC: Port mapper failure - Timed out";
	EXPECT_EQ(message, want);
	if (command) {
		EXPECT_EQ(status, 2);
	}
	EXPECT_TRUE(faults::doc_names(faults::in_doc_terms(message), "forge"))
	    << "the faults table has no row for \"" << faults::in_doc_terms(message) << "\" caused by a forged source";
}

INSTANTIATE_TEST_SUITE_P(Faults, Strays, ::testing::ValuesIn(strays()),
                         [](const ::testing::TestParamInfo<Stray> &p) { return p.param.name; });

} // namespace

namespace {

// A host name within the command's limit: a name server that never answers
// (the test's own resolv.conf, port 53 dropped) ends at the limit with the
// name's own message, with -w too; a signal ends it at once there; a name in
// /etc/hosts is found at once.
constexpr const char silent_dns[] = "udp dport 53 drop\ntcp dport 53 drop";
constexpr const char nsswitch[] = "passwd: files\ngroup: files\nshadow: files\nhosts: files dns\nnetworks: files\n"
                                  "protocols: files\nservices: files\nethers: files\nrpc: files\n";
constexpr const char hosts[] = "127.0.0.1 localhost\n127.0.0.1 fileserver.example.org\n";

struct Name {
	const char *name;
	std::vector<std::string> args;
	int signal; // sent half a second in, or 0
	int status;
	const char *out, *err;
	double limit; // it ends at the limit; 0: at once
};

void PrintTo(const Name &n, std::ostream *os) { *os << n.name; }

class Names : public harness::CommandNetwork, public ::testing::WithParamInterface<Name> {
protected:
	void SetUp() override
	{
		harness::CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		std::string why;
		ASSERT_TRUE(harness::private_etc({{"resolv.conf", "nameserver 127.0.0.1\n"}, {"nsswitch.conf", nsswitch},
		                                  {"hosts", hosts}},
		                                 &why))
		    << why;
		ASSERT_TRUE(firewall.apply(silent_dns, &why)) << why;
		// Made only now, inside the namespace: a socket belongs to the network it was made in.
		pm = std::make_unique<harness::ScriptedPortmapper>(harness::answer_port(2049));
		ASSERT_TRUE(pm->start(&why)) << why;
	}
	void TearDown() override { firewall.remove(); }

	harness::Firewall firewall;
	std::unique_ptr<harness::ScriptedPortmapper> pm;
};

TEST_P(Names, ResolvedWithinTheLimit)
{
	const Name &n = GetParam();
	// Under the sanitizers the command would list the C library's suppressed
	// leak (tests/leaks/lsan.supp) on its standard error, which is checked here.
	const char *lsan = std::getenv("LSAN_OPTIONS");
	const std::string quiet = std::string(lsan ? lsan : "") + ":print_suppressions=0";
	harness::Environment env;
	if (lsan)
		env.emplace_back("LSAN_OPTIONS", quiet.c_str());
	auto start = std::chrono::steady_clock::now();
	harness::Started started = harness::start_program(PMAPLOOKUP_TOOL, n.args, env);
	if (n.signal) {
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		start = std::chrono::steady_clock::now();
		ASSERT_EQ(kill(started.pid, n.signal), 0);
	}
	harness::Ran ran = harness::finish(started);
	const double seconds = harness::seconds_since(start);
	std::printf("%s | status %d | %s%s | %.3f s\n", n.name, ran.status, ran.out.c_str(), ran.err.c_str(), seconds);
	EXPECT_EQ(ran.status, n.status);
	EXPECT_EQ(ran.signal, n.signal);
	EXPECT_EQ(ran.out, n.out);
	EXPECT_EQ(ran.err, n.err);
	if (n.limit > 0) {
		EXPECT_ENDS_AT(seconds, n.limit, 0.05, 0.3);
		EXPECT_TRUE(pm->received().empty()) << "asked a port mapper without an address";
	} else {
		EXPECT_AT_ONCE(seconds, 0.5);
	}
	if (n.status == 2) {
		std::string symptom = faults::in_doc_terms(ran.err);
		symptom.replace(0, std::strlen("nowhere.example.org"), "HOST");
		EXPECT_TRUE(faults::doc_names(symptom, "name server"))
		    << "the faults table has no row for \"" << symptom << "\"";
	}
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Names,
    ::testing::Values(
        Name{"silent_name_server_t2", {"-t", "2", "nowhere.example.org", "nfs", "3"}, 0, 2, "",
             "pmaplookup: nowhere.example.org: no address within 2 s\n", 2.0},
        Name{"silent_name_server_wait_t2", {"-w", "-t", "2", "nowhere.example.org", "nfs", "3"}, 0, 2, "",
             "pmaplookup: nowhere.example.org: no address within 2 s\n", 2.0},
        Name{"sigterm_while_resolving", {"-t", "20", "nowhere.example.org", "nfs", "3"}, SIGTERM, 128 + SIGTERM, "",
             "", 0},
        Name{"sigint_while_resolving", {"nowhere.example.org", "nfs", "3"}, SIGINT, 128 + SIGINT, "", "", 0},
        Name{"name_in_etc_hosts", {"-t", "2", "fileserver.example.org", "nfs", "3"}, 0, 0, "2049\n", "", 0},
        Name{"name_in_etc_hosts_without_a_limit", {"fileserver.example.org", "nfs", "3"}, 0, 0, "2049\n", "", 0}),
    [](const ::testing::TestParamInfo<Name> &p) { return p.param.name; });

} // namespace
