// SPDX-License-Identifier: BSD-3-Clause
// -l's lines: each registration as its netid, port and name, a peer's bytes
// unable to split or steer a line, and --ping's column.
#include "output/report.hpp"

#include "rooms.hpp"

#include <json.hpp>

#include <cstdlib>
#include <rpc/pmap_prot.h>
#include <string>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;
using harness::Listed;

std::string lines_of(const Options &o, const Table &t, bool many)
{
	Outcome out{};
	out.kind = Kind::found;
	out.table = &t;
	Line l{};
	put_table(o, Host{"h1", 2}, out, many, &l);
	std::string text(l.bytes ? l.bytes : "", l.length);
	std::free(l.bytes);
	return text;
}

TEST(Listing, EachRegistrationIsOneLineOfFields)
{
	const auto t = rooms::table_of(RPCBVERS4, harness::dump_body({
	                                              {100000, 4, "tcp", "0.0.0.0.0.111", "superuser"},
	                                              {100003, 3, "udp6", "::.8.1", "superuser"},
	                                              {100000, 3, "local", "/run/rpcbind.sock", "superuser"},
	                                              {0x20000099, 1, "a b\n\x1b[2J", "0.0.0.0.4.2", "x"},
	                                              {100005, 1, "", "", ""},
	                                              {100005, 2, "udp", "not an address", ""},
	                                          }));
	EXPECT_EQ(lines_of(rooms::parsed({"-l", "192.0.2.1"}), *t, false),
	          "100000 4 tcp 111 portmapper\n"
	          "100003 3 udp6 2049 nfs\n"
	          "100000 3 local - portmapper\n"
	          "536871065 1 a?b??[2J - -\n" // not an IP netid: no port read
	          "100005 1 - - mountd\n"
	          "100005 2 udp - mountd\n");
	// A run over many hosts names the host on each line.
	EXPECT_EQ(lines_of(rooms::parsed({"-l", "192.0.2.1"}), *rooms::table_of(RPCBVERS4, harness::dump_body({
	                                                                               {100003, 3, "tcp", "0.0.0.0.8.1", ""},
	                                                                           })),
	                   true),
	          "h1 100003 3 tcp 2049 nfs\n");
}

// Version 2 names a protocol by its number: udp and tcp by name, another as
// the number.
TEST(Listing, AVersion2EntryShowsItsProtocol)
{
	const auto t = rooms::table_of(PMAPVERS, harness::pmaplist_body({{100003, 3, IPPROTO_UDP, 2049},
	                                                                  {100003, 3, IPPROTO_TCP, 2049},
	                                                                  {100003, 3, 132, 2049}}));
	EXPECT_EQ(lines_of(rooms::parsed({"-l", "192.0.2.1"}), *t, false),
	          "100003 3 udp 2049 nfs\n100003 3 tcp 2049 nfs\n100003 3 132 2049 nfs\n");
}

// --ping's column: served, the word of a call that was not, or - where none
// was made; in JSON, served and ping.
TEST(Listing, PingsColumnSaysWhatEachCallCameTo)
{
	auto t = rooms::table_of(RPCBVERS4, harness::dump_body({
	                                        {100003, 3, "udp", "0.0.0.0.8.1", ""},
	                                        {100005, 1, "udp", "0.0.0.0.78.80", ""},
	                                        {100000, 3, "local", "/run/rpcbind.sock", ""},
	                                    }));
	t->pinged = true;
	t->served[0] = static_cast<unsigned char>(Kind::found) + 1;
	t->served[1] = static_cast<unsigned char>(Kind::stale) + 1;
	t->served[2] = 0;
	EXPECT_EQ(lines_of(rooms::parsed({"-l", "-c", "192.0.2.1"}), *t, false),
	          "100003 3 udp 2049 nfs served\n100005 1 udp 20048 mountd stale\n100000 3 local - portmapper -\n");
	std::string why;
	const auto objects = harness::json_lines(lines_of(rooms::parsed({"-l", "-c", "-j", "192.0.2.1"}), *t, false), &why);
	ASSERT_TRUE(objects) << why;
	ASSERT_EQ(objects->size(), 3u);
	const struct {
		harness::JsonValue served, ping, port;
	} expected[] = {
	    {{"boolean", "true"}, harness::json_string("found"), harness::json_number(2049)},
	    {{"boolean", "false"}, harness::json_string("stale"), harness::json_number(20048)},
	    {harness::json_null(), harness::json_null(), harness::json_null()},
	};
	for (std::size_t i = 0; i < 3; ++i) {
		EXPECT_EQ((*objects)[i].at("served"), expected[i].served) << i;
		EXPECT_EQ((*objects)[i].at("ping"), expected[i].ping) << i;
		EXPECT_EQ((*objects)[i].at("port"), expected[i].port) << i;
	}
}

// A peer's netid of any bytes is a valid JSON string.
TEST(Listing, AHostileNetidIsValidJson)
{
	const auto t = rooms::table_of(RPCBVERS4, harness::dump_body({{1, 1, "\"\\\n\xff", "", ""}}));
	const harness::JsonObject line = harness::one_json_line(lines_of(rooms::parsed({"-l", "-j", "192.0.2.1"}), *t, false));
	EXPECT_EQ(line.at("netid"), harness::json_string("\"\\\n\xef\xbf\xbd"));
	EXPECT_EQ(line.at("port"), harness::json_null());
}

} // namespace
