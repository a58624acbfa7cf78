// SPDX-License-Identifier: BSD-3-Clause
// The seeded permutation of a census's space: each index once over all shards, and the seed its order.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "census/walk.hpp"

#include <algorithm>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// Every index once over all the shards of a seed, whatever the space's size
// and the shards' number: sizes at the group's edges (1, 2, a prime, its
// neighbours, a power of two), more shards than indices, and the order a
// seed's own.
TEST(Walk, EachIndexOnceOverAllShards)
{
	struct Case {
		std::uint64_t n, shards;
	};
	const Case cases[] = {{1, 1}, {1, 3}, {2, 1}, {2, 5}, {65520, 1}, {65521, 3}, {65522, 7},
	                      {std::uint64_t{1} << 20, 1}, {std::uint64_t{1} << 20, 7}, {1000003, 64}};
	for (const Case &c : cases) {
		SCOPED_TRACE("n " + std::to_string(c.n) + ", " + std::to_string(c.shards) + " shards");
		std::vector<bool> seen(static_cast<std::size_t>(c.n), false);
		std::uint64_t count = 0, in_order = 0, last = 0;
		for (std::uint64_t shard = 0; shard < c.shards; ++shard) {
			Walk w;
			ASSERT_TRUE(open_walk(&w, c.n, 20261231, shard, c.shards));
			std::uint64_t size = 0;
			ASSERT_TRUE(shard_size(w, &size));
			const std::uint64_t before = count;
			for (std::uint64_t i = 0; next_index(&w, &i); ++count) {
				ASSERT_LT(i, c.n);
				ASSERT_FALSE(seen[static_cast<std::size_t>(i)]) << i << " twice";
				seen[static_cast<std::size_t>(i)] = true;
				in_order += count > 0 && i == last + 1;
				last = i;
			}
			EXPECT_EQ(size, count - before) << "shard " << shard << "'s size";
		}
		EXPECT_EQ(count, c.n);
		if (c.n > 1000) {
			EXPECT_LT(in_order, c.n / 1000) << "a walk that mostly counts up";
		}
	}
}

TEST(Walk, TheSeedIsTheOrder)
{
	auto order = [](std::uint64_t n, std::uint64_t seed, std::uint64_t shard, std::uint64_t shards) {
		std::vector<std::uint64_t> v;
		Walk w;
		EXPECT_TRUE(open_walk(&w, n, seed, shard, shards));
		for (std::uint64_t i = 0; next_index(&w, &i);)
			v.push_back(i);
		return v;
	};
	for (const std::uint64_t n : {std::uint64_t{3}, std::uint64_t{65521}, std::uint64_t{1} << 20}) {
		SCOPED_TRACE(n);
		EXPECT_EQ(order(n, 7, 0, 1), order(n, 7, 0, 1));
		EXPECT_NE(order(n, 7, 0, 1), order(n, 8, 0, 1));
		EXPECT_EQ(order(n, 7, 2, 5), order(n, 7, 2, 5));
	}
	// A shard's size, counted, is what it walks, also where many of the
	// group's elements lie past the indices: 4294967291 is the prime below
	// 2^32, 4294967311 the one above.
	for (const std::uint64_t n : {walk_max, walk_max - 1, std::uint64_t{4294967291}, std::uint64_t{4294967290}}) {
		for (const std::uint64_t shard : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{65535}}) {
			Walk w;
			ASSERT_TRUE(open_walk(&w, n, 3, shard, 65536));
			std::uint64_t size = 0, walked = 0;
			ASSERT_TRUE(shard_size(w, &size));
			for (std::uint64_t i = 0; next_index(&w, &i);)
				++walked;
			EXPECT_EQ(size, walked) << n << ", shard " << shard;
		}
	}
	// Out of range: no walk.
	Walk w;
	EXPECT_FALSE(open_walk(&w, 0, 1, 0, 1));
	EXPECT_FALSE(open_walk(&w, walk_max + 1, 1, 0, 1));
	EXPECT_FALSE(open_walk(&w, 10, 1, 3, 3));
	EXPECT_FALSE(open_walk(&w, 10, 1, 0, 0));
	EXPECT_TRUE(open_walk(&w, walk_max, 1, 0, 1));
	EXPECT_EQ(w.prime, prime_above(walk_max));
	EXPECT_EQ(prime_above(walk_max), std::uint64_t{4294967311});
}

} // namespace
