// SPDX-License-Identifier: BSD-3-Clause
// A run's counts and its --stats row: answers by the datagrams they took,
// outcome words that sum to the hosts done, and a row that jq reads.
#include "output/stats.hpp"

#include "output/report.hpp"
#include "rpc/clock.hpp"

#include <json.hpp>

#include <cstdlib>
#include <string>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

harness::JsonObject row_of(const Stats &s, long long now, std::uint64_t rate, bool final)
{
	Line l{};
	put_row(&l, s, now, rate, final);
	const std::string text(l.bytes, l.length);
	std::free(l.bytes);
	EXPECT_EQ(text.back(), '\n');
	return harness::one_json_line(text);
}

TEST(Stats, AnswersAreCountedByTheDatagramsTheyTook)
{
	const struct {
		unsigned sent;
		std::size_t bucket;
	} cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {9, 2}};
	Stats s{};
	for (const auto &c : cases) {
		const std::uint64_t before = seen(s.answers_after[c.bucket]);
		count_answer(&s, c.sent);
		EXPECT_EQ(seen(s.answers_after[c.bucket]), before + 1) << c.sent;
	}
	EXPECT_EQ(seen(s.answers), 5u);
	EXPECT_EQ(answers_on_repeat(s), 3u);
}

// Every word is in the row, each once: with the hosts not asked and --ping's
// words (only with --ping), they sum to the hosts done.
TEST(Stats, TheRowsWordsSumToTheHostsDone)
{
	for (const bool ping : {false, true}) {
		Stats s{};
		s.ping = ping;
		s.began = 1000 * nsec_per_msec;
		s.hosts_total = 40;
		std::uint64_t done = 0;
		for (std::size_t k = 0; k < kind_count; ++k) {
			const Kind kind = static_cast<Kind>(k);
			if (!ping && not_served(kind))
				continue; // a run without --ping has none of these
			for (std::size_t n = 0; n <= k % 3; ++n, ++done)
				count_outcome(&s, kind);
		}
		bump(&s.drops, 7);
		const harness::JsonObject row = row_of(s, s.began + 2345 * nsec_per_msec, 512, ping);
		EXPECT_EQ(row.at("elapsed"), (harness::JsonValue{"number", "2.345"}));
		EXPECT_EQ(row.at("hosts_total"), harness::json_number(40));
		EXPECT_EQ(row.at("hosts_done"), harness::json_number(static_cast<long long>(done)));
		EXPECT_EQ(row.at("drops"), harness::json_number(7));
		EXPECT_EQ(row.at("rate"), harness::json_number(512));
		EXPECT_EQ(row.at("final"), (harness::JsonValue{"boolean", ping ? "true" : "false"}));
		EXPECT_EQ(row.at("order"), harness::json_string("ascending"));
		long long words = 0;
		for (std::size_t k = 0; k < kind_count; ++k) {
			const Kind kind = static_cast<Kind>(k);
			const auto at = row.find(outcome_word(kind));
			ASSERT_EQ(at != row.end(), ping || !not_served(kind)) << outcome_word(kind);
			if (at != row.end())
				words += std::stoll(at->second.text);
		}
		EXPECT_EQ(words, static_cast<long long>(done)) << ping;
		EXPECT_EQ(row.count("not_served"), ping ? 1u : 0u);
		if (ping) {
			EXPECT_EQ(row.at("not_served"), harness::json_number(static_cast<long long>(not_served_count(s))));
		}
	}
}

// A seed above 2^53 reads back exact: it is a string.
TEST(Stats, ARandomRunsRowCarriesItsSeedAsText)
{
	Stats s{};
	s.random = true;
	s.seed = 18446744073709551557ull;
	s.shard = 2;
	s.shards = 5;
	const harness::JsonObject row = row_of(s, 0, 0, false);
	EXPECT_EQ(row.at("order"), harness::json_string("random"));
	EXPECT_EQ(row.at("seed"), harness::json_string("18446744073709551557"));
	EXPECT_EQ(row.at("shard"), harness::json_string("2/5"));
	EXPECT_EQ(row.at("hosts_total"), harness::json_null());
}

} // namespace
