// SPDX-License-Identifier: BSD-3-Clause
// Lookups against a scripted port mapper: what goes on the wire, and what each
// kind of answer (or none) gives the caller.
#include "fixture.hpp"
#include "responder.hpp"
#include "timing.hpp"

#include <cerrno>
#include <sys/resource.h>

namespace {

using harness::Bytes;
using harness::Datagram;
using harness::ScriptedPortmapper;

using Scripted = harness::ScriptedNetwork;

struct Request {
	const char *name;
	u_short entry_port;
	u_long program, version;
	u_int protocol;
};

void PrintTo(const Request &r, std::ostream *os) { *os << r.name; }

class RequestOnTheWire : public Scripted, public ::testing::WithParamInterface<Request> {};

TEST_P(RequestOnTheWire, GoesToPort111WithTheMappingAsGiven)
{
	const Request &r = GetParam();
	serve(harness::answer_port(2049));
	harness::Lookup got = harness::lookup(r.program, r.version, r.protocol, r.entry_port);
	pm->stop();

	EXPECT_EQ(got.port, 2049);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.address.sin_family, AF_INET);
	EXPECT_EQ(got.address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	std::vector<Datagram> seen = pm->received();
	ASSERT_EQ(seen.size(), 1u); // arrived at 127.0.0.1:111, where the responder listens
	EXPECT_EQ(seen[0].from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	ASSERT_TRUE(seen[0].call) << "not an RPC call, " << seen[0].bytes.size() << " bytes";
	const harness::Call &c = *seen[0].call;
	EXPECT_EQ(c.mtype, 0u);
	EXPECT_EQ(c.rpcvers, 2u);
	EXPECT_EQ(c.prog, 100000u);
	EXPECT_EQ(c.vers, 2u);
	EXPECT_EQ(c.proc, 3u);
	EXPECT_EQ(c.args, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(r.program),
	                                               static_cast<std::uint32_t>(r.version),
	                                               r.protocol, 0}));
	EXPECT_EQ(c.trailing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, RequestOnTheWire,
    ::testing::Values(Request{"entry_port_0", 0, 100003, 3, IPPROTO_TCP},
                      Request{"entry_port_111", 111, 100003, 3, IPPROTO_UDP},
                      Request{"entry_port_8080", 8080, 100021, 4, IPPROTO_TCP},
                      Request{"entry_port_65535_odd_protocol", 65535, 0x20000099, 1, 250},
                      Request{"highest_version", 2049, 0x40000000, 0xffffffff, IPPROTO_UDP}),
    [](const ::testing::TestParamInfo<Request> &p) { return p.param.name; });

// The reply to one datagram, built from its transaction id.
using Answer = std::vector<Bytes> (*)(std::uint32_t xid);

struct Reply {
	const char *name;
	Answer answer;
	u_short result;
	enum { untouched, notregistered, pmapfailure } err;
	clnt_stat detail; // cf_error.re_status, for pmapfailure
	std::size_t requests = 1; // at most; a datagram that the client ignores may make it send again
};

void PrintTo(const Reply &r, std::ostream *os) { *os << r.name; }

class Answers : public Scripted, public ::testing::WithParamInterface<Reply> {};

TEST_P(Answers, ResultAndErrorRecord)
{
	const Reply &r = GetParam();
	serve([&r](const Datagram &d, std::size_t) {
		return d.call ? r.answer(d.call->xid) : std::vector<Bytes>{};
	});
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup(100003, 3, IPPROTO_UDP);
	auto elapsed = std::chrono::steady_clock::now() - start;
	pm->stop();

	EXPECT_EQ(got.port, r.result);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_GE(pm->received().size(), 1u);
	EXPECT_LE(pm->received().size(), r.requests);
	EXPECT_AT_ONCE(std::chrono::duration<double>(elapsed).count(), 2.0);
	harness::CreateErr want = harness::sentinel_createerr();
	if (r.err == Reply::notregistered) {
		want.cf_stat = RPC_PROGNOTREGISTERED;
	} else if (r.err == Reply::pmapfailure) {
		EXPECT_EQ(got.err.cf_stat, RPC_PMAPFAILURE);
		EXPECT_EQ(got.err.cf_error.re_status, r.detail);
		return; // the rest of cf_error is the client's
	}
	EXPECT_TRUE(harness::same_createerr(got.err, want))
	    << "cf_stat " << got.err.cf_stat << " re_status " << got.err.cf_error.re_status;
}

std::vector<Bytes> port_2049(std::uint32_t xid) { return {harness::port_reply(xid, 2049)}; }
std::vector<Bytes> port_65535(std::uint32_t xid) { return {harness::port_reply(xid, 65535)}; }
std::vector<Bytes> port_0(std::uint32_t xid) { return {harness::port_reply(xid, 0)}; }
std::vector<Bytes> prog_unavail(std::uint32_t xid) { return {harness::accepted_reply(xid, 1)}; }
std::vector<Bytes> prog_mismatch(std::uint32_t xid) { return {harness::accepted_reply(xid, 2, {1, 1})}; }
std::vector<Bytes> proc_unavail(std::uint32_t xid) { return {harness::accepted_reply(xid, 3)}; }
std::vector<Bytes> garbage_args(std::uint32_t xid) { return {harness::accepted_reply(xid, 4)}; }
std::vector<Bytes> system_err(std::uint32_t xid) { return {harness::accepted_reply(xid, 5)}; }
std::vector<Bytes> rpc_mismatch(std::uint32_t xid) { return {harness::denied_reply(xid, 0, {3, 3})}; }
std::vector<Bytes> auth_error(std::uint32_t xid) { return {harness::denied_reply(xid, 1, {AUTH_BADCRED})}; }
std::vector<Bytes> cut_before_result(std::uint32_t xid) { return {harness::accepted_reply(xid, 0)}; }
std::vector<Bytes> wrong_xid_then_right(std::uint32_t xid)
{
	return {harness::port_reply(xid + 1, 7), harness::port_reply(xid, 2049)};
}
std::vector<Bytes> junk_then_port(std::uint32_t xid)
{
	return {Bytes{'n', 'o', 'i', 's', 'e'}, harness::port_reply(xid, 2049)};
}
std::vector<Bytes> junk_after_xid(std::uint32_t xid)
{
	Bytes b;
	harness::put_u32(b, xid);
	for (char ch : std::string("this is not an RPC reply"))
		b.push_back(static_cast<std::uint8_t>(ch));
	return {b};
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, Answers,
    ::testing::Values(
        Reply{"port_2049", port_2049, 2049, Reply::untouched, RPC_SUCCESS},
        Reply{"port_65535", port_65535, 65535, Reply::untouched, RPC_SUCCESS},
        Reply{"port_0", port_0, 0, Reply::notregistered, RPC_SUCCESS},
        Reply{"prog_unavail", prog_unavail, 0, Reply::pmapfailure, RPC_PROGUNAVAIL},
        Reply{"prog_mismatch", prog_mismatch, 0, Reply::pmapfailure, RPC_PROGVERSMISMATCH},
        Reply{"proc_unavail", proc_unavail, 0, Reply::pmapfailure, RPC_PROCUNAVAIL},
        Reply{"garbage_args", garbage_args, 0, Reply::pmapfailure, RPC_CANTDECODEARGS},
        Reply{"system_err", system_err, 0, Reply::pmapfailure, RPC_SYSTEMERROR},
        Reply{"denied_rpc_mismatch", rpc_mismatch, 0, Reply::pmapfailure, RPC_VERSMISMATCH},
        Reply{"denied_auth_error", auth_error, 0, Reply::pmapfailure, RPC_AUTHERROR},
        Reply{"cut_before_result", cut_before_result, 0, Reply::pmapfailure, RPC_CANTDECODERES},
        Reply{"not_a_reply", junk_after_xid, 0, Reply::pmapfailure, RPC_CANTDECODERES},
        Reply{"wrong_xid_then_right", wrong_xid_then_right, 2049, Reply::untouched, RPC_SUCCESS, 2},
        Reply{"junk_then_port", junk_then_port, 2049, Reply::untouched, RPC_SUCCESS, 2}),
    [](const ::testing::TestParamInfo<Reply> &p) { return p.param.name; });

// Nothing listens on port 111: the host refuses at once, no 60-second wait.
TEST_F(Scripted, NothingListeningFailsAtOnce)
{
	auto start = std::chrono::steady_clock::now();
	harness::Lookup got = harness::lookup(100003, 3, IPPROTO_UDP);
	auto elapsed = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.err.cf_stat, RPC_PMAPFAILURE);
	EXPECT_EQ(got.err.cf_error.re_status, RPC_CANTRECV);
	EXPECT_EQ(got.err.cf_error.re_errno, ECONNREFUSED);
	EXPECT_AT_ONCE(std::chrono::duration<double>(elapsed).count(), 2.0);
}

