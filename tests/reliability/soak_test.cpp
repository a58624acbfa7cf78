// SPDX-License-Identifier: BSD-3-Clause
// Hostile replies: a port mapper that answers with mutated replies never crashes
// the caller, never makes a failure look like a port, and leaves nothing open.
#include "fixture.hpp"
#include "responder.hpp"

#include <random>

namespace {

using harness::Bytes;

// A valid reply, damaged one of several ways.
Bytes mutate(Bytes reply, std::mt19937 &rng)
{
	auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
	auto word = [&rng] {
		static const std::uint32_t edges[] = {0, 1, 2, 0x7fffffff, 0x80000000, 0xffffffff, 400, 401};
		return std::uniform_int_distribution<int>(0, 1)(rng) ? edges[rng() % 8] : static_cast<std::uint32_t>(rng());
	};
	auto set_word = [&reply](std::size_t at, std::uint32_t v) {
		for (int k = 0; k < 4; ++k)
			reply[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
	};
	switch (below(6)) {
	case 0: // random bytes flipped, the transaction id kept so that the client reads it
		for (std::size_t k = 1 + below(4); k > 0; --k)
			reply[4 + below(reply.size() - 4)] ^= static_cast<std::uint8_t>(1 + below(255));
		break;
	case 1: // cut short
		reply.resize(below(reply.size()));
		break;
	case 2: // a header field (direction, reply status, verifier, accept status) replaced
		set_word(4 * (1 + below(5)), word());
		break;
	case 3: // an oversized verifier length
		set_word(16, 0x100 + static_cast<std::uint32_t>(rng() % 0xffffff00u));
		break;
	case 4: // longer than the client's 400-byte buffer
		for (std::size_t k = 400 + below(600); reply.size() < k;)
			reply.push_back(static_cast<std::uint8_t>(rng()));
		break;
	default: // noise from the transaction id on
		for (std::size_t k = 4; k < reply.size(); ++k)
			reply[k] = static_cast<std::uint8_t>(rng());
		break;
	}
	return reply;
}

using Soak = harness::PrivateNetwork;

// 5000 lookups against replies mutated as seed says.
void soak(std::uint32_t seed)
{
	const int n = 5000;
	std::mt19937 rng(seed);

	// Each call gets a mutated reply and then a valid error reply, so that a
	// mutation the client ignores ends the call at once instead of after 60 s.
	harness::ScriptedPortmapper pm([&rng](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		return {mutate(harness::port_reply(d.call->xid, 2049), rng), harness::accepted_reply(d.call->xid, 3)};
	});
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;

	const int before = harness::open_descriptors();
	int found = 0, notregistered = 0, failed = 0;
	for (int i = 0; i < n; ++i) {
		harness::Lookup got = harness::lookup(100003, 3, IPPROTO_UDP);
		harness::CreateErr unchanged = harness::sentinel_createerr();
		if (got.port != 0) {
			++found;
			EXPECT_TRUE(harness::same_createerr(got.err, unchanged)) << "lookup " << i;
		} else if (got.err.cf_stat == RPC_PROGNOTREGISTERED) {
			++notregistered;
			EXPECT_EQ(std::memcmp(&got.err.cf_error, &unchanged.cf_error, sizeof unchanged.cf_error), 0);
		} else {
			++failed;
			EXPECT_EQ(got.err.cf_stat, RPC_PMAPFAILURE) << "lookup " << i;
			EXPECT_NE(got.err.cf_error.re_status, RPC_SUCCESS) << "lookup " << i;
		}
		EXPECT_EQ(got.address.sin_port, 0);
		if (::testing::Test::HasFailure())
			break;
	}
	const int after = harness::open_descriptors();
	pm.stop();
	std::printf("soak, seed %u: %d found, %d not registered, %d failed; %zu requests; descriptors %d before, %d after\n",
	            seed, found, notregistered, failed, pm.received().size(), before, after);
	EXPECT_EQ(after, before);
	EXPECT_GT(failed, n / 4) << "the mutations should mostly break the reply";
}

// The fixed seed, so that every run repeats one soak, and one drawn for this
// run, so that no run rests on that one alone. What the RPC library loses on
// the damaged replies is its known leak (tests/leaks/), which LeakSanitizer
// takes as suppressed; a leak of anything else still fails the run.
TEST_F(Soak, MutatedRepliesNeverPassForAPort)
{
	const char *seed_text = std::getenv("SOAK_SEED");
	const std::uint32_t drawn = seed_text ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 0))
	                                      : std::random_device{}();
	std::printf("soak: the fixed seed 20261230, and the seed %u drawn for this run (SOAK_SEED=%u repeats it)\n",
	            drawn, drawn);
	for (std::uint32_t seed : {20261230u, drawn}) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		soak(seed);
		if (HasFailure())
			return;
	}
}

} // namespace
