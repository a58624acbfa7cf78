// SPDX-License-Identifier: BSD-3-Clause
#include "signals.hpp"

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

// The RPC library's client call holds every signal in its thread until it
// returns. This thread holds none, so that ^C, timeout(1), a supervisor's
// SIGTERM or ^Z act at once, with their default action on the whole process.
// It never touches RPC state.
void *take_signals(void *) noexcept
{
	sigset_t none;
	sigemptyset(&none);
	pthread_sigmask(SIG_SETMASK, &none, nullptr);
	for (;;)
		pause();
}

} // namespace

// Pinned to the command's CPU: started, and ended at exit, on another, idle,
// CPU, the thread cost a tenth of the command's start-up. Without it (no
// resources for one), the lookup works as before, only deaf to signals until
// it returns.
void give_way_to_signals() noexcept
{
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	cpu_set_t here;
	CPU_ZERO(&here);
	if (const int cpu = sched_getcpu(); cpu >= 0) {
		CPU_SET(cpu, &here);
		pthread_attr_setaffinity_np(&attr, sizeof here, &here);
	}
	alignas(64) static char stack[64 * 1024]; // no mapping of its own to make and unmake
	pthread_attr_setstack(&attr, stack, sizeof stack);
	pthread_t thread;
	if (pthread_create(&thread, &attr, take_signals, nullptr) == 0 ||
	    pthread_create(&thread, nullptr, take_signals, nullptr) == 0)
		pthread_detach(thread);
	pthread_attr_destroy(&attr);
}

} // namespace pmaplookup
