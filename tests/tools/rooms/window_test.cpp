// SPDX-License-Identifier: BSD-3-Clause
// The window of hosts: a random run takes again behind a host still out.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "window.hpp"
#include "census/hosts.hpp"
#include "output/monitor.hpp"
#include "options.hpp"

#include "rooms.hpp"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// A random run frees each slot as its line is written: a host that ends while
// those taken before it are still out makes room for the next at once. Freed
// in order, the window waited behind each silent host.
TEST(Window, ARandomRunTakesAgainBehindAHostStillOut)
{
	const Options o = rooms::parsed({"--order", "random", "--seed", "1", "10.0.0.0/28", "nfs", "3"});
	Source source{};
	ASSERT_TRUE(open_hosts(o, &source));
	Stats stats{};
	Monitor monitor{};
	ASSERT_TRUE(open_monitor(&monitor, o, &stats));
	constexpr std::size_t size = 4;
	Window w{};
	ASSERT_TRUE(open_window(&w, size, false, true, &source));
	// The silent hosts' lines, which go to standard error, go nowhere.
	const int err = dup(STDERR_FILENO), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(err, 0);
	ASSERT_EQ(dup2(null, STDERR_FILENO), STDERR_FILENO);
	std::thread writer([&] { (void)write_lines(&w, o, &monitor); });

	Slot *slots[size];
	for (Slot *&s : slots)
		ASSERT_TRUE(take(&w, &s));
	Outcome silent{};
	silent.kind = Kind::no_answer;
	set_done(&w, slots[size - 1], silent); // the last taken ends; those before it are out
	Slot *next = nullptr;
	auto took = std::async(std::launch::async, [&] { return take(&w, &next); });
	const bool in_time = took.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
	EXPECT_TRUE(in_time) << "the window waited for the hosts taken first";
	for (std::size_t i = 0; i + 1 < size; ++i)
		set_done(&w, slots[i], silent);
	EXPECT_TRUE(took.get());
	set_done(&w, next, silent);
	for (Slot *s = nullptr; take(&w, &s);)
		set_done(&w, s, silent);
	writer.join();
	(void)dup2(err, STDERR_FILENO);
	close(err);
	close(null);
	close_window(&w);
	close_monitor(&monitor);
	close_hosts(&source);
}

} // namespace
