// SPDX-License-Identifier: BSD-3-Clause
// What the RPC library loses on damaged and error replies, shape by shape, and
// proof that the suppression of it hides nothing of ours. The shapes run under
// valgrind with tests/leaks/libtirpc.supp: each reply's loss must be the bytes
// that the suppression took, and nothing may be lost outside it. The RPC
// library decodes a reply's verifier body into memory of its own and frees it
// only when the call succeeds.
#include "fixture.hpp"
#include "responder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <valgrind/memcheck.h>
#include <vector>

namespace {

using harness::Bytes;

struct Count {
	unsigned long lost, suppressed, suppressed_blocks;
};

Count counted()
{
	VALGRIND_DO_ADDED_LEAK_CHECK;
	unsigned long leaked = 0, dubious = 0, reachable = 0, suppressed = 0;
	VALGRIND_COUNT_LEAKS(leaked, dubious, reachable, suppressed);
	unsigned long leaked_blocks = 0, dubious_blocks = 0, reachable_blocks = 0, suppressed_blocks = 0;
	VALGRIND_COUNT_LEAK_BLOCKS(leaked_blocks, dubious_blocks, reachable_blocks, suppressed_blocks);
	(void)dubious, (void)reachable, (void)leaked_blocks, (void)dubious_blocks, (void)reachable_blocks;
	return {leaked, suppressed, suppressed_blocks};
}

constexpr int lookups = 10;
constexpr std::uint32_t success = 0, prog_unavail = 1, prog_mismatch = 2, system_err = 5;

enum class Cut { none, after_verifier, before_the_port };

struct Shape {
	const char *name;
	bool tcp;
	std::uint32_t verifier, accept;
	Cut cut;
	int others_first; // replies with another transaction id before it
	u_short port;     // what the lookup returns
	clnt_stat status; // its cf_error.re_status when it fails
	unsigned long lost_per_lookup;
};

void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

std::vector<long> &earlier_losses()
{
	static std::vector<long> sizes;
	return sizes;
}

// BYTES in BLOCKS newly found lost are LOST bytes a lookup, one block each (or
// one fewer, still pointed at), give or take one block of an earlier shape's.
bool this_shapes_loss(long bytes, long blocks, long lost)
{
	const auto exact = [lost](long b, long n) {
		return b == lost * n && (lost ? n == lookups || n == lookups - 1 : n == 0);
	};
	if (exact(bytes, blocks))
		return true;
	for (const long size : earlier_losses())
		for (const long sign : {1L, -1L})
			if (size && exact(bytes - sign * size, blocks - sign))
				return true;
	return false;
}

class ReplyShapes : public harness::ScriptedNetwork, public ::testing::WithParamInterface<Shape> {};

TEST_P(ReplyShapes, LoseWhatTheRpcLibraryLeaks)
{
	ASSERT_TRUE(RUNNING_ON_VALGRIND) << "run under valgrind with tests/leaks/libtirpc.supp (ctest does)";
	const Shape &s = GetParam();
	const std::vector<std::uint32_t> body = s.cut == Cut::before_the_port ? std::vector<std::uint32_t>{}
	                                        : s.accept == success ? std::vector<std::uint32_t>{2049}
	                                        : s.accept == prog_mismatch ? std::vector<std::uint32_t>{1, 2}
	                                                                    : std::vector<std::uint32_t>{};
	auto replies = [&s, &body](std::uint32_t xid) {
		std::vector<Bytes> out;
		for (int i = 0; i < s.others_first; ++i)
			out.push_back(harness::verified_reply(xid + 1, s.verifier, prog_unavail, {}));
		out.push_back(harness::verified_reply(xid, s.verifier, s.accept, body, s.cut == Cut::after_verifier));
		return out;
	};
	harness::ScriptedTcpPortmapper tcp([&replies](const harness::Datagram &d) -> std::optional<Bytes> {
		if (!d.call)
			return std::nullopt;
		Bytes out;
		for (const Bytes &r : replies(d.call->xid)) {
			const Bytes rec = harness::record(r);
			out.insert(out.end(), rec.begin(), rec.end());
		}
		return out;
	});
	if (s.tcp) {
		std::string why;
		ASSERT_TRUE(tcp.start(&why)) << why;
	} else {
		serve([&replies](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
			return d.call ? replies(d.call->xid) : std::vector<Bytes>{};
		});
	}
	const timeval total{10, 0};
	const Count before = counted();
	u_short port = 0;
	clnt_stat status = RPC_SUCCESS;
	for (int i = 0; i < lookups; ++i) {
		sockaddr_in address = harness::loopback(0);
		rpc_createerr = harness::sentinel_createerr();
		port = s.tcp ? pmap_getport_tcp(&address, 100003, 3, IPPROTO_UDP, &total)
		             : pmap_getport_timed(&address, 100003, 3, IPPROTO_UDP, &total);
		status = port ? RPC_SUCCESS : rpc_createerr.cf_error.re_status;
	}
	const Count after = counted();
	// A lookup loses one block. The check is conservative: a word left behind
	// may still point at the last lookup's block, which a later check finds;
	// and a block an earlier shape lost may be found again, or hidden again, in
	// between. One such block is let off, at a size an earlier shape lost.
	const long bytes = static_cast<long>(after.suppressed - before.suppressed);
	const long blocks = static_cast<long>(after.suppressed_blocks - before.suppressed_blocks);
	const long lost = blocks > 0 ? bytes / blocks : 0;
	std::printf("%s: port %u, %s; %ld bytes lost a lookup, %ld blocks found lost\n", s.name, port,
	            port ? "found" : clnt_sperrno(status), lost, blocks);
	EXPECT_EQ(port, s.port);
	EXPECT_EQ(status, s.status);
	EXPECT_TRUE(this_shapes_loss(bytes, blocks, static_cast<long>(s.lost_per_lookup)))
	    << bytes << " bytes in " << blocks << " blocks, where " << lookups << " lookups lose " << s.lost_per_lookup
	    << " bytes each: the RPC library's loss changed";
	earlier_losses().push_back(static_cast<long>(s.lost_per_lookup));
	EXPECT_EQ(after.lost, before.lost) << "lost outside the suppressed stack";
}

std::vector<Shape> shapes()
{
	std::vector<Shape> out{
	    {"udp_success_verifier_8", false, 8, success, Cut::none, 0, 2049, RPC_SUCCESS, 0},
	    {"udp_success_verifier_300", false, 300, success, Cut::none, 0, 2049, RPC_SUCCESS, 0},
	    {"udp_success_without_the_port", false, 8, success, Cut::before_the_port, 0, 0, RPC_CANTDECODERES, 0},
	    {"udp_cut_after_verifier_8", false, 8, success, Cut::after_verifier, 0, 0, RPC_CANTDECODERES, 8},
	    // The most a datagram that fits the 400-byte buffer can carry.
	    {"udp_cut_after_verifier_380", false, 380, success, Cut::after_verifier, 0, 0, RPC_CANTDECODERES, 380},
	    {"udp_verifier_over_the_limit", false, 401, prog_unavail, Cut::none, 0, 0, RPC_CANTDECODERES, 0},
	    {"tcp_success_verifier_8", true, 8, success, Cut::none, 0, 2049, RPC_SUCCESS, 0},
	    // Over TCP the exchange is ours and decodes into buffers of its own:
	    // neither an error reply nor the records of other calls before it lose anything.
	    {"tcp_prog_unavail_verifier_8", true, 8, prog_unavail, Cut::none, 0, 0, RPC_PROGUNAVAIL, 0},
	    {"tcp_three_others_first_then_found", true, 8, success, Cut::none, 3, 2049, RPC_SUCCESS, 0},
	    {"tcp_ten_others_first_verifier_300", true, 300, prog_unavail, Cut::none, 10, 0, RPC_PROGUNAVAIL, 0},
	};
	// Each error status, with verifiers of each size: the verifier is what is lost.
	const std::pair<std::uint32_t, clnt_stat> errors[] = {{1, RPC_PROGUNAVAIL}, {2, RPC_PROGVERSMISMATCH},
	                                                      {3, RPC_PROCUNAVAIL}, {4, RPC_CANTDECODEARGS},
	                                                      {system_err, RPC_SYSTEMERROR}, {6, RPC_FAILED}};
	static std::vector<std::string> names;
	names.reserve(64);
	for (const auto &[accept, status] : errors)
		for (std::uint32_t verifier : {0u, 1u, 8u, 300u}) {
			names.push_back("udp_accept_" + std::to_string(accept) + "_verifier_" + std::to_string(verifier));
			out.push_back({names.back().c_str(), false, verifier, accept, Cut::none, 0, 0, status, verifier});
		}
	return out;
}

INSTANTIATE_TEST_SUITE_P(Leaks, ReplyShapes, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape> &p) { return p.param.name; });

