// SPDX-License-Identifier: BSD-3-Clause
// Many threads looking up at once against rpcbind: every result and every
// thread's own rpc_createerr stays right.
#include "fixture.hpp"
#include "rpcbind.hpp"

#include <atomic>
#include <netinet/in.h>
#include <thread>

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
				harness::createerr before = rpc_createerr;
				sockaddr_in address = harness::loopback(0);
				u_short port = pmap_getport(&address, ask_unregistered ? unregistered : registered, 1,
				                            IPPROTO_UDP);
				harness::createerr want = before;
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

} // namespace
