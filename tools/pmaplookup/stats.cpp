// SPDX-License-Identifier: BSD-3-Clause
#include "stats.hpp"

#include "clock.hpp"

namespace pmaplookup {

void count_answer(Stats *s, unsigned sent) noexcept
{
	bump(&s->answers);
	bump(&s->answers_after[sent <= 1 ? 0 : sent == 2 ? 1 : 2]);
}

void count_outcome(Stats *s, Kind kind) noexcept
{
	bump(&s->hosts_done);
	switch (kind) {
	case Kind::found:
		bump(&s->found);
		break;
	case Kind::not_registered:
		bump(&s->not_registered);
		break;
	case Kind::refused:
		bump(&s->refused);
		break;
	case Kind::no_answer:
		bump(&s->no_answer);
		break;
	default:
		if (not_served(kind))
			bump(&s->not_served);
		break;
	}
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
	put_key(l, "found", seen(s.found));
	if (s.ping)
		put_key(l, "not_served", seen(s.not_served));
	put_key(l, "not_registered", seen(s.not_registered));
	put_key(l, "refused", seen(s.refused));
	put_key(l, "no_answer", seen(s.no_answer));
	put_key(l, "not_ours", seen(s.not_ours));
	put_key(l, "drops", seen(s.drops));
	put_key(l, "rate", rate);
	if (s.random) {
		putf(l, ",\"order\":\"random\",\"seed\":%llu", s.seed);
		putf(l, ",\"shard\":\"%llu", s.shard);
		putf(l, "/%llu\"", s.shards);
	} else {
		put(l, ",\"order\":\"ascending\"");
	}
	put(l, final ? ",\"final\":true}\n" : ",\"final\":false}\n");
}

} // namespace pmaplookup
