// SPDX-License-Identifier: BSD-3-Clause
#include "census/space.hpp"

#include <cstdlib>

namespace pmaplookup {
namespace {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): qsort's comparison
int by_first(const void *a, const void *b) noexcept
{
	const std::uint32_t x = static_cast<const Range *>(a)->first, y = static_cast<const Range *>(b)->first;
	return x < y ? -1 : x > y;
}

} // namespace

bool push_range(Range **at, std::size_t *count, std::size_t *room, Range r) noexcept
{
	if (*count == *room) {
		const std::size_t grown = *room ? *room * 2 : 16;
		auto *more = static_cast<Range *>(std::realloc(*at, grown * sizeof(Range)));
		if (!more)
			return false;
		*at = more;
		*room = grown;
	}
	(*at)[(*count)++] = r;
	return true;
}

std::size_t merge_ranges(Range *r, std::size_t n) noexcept
{
	if (n == 0)
		return 0; // none, and maybe no array: qsort takes no null
	std::qsort(r, n, sizeof *r, by_first);
	std::size_t kept = 0;
	for (std::size_t i = 0; i < n; ++i)
		if (kept > 0 && (r[i].first <= r[kept - 1].last || r[i].first - 1 == r[kept - 1].last)) {
			if (r[i].last > r[kept - 1].last)
				r[kept - 1].last = r[i].last;
		} else {
			r[kept++] = r[i];
		}
	return kept;
}

bool holds(const Range *r, std::size_t n, std::uint32_t address) noexcept
{
	std::size_t lo = 0, hi = n; // the first range that ends at or after ADDRESS
	while (lo < hi) {
		const std::size_t mid = lo + (hi - lo) / 2;
		if (r[mid].last < address)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo < n && r[lo].first <= address;
}

namespace {

// A less B, both sorted and merged: what is left, into OUT.
bool subtract(const Range *a, std::size_t na, const Range *b, std::size_t nb, Range **out, std::size_t *count,
              std::size_t *room) noexcept
{
	std::size_t j = 0;
	for (std::size_t i = 0; i < na; ++i) {
		std::uint64_t from = a[i].first; // 64 bits: one past 255.255.255.255
		while (j < nb && b[j].last < from)
			++j;
		for (std::size_t k = j; k < nb && b[k].first <= a[i].last; ++k) {
			if (b[k].first > from && !push_range(out, count, room, {static_cast<std::uint32_t>(from), b[k].first - 1}))
				return false;
			from = std::uint64_t{b[k].last} + 1;
		}
		if (from <= a[i].last && !push_range(out, count, room, {static_cast<std::uint32_t>(from), a[i].last}))
			return false;
	}
	return true;
}

} // namespace

bool add_block(Space *s, Range hosts) noexcept
{
	Range left[1 + sizeof never_remote / sizeof never_remote[0]];
	std::size_t n = 0;
	for (const Range &r : never_remote)
		if (r.first <= hosts.last && hosts.first <= r.last && !(r.first <= hosts.first && hosts.last <= r.last))
			left[n++] = r;
	if (n == 0)
		return push_range(&s->ranges, &s->count, &s->room, hosts);
	Range *kept = nullptr;
	std::size_t count = 0, room = 0;
	bool ok = subtract(&hosts, 1, left, n, &kept, &count, &room);
	for (std::size_t i = 0; ok && i < count; ++i)
		ok = push_range(&s->ranges, &s->count, &s->room, kept[i]);
	std::free(kept);
	return ok;
}

bool settle_space(Space *s, const Range *out, std::size_t out_count) noexcept
{
	const std::size_t n = merge_ranges(s->ranges, s->count);
	Range *kept = nullptr;
	std::size_t count = 0, room = 0;
	if (!subtract(s->ranges, n, out, out_count, &kept, &count, &room)) {
		std::free(kept);
		return false;
	}
	auto *before = static_cast<std::uint64_t *>(std::malloc((count ? count : 1) * sizeof(std::uint64_t)));
	if (!before) {
		std::free(kept);
		return false;
	}
	std::free(s->ranges);
	std::free(s->before);
	s->ranges = kept;
	s->count = count;
	s->room = room;
	s->before = before;
	s->size = 0;
	for (std::size_t i = 0; i < count; ++i) {
		before[i] = s->size;
		s->size += hosts_in(kept[i]);
	}
	return true;
}

bool settle_in_order(Space *s) noexcept
{
	auto *before = static_cast<std::uint64_t *>(std::malloc((s->count ? s->count : 1) * sizeof(std::uint64_t)));
	auto *sorted = static_cast<Range *>(std::malloc((s->count ? s->count : 1) * sizeof(Range)));
	const bool had = before && sorted;
	std::uint64_t size = 0, merged = 0;
	for (std::size_t i = 0; had && i < s->count; ++i) {
		before[i] = size;
		size += hosts_in(s->ranges[i]);
		sorted[i] = s->ranges[i];
	}
	const std::size_t n = had ? merge_ranges(sorted, s->count) : 0;
	for (std::size_t i = 0; i < n; ++i)
		merged += hosts_in(sorted[i]);
	std::free(sorted);
	std::free(s->before);
	s->before = before;
	s->size = size;
	return had && merged == size;
}

std::uint32_t address_at(const Space &s, std::uint64_t index) noexcept
{
	std::size_t lo = 0, hi = s.count; // the last range whose before is at most INDEX
	while (hi - lo > 1) {
		const std::size_t mid = lo + (hi - lo) / 2;
		(s.before[mid] <= index ? lo : hi) = mid;
	}
	return static_cast<std::uint32_t>(s.ranges[lo].first + (index - s.before[lo]));
}

void close_space(Space *s) noexcept
{
	std::free(s->ranges);
	std::free(s->before);
	*s = Space{};
}

} // namespace pmaplookup
