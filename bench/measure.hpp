// SPDX-License-Identifier: BSD-3-Clause
// What the bench measures of a row: its lookups in a slice of time across
// threads, a percentile of its times, its system calls (strace) and its heap
// allocations (every allocation of the process is counted).
#pragma once
#include "rows.hpp"

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

// Set by any measurement whose lookup did not return the registered port.
extern std::atomic<bool> wrong_answer;
// Heap allocations so far.
long allocations_so_far();

// THREADS threads, each with its own exchanger, look up for one slice; returns
// how many lookups they made and how long the slice took.
std::pair<long, double> slice(bool (*once)(Exchanger &), int threads, std::chrono::milliseconds length);

double percentile(std::vector<double> v, double p);

// System calls of N lookups of a row, counted by strace on a child that makes
// only those; -1 without strace.
long syscalls_of(const char *row, int n);

// N exchanges of the row NAME and nothing else (what syscalls_of runs).
int loop(const char *name, int n);

} // namespace bench
