// SPDX-License-Identifier: BSD-3-Clause
// What a host's outcome says: its exit status, the run's worst, where its
// line goes, and the netid and protocol of its JSON line.
#include "output/report.hpp"

#include "rooms.hpp"

#include <json.hpp>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;
using rooms::parsed;

// A failed lookup says nothing of the program and outranks the rest; then a
// registration not served; then one not there. An excluded host was not asked.
TEST(Report, TheRunsStatusIsItsWorstOutcome)
{
	const struct {
		std::vector<Kind> kinds;
		int status;
	} cases[] = {
	    {{}, exit_found},
	    {{Kind::found, Kind::found}, exit_found},
	    {{Kind::found, Kind::not_registered}, exit_not_registered},
	    {{Kind::not_registered, Kind::stale, Kind::found}, exit_not_served},
	    {{Kind::ping_no_answer, Kind::not_registered}, exit_not_served},
	    {{Kind::stale, Kind::no_answer, Kind::stale}, exit_failed},
	    {{Kind::not_a_host, Kind::found}, exit_failed},
	    {{Kind::excluded}, exit_found},
	    {{Kind::not_registered, Kind::excluded}, exit_not_registered},
	};
	for (const auto &c : cases) {
		int status = exit_found;
		for (const Kind k : c.kinds)
			status = worse(status, k);
		EXPECT_EQ(status, c.status) << c.kinds.size() << " kinds, the first " << (c.kinds.empty() ? "" : outcome_word(c.kinds[0]));
	}
	for (std::size_t k = 0; k < kind_count; ++k) {
		const Kind kind = static_cast<Kind>(k);
		const int expected = kind == Kind::found            ? exit_found
		                     : kind == Kind::not_registered ? exit_not_registered
		                     : not_served(kind)             ? exit_not_served
		                                                    : exit_failed;
		EXPECT_EQ(status_of(kind), expected) << outcome_word(kind);
	}
}

TEST(Report, ALineGoesWhereItsOutcomeSays)
{
	const struct {
		std::vector<std::string> args;
		Kind kind;
		int fd;
	} cases[] = {
	    {{"192.0.2.1", "nfs", "3"}, Kind::found, STDOUT_FILENO},
	    {{"192.0.2.1", "nfs", "3"}, Kind::not_registered, STDERR_FILENO},
	    {{"-j", "192.0.2.1", "nfs", "3"}, Kind::no_answer, STDOUT_FILENO},
	    {{"-a", "192.0.2.1", "nfs", "3"}, Kind::found, STDOUT_FILENO},
	    {{"-a", "192.0.2.1", "nfs", "3"}, Kind::stale, -1},
	    {{"-a", "-j", "192.0.2.1", "nfs", "3"}, Kind::no_answer, -1},
	};
	for (const auto &c : cases) {
		Outcome out{};
		out.kind = c.kind;
		EXPECT_EQ(line_fd(parsed(c.args), out), c.fd) << outcome_word(c.kind) << ' ' << c.args[0];
	}
}

// The netid is the protocol's on the family of the address asked; a protocol
// of no netid is its number, as text, and has none.
TEST(Report, AJsonLineNamesTheNetidOfTheAddressAsked)
{
	const struct {
		const char *host, *protocol, *json_protocol;
		int family;
		harness::JsonValue netid;
	} cases[] = {
	    {"192.0.2.1", "udp", "udp", AF_INET, harness::json_string("udp")},
	    {"192.0.2.1", "tcp", "tcp", AF_INET, harness::json_string("tcp")},
	    {"2001:db8::1", "udp", "udp", AF_INET6, harness::json_string("udp6")},
	    {"2001:db8::1", "tcp", "tcp", AF_INET6, harness::json_string("tcp6")},
	    {"192.0.2.1", "132", "132", AF_INET, harness::json_null()},
	};
	for (const auto &c : cases) {
		const Options o = parsed({"-j", c.host, "100003", "3", c.protocol});
		Outcome out{};
		out.kind = Kind::found;
		out.port = 2049;
		out.addressed = true;
		out.address.sa.sa_family = static_cast<sa_family_t>(c.family);
		ASSERT_EQ(inet_pton(c.family, c.host, c.family == AF_INET ? static_cast<void *>(&out.address.v4.sin_addr)
		                                                        : static_cast<void *>(&out.address.v6.sin6_addr)),
		          1);
		Line l{};
		ASSERT_TRUE(put_line(o, Host{c.host, std::strlen(c.host)}, out, false, &l));
		const harness::JsonObject line = harness::one_json_line(std::string(l.bytes, l.length));
		std::free(l.bytes);
		EXPECT_EQ(line.at("netid"), c.netid) << c.host << ' ' << c.protocol;
		EXPECT_EQ(line.at("protocol"), harness::json_string(c.json_protocol)) << c.protocol;
		EXPECT_EQ(line.at("family"), harness::json_string(c.family == AF_INET ? "inet" : "inet6"));
		EXPECT_EQ(line.at("port"), harness::json_number(2049));
		EXPECT_EQ(line.at("outcome"), harness::json_string("found"));
	}
}

} // namespace
