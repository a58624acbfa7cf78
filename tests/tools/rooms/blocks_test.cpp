// SPDX-License-Identifier: BSD-3-Clause
// A block's text read, and its hosts counted off: which are given, in what
// order, and which texts are refused and why.
#include "census/blocks.hpp"

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

BlockText read(const std::string &text, Block *b, std::string *why)
{
	const char *said = "";
	const BlockText r = read_block(text.data(), text.size(), b, &said);
	*why = said;
	return r;
}

std::vector<std::string> hosts_of(Block b)
{
	std::vector<std::string> hosts;
	char text[INET6_ADDRSTRLEN];
	while (next_in_block(&b, text))
		hosts.push_back(text);
	return hosts;
}

// An IPv4 block of more than two leaves out its network and broadcast
// addresses; a /31 and a /32 have none to leave. Set host bits are the block's.
TEST(Blocks, GivesEachHostOnceInOrder)
{
	const struct {
		const char *text;
		std::vector<std::string> hosts;
	} cases[] = {
	    {"192.0.2.0/30", {"192.0.2.1", "192.0.2.2"}},
	    {"192.0.2.7/30", {"192.0.2.5", "192.0.2.6"}},
	    {"192.0.2.254/31", {"192.0.2.254", "192.0.2.255"}},
	    {"192.0.2.9/32", {"192.0.2.9"}},
	    {"10.0.0.255/29", {"10.0.0.249", "10.0.0.250", "10.0.0.251", "10.0.0.252", "10.0.0.253", "10.0.0.254"}},
	    {"fd00::ff/126", {"fd00::fc", "fd00::fd", "fd00::fe", "fd00::ff"}},
	    {"fd00::1:ffff/127", {"fd00::1:fffe", "fd00::1:ffff"}},
	};
	for (const auto &c : cases) {
		Block b{};
		std::string why;
		ASSERT_EQ(read(c.text, &b, &why), BlockText::block) << c.text;
		EXPECT_EQ(b.count, c.hosts.size()) << c.text;
		EXPECT_EQ(hosts_of(b), c.hosts) << c.text;
	}
}

// The carry runs through every byte: a block across a byte's end is still
// one run of addresses, and its bounds are the whole prefix's.
TEST(Blocks, CountsLargeBlocksWithoutListingThem)
{
	Block b{};
	std::string why;
	ASSERT_EQ(read("10.0.0.0/8", &b, &why), BlockText::block);
	EXPECT_EQ(b.count, (1u << 24) - 2);
	EXPECT_EQ(b.low, 0x0a000000u);
	EXPECT_EQ(b.high, 0x0affffffu);
	b.next = 255; // the 256th host: 10.0.1.0, past the first byte's carry
	char text[INET6_ADDRSTRLEN];
	ASSERT_TRUE(next_in_block(&b, text));
	EXPECT_STREQ(text, "10.0.1.0");
	ASSERT_EQ(read("0.0.0.0/0", &b, &why), BlockText::block);
	EXPECT_EQ(b.count, (std::uint64_t{1} << 32) - 2);
	EXPECT_EQ(b.high, 0xffffffffu);
	ASSERT_EQ(read("fd00::/112", &b, &why), BlockText::block);
	EXPECT_EQ(b.count, 65536u);
	b.next = b.count - 1;
	ASSERT_TRUE(next_in_block(&b, text));
	EXPECT_STREQ(text, "fd00::ffff");
	EXPECT_FALSE(next_in_block(&b, text));
}

TEST(Blocks, RefusesWhatCannotBeAskedAndSaysWhy)
{
	const struct {
		const char *text;
		BlockText result;
		const char *why;
	} cases[] = {
	    {"192.0.2.1", BlockText::not_a_block, ""},
	    {"host.example", BlockText::not_a_block, ""},
	    {"192.0.2.0/33", BlockText::bad, "a prefix out of range (0 to 32 for IPv4)"},
	    {"fd00::/111", BlockText::bad, "a prefix out of range (112 to 128 for IPv6)"},
	    {"fd00::/129", BlockText::bad, "a prefix out of range (112 to 128 for IPv6)"},
	    {"192.0.2.0/", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	    {"192.0.2.0/+8", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	    {"192.0.2.0/0008", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	    {"192.0.2/24", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	    {"host.example/24", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	    {"/24", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	    {"1111:2222:3333:4444:5555:6666:7777:8888:9999/120", BlockText::bad, "not an address block (ADDRESS/PREFIX)"},
	};
	for (const auto &c : cases) {
		Block b{};
		std::string why;
		EXPECT_EQ(read(c.text, &b, &why), c.result) << c.text;
		EXPECT_EQ(why, c.why) << c.text;
	}
	// The text is read to its length, not to a terminator: a block's bytes
	// inside a longer line.
	const char line[] = "192.0.2.0/30garbage";
	Block b{};
	const char *why = "";
	ASSERT_EQ(read_block(line, 12, &b, &why), BlockText::block);
	EXPECT_EQ(b.count, 2u);
}

} // namespace
