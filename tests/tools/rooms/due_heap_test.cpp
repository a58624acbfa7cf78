// SPDX-License-Identifier: BSD-3-Clause
// The sweep's heap of what is due: its top after each kind of change.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "sweep/due_heap.hpp"

#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// The heap's order after each kind of change: indices taken from the top
// until it is empty.
TEST(DueHeap, TopIsAlwaysTheOneDueFirst)
{
	struct Step {
		char op; // a: add, m: move, r: remove
		std::size_t index;
		long long due;
	};
	struct Case {
		const char *name;
		std::vector<Step> steps;
		std::vector<std::size_t> order;
	};
	const Case cases[] = {
	    {"added_in_any_order", {{'a', 3, 30}, {'a', 1, 10}, {'a', 2, 20}, {'a', 0, 40}}, {1, 2, 3, 0}},
	    {"moved_later", {{'a', 0, 10}, {'a', 1, 20}, {'a', 2, 30}, {'m', 0, 35}}, {1, 2, 0}},
	    {"moved_earlier", {{'a', 0, 10}, {'a', 1, 20}, {'a', 2, 30}, {'m', 2, 5}}, {2, 0, 1}},
	    {"removed_from_the_middle", {{'a', 0, 10}, {'a', 1, 20}, {'a', 2, 30}, {'a', 3, 40}, {'r', 1, 0}}, {0, 2, 3}},
	    {"removed_the_top", {{'a', 0, 10}, {'a', 1, 20}, {'a', 2, 30}, {'r', 0, 0}}, {1, 2}},
	    {"removed_the_last", {{'a', 0, 10}, {'a', 1, 20}, {'r', 1, 0}}, {0}},
	    {"ties_all_come_out", {{'a', 0, 10}, {'a', 1, 10}, {'a', 2, 10}}, {0, 1, 2}},
	};
	for (const Case &c : cases) {
		DueHeap h;
		ASSERT_TRUE(open_heap(&h, 8));
		for (const Step &s : c.steps) {
			if (s.op == 'a')
				heap_add(&h, s.index, s.due);
			else if (s.op == 'm')
				heap_move(&h, s.index, s.due);
			else
				heap_remove(&h, s.index);
		}
		std::vector<std::size_t> order;
		long long last = -1;
		while (!heap_empty(h)) {
			const std::size_t top = heap_top(h);
			EXPECT_GE(due_of(h, top), last) << c.name;
			last = due_of(h, top);
			order.push_back(top);
			heap_remove(&h, top);
		}
		if (std::string(c.name) != "ties_all_come_out") {
			EXPECT_EQ(order, c.order) << c.name;
		} else {
			EXPECT_EQ(order.size(), 3u);
		}
		close_heap(&h);
	}
}

} // namespace
