// SPDX-License-Identifier: BSD-3-Clause
// The lookup's readers of what a port mapper answers, over bytes: universal
// addresses, rpcbind's DUMP lists, and version 2's.
#include "rpcb_replies.hpp"
#include "rpcbind_reply.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(UniversalAddress, EachCase)
{
	for (const harness::UaddrCase &c : harness::uaddr_cases()) {
		u_short port = 0;
		const pmaplookup::Uaddr got = pmaplookup::parse_uaddr(c.text.data(), c.text.size(), c.family, &port);
		EXPECT_EQ(static_cast<int>(got), c.kind) << c.name;
		if (got == pmaplookup::Uaddr::port) {
			EXPECT_EQ(port, c.port) << c.name;
		}
	}
}

TEST(DumpList, EachCase)
{
	for (const harness::DumpCase &c : harness::dump_cases()) {
		const char *text = nullptr;
		std::size_t len = 0;
		const pmaplookup::Listed got =
		    pmaplookup::find_in_dump(c.list.data(), c.list.size(), 100003, 3, "udp6", &text, &len);
		EXPECT_EQ(static_cast<int>(got), c.kind) << c.name;
		if (got == pmaplookup::Listed::found) {
			EXPECT_EQ(std::string(text, len), c.uaddr) << c.name;
		}
	}
}

// Version 2's list, read for nfs 3 over UDP: its port where listed (0 there
// is nothing registered, as the lookup tells it).
TEST(VersionTwoList, EachCase)
{
	for (const harness::DumpCase &c : harness::pmaplist_cases()) {
		u_short port = 0;
		const pmaplookup::Listed got =
		    pmaplookup::find_in_pmaplist(c.list.data(), c.list.size(), 100003, 3, IPPROTO_UDP, &port);
		EXPECT_EQ(static_cast<int>(got), c.kind) << c.name;
		if (got == pmaplookup::Listed::found) {
			EXPECT_EQ(std::to_string(port), c.uaddr) << c.name;
		}
	}
}

// The rest of a reply, as DUMP's results decoder takes it: all of it, or
// nothing past its buffer.
TEST(DumpList, TheRestWithinItsBuffer)
{
	unsigned char stream[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	for (const std::size_t cap : {12u, 16u, 8u}) {
		unsigned char buf[16] = {};
		pmaplookup::Rest got{buf, cap, 0};
		XDR xdr;
		xdrmem_create(&xdr, reinterpret_cast<char *>(stream), sizeof stream, XDR_DECODE);
		EXPECT_EQ(pmaplookup::xdr_rest(&xdr, &got), cap >= sizeof stream ? TRUE : FALSE) << cap;
		EXPECT_EQ(got.len, std::min(cap, sizeof stream)) << cap;
		EXPECT_EQ(std::memcmp(buf, stream, got.len), 0) << cap;
	}
}

} // namespace
