// SPDX-License-Identifier: BSD-3-Clause
#include "verdict.hpp"

#include "output/report.hpp"
#include "rpc/netid.hpp"
#include "rpc/units.hpp"

#include <cstdio>

namespace pmaplookup {
namespace {

constexpr const char *state_words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Milliseconds as a user writes seconds: "1", "2.5".
void put_ms(Line *l, long ms) noexcept
{
	char text[16];
	put_seconds(ms, text);
	put(l, text);
}

// " version 2 version 3", of those served (or not, as SERVED says).
void put_versions_of(Line *l, const Check &c, bool want_served) noexcept
{
	for (std::size_t i = 0; i < c.count; ++i)
		if (served(c.at[i].out.port, c.at[i].out.ping) == want_served)
			putf(l, " version %llu", c.at[i].version);
}

std::size_t served_count(const Check &c) noexcept
{
	std::size_t n = 0;
	for (std::size_t i = 0; i < c.count; ++i)
		n += served(c.at[i].out.port, c.at[i].out.ping) ? 1 : 0;
	return n;
}

// 'time'=0.001234s;1;2;0; and each version's port.
void put_performance(Line *l, const PluginOptions &p, const Check &c) noexcept
{
	char text[48];
	(void)std::snprintf(text, sizeof text, " | time=%lld.%06llds;", c.nsec / nsec_per_sec,
	                    (c.nsec % nsec_per_sec) / nsec_per_usec);
	put(l, text);
	if (p.warning_ms)
		put_ms(l, p.warning_ms);
	put(l, ";");
	if (p.critical_ms)
		put_ms(l, p.critical_ms);
	put(l, ";0;");
	for (std::size_t i = 0; i < c.count; ++i) {
		put(l, c.count == 1 ? " port=" : " port_v");
		if (c.count > 1)
			putf(l, "%llu=", c.at[i].version);
		putf(l, "%llu;;;0;65535", c.at[i].out.port);
	}
}

// The options that version I was asked with, for the words of its outcome.
Options asked(const PluginOptions &p, const Checked &v) noexcept
{
	Options o = p.lookup;
	o.version = v.version;
	o.limit_ms = v.limit_ms;
	return o;
}

// A version's own outcome, for -v.
void put_each(Line *l, const PluginOptions &p, const Check &c) noexcept
{
	for (std::size_t i = 0; i < c.count; ++i) {
		const Options o = asked(p, c.at[i]);
		putf(l, "version %llu: ", c.at[i].version);
		put(l, outcome_word(c.at[i].out.kind));
		if (c.at[i].out.kind == Kind::found)
			putf(l, " at port %llu", c.at[i].out.port);
		else {
			put(l, ": ");
			put_reason(l, o, c.at[i].out);
		}
		put(l, "\n");
	}
}

// Nothing to check: no address, no table, or no version registered.
State put_nothing(Line *l, const PluginOptions &p, const Check &c) noexcept
{
	const Kind k = c.first.kind;
	const State s = c.failed_first && (k == Kind::no_address || k == Kind::not_a_host) ? State::unknown
	                                                                                 : State::critical;
	put(l, state_words[static_cast<int>(s)]);
	put(l, ": RPC program ");
	put(l, p.lookup.program_name);
	if (!c.failed_first) {
		put(l, " is not registered over ");
		put(l, protocol_name(p.lookup.protocol));
		return s;
	}
	put(l, " ");
	put(l, protocol_name(p.lookup.protocol));
	put(l, s == State::unknown ? " not checked: " : " not checked, no table of registrations: ");
	put(l, p.lookup.host);
	put(l, ": ");
	Options o = p.lookup;
	o.limit_ms = p.timeout_ms;
	put_reason(l, o, c.first);
	return s;
}

// "RPC program nfs version 3 version 4 udp", of the versions served or not.
void put_subject(Line *l, const PluginOptions &p, const Check &c, bool served) noexcept
{
	put(l, "RPC program ");
	put(l, p.lookup.program_name);
	put_versions_of(l, c, served);
	put(l, " ");
	put(l, protocol_name(p.lookup.protocol));
}

// Every version served: OK, unless it took longer than a threshold.
State put_running(Line *l, const PluginOptions &p, const Check &c) noexcept
{
	const long long ms = c.nsec / nsec_per_msec;
	const auto over = [&](long threshold_ms) { return threshold_ms && c.nsec > threshold_ms * nsec_per_msec; };
	const State s = over(p.critical_ms) ? State::critical : over(p.warning_ms) ? State::warning : State::ok;
	put(l, state_words[static_cast<int>(s)]);
	put(l, ": ");
	put_subject(l, p, c, true);
	put(l, " running");
	if (s != State::ok) {
		putf(l, ", in %llu ms (", static_cast<unsigned long long>(ms));
		put(l, s == State::critical ? "critical at " : "warning at ");
		put_ms(l, s == State::critical ? p.critical_ms : p.warning_ms);
		put(l, " s)");
	}
	return s;
}

// Some version not served: CRITICAL, with the first one's reason.
State put_not_running(Line *l, const PluginOptions &p, const Check &c) noexcept
{
	put(l, "CRITICAL: ");
	put_subject(l, p, c, false);
	put(l, " is not running");
	if (served_count(c) > 0) {
		put(l, ",");
		put_versions_of(l, c, true);
		put(l, " ");
		put(l, protocol_name(p.lookup.protocol));
		put(l, " is running");
	}
	for (std::size_t i = 0; i < c.count; ++i) {
		if (served(c.at[i].out.port, c.at[i].out.ping))
			continue;
		const Options o = asked(p, c.at[i]);
		put(l, " (");
		put_reason(l, o, c.at[i].out);
		put(l, ")");
		break;
	}
	return State::critical;
}

} // namespace

State verdict(const PluginOptions &p, const Check &c, Line *l) noexcept
{
	const State s = c.count == 0 ? put_nothing(l, p, c)
	                : served_count(c) == c.count ? put_running(l, p, c)
	                                             : put_not_running(l, p, c);
	put_performance(l, p, c);
	put(l, "\n");
	if (p.verbose)
		put_each(l, p, c);
	return s;
}

} // namespace pmaplookup