// A leak of ours, through the very allocator of the library's, beside the
// library's own: ctest runs this alone, under valgrind and under
// LeakSanitizer with their suppressions, and passes only when the tool reports
// our 8 bytes as lost and the library's as suppressed.
__attribute__((noinline)) void leak_of_ours()
{
	char wire[12] = {0, 0, 0, 8, 'o', 'u', 'r', 's', 'o', 'u', 'r', 's'};
	XDR x;
	xdrmem_create(&x, wire, sizeof wire, XDR_DECODE);
	char *bytes = nullptr;
	u_int len = 0;
	EXPECT_TRUE(xdr_bytes(&x, &bytes, &len, 400));
	EXPECT_EQ(len, 8u);
}

using DeliberateLeak = harness::ScriptedNetwork;

TEST_F(DeliberateLeak, BesideTheLibrarysOwn)
{
	serve([](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
		return d.call ? std::vector<Bytes>{harness::verified_reply(d.call->xid, 8, prog_unavail, {})} : std::vector<Bytes>{};
	});
	const timeval total{10, 0};
	sockaddr_in address = harness::loopback(0);
	EXPECT_EQ(pmap_getport_timed(&address, 100003, 3, IPPROTO_UDP, &total), 0);
	EXPECT_EQ(rpc_createerr.cf_error.re_status, RPC_PROGUNAVAIL);
	leak_of_ours();
}

} // namespace
