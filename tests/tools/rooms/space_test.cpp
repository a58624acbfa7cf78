// SPDX-License-Identifier: BSD-3-Clause
// A run's IPv4 blocks as one index space, less what is never asked.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "census/space.hpp"

#include <arpa/inet.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

std::uint32_t ipv4(const char *text)
{
	in_addr a{};
	EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
	return ntohl(a.s_addr);
}

// An index of the space, and the address there.
struct Probe {
	std::uint64_t index;
	const char *address;
};

// What a run's blocks come to: the ranges that are never a remote host left
// out of a block that reaches beyond them but asked within one, overlaps
// asked once, --exclude taken out; each probe an index and the address
// there, at the edges of what is left, and none of it excluded.
TEST(Space, BlocksLessWhatIsNeverAsked)
{
	struct Case {
		const char *name;
		std::vector<std::pair<const char *, const char *>> blocks, out; // first and last host
		std::uint64_t size;
		std::vector<Probe> probes;
	};
	const std::uint64_t m = std::uint64_t{1} << 24; // a /8
	const Case cases[] = {
	    {"the whole space", {{"0.0.0.1", "255.255.255.254"}}, {}, (std::uint64_t{1} << 32) - 2 * m - 32 * m,
	     {{0, "1.0.0.0"}, {126 * m - 1, "126.255.255.255"}, {126 * m, "128.0.0.0"},
	      {222 * m - 1, "223.255.255.255"}}},
	    {"within loopback", {{"127.0.0.1", "127.255.255.254"}}, {}, m - 2, {{0, "127.0.0.1"}, {m - 3, "127.255.255.254"}}},
	    {"reaching beyond loopback", {{"126.0.0.1", "127.255.255.254"}}, {}, m - 1,
	     {{0, "126.0.0.1"}, {m - 2, "126.255.255.255"}}},
	    {"reaching into multicast", {{"223.255.255.0", "224.0.0.255"}}, {}, 256,
	     {{0, "223.255.255.0"}, {255, "223.255.255.255"}}},
	    {"overlaps once", {{"10.0.0.1", "10.0.0.254"}, {"10.0.0.129", "10.0.0.254"}, {"10.0.1.0", "10.0.1.0"}}, {}, 255,
	     {{0, "10.0.0.1"}, {253, "10.0.0.254"}, {254, "10.0.1.0"}}},
	    {"excluded", {{"10.0.0.1", "10.0.0.254"}}, {{"10.0.0.5", "10.0.0.5"}, {"10.0.0.16", "10.0.0.31"}, {"10.0.0.254", "10.0.1.9"}},
	     254 - 1 - 16 - 1, {{3, "10.0.0.4"}, {4, "10.0.0.6"}, {13, "10.0.0.15"}, {14, "10.0.0.32"}, {235, "10.0.0.253"}}},
	    {"all excluded", {{"10.0.0.1", "10.0.0.254"}}, {{"10.0.0.0", "10.0.0.255"}}, 0, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Space s{};
		for (const auto &b : c.blocks)
			ASSERT_TRUE(add_block(&s, {ipv4(b.first), ipv4(b.second)}));
		std::vector<Range> out;
		for (const auto &o : c.out)
			out.push_back({ipv4(o.first), ipv4(o.second)});
		out.resize(merge_ranges(out.data(), out.size()));
		ASSERT_TRUE(settle_space(&s, out.data(), out.size()));
		EXPECT_EQ(s.size, c.size);
		for (const Probe &p : c.probes) {
			EXPECT_EQ(address_at(s, p.index), ipv4(p.address)) << "at " << p.index;
			EXPECT_FALSE(holds(out.data(), out.size(), ipv4(p.address))) << p.address;
		}
		for (const auto &o : c.out) {
			EXPECT_TRUE(holds(out.data(), out.size(), ipv4(o.first))) << o.first;
			EXPECT_TRUE(holds(out.data(), out.size(), ipv4(o.second))) << o.second;
		}
		close_space(&s);
	}
}

// A file's blocks in ascending order keep the file's order: each index an
// address of the block it falls in, the blocks as they came; blocks that
// touch are fine, and any overlap, which would give an address twice, is
// refused.
TEST(Space, InTheFilesOrder)
{
	const struct {
		const char *name;
		std::vector<std::pair<const char *, const char *>> ranges;
		bool settled;
		std::uint64_t size;
		std::vector<Probe> probes;
	} cases[] = {
	    {"the upper block first", {{"10.0.1.1", "10.0.1.254"}, {"10.0.0.1", "10.0.0.254"}}, true, 508,
	     {{0, "10.0.1.1"}, {253, "10.0.1.254"}, {254, "10.0.0.1"}, {507, "10.0.0.254"}}},
	    {"touching", {{"10.0.0.128", "10.0.0.255"}, {"10.0.0.0", "10.0.0.127"}}, true, 256,
	     {{0, "10.0.0.128"}, {128, "10.0.0.0"}}},
	    {"one address in two", {{"10.0.0.0", "10.0.0.127"}, {"10.0.0.127", "10.0.0.200"}}, false, 0, {}},
	    {"one inside another", {{"10.0.0.1", "10.0.0.254"}, {"10.9.0.0", "10.9.0.3"}, {"10.0.0.5", "10.0.0.5"}}, false, 0, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Space s{};
		for (const auto &r : c.ranges)
			ASSERT_TRUE(push_range(&s.ranges, &s.count, &s.room, {ipv4(r.first), ipv4(r.second)}));
		ASSERT_EQ(settle_in_order(&s), c.settled);
		if (c.settled) {
			EXPECT_EQ(s.size, c.size);
		}
		for (const Probe &p : c.probes)
			EXPECT_EQ(address_at(s, p.index), ipv4(p.address)) << "at " << p.index;
		close_space(&s);
	}
}

} // namespace
