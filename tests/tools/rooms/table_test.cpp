// SPDX-License-Identifier: BSD-3-Clause
// What a host's table says of one program: the versions over the protocol
// asked and over the other, on the family asked, ascending and once each.
#include "lookups/table.hpp"

#include "rooms.hpp"

#include <netinet/in.h>
#include <rpc/pmap_prot.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;
using harness::Listed;
using harness::Mapping;

std::vector<u_int32_t> side(const Versions &v, int i) { return {v.at[i], v.at[i] + v.count[i]}; }

const std::vector<Listed> nfs_list = {
    {100000, 4, "tcp", "0.0.0.0.0.111", "superuser"},
    {100003, 4, "tcp", "0.0.0.0.8.1", "superuser"},
    {100003, 3, "tcp", "0.0.0.0.8.1", "superuser"},
    {100003, 3, "udp", "0.0.0.0.8.1", "superuser"},
    {100003, 3, "tcp6", "::.8.1", "superuser"},
    {100003, 2, "udp6", "::.8.1", "superuser"},
    {100003, 4, "tcp", "0.0.0.0.8.1", "superuser"}, // listed twice
    {100003, 3, "local", "/run/nfs.sock", "superuser"},
    {100005, 1, "udp", "0.0.0.0.78.80", "superuser"},
};

TEST(Table, TheVersionsOfTheProgramOverEachProtocolAndFamily)
{
	const struct {
		std::vector<std::string> args;
		int family;
		std::vector<u_int32_t> asked, other;
	} cases[] = {
	    {{"192.0.2.1", "nfs", "5"}, AF_INET, {3}, {3, 4}},
	    {{"192.0.2.1", "nfs", "5", "tcp"}, AF_INET, {3, 4}, {3}},
	    {{"2001:db8::1", "nfs", "5"}, AF_INET6, {2}, {3}},
	    {{"192.0.2.1", "mountd", "3"}, AF_INET, {1}, {}},
	    {{"192.0.2.1", "100024", "1"}, AF_INET, {}, {}},
	};
	const auto t = rooms::table_of(RPCBVERS4, harness::dump_body(nfs_list));
	for (const auto &c : cases) {
		const Versions v = versions_in(rooms::parsed(c.args), c.family, *t);
		EXPECT_TRUE(v.learnt);
		EXPECT_EQ(side(v, 0), c.asked) << c.args[0] << ' ' << c.args[1] << ' ' << c.args.size();
		EXPECT_EQ(side(v, 1), c.other) << c.args[0] << ' ' << c.args[1] << ' ' << c.args.size();
	}
}

// Version 2's list names protocols by number, and IPv4's alone.
TEST(Table, AVersion2ListIsReadByProtocolNumber)
{
	const auto t = rooms::table_of(PMAPVERS, harness::pmaplist_body({{100003, 3, IPPROTO_UDP, 2049},
	                                                                  {100003, 4, IPPROTO_TCP, 2049},
	                                                                  {100003, 2, 132, 2049}}));
	Versions v = versions_in(rooms::parsed({"192.0.2.1", "nfs", "5"}), AF_INET, *t);
	EXPECT_EQ(side(v, 0), std::vector<u_int32_t>{3});
	EXPECT_EQ(side(v, 1), std::vector<u_int32_t>{4});
	v = versions_in(rooms::parsed({"192.0.2.1", "nfs", "5", "132"}), AF_INET, *t);
	EXPECT_EQ(side(v, 0), std::vector<u_int32_t>{2});
	EXPECT_EQ(side(v, 1), std::vector<u_int32_t>{});
}

// A list that claims more versions of one program than any serves is not
// believed: nothing is said of what is registered.
TEST(Table, MoreVersionsThanAnyProgramHasAreNotBelieved)
{
	std::vector<Listed> many;
	for (u_int32_t vers = 1; vers <= versions_max + 1; ++vers)
		many.push_back({100003, vers, "udp", "0.0.0.0.8.1", ""});
	const Options o = rooms::parsed({"192.0.2.1", "nfs", "100"});
	EXPECT_FALSE(versions_in(o, AF_INET, *rooms::table_of(RPCBVERS4, harness::dump_body(many))).learnt);
	many.pop_back();
	const Versions v = versions_in(o, AF_INET, *rooms::table_of(RPCBVERS4, harness::dump_body(many)));
	EXPECT_TRUE(v.learnt);
	EXPECT_EQ(v.count[0], versions_max);
}

// A call's deadline in microseconds is never before the nanosecond asked.
TEST(Table, APeersDeadlineRoundsUp)
{
	Address host{};
	host.v6.sin6_family = AF_INET6;
	const Peer p = peer_at(host, 111, IPPROTO_TCP, 1001);
	EXPECT_EQ(p.by.usec, 2);
	EXPECT_EQ(p.len, sizeof(sockaddr_in6));
	EXPECT_EQ(port_of(p.at), htons(111));
	EXPECT_EQ(peer_at(host, 111, IPPROTO_TCP, 2000).by.usec, 2);
}

} // namespace
