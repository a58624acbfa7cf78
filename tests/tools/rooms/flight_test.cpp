// SPDX-License-Identifier: BSD-3-Clause
// A host in flight in the sweep: when a try repeats at the edges of its limit, and which is due.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "sweep/flight.hpp"
#include "sweep/xids.hpp"
#include "rpc/routine.hpp"

#include <arpa/inet.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// The repeat interval at the edges of the limit: a third, rounded up to the
// millisecond, one at least, 5 s at most; the library's timeval the same.
TEST(Repeat, IntervalAtTheEdges)
{
	const std::pair<long long, long long> cases[] = {
	    {1, 1000},         {2999, 1000},       {3000, 1000},       {3003, 2000},        {300000, 100000},
	    {1000000, 334000}, {14997000, 4999000}, {14999999, 5000000}, {15000000, 5000000}, {60000000, 5000000},
	};
	for (const auto &[limit, repeat] : cases) {
		EXPECT_EQ(repeat_usec(limit), repeat) << limit;
		const timeval t = repeat_within({static_cast<time_t>(limit / 1000000), static_cast<suseconds_t>(limit % 1000000)});
		EXPECT_EQ(t.tv_sec * 1000000LL + t.tv_usec, repeat) << limit;
	}
}

// A host's one try, limit 2 s: due at once, then at each third, then at its
// end; a name's second try 250 ms after the first, or at once when the first
// ends without a port.
TEST(Flight, WhenItIsDue)
{
	constexpr long long ms = 1000000, limit = 2000 * ms;
	const long long third = repeat_usec(limit / 1000) * 1000;
	Address to{};
	to.v4.sin_family = AF_INET;
	to.v4.sin_addr.s_addr = htonl(0x0a000001);
	Flight f;
	take_off(&f, to, nullptr, 1, 0, 0, {limit, 3});
	begin_try(&f, 0, 7, 0);
	EXPECT_EQ(next_due(f), 0) << "the first datagram";
	for (u_int32_t sent = 1; sent <= 3; ++sent) {
		tries_of(&f)[0].sent = sent;
		EXPECT_EQ(next_due(f), std::min(limit, sent * third)) << sent;
	}
	EXPECT_EQ(ntohs(f.one.to.v4.sin_port), 111);
	// --tries: the repeats stop at the datagrams given, and the try waits out its limit.
	for (const std::uint32_t datagrams : {1u, 2u}) {
		take_off(&f, to, nullptr, 1, 0, 0, {limit, datagrams});
		begin_try(&f, 0, 7, 0);
		for (u_int32_t sent = 1; sent <= 3; ++sent) {
			tries_of(&f)[0].sent = sent;
			EXPECT_EQ(next_due(f), sent < datagrams ? sent * third : limit) << datagrams << " datagrams, " << sent << " sent";
		}
	}

	// Limits whose third is whole milliseconds, with microseconds or less
	// over: the fourth datagram that the rounding would put just short of
	// the end is never sent, and the try waits out its limit.
	for (const long long odd : {1LL, 2LL, 1000LL, 2000LL}) {
		const long long end = 3 * 666 * ms + odd;
		take_off(&f, to, nullptr, 1, 0, 0, {end, 3});
		begin_try(&f, 0, 7, 0);
		tries_of(&f)[0].sent = 3;
		EXPECT_EQ(next_due(f), end) << odd << " ns over";
	}

	Tries name{};
	name.at[0].to = name.at[1].to = to;
	name.at[1].to.v4.sin_addr.s_addr = htonl(0x0a000002);
	take_off(&f, to, &name, 2, 0, 0, {limit, 3});
	Xids x{1, 0xff};
	begin_try(&f, 0, next_xid(&x, 5), 0);
	tries_of(&f)[0].sent = 1;
	EXPECT_EQ(next_due(f), 250 * ms) << "the next address's start";
	EXPECT_FALSE(end_try(&f, 0, call_failure(RPC_CANTRECV, ECONNREFUSED), 10 * ms));
	EXPECT_EQ(next_due(f), 10 * ms) << "at once after a refusal";
	EXPECT_EQ(due_try(&f, &x, 5, 10 * ms), 1u);
	EXPECT_EQ(slot_of(x, tries_of(&f)[1].xid), 5u);
	tries_of(&f)[1].sent = 1;
	EXPECT_EQ(next_due(f), 10 * ms + repeat_usec((limit - 10 * ms) / 1000) * 1000);
	EXPECT_EQ(settle(&f), 0u) << "the refusal, not the one that was still waiting";
	EXPECT_EQ(tries_of(&f)[1].err.cf_error.re_status, RPC_TIMEDOUT);
}

} // namespace
