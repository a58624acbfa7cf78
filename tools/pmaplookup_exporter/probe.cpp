// SPDX-License-Identifier: BSD-3-Clause
#include "probe.hpp"

#include "lookups/lookup.hpp"
#include "exposition.hpp"
#include "output/report.hpp"
#include "rpc/clock.hpp"
#include "rpc/netid.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pmaplookup {
namespace {

// Freed once the resolver is done with them: a name that never resolves
// costs nothing for long.
Holds held;

// Not registered: the versions that are, over the protocol asked and the other.
void put_instead(Line *l, const Options &o, const Outcome &out) noexcept
{
	const Versions &v = out.versions;
	if (out.kind != Kind::not_registered || !v.learnt)
		return;
	put_metric(l, "pmaplookup_probe_registered_version", "gauge",
	           "A version of the program that is registered where the one probed is not, by protocol.");
	const u_int protocols[2] = {o.protocol, other_protocol(o.protocol)};
	for (int side = 0; side < 2; ++side) {
		const char *protocol = protocol_name(protocols[side]);
		for (std::size_t i = 0; i < v.count[side]; ++i) {
			put(l, "pmaplookup_probe_registered_version{protocol=\"");
			put(l, protocol);
			putf(l, "\",version=\"%llu\"} 1\n", v.at[side][i]);
		}
	}
}

// --ping's call: what it took, and the versions served where the one asked is not.
void put_ping(Line *l, const Outcome &out) noexcept
{
	if (!out.ping.asked)
		return;
	put_metric(l, "pmaplookup_probe_ping_duration_seconds", "gauge", "How long the program's NULL call took.");
	put(l, "pmaplookup_probe_ping_duration_seconds ");
	put_seconds_of(l, out.ping.rtt_ns);
	put(l, "\n");
	if (out.ping.kind != Kind::version_not_served)
		return;
	put_gauge(l, "pmaplookup_probe_served_version_low", "The lowest version that the program at the port serves.",
	          out.ping.err.re_vers.low);
	put_gauge(l, "pmaplookup_probe_served_version_high", "The highest version that the program at the port serves.",
	          out.ping.err.re_vers.high);
}

} // namespace

Outcome run_probe(const Options &o) noexcept
{
	free_done(&held);
	Outcome out;
	auto *r = static_cast<Resolution *>(std::calloc(1, sizeof(Resolution)));
	if (!r)
		return failed_outcome(ENOMEM);
	look_up(o, Host{o.host, std::strlen(o.host)}, r, monotonic_ns(), &out, nullptr);
	if (resolver_holds(out))
		hold(&held, r);
	else
		std::free(r);
	return out;
}

void put_probe(Line *l, const Options &o, const Outcome &out) noexcept
{
	put_gauge(l, "pmaplookup_probe_success", "Whether the program is registered (and with ping=1, answers) at the port.",
	          served(out.port, out.ping) ? 1 : 0);
	put_metric(l, "pmaplookup_probe_duration_seconds", "gauge", "How long the probe took, a name's resolution included.");
	put(l, "pmaplookup_probe_duration_seconds ");
	put_seconds_of(l, out.nsec);
	put(l, "\n");
	put_gauge(l, "pmaplookup_probe_port", "The port where the program is registered, or 0.", out.port);
	put_metric(l, "pmaplookup_probe_outcome", "gauge", "What the probe came to, as pmaplookup -j names it.");
	put(l, "pmaplookup_probe_outcome{outcome=\"");
	put(l, outcome_word(out.kind));
	put(l, "\"} 1\n");
	put_gauge(l, "pmaplookup_probe_over_tcp", "Whether the answer came over TCP.", out.over_tcp ? 1 : 0);
	put_instead(l, o, out);
	put_ping(l, out);
}

} // namespace pmaplookup
