// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport_timed on the wire: how long it waits, how often it sends, and
// that every answer gives what pmap_getport would.
#include "fixture.hpp"
#include "responder.hpp"
#include "timing.hpp"

#include <cerrno>

namespace {

using harness::Bytes;
using harness::Datagram;
using harness::ScriptedPortmapper;

using Timed = harness::ScriptedNetwork;

// A port mapper that never answers: the lookup ends at its total, having sent
// the call three times, a third of the total apart.
struct Silence {
	const char *name;
	timeval total;
	double seconds, gap;
};

void PrintTo(const Silence &s, std::ostream *os) { *os << s.name; }

class Silent : public Timed, public ::testing::WithParamInterface<Silence> {};

TEST_P(Silent, EndsAtTheTotalWithTwoRepeats)
{
	const Silence &s = GetParam();
	serve(harness::answer_nothing());
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup_timed(&s.total, 100003, 3, IPPROTO_UDP);
	double elapsed = harness::seconds_since(start);
	pm->stop();

	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.err.cf_stat, RPC_PMAPFAILURE);
	EXPECT_EQ(got.err.cf_error.re_status, RPC_TIMEDOUT);
	EXPECT_ENDS_AT(elapsed, s.seconds, 0.05, 0.5);
	std::vector<Datagram> sent = pm->received();
	std::printf("total %.1f s: ended after %.3f s, %zu datagrams, sent at:", s.seconds, elapsed, sent.size());
	for (const Datagram &d : sent)
		std::printf(" %.3f", std::chrono::duration<double>(d.when - start).count());
	std::printf("\n");
	ASSERT_EQ(sent.size(), 3u);
	for (std::size_t i = 1; i < sent.size(); ++i) {
		double gap = std::chrono::duration<double>(sent[i].when - sent[i - 1].when).count();
		SCOPED_TRACE("between sends " + std::to_string(i - 1) + " and " + std::to_string(i));
		// Both ends wake on a time slice: the client's timer, and the port
		// mapper's thread that notes the time (0.750 s was seen for 0.667 on two
		// cores shared by four test runs). A third of another total, or a
		// fourth of this one, still falls outside.
		EXPECT_ENDS_AT(gap, s.gap, 0.1, 0.15);
		EXPECT_EQ(sent[i].bytes, sent[0].bytes) << "a repeat is the same call";
	}
}

INSTANTIATE_TEST_SUITE_P(Timed, Silent,
                         ::testing::Values(Silence{"two_seconds", {2, 0}, 2.0, 0.667},
                                           Silence{"seven_seconds", {7, 0}, 7.0, 2.334}),
                         [](const ::testing::TestParamInfo<Silence> &p) { return p.param.name; });

// Answers with a total of 2 s: each is what pmap_getport makes of it.
struct Reply {
	const char *name;
	bool null_total;
	harness::Script script;
	u_short result;
	clnt_stat cf_stat;  // RPC_SUCCESS: rpc_createerr untouched
	clnt_stat detail;   // cf_error.re_status, for RPC_PMAPFAILURE
	double min_s, max_s;
	std::size_t datagrams;
};

void PrintTo(const Reply &r, std::ostream *os) { *os << r.name; }

class Answers : public Timed, public ::testing::WithParamInterface<Reply> {};

TEST_P(Answers, AsPmapGetport)
{
	const Reply &r = GetParam();
	serve(r.script);
	const timeval two_seconds{2, 0};
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup_timed(r.null_total ? nullptr : &two_seconds, 100003, 3, IPPROTO_UDP);
	double elapsed = harness::seconds_since(start);
	pm->stop();

	EXPECT_EQ(got.port, r.result);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(pm->received().size(), r.datagrams);
	if (r.min_s == 0) {
		EXPECT_AT_ONCE(elapsed, r.max_s);
	} else {
		EXPECT_ENDS_AT(elapsed, r.min_s, 0.0, r.max_s - r.min_s);
	}
	if (r.cf_stat == RPC_SUCCESS) {
		EXPECT_TRUE(harness::same_createerr(got.err, harness::sentinel_createerr()))
		    << "cf_stat " << got.err.cf_stat;
	} else if (r.cf_stat == RPC_PROGNOTREGISTERED) {
		harness::CreateErr want = harness::sentinel_createerr();
		want.cf_stat = RPC_PROGNOTREGISTERED;
		EXPECT_TRUE(harness::same_createerr(got.err, want)) << "cf_stat " << got.err.cf_stat;
	} else {
		EXPECT_EQ(got.err.cf_stat, r.cf_stat);
		EXPECT_EQ(got.err.cf_error.re_status, r.detail);
	}
}

