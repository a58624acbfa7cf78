// SPDX-License-Identifier: BSD-3-Clause
// What a machine shared with other work costs a run: measured beside it,
// never assumed.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>

namespace harness {

// How long the machine kept a thread beside the run from running, as it woke
// from sleeps of a millisecond: on a machine shared with other work the
// command is held up as long, and its end is late by that much.
class StallMeter {
public:
	StallMeter()
	    : thread_([this] {
		      using clock = std::chrono::steady_clock;
		      while (!stop_) {
			      const auto before = clock::now();
			      std::this_thread::sleep_for(std::chrono::milliseconds(1));
			      const auto late = clock::now() - before - std::chrono::microseconds(1500);
			      if (late.count() > 0)
				      stalled_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(late).count();
		      }
	      })
	{
	}
	~StallMeter() { seconds(); }
	StallMeter(const StallMeter &) = delete;
	StallMeter &operator=(const StallMeter &) = delete;
	double seconds()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
		return static_cast<double>(stalled_ns_) / 1e9;
	}

private:
	std::atomic<bool> stop_{false};
	std::atomic<long long> stalled_ns_{0};
	std::thread thread_;
};

} // namespace harness
