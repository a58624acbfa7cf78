// SPDX-License-Identifier: BSD-3-Clause
// A reply known by its xid alone: taken from its own address within its
// host's limit, and from nowhere else, and not once the limit has passed,
// however long the run.
#include "scan/keyed_xid.hpp"

#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

constexpr long long ms = 1000000;

TEST(KeyedXid, AReplyIsTakenOnlyFromItsHostWithinItsLimit)
{
	const XidKey k{0x0123456789abcdefu, 5000 * ms, 1000 * ms / ticks_a_limit}; // a limit of 1 s
	const struct {
		const char *what;
		std::uint32_t to, from;
		long long first, now;
		bool taken;
	} cases[] = {
	    {"at once", 0x0a000001, 0x0a000001, 6000 * ms, 6001 * ms, true},
	    {"at the limit", 0x0a000001, 0x0a000001, 6000 * ms, 7000 * ms, true},
	    {"after the limit", 0x0a000001, 0x0a000001, 6000 * ms, 7100 * ms, false},
	    {"from another host", 0x0a000001, 0x0a000002, 6000 * ms, 6001 * ms, false},
	    {"hours into the run", 0x0a000001, 0x0a000001, 3 * 3600 * 1000 * ms, 3 * 3600 * 1000 * ms + 400 * ms, true},
	    {"an hour late", 0x0a000001, 0x0a000001, 6000 * ms, 3606 * 1000 * ms, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(answers_in_limit(k, c.from, keyed_xid(k, c.to, c.first), c.now), c.taken) << c.what;
	// Another run's key makes other ids.
	const XidKey other{k.key ^ 1, k.began_ns, k.tick_ns};
	int same = 0;
	for (std::uint32_t a = 0; a < 4096; ++a)
		same += keyed_xid(k, a, 6000 * ms) == keyed_xid(other, a, 6000 * ms);
	EXPECT_LT(same, 4);
}

} // namespace
