// SPDX-License-Identifier: BSD-3-Clause
// The run's rate: each datagram's turn, how far a run behind may catch up,
// and a hold that no turn passes.
#include "pace.hpp"

#include "rpc/clock.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

constexpr long long ms = nsec_per_msec;

// At 1000 a second, turns are 1 ms apart. Each case sets the next turn, takes
// one at NOW with CATCH_UP, and reads the next.
TEST(Pace, EachTurnFollowsTheLastByTheInterval)
{
	const struct {
		const char *what;
		long long next, now, catch_up, then;
	} cases[] = {
	    {"on time", 100 * ms, 100 * ms, 0, 101 * ms},
	    {"early: the turn stands", 100 * ms, 90 * ms, 5 * ms, 101 * ms},
	    {"late, no catching up: time not taken earns nothing", 100 * ms, 150 * ms, 0, 151 * ms},
	    {"late, within the catch-up: the schedule stands", 100 * ms, 103 * ms, 5 * ms, 101 * ms},
	    {"late beyond it: at most the catch-up follows at once", 100 * ms, 150 * ms, 5 * ms, 146 * ms},
	};
	for (const auto &c : cases) {
		Pace p{};
		open_pace(&p, 1000);
		p.next = c.next;
		took_turn(&p, c.now, c.catch_up);
		EXPECT_EQ(next_turn(&p), c.then) << c.what;
		close_pace(&p);
	}
}

TEST(Pace, AHoldIsPassedByNoTurn)
{
	Pace p{};
	open_pace(&p, 1000);
	p.next = 100 * ms;
	hold_until(&p, 90 * ms); // earlier than the next turn: nothing changes
	EXPECT_EQ(next_turn(&p), 100 * ms);
	hold_until(&p, 200 * ms);
	EXPECT_EQ(next_turn(&p), 200 * ms);
	took_turn(&p, 150 * ms, 50 * ms); // no catching up across a hold
	EXPECT_EQ(next_turn(&p), 201 * ms);
	close_pace(&p);
}

// Workers share one schedule: 40 turns at 1000 a second, taken by four
// threads at once, span at least 39 ms, however the threads are scheduled.
TEST(Pace, WorkersTogetherKeepToTheRate)
{
	Pace p{};
	open_pace(&p, 1000);
	const long long began = monotonic_ns();
	std::vector<std::thread> workers;
	for (int w = 0; w < 4; ++w)
		workers.emplace_back([&p] {
			for (int i = 0; i < 10; ++i)
				wait_turn(&p);
		});
	for (std::thread &t : workers)
		t.join();
	EXPECT_GE(monotonic_ns() - began, 39 * ms);
	EXPECT_GE(next_turn(&p), began + 40 * ms);
	close_pace(&p);
}

void on_signal(int) {}

// A signal to a worker waiting for its turn does not cut the wait short: the
// turn is still the rate's.
TEST(Pace, ASignalDoesNotCutAWaitShort)
{
	struct sigaction act{}, old{};
	act.sa_handler = on_signal; // no SA_RESTART: the sleep sees EINTR
	ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
	Pace p{};
	open_pace(&p, 1000);
	const long long began = monotonic_ns();
	hold_until(&p, began + 200 * ms);
	std::atomic<bool> waiting{false};
	std::thread worker([&] {
		waiting = true;
		wait_turn(&p);
	});
	while (!waiting)
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ASSERT_EQ(pthread_kill(worker.native_handle(), SIGUSR1), 0);
	worker.join();
	EXPECT_GE(monotonic_ns() - began, 200 * ms);
	close_pace(&p);
	ASSERT_EQ(sigaction(SIGUSR1, &old, nullptr), 0);
}

} // namespace
