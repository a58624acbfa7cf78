// SPDX-License-Identifier: BSD-3-Clause
// A datagram client that cannot be made, for an IPv6 host: the RPC library's
// constructor stands in here (linked before the library, as the static archive
// is), failing as it would without memory, since a real one cannot be made to.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pmaplookup.h>

namespace {

int made = 0;

} // namespace

extern "C" CLIENT *clnt_dg_create(int, const netbuf *, rpcprog_t, rpcvers_t, u_int, u_int)
{
	++made;
	rpc_createerr.cf_stat = RPC_SYSTEMERROR;
	rpc_createerr.cf_error.re_errno = ENOMEM;
	return nullptr;
}

namespace {

TEST(Ipv6Client, ThatCannotBeMadeIsTheConstructorsOutcome)
{
	sockaddr_in6 host{};
	host.sin6_family = AF_INET6;
	host.sin6_addr = in6addr_loopback;
	const timeval total{2, 0};
	rpc_createerr.cf_stat = RPC_SUCCESS;
	EXPECT_EQ(pmap_getport_addr(reinterpret_cast<const sockaddr *>(&host), sizeof host, 100003, 3, IPPROTO_UDP,
	                            &total, IPPROTO_UDP),
	          0);
	EXPECT_EQ(made, 1);
	EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
	EXPECT_EQ(rpc_createerr.cf_error.re_errno, ENOMEM);
}

} // namespace
