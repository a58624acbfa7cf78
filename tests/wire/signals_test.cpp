// SPDX-License-Identifier: BSD-3-Clause
// What a caller's signals do during a lookup. The RPC library's client call
// holds every signal in the calling thread until it returns, so over UDP a
// handler runs only then; a thread that waits for the signal learns of it at
// once. Should the library change, these cases say so. The TCP lookup holds
// none: its handler runs at once, and the lookup still ends at its limit.
#include "fixture.hpp"
#include "timing.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> alarm_at{0};

void on_alarm(int) { alarm_at = Clock::now().time_since_epoch().count(); }

enum class Taken { by_a_handler, by_a_waiting_thread };

struct Case {
	const char *name;
	bool tcp;
	Taken taken;
	double learned_at; // seconds after alarm(1) was set
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SignalsDuringALookup : public harness::PrivateNetwork, public ::testing::WithParamInterface<Case> {};

TEST_P(SignalsDuringALookup, ArriveWhenTheLibraryLetsThem)
{
	const Case &c = GetParam();
	// Silence without a thread of the test's own, which could take the signal:
	// a socket on port 111 that nobody reads; over TCP, one that listens and
	// never accepts, whose connections the kernel completes all the same.
	harness::UdpSocket silent;
	ASSERT_TRUE(silent.bind_loopback(111));
	const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	const sockaddr_in at = harness::loopback(111);
	ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);
	ASSERT_EQ(listen(listening, 4), 0);

	alarm_at = 0;
	struct sigaction handler{};
	handler.sa_handler = on_alarm;
	ASSERT_EQ(sigaction(SIGALRM, &handler, nullptr), 0);
	sigset_t alrm;
	sigemptyset(&alrm);
	sigaddset(&alrm, SIGALRM);
	std::thread waiter;
	if (c.taken == Taken::by_a_waiting_thread) {
		// Blocked here, and so in the thread made next, which takes it with sigwait.
		ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alrm, nullptr), 0);
		waiter = std::thread([&alrm] {
			int sig = 0;
			if (sigwait(&alrm, &sig) == 0)
				alarm_at = Clock::now().time_since_epoch().count();
		});
	}
	const timeval three_seconds{3, 0};
	const auto start = Clock::now();
	alarm(1);
	harness::Lookup got{};
	if (c.tcp) {
		got.address = harness::loopback(8080);
		got.port = pmap_getport_tcp(&got.address, 100003, 3, IPPROTO_TCP, &three_seconds);
		got.err = rpc_createerr;
	} else {
		got = harness::lookup_timed(&three_seconds, 100003, 3, IPPROTO_UDP);
	}
	const double returned = harness::seconds_since(start);
	close(listening);
	if (waiter.joinable()) {
		waiter.join();
		pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
	}
	const double learned = std::chrono::duration<double>(Clock::duration(alarm_at.load()) - start.time_since_epoch()).count();
	std::printf("%s: SIGALRM due at 1 s, learned of at %.3f s; the lookup returned at %.3f s\n", c.name, learned,
	            returned);
	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.err.cf_error.re_status, RPC_TIMEDOUT);
	EXPECT_ENDS_AT(returned, 3.0, 0.3, 0.3);
	ASSERT_NE(alarm_at.load(), 0) << "the signal was never seen";
	EXPECT_ENDS_AT(learned, c.learned_at, 0.3, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsDuringALookup,
                         ::testing::Values(Case{"handler_runs_when_the_lookup_returns", false, Taken::by_a_handler, 3.0},
                                           Case{"waiting_thread_learns_at_once", false, Taken::by_a_waiting_thread, 1.0},
                                           Case{"tcp_handler_runs_at_once", true, Taken::by_a_handler, 1.0}),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

} // namespace
