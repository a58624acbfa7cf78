// SPDX-License-Identifier: BSD-3-Clause
// The IPv6 lookup's readers of what rpcbind answers, over bytes: universal
// addresses, and DUMP's lists.
#include "rpcb_replies.hpp"
#include "rpcb_reply.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UniversalAddress, EachCase)
{
	for (const harness::UaddrCase &c : harness::uaddr_cases()) {
		u_short port = 0;
		const pmaplookup::uaddr got = pmaplookup::parse_uaddr(c.text.data(), c.text.size(), c.family, &port);
		EXPECT_EQ(static_cast<int>(got), c.kind) << c.name;
		if (got == pmaplookup::uaddr::port) {
			EXPECT_EQ(port, c.port) << c.name;
		}
	}
}

TEST(DumpList, EachCase)
{
	for (const harness::DumpCase &c : harness::dump_cases()) {
		const char *text = nullptr;
		std::size_t len = 0;
		const pmaplookup::listed got =
		    pmaplookup::find_in_dump(c.list.data(), c.list.size(), 100003, 3, "udp6", &text, &len);
		EXPECT_EQ(static_cast<int>(got), c.kind) << c.name;
		if (got == pmaplookup::listed::found) {
			EXPECT_EQ(std::string(text, len), c.uaddr) << c.name;
		}
	}
}

} // namespace
