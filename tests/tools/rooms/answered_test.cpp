// SPDX-License-Identifier: BSD-3-Clause
// The answered hosts in flight: each once, found again after others around it
// left, against a plain set, under a seed drawn anew each run.
#include "scan/answered.hpp"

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
			ASSERT_EQ(added, expected.insert(at).second ? Added::added : Added::there) << at;
		} else {
			unsigned char kind = 0;
			ASSERT_EQ(take_answered(&a, at, &kind), expected.erase(at) == 1) << at;
			if (kind != 0) {
				ASSERT_EQ(kind, at % 19);
			}
		}
		ASSERT_EQ(a.count, expected.size());
	}
	for (std::uint32_t at = 0; at <= 4001; ++at)
		ASSERT_EQ(is_answered(a, at), expected.count(at) == 1) << at;
	EXPECT_LE(a.room, 16384u); // grown to the most held at once, not to the steps
	close_answered(&a);
}

} // namespace