harness::Script reply_with(Bytes (*make)(std::uint32_t xid))
{
	return [make](const Datagram &d, std::size_t) {
		return d.call ? std::vector<Bytes>{make(d.call->xid)} : std::vector<Bytes>{};
	};
}

Bytes port_2049(std::uint32_t xid) { return harness::port_reply(xid, 2049); }
Bytes port_0(std::uint32_t xid) { return harness::port_reply(xid, 0); }
Bytes system_err(std::uint32_t xid) { return harness::accepted_reply(xid, 5); }

INSTANTIATE_TEST_SUITE_P(
    Timed, Answers,
    ::testing::Values(
        Reply{"found", false, reply_with(port_2049), 2049, RPC_SUCCESS, RPC_SUCCESS, 0.0, 0.5, 1},
        Reply{"not_registered", false, reply_with(port_0), 0, RPC_PROGNOTREGISTERED, RPC_SUCCESS, 0.0, 0.5, 1},
        Reply{"error_reply", false, reply_with(system_err), 0, RPC_PMAPFAILURE, RPC_SYSTEMERROR, 0.0, 0.5, 1},
        Reply{"first_datagram_lost", false, harness::answer_port_but_the_first(2049), 2049, RPC_SUCCESS, RPC_SUCCESS, 0.62, 0.9, 2},
        Reply{"null_total_found", true, reply_with(port_2049), 2049, RPC_SUCCESS, RPC_SUCCESS, 0.0, 0.5, 1},
        Reply{"null_total_first_lost_waits_5_s", true, harness::answer_port_but_the_first(2049), 2049, RPC_SUCCESS, RPC_SUCCESS, 4.9, 5.5, 2}),
    [](const ::testing::TestParamInfo<Reply> &p) { return p.param.name; });

// Not a time interval: nothing reaches the port mapper, and no socket is opened.
struct Invalid {
	const char *name;
	timeval total;
};

void PrintTo(const Invalid &i, std::ostream *os) { *os << i.name; }

class InvalidTotal : public Timed, public ::testing::WithParamInterface<Invalid> {};

TEST_P(InvalidTotal, SendsNothing)
{
	serve(harness::answer_port(2049));
	const int before = harness::open_descriptors();
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup_timed(&GetParam().total, 100003, 3, IPPROTO_UDP, 2049);
	double elapsed = harness::seconds_since(start);
	const int after = harness::open_descriptors();
	pm->stop();

	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.err.cf_stat, RPC_SYSTEMERROR);
	EXPECT_EQ(got.err.cf_error.re_errno, EINVAL);
	EXPECT_AT_ONCE(elapsed, 0.1);
	EXPECT_TRUE(pm->received().empty());
	EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Timed, InvalidTotal,
                         ::testing::Values(Invalid{"negative_seconds", {-2, 0}},
                                           Invalid{"negative_microseconds", {2, -1}},
                                           Invalid{"a_million_microseconds", {0, 1000000}},
                                           Invalid{"zero", {0, 0}}),
                         [](const ::testing::TestParamInfo<Invalid> &p) { return p.param.name; });

// Nothing listens: refused at once, whatever the total.
TEST_F(Timed, NothingListeningFailsAtOnce)
{
	const timeval ten_seconds{10, 0};
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup_timed(&ten_seconds, 100003, 3, IPPROTO_UDP);
	double elapsed = harness::seconds_since(start);
	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.err.cf_stat, RPC_PMAPFAILURE);
	EXPECT_EQ(got.err.cf_error.re_status, RPC_CANTRECV);
	EXPECT_EQ(got.err.cf_error.re_errno, ECONNREFUSED);
	EXPECT_AT_ONCE(elapsed, 0.5);
}

} // namespace
