// SPDX-License-Identifier: BSD-3-Clause
#include "sweep/due_heap.hpp"

#include <cstdlib>
#include <initializer_list>

namespace pmaplookup {
namespace {

bool earlier(const DueHeap *h, std::size_t a, std::size_t b) noexcept
{
	return h->due[h->order[a]] < h->due[h->order[b]];
}

void swap_at(DueHeap *h, std::size_t a, std::size_t b) noexcept
{
	const std::size_t t = h->order[a];
	h->order[a] = h->order[b];
	h->order[b] = t;
	h->place[h->order[a]] = a;
	h->place[h->order[b]] = b;
}

void sift_up(DueHeap *h, std::size_t at) noexcept
{
	for (; at > 0 && earlier(h, at, (at - 1) / 2); at = (at - 1) / 2)
		swap_at(h, at, (at - 1) / 2);
}

void sift_down(DueHeap *h, std::size_t at) noexcept
{
	for (;;) {
		std::size_t first = at;
		for (const std::size_t child : {2 * at + 1, 2 * at + 2})
			if (child < h->count && earlier(h, child, first))
				first = child;
		if (first == at)
			return;
		swap_at(h, at, first);
		at = first;
	}
}

} // namespace

bool open_heap(DueHeap *h, std::size_t size) noexcept
{
	*h = DueHeap{};
	h->order = static_cast<std::size_t *>(std::calloc(size, sizeof(std::size_t)));
	h->place = static_cast<std::size_t *>(std::calloc(size, sizeof(std::size_t)));
	h->due = static_cast<long long *>(std::calloc(size, sizeof(long long)));
	return h->order && h->place && h->due;
}

void close_heap(DueHeap *h) noexcept
{
	std::free(h->order);
	std::free(h->place);
	std::free(h->due);
	*h = DueHeap{};
}

void heap_add(DueHeap *h, std::size_t index, long long due) noexcept
{
	h->due[index] = due;
	h->order[h->count] = index;
	h->place[index] = h->count++;
	sift_up(h, h->count - 1);
}

void heap_move(DueHeap *h, std::size_t index, long long due) noexcept
{
	h->due[index] = due;
	sift_up(h, h->place[index]);
	sift_down(h, h->place[index]); // a no-op when it went up
}

void heap_remove(DueHeap *h, std::size_t index) noexcept
{
	const std::size_t at = h->place[index];
	if (--h->count == at)
		return;
	swap_at(h, at, h->count);
	sift_up(h, at);
	sift_down(h, at); // a no-op when it went up: what stands there now was above it
}

} // namespace pmaplookup
