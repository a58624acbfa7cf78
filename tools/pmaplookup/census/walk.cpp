// SPDX-License-Identifier: BSD-3-Clause
#include "census/walk.hpp"

#include <cstdlib>

namespace pmaplookup {
namespace {

using u64 = std::uint64_t;

// A * B mod M for M below 2^33, in 64 bits on every target (i386 has no
// 128-bit type): B in two halves of 17 bits, each product below 2^50.
u64 mul_mod(u64 a, u64 b, u64 m) noexcept
{
	const u64 high = (a * (b >> 17)) % m;
	return ((high << 17) + a * (b & 0x1ffff)) % m;
}

u64 pow_mod(u64 base, u64 e, u64 m) noexcept
{
	u64 r = 1 % m;
	for (base %= m; e > 0; e >>= 1, base = mul_mod(base, base, m))
		if (e & 1)
			r = mul_mod(r, base, m);
	return r;
}

bool is_prime(u64 n) noexcept
{
	if (n < 2)
		return false;
	for (u64 d = 2; d * d <= n; ++d)
		if (n % d == 0)
			return false;
	return true;
}

// The distinct prime factors of N, by trial division (N below 2^33: its root
// is below 92 682), up to the 16 that a number below 2^64 can have.
int prime_factors(u64 n, u64 (&f)[16]) noexcept
{
	int count = 0;
	for (u64 d = 2; d * d <= n; ++d)
		if (n % d == 0) {
			f[count++] = d;
			while (n % d == 0)
				n /= d;
		}
	if (n > 1)
		f[count++] = n;
	return count;
}

// G generates the whole group modulo P when no G^((P-1)/q) is 1, q a prime
// factor of P - 1.
bool generates(u64 g, u64 p, const u64 *factors, int count) noexcept
{
	for (int i = 0; i < count; ++i)
		if (pow_mod(g, (p - 1) / factors[i], p) == 1)
			return false;
	return true;
}

u64 gcd(u64 a, u64 b) noexcept
{
	while (b != 0) {
		const u64 t = a % b;
		a = b;
		b = t;
	}
	return a;
}

// splitmix64: each call a well-mixed word of the seed's sequence.
u64 mix(u64 *state) noexcept
{
	u64 z = (*state += 0x9e3779b97f4a7c15);
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
	z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
	return z ^ (z >> 31);
}

// A generator of the group modulo P drawn from SEED: the least one raised to
// a power coprime to P - 1, which generates the group too.
u64 generator_of(u64 p, u64 *seed) noexcept
{
	if (p == 2)
		return 1;
	u64 factors[16];
	const int count = prime_factors(p - 1, factors);
	u64 least = 2;
	while (!generates(least, p, factors, count))
		++least;
	u64 e = 0;
	do
		e = mix(seed) % (p - 1);
	while (gcd(e, p - 1) != 1);
	return pow_mod(least, e, p);
}

// Baby steps for W's shard: step^j for j below M (M * M at least the
// shard's steps), in an open-addressed table keyed by the element, which is
// never 0; and the giant step, step^-M.
struct Babies {
	u64 *element;
	std::uint32_t *j;
	u64 mask, m, giant;
};

bool open_babies(Babies *b, const Walk &w) noexcept
{
	b->m = 1;
	while (b->m * b->m < w.left)
		++b->m;
	std::size_t slots = 1; // at most 2^18: M is at most 65537
	while (slots < 2 * b->m)
		slots <<= 1;
	b->mask = slots - 1;
	b->element = static_cast<u64 *>(std::calloc(slots, sizeof(u64)));
	b->j = static_cast<std::uint32_t *>(std::calloc(slots, sizeof(std::uint32_t)));
	if (!b->element || !b->j)
		return false;
	u64 e = 1;
	for (u64 j = 0; j < b->m; ++j, e = mul_mod(e, w.step, w.prime)) {
		u64 at = (e * 0x9e3779b97f4a7c15) >> 32 & b->mask;
		while (b->element[at] != 0 && b->element[at] != e)
			at = (at + 1) & b->mask;
		if (b->element[at] == 0) { // the first j for e: the least logarithm
			b->element[at] = e;
			b->j[at] = static_cast<std::uint32_t>(j);
		}
	}
	b->giant = pow_mod(e, w.prime - 2, w.prime); // e is step^m
	return true;
}

// The j with step^j = E, or -1.
std::int64_t baby_of(const Babies &b, u64 e) noexcept
{
	for (u64 at = (e * 0x9e3779b97f4a7c15) >> 32 & b.mask; b.element[at] != 0; at = (at + 1) & b.mask)
		if (b.element[at] == e)
			return b.j[at];
	return -1;
}

void close_babies(Babies *b) noexcept
{
	std::free(b->element);
	std::free(b->j);
}

// Whether E is one of the shard's steps: E = at * step^t for a t below left.
bool in_shard(const Walk &w, const Babies &b, u64 e) noexcept
{
	u64 target = mul_mod(e, pow_mod(w.at, w.prime - 2, w.prime), w.prime);
	for (u64 i = 0; i * b.m < w.left; ++i, target = mul_mod(target, b.giant, w.prime)) {
		const std::int64_t j = baby_of(b, target);
		if (j >= 0)
			return i * b.m + static_cast<u64>(j) < w.left;
	}
	return false;
}

} // namespace

bool shard_size(const Walk &w, u64 *size) noexcept
{
	*size = w.left;
	if (w.left == 0 || w.n + 1 == w.prime)
		return true;
	Babies b{};
	const bool ok = open_babies(&b, w);
	for (u64 e = w.n + 1; ok && e < w.prime; ++e) // the elements past the indices
		*size -= in_shard(w, b, e) ? 1 : 0;
	close_babies(&b);
	return ok;
}

u64 prime_above(u64 n) noexcept
{
	u64 p = n + 1;
	while (!is_prime(p))
		++p;
	return p;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the space, its seed, then which of how many
bool open_walk(Walk *w, u64 n, u64 seed, u64 shard, u64 shards) noexcept
{
	if (n == 0 || n > walk_max || shards == 0 || shard >= shards)
		return false;
	*w = Walk{};
	w->n = n;
	w->prime = prime_above(n);
	const u64 order = w->prime - 1; // the group's elements, and the walk's steps
	u64 state = seed;
	const u64 g = generator_of(w->prime, &state);
	const u64 start = 1 + mix(&state) % order;
	w->at = mul_mod(start, pow_mod(g, shard, w->prime), w->prime);
	w->step = pow_mod(g, shards, w->prime);
	w->left = shard < order ? (order - 1 - shard) / shards + 1 : 0;
	return true;
}

bool next_index(Walk *w, u64 *index) noexcept
{
	while (w->left > 0) {
		const u64 element = w->at;
		w->at = mul_mod(w->at, w->step, w->prime);
		--w->left;
		if (element - 1 < w->n) {
			*index = element - 1;
			return true;
		}
	}
	return false;
}

} // namespace pmaplookup
