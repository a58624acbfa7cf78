// SPDX-License-Identifier: BSD-3-Clause
// A min-heap of indices on when each is due: the one due first on top, and
// each index's place kept, so that it can be moved or taken out where it
// stands. It knows nothing of what the indices name.
#pragma once
#include <cstddef>

namespace pmaplookup {

struct DueHeap {
	std::size_t *order; // the heap, of indices
	std::size_t *place; // by index: where it stands in order
	long long *due;     // by index
	std::size_t count;
};

// Room for the indices 0 to SIZE - 1; false when there is no memory.
bool open_heap(DueHeap *h, std::size_t size) noexcept;
void close_heap(DueHeap *h) noexcept;

// INDEX, not in the heap, due at DUE.
void heap_add(DueHeap *h, std::size_t index, long long due) noexcept;
// INDEX, in the heap, due at DUE now.
void heap_move(DueHeap *h, std::size_t index, long long due) noexcept;
void heap_remove(DueHeap *h, std::size_t index) noexcept;

inline bool heap_empty(const DueHeap &h) noexcept { return h.count == 0; }
// The index due first; the heap must not be empty.
inline std::size_t heap_top(const DueHeap &h) noexcept { return h.order[0]; }
inline long long due_of(const DueHeap &h, std::size_t index) noexcept { return h.due[index]; }

} // namespace pmaplookup
