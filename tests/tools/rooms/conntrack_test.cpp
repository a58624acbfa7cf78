// SPDX-License-Identifier: BSD-3-Clause
// Whether a run's new addresses fit the tracker's table: the hosts known
// ahead or the rate, whichever is fewer within the UDP timeout.
#include "conntrack.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

TEST(Conntrack, ARunFitsWhereItsNewAddressesLeaveRoom)
{
	const struct {
		const char *what;
		Tracker t;
		std::uint64_t hosts;
		long rate;
		bool fits;
		long rate_that_fits;
	} cases[] = {
	    {"not tracking", {false, true, 0, 30}, 0, 1000000, true, 0},
	    {"a table without a bound", {true, false, 0, 30}, 0, 1000000, true, 0},
	    {"the default rate", {true, true, 262144, 30}, 0, 2000, true, 8738},
	    {"above the rate that fits", {true, true, 262144, 30}, 0, 8739, false, 8738},
	    {"at the rate that fits", {true, true, 262144, 30}, 0, 8738, true, 8738},
	    {"fewer hosts than the rate reaches", {true, true, 262144, 30}, 65534, 1000000, true, 8738},
	    {"more hosts than room", {true, true, 262144, 30}, 524286, 1000000, false, 8738},
	    {"a longer timeout", {true, true, 262144, 120}, 0, 3000, false, 2184},
	    {"a full table", {true, true, 0, 30}, 10, 1, false, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(fits(c.t, c.hosts, c.rate), c.fits) << c.what;
		if (c.t.tracks && c.t.bounded) {
			EXPECT_EQ(rate_that_fits(c.t), c.rate_that_fits) << c.what;
		}
	}
}

} // namespace
