// SPDX-License-Identifier: BSD-3-Clause
// What other threads hand the sweep's loop: in order, each once, the loop
// woken only where it would not see the change, and the end only when
// nothing promised is still to come.
#include "sweep/inbox.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// What the eventfd has counted since it was last read: 0 when not woken.
u_int64_t wakes(const Inbox &in)
{
	u_int64_t n = 0;
	return read(in.wake, &n, sizeof n) == sizeof n ? n : 0;
}

Handed host(std::size_t index)
{
	Handed h{};
	h.index = index;
	h.to.v4.sin_family = AF_INET;
	h.to.v4.sin_addr.s_addr = htonl(0xc0000200u + static_cast<u_int32_t>(index));
	h.count = 1;
	return h;
}

struct Opened {
	Inbox in{};
	explicit Opened(std::size_t window) { EXPECT_TRUE(open_inbox(&in, window)); }
	~Opened() { close_inbox(&in); }
};

// One wake for a host into an empty ring; none for those behind it, which
// the loop takes in the same turn. In order, across the ring's end.
TEST(Inbox, WakesTheLoopOnlyForAHostIntoAnEmptyRing)
{
	Opened o(4);
	Handed h{};
	for (std::size_t round = 0; round < 3; ++round) {
		for (std::size_t i = 0; i < 3; ++i)
			hand_in(&o.in, host(round * 3 + i), nullptr);
		EXPECT_EQ(wakes(o.in), 1u) << round;
		for (std::size_t i = 0; i < 3; ++i) {
			ASSERT_TRUE(take_out(&o.in, &h));
			EXPECT_EQ(h.index, round * 3 + i);
		}
		EXPECT_FALSE(take_out(&o.in, &h));
	}
}

// A name promised is still to come: the run is not over until it is handed
// in (its addresses at its slot) or withdrawn, and each of those wakes the loop.
TEST(Inbox, DrainedOnlyWhenNothingPromisedIsLeft)
{
	Opened o(8);
	Handed h{};
	promise(&o.in, +1);
	promise(&o.in, +1);
	no_more(&o.in);
	EXPECT_GE(wakes(o.in), 1u);
	EXPECT_FALSE(drained(&o.in));

	promise(&o.in, -1); // a name that did not resolve
	EXPECT_EQ(wakes(o.in), 1u);
	EXPECT_FALSE(drained(&o.in));

	Addresses name{};
	name.count = 3;
	for (std::size_t i = 0; i < name.count; ++i)
		name.at[i] = host(100 + i).to;
	Handed named = host(5);
	named.count = name.count;
	hand_in(&o.in, named, &name);
	EXPECT_FALSE(drained(&o.in)); // handed in, not yet taken
	ASSERT_TRUE(take_out(&o.in, &h));
	EXPECT_EQ(h.index, 5u);
	EXPECT_EQ(h.count, 3u);
	for (std::size_t i = 0; i < name.count; ++i)
		EXPECT_EQ(o.in.names[5].at[i].to.v4.sin_addr.s_addr, name.at[i].v4.sin_addr.s_addr) << i;
	EXPECT_TRUE(drained(&o.in));
}

// The reader and the workers at once, the loop taking as they hand: every
// host comes out once.
TEST(Inbox, HostsFromManyThreadsComeOutEachOnce)
{
	constexpr std::size_t threads = 4, each = 5000, total = threads * each;
	Opened o(total);
	std::vector<std::thread> handers;
	for (std::size_t t = 0; t < threads; ++t)
		handers.emplace_back([&o, t] {
			for (std::size_t i = 0; i < each; ++i)
				hand_in(&o.in, host(t * each + i), nullptr);
		});
	std::vector<int> seen(total, 0);
	std::size_t taken = 0;
	std::thread loop([&] {
		Handed h{};
		while (taken < total)
			if (take_out(&o.in, &h)) {
				++seen[h.index];
				++taken;
			}
	});
	for (std::thread &t : handers)
		t.join();
	no_more(&o.in);
	loop.join();
	EXPECT_TRUE(drained(&o.in));
	for (std::size_t i = 0; i < total; ++i)
		ASSERT_EQ(seen[i], 1) << i;
}

} // namespace
