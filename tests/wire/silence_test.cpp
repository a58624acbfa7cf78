// SPDX-License-Identifier: BSD-3-Clause
// A port mapper that never answers holds the caller for the call's total time.
#include "fixture.hpp"
#include "responder.hpp"

namespace {

using harness::Datagram;

using Silence = harness::PrivateNetwork;

// No answer at all: the call ends after its total time of 60 s.
TEST_F(Silence, EndsAfterTotalTimeWithRepeats)
{
	harness::ScriptedPortmapper pm(harness::answer_nothing());
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup(100003, 3, IPPROTO_UDP);
	double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	pm.stop();

	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.err.cf_stat, RPC_PMAPFAILURE);
	EXPECT_EQ(got.err.cf_error.re_status, RPC_TIMEDOUT);
	EXPECT_GE(elapsed, 57.0);
	EXPECT_LE(elapsed, 63.0);
	std::vector<Datagram> seen = pm.received();
	std::printf("elapsed %.2f s, %zu datagrams, sent at:", elapsed, seen.size());
	for (const Datagram &d : seen)
		std::printf(" %.2f", std::chrono::duration<double>(d.when - start).count());
	std::printf("\n");
	// Sent again after each 5 s wait: 12 sends in 60 s.
	EXPECT_GE(seen.size(), 11u);
	EXPECT_LE(seen.size(), 13u);
	for (std::size_t i = 1; i < seen.size(); ++i) {
		double gap = std::chrono::duration<double>(seen[i].when - seen[i - 1].when).count();
		EXPECT_NEAR(gap, 5.0, 0.5) << "between sends " << i - 1 << " and " << i;
		EXPECT_EQ(seen[i].bytes, seen[0].bytes) << "a repeat is the same call";
	}
}

} // namespace
