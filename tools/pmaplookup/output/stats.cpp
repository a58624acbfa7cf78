// SPDX-License-Identifier: BSD-3-Clause
#include "output/stats.hpp"

#include "rpc/clock.hpp"
#include "output/report.hpp"

#include <initializer_list>

namespace pmaplookup {

void count_answer(Stats *s, unsigned sent) noexcept
{
	bump(&s->answers);
	bump(&s->answers_after[sent <= 1 ? 0 : sent == 2 ? 1 : 2]);
}

// Its word first, so that a row never shows more hosts done than words.
void count_outcome(Stats *s, Kind kind) noexcept
{
	bump(&s->outcomes[static_cast<std::size_t>(kind)]);
	bump(&s->hosts_done);
}

std::uint64_t not_served_count(const Stats &s) noexcept
{
	std::uint64_t n = 0;
	for (std::size_t k = static_cast<std::size_t>(Kind::stale); k < kind_count; ++k)
		n += seen(s.outcomes[k]);
	return n;
}

namespace {

void put_key(Line *l, const char *key, std::uint64_t value) noexcept
{
	put(l, ",\"");
	put(l, key);
	putf(l, "\":%llu", value);
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the clock, then what it saw
void put_row(Line *l, const Stats &s, long long now, std::uint64_t rate, bool final) noexcept
{
	const long long ms = (now - s.began) / nsec_per_msec;
	putf(l, "{\"elapsed\":%llu", static_cast<unsigned long long>(ms / 1000));
	putf(l, ".%03llu", static_cast<unsigned long long>(ms % 1000));
	if (s.hosts_total)
		put_key(l, "hosts_total", s.hosts_total);
	else
		put(l, ",\"hosts_total\":null");
	put_key(l, "hosts_done", seen(s.hosts_done));
	put_key(l, "sent", seen(s.sent));
	put_key(l, "repeats", seen(s.repeats));
	put_key(l, "answers", seen(s.answers));
	put_key(l, "answers_on_repeat", answers_on_repeat(s));
	put_key(l, "found", seen(s, Kind::found));
	if (s.ping)
		put_key(l, "not_served", not_served_count(s));
	for (const Kind k : {Kind::not_registered, Kind::refused, Kind::no_answer})
		put_key(l, outcome_word(k), seen(s, k));
	// Every other word, in its order: with those above, they sum to hosts_done.
	for (std::size_t k = static_cast<std::size_t>(Kind::unreachable); k < kind_count; ++k)
		if (s.ping || !not_served(static_cast<Kind>(k)))
			put_key(l, outcome_word(static_cast<Kind>(k)), seen(s.outcomes[k]));
	put_key(l, "not_ours", seen(s.not_ours));
	put_key(l, "drops", seen(s.drops));
	put_key(l, "rate", rate);
	if (s.random) {
		// A string: above 2^53, a JSON number reads back as another seed in jq or JavaScript.
		putf(l, ",\"order\":\"random\",\"seed\":\"%llu\"", s.seed);
		putf(l, ",\"shard\":\"%llu", s.shard);
		putf(l, "/%llu\"", s.shards);
	} else {
		put(l, ",\"order\":\"ascending\"");
	}
	put(l, final ? ",\"final\":true}\n" : ",\"final\":false}\n");
}

} // namespace pmaplookup
