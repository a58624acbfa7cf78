// SPDX-License-Identifier: BSD-3-Clause
// Whose outcome stands in a race of a name's addresses when none found a port.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "lookups/race.hpp"

#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// Whose outcome stands where no address found a port.
TEST(Race, TheOutcomeThatStands)
{
	struct Case {
		const char *name;
		std::string ended;          // per address: 'y' ended, 'n' still waiting
		std::string not_registered; // per address: 'y' said "not registered"
		std::size_t stands;
	};
	const Case cases[] = {
	    {"one_address", "y", "n", 0},
	    {"an_earlier_not_registered_over_a_later", "yy", "yy", 0},
	    {"not_registered_over_an_earlier_failure", "yy", "ny", 1},
	    {"the_first_that_ended", "ny", "nn", 1},
	    {"a_waiting_not_registered_does_not_count", "ny", "yn", 1},
	    {"all_silent", "nn", "nn", 2},
	};
	for (const Case &c : cases) {
		const std::size_t got = standing(
		    c.ended.size(), [&](std::size_t i) { return c.ended[i] == 'y'; },
		    [&](std::size_t i) { return c.not_registered[i] == 'y'; });
		EXPECT_EQ(got, c.stands) << c.name;
	}
}

} // namespace