// The constructor fails for real when no descriptor is left: what it stored stands.
TEST_F(Scripted, ConstructorFailureStands)
{
	serve(harness::answer_port(2049));
	rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	std::vector<int> held;
	rlimit low = saved;
	low.rlim_cur = 64;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
	for (int fd; (fd = dup(0)) >= 0;)
		held.push_back(fd);

	// The constructor's own record under the same conditions, for comparison.
	sockaddr_in direct{};
	direct.sin_family = AF_INET;
	direct.sin_port = htons(111);
	direct.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	int slot = RPC_ANYSOCK;
	rpc_createerr = harness::sentinel_createerr();
	CLIENT *clnt = clntudp_bufcreate(&direct, 100000, 2, timeval{5, 0}, &slot, 400, 400);
	harness::CreateErr by_constructor = rpc_createerr;

	harness::Lookup got = harness::lookup(100003, 3, IPPROTO_UDP);

	for (int fd : held)
		close(fd);
	setrlimit(RLIMIT_NOFILE, &saved);
	ASSERT_EQ(clnt, nullptr) << "the constructor did not fail; the test cannot show anything";
	EXPECT_NE(by_constructor.cf_stat, RPC_INTR) << "the constructor stored nothing";
	EXPECT_EQ(got.port, 0);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_TRUE(harness::same_createerr(got.err, by_constructor))
	    << "cf_stat " << got.err.cf_stat << ", the constructor's " << by_constructor.cf_stat;
	pm->stop();
	EXPECT_TRUE(pm->received().empty());
}

} // namespace
