// SPDX-License-Identifier: BSD-3-Clause
// Many threads looking up at once against rpcbind: every result and every
// thread's own rpc_createerr stays right. Under LeakSanitizer, a process's
// first lookups in many threads at once lose nothing.
#include "fixture.hpp"
#include "rpcbind.hpp"

#include <atomic>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PMAPLOOKUP_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PMAPLOOKUP_TEST_LSAN 1
#endif
#ifdef PMAPLOOKUP_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr u_long registered = 0x20000099;
constexpr u_long unregistered = 0x2000009a;

class Concurrency : public harness::PrivateNetwork {};

TEST_F(Concurrency, ThirtyTwoThreadsKeepTheirOwnErrorRecord)
{
	harness::Rpcbind rpcbind;
	START_RPCBIND(rpcbind);
	ASSERT_TRUE(harness::Rpcbind::set(registered, 1, IPPROTO_UDP, 4242));

	constexpr int threads = 32, each = 500;
	std::atomic<int> wrong{0}, done{0};
	std::vector<std::thread> pool;
	for (int t = 0; t < threads; ++t)
		pool.emplace_back([t, &wrong, &done] {
			// Each thread starts from its own mark, so another thread's write would show.
			rpc_createerr = harness::sentinel_createerr();
			rpc_createerr.cf_error.re_errno = 1000 + t;
			for (int i = 0; i < each; ++i) {
				bool ask_unregistered = (i + t) % 2 == 1;
				harness::CreateErr before = rpc_createerr;
				sockaddr_in address = harness::loopback(0);
				u_short port = pmap_getport(&address, ask_unregistered ? unregistered : registered, 1,
				                            IPPROTO_UDP);
				harness::CreateErr want = before;
				if (ask_unregistered)
					want.cf_stat = RPC_PROGNOTREGISTERED;
				bool right = port == (ask_unregistered ? 0 : 4242) && address.sin_port == 0 &&
				             harness::same_createerr(rpc_createerr, want);
				if (!right)
					++wrong;
				++done;
			}
		});
	for (std::thread &th : pool)
		th.join();
	EXPECT_EQ(done.load(), threads * each);
	EXPECT_EQ(wrong.load(), 0);
}

#ifdef PMAPLOOKUP_TEST_LSAN
// The RPC library makes its shared AUTH_NONE handle with a process's first
// client, and threads whose first clients come at once each made one, all but
// one lost (seen here in most runs). Each child is a fresh process: eight
// threads released at once, each making its first lookup over UDP and over
// IPv6 (refused: nothing listens), then a leak check.
TEST_F(Concurrency, FirstLookupsOfManyThreadsAtOnceLoseNothing)
{
	constexpr int children = 20, threads = 8;
	int leaking = 0;
	for (int c = 0; c < children; ++c) {
		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			pthread_barrier_t go;
			pthread_barrier_init(&go, nullptr, threads);
			std::vector<std::thread> pool;
			for (int t = 0; t < threads; ++t)
				pool.emplace_back([t, &go] {
					pthread_barrier_wait(&go);
					const timeval total{1, 0};
					if (t % 2 == 0) {
						sockaddr_in address = harness::loopback(0);
						(void)pmap_getport_timed(&address, registered, 1, IPPROTO_UDP, &total);
					} else {
						sockaddr_in6 address{};
						address.sin6_family = AF_INET6;
						address.sin6_addr = in6addr_loopback;
						(void)pmap_getport_addr(reinterpret_cast<sockaddr *>(&address), sizeof address, registered,
						                        1, IPPROTO_UDP, &total, IPPROTO_UDP);
					}
				});
			for (std::thread &th : pool)
				th.join();
			_exit(__lsan_do_recoverable_leak_check() == 0 ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status)) << "child " << c << " ended by signal " << WTERMSIG(status);
		leaking += WEXITSTATUS(status) != 0;
	}
	EXPECT_EQ(leaking, 0) << "of " << children << " processes";
}
#endif

} // namespace
