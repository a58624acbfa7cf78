// SPDX-License-Identifier: BSD-3-Clause
// A seeded walk over the indices 0 to N - 1 that takes each once, in an order
// that no neighbour foretells, with a few words of state whatever N: the
// multiplicative group modulo the least prime P above N, stepped by a
// generator drawn from the seed, from a start drawn from it too. The group's
// P - 1 elements stand for the indices 0 to P - 2; the few at N or above
// are stepped over. Shard I of S takes the steps I, I + S, I + 2S, ...: the
// shards of one seed are disjoint and cover every index, with nothing shared
// between the machines that walk them but the seed.
#pragma once
#include <cstdint>

namespace pmaplookup {

// Up to 2^32 indices: the whole IPv4 space.
constexpr std::uint64_t walk_max = std::uint64_t{1} << 32;

struct Walk {
	std::uint64_t n, prime;
	std::uint64_t at;   // the element of the next step
	std::uint64_t step; // the generator to the power of the shards
	std::uint64_t left; // steps left in this shard
};

// The walk of shard SHARD of SHARDS over N indices (1 to walk_max) for SEED;
// false for an N, a shard or a number of shards out of range.
bool open_walk(Walk *w, std::uint64_t n, std::uint64_t seed, std::uint64_t shard, std::uint64_t shards) noexcept;

// The next index of the shard; false once the shard is walked.
bool next_index(Walk *w, std::uint64_t *index) noexcept;

// Into SIZE, the indices that W's shard takes, W not yet stepped, counted
// without walking it: its steps, less the elements at N or above that fall
// in it, each found by its discrete logarithm (baby steps and giant steps, a
// table of up to 65536 words). False where the table cannot be had.
bool shard_size(const Walk &w, std::uint64_t *size) noexcept;

// The least prime above N: the group's modulus.
std::uint64_t prime_above(std::uint64_t n) noexcept;

} // namespace pmaplookup
