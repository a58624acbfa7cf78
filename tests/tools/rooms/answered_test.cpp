// SPDX-License-Identifier: BSD-3-Clause
// The answered hosts in flight: each once, found again after others around it
// left, against a plain set, under a seed drawn anew each run.
#include "scan/answered.hpp"

#include <cstdlib>
#include <random>
#include <set>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

TEST(Answered, HoldsEachHostOnceAsTheyComeAndGo)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("seed " + std::to_string(seed));
	std::mt19937 random(seed);
	Answered a{};
	ASSERT_TRUE(open_answered(&a, 16));
	std::set<std::uint32_t> expected;
	// Few addresses, so that runs of neighbours form and break.
	std::uniform_int_distribution<std::uint32_t> address(0, 4000);
	for (int step = 0; step < 200000; ++step) {
		const std::uint32_t at = address(random);
		if (random() % 3 != 0) {
			const Added added = add_answered(&a, at, static_cast<unsigned char>(at % 19));
			const bool is_new = expected.insert(at).second;
			ASSERT_EQ(added, is_new ? Added::added : Added::there) << at;
			AnsweredEntry *e = answered_at(&a, at);
			ASSERT_NE(e, nullptr);
			if (is_new && at % 2 == 0) { // half keep a record, which moves with the entry
				Kept kept{};
				kept.port = static_cast<u_short>(at);
				kept.usec = at * 7;
				if (at % 4 == 0)
					kept.whole = static_cast<Outcome *>(std::malloc(64)); // freed with it
				ASSERT_TRUE(keep(&a, e, kept));
			}
		} else {
			unsigned char kind = 0;
			const AnsweredEntry *e = answered_at(&a, at);
			const Kept *k = e ? kept_of(&a, *e) : nullptr;
			if (k) {
				ASSERT_EQ(k->port, at);
				ASSERT_EQ(k->usec, at * 7);
			}
			ASSERT_EQ(k != nullptr, e && at % 2 == 0) << at;
			const bool there = expected.erase(at) == 1;
			ASSERT_EQ(take_answered(&a, at, &kind), there) << at;
			if (there) {
				ASSERT_EQ(kind, at % 19);
			}
		}
		ASSERT_EQ(a.count, expected.size());
	}
	for (std::uint32_t at = 0; at <= 4001; ++at) {
		ASSERT_EQ(is_answered(a, at), expected.count(at) == 1) << at;
		ASSERT_EQ(answered_at(&a, at) != nullptr, expected.count(at) == 1) << at;
	}
	EXPECT_LE(a.room, 16384u); // grown to the most held at once, not to the steps
	EXPECT_LE(a.pool.room, 8192u); // and the records, freed ones taken again
	close_answered(&a);
}

} // namespace
