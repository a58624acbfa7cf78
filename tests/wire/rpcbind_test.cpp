// SPDX-License-Identifier: BSD-3-Clause
// Lookups against Debian's rpcbind, run privately for each test.
#include "fixture.hpp"
#include "rpcbind.hpp"

#include <netinet/in.h>

namespace {

constexpr u_long test_program = 0x20000099;

class AgainstRpcbind : public harness::PrivateNetwork {
protected:
	void SetUp() override
	{
		harness::PrivateNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(test_program, 1, IPPROTO_UDP, 4242));
		ASSERT_TRUE(harness::Rpcbind::set(test_program, 1, IPPROTO_TCP, 4243));
	}
	harness::Rpcbind rpcbind;
};

struct Case {
	const char *name;
	u_long program, version;
	u_int protocol;
	u_short port; // 0: not registered
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Registered : public AgainstRpcbind, public ::testing::WithParamInterface<Case> {};

TEST_P(Registered, PortAndErrorRecord)
{
	const Case &c = GetParam();
	harness::Lookup got = harness::lookup(c.program, c.version, c.protocol);
	EXPECT_EQ(got.port, c.port);
	EXPECT_EQ(got.address.sin_port, 0);
	harness::CreateErr want = harness::sentinel_createerr();
	if (c.port == 0)
		want.cf_stat = RPC_PROGNOTREGISTERED; // cf_error stays as it was
	EXPECT_TRUE(harness::same_createerr(got.err, want)) << "cf_stat " << got.err.cf_stat;
}

INSTANTIATE_TEST_SUITE_P(
    Rpcbind, Registered,
    ::testing::Values(Case{"udp", test_program, 1, IPPROTO_UDP, 4242},
                      Case{"tcp", test_program, 1, IPPROTO_TCP, 4243},
                      Case{"portmapper_itself", 100000, 2, IPPROTO_UDP, 111},
                      Case{"unregistered_program", test_program + 1, 1, IPPROTO_UDP, 0},
                      Case{"unregistered_protocol", test_program, 1, 250, 0}),
    [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

// A success leaves an earlier lookup's failure status in place.
TEST_F(AgainstRpcbind, SuccessKeepsEarlierFailure)
{
	sockaddr_in address = harness::loopback(0);
	ASSERT_EQ(pmap_getport(&address, test_program + 1, 1, IPPROTO_UDP), 0);
	ASSERT_EQ(rpc_createerr.cf_stat, RPC_PROGNOTREGISTERED);
	harness::CreateErr before = rpc_createerr;
	EXPECT_EQ(pmap_getport(&address, test_program, 1, IPPROTO_UDP), 4242);
	EXPECT_TRUE(harness::same_createerr(rpc_createerr, before));
}

} // namespace

namespace {

// The client's socket is connected to the address asked, so only a reply from
// that address is heard; rpcbind answers from the address that it was asked at.
struct Asked {
	const char *name;
	std::uint32_t host;
};

void PrintTo(const Asked &a, std::ostream *os) { *os << a.name; }

class AtEachAddress : public AgainstRpcbind, public ::testing::WithParamInterface<Asked> {};

TEST_P(AtEachAddress, RpcbindAnswersFromTheAddressAsked)
{
	for (const bool timed : {false, true}) {
		sockaddr_in address = harness::loopback(0, GetParam().host);
		const timeval two_seconds{2, 0};
		rpc_createerr = harness::sentinel_createerr();
		const u_short port = timed ? pmap_getport_timed(&address, test_program, 1, IPPROTO_UDP, &two_seconds)
		                           : pmap_getport(&address, test_program, 1, IPPROTO_UDP);
		EXPECT_EQ(port, 4242) << (timed ? "pmap_getport_timed: " : "pmap_getport: ") << clnt_spcreateerror("");
		EXPECT_EQ(address.sin_addr.s_addr, htonl(GetParam().host));
	}
}

INSTANTIATE_TEST_SUITE_P(Rpcbind, AtEachAddress,
                         ::testing::Values(Asked{"loopback", INADDR_LOOPBACK}, Asked{"second_address", 0x7f000002},
                                           Asked{"third_address", 0x7f010203}, Asked{"any", INADDR_ANY}),
                         [](const ::testing::TestParamInfo<Asked> &p) { return p.param.name; });

} // namespace
