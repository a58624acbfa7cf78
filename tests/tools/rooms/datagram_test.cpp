// SPDX-License-Identifier: BSD-3-Clause
// The sweep's datagrams as bytes: how a reply reads, and how a call is stamped.
// Rules alone, with no socket and no clock: each pinned in a table.
#include "sweep/datagram.hpp"
#include "wire.hpp"

#include <arpa/inet.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

// A reply as the sweep reads it.
TEST(Datagram, RepliesRead)
{
	struct Case {
		const char *name;
		harness::Bytes reply;
		int family;
		Reply read;
		u_short port;
		clnt_stat status; // of a failure
	};
	const Case cases[] = {
	    {"port", harness::uaddr_reply(1, "127.0.0.1.8.1"), AF_INET, Reply::port, 2049, RPC_SUCCESS},
	    {"port_v6", harness::uaddr_reply(1, "::1.8.1"), AF_INET6, Reply::port, 2049, RPC_SUCCESS},
	    {"empty", harness::uaddr_reply(1, ""), AF_INET, Reply::not_registered, 0, RPC_SUCCESS},
	    {"port_0", harness::uaddr_reply(1, "127.0.0.1.0.0"), AF_INET, Reply::not_registered, 0, RPC_SUCCESS},
	    {"other_family", harness::uaddr_reply(1, "::1.8.1"), AF_INET, Reply::failed, 0, RPC_CANTDECODERES},
	    {"bad_address", harness::uaddr_reply(1, "127.0.0.1.8"), AF_INET, Reply::failed, 0, RPC_CANTDECODERES},
	    {"no_version_4", harness::accepted_reply(1, 2, {2, 3}), AF_INET, Reply::no_version_4, 0, RPC_SUCCESS},
	    {"prog_unavail", harness::accepted_reply(1, 1), AF_INET, Reply::failed, 0, RPC_PROGUNAVAIL},
	    {"short", harness::Bytes{0, 0, 0, 1, 0, 0}, AF_INET, Reply::failed, 0, RPC_CANTDECODERES},
	};
	for (const Case &c : cases) {
		harness::Bytes bytes = c.reply;
		u_short port = 1;
		CreateErr err{};
		EXPECT_EQ(decode_versaddr(c.family, bytes.data(), bytes.size(), &port, &err), c.read) << c.name;
		EXPECT_EQ(port, c.port) << c.name;
		if (c.read == Reply::failed) {
			EXPECT_EQ(err.cf_stat, RPC_PMAPFAILURE) << c.name;
			EXPECT_EQ(err.cf_error.re_status, c.status) << c.name;
		}
		if (c.read == Reply::not_registered) {
			EXPECT_EQ(err.cf_stat, RPC_PROGNOTREGISTERED) << c.name;
		}
	}
}

// The call encoded once and stamped for each host: the same bytes as the
// harness's own encoding of GETVERSADDR, but for the id.
TEST(Datagram, CallsStamped)
{
	Call c;
	ASSERT_TRUE(encode_versaddr(&c, 100003, 3, "udp6"));
	std::vector<unsigned char> a(c.length), b(c.length);
	stamp(c, 0x01020304, a.data());
	stamp(c, 0xa0b0c0d0, b.data());
	u_int32_t xid = 0;
	ASSERT_TRUE(xid_in(a.data(), a.size(), &xid));
	EXPECT_EQ(xid, 0x01020304u);
	EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4));
	const auto call = harness::decode_call(harness::Bytes(a.begin(), a.end()));
	ASSERT_TRUE(call);
	EXPECT_EQ(call->prog, 100000u);
	EXPECT_EQ(call->vers, 4u);
	EXPECT_EQ(call->proc, 9u);
	EXPECT_EQ(harness::netid_of(*call), "udp6");
	EXPECT_FALSE(xid_in(a.data(), 3, &xid));
	EXPECT_FALSE(encode_versaddr(&c, 100003, 3, "a-netid-too-long"));
}

} // namespace
