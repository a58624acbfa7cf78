// SPDX-License-Identifier: BSD-3-Clause
#include "counts.hpp"

#include "exposition.hpp"
#include "output/report.hpp"
#include "rpc/units.hpp"

#include <atomic>
#include <cstdio>

namespace pmaplookup {
namespace {

using Count = std::atomic<unsigned long long>;

// Seconds, as blackbox_exporter's probes' own histogram has them, to the longest limit.
constexpr double bounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
constexpr std::size_t bound_count = sizeof bounds / sizeof *bounds;
constexpr unsigned refused_codes[] = {400, 404, 405, 503};
constexpr std::size_t refused_count = sizeof refused_codes / sizeof *refused_codes;

std::atomic<long> in_flight{0};
Count by_outcome[kind_count];
Count in_bucket[bound_count + 1]; // the last: above every bound
Count duration_ns{0};
Count refused[refused_count];

void put_histogram(Line *l) noexcept
{
	put_metric(l, "pmaplookup_exporter_probe_duration_seconds", "histogram", "How long the probes took.");
	unsigned long long below = 0;
	char text[96];
	for (std::size_t i = 0; i <= bound_count; ++i) {
		below += in_bucket[i].load();
		if (i < bound_count)
			(void)std::snprintf(text, sizeof text, "pmaplookup_exporter_probe_duration_seconds_bucket{le=\"%g\"} %llu\n",
			                    bounds[i], below);
		else
			(void)std::snprintf(text, sizeof text, "pmaplookup_exporter_probe_duration_seconds_bucket{le=\"+Inf\"} %llu\n",
			                    below);
		put(l, text);
	}
	put(l, "pmaplookup_exporter_probe_duration_seconds_sum ");
	put_seconds_of(l, static_cast<long long>(duration_ns.load()));
	put(l, "\n");
	putf(l, "pmaplookup_exporter_probe_duration_seconds_count %llu\n", below);
}

} // namespace

bool enter_probe(long most) noexcept
{
	long now = in_flight.load();
	while (now < most)
		if (in_flight.compare_exchange_weak(now, now + 1))
			return true;
	return false;
}

void leave_probe(const Outcome &out) noexcept
{
	by_outcome[static_cast<std::size_t>(out.kind)].fetch_add(1);
	const double seconds = static_cast<double>(out.nsec) / nsec_per_sec;
	std::size_t i = 0;
	while (i < bound_count && seconds > bounds[i])
		++i;
	duration_ns.fetch_add(static_cast<unsigned long long>(out.nsec));
	in_bucket[i].fetch_add(1); // last, so that a bucket's count never runs ahead of the sum
	in_flight.fetch_sub(1);
}

void count_refused(unsigned code) noexcept
{
	for (std::size_t i = 0; i < refused_count; ++i)
		if (refused_codes[i] == code)
			refused[i].fetch_add(1);
}

void put_counts(Line *l) noexcept
{
	put_metric(l, "pmaplookup_exporter_build_info", "gauge", "The exporter's version.");
	put(l, "pmaplookup_exporter_build_info{version=\"" PMAPLOOKUP_VERSION "\"} 1\n");
	put_metric(l, "pmaplookup_exporter_probes_total", "counter", "Probes made, by outcome.");
	for (std::size_t k = 0; k < kind_count; ++k) {
		put(l, "pmaplookup_exporter_probes_total{outcome=\"");
		put(l, outcome_word(static_cast<Kind>(k)));
		putf(l, "\"} %llu\n", by_outcome[k].load());
	}
	put_histogram(l);
	put_metric(l, "pmaplookup_exporter_probes_in_flight", "gauge", "Probes being made now.");
	putf(l, "pmaplookup_exporter_probes_in_flight %llu\n", static_cast<unsigned long long>(in_flight.load()));
	put_metric(l, "pmaplookup_exporter_requests_refused_total", "counter", "Requests answered with an error, by code.");
	for (std::size_t i = 0; i < refused_count; ++i) {
		putf(l, "pmaplookup_exporter_requests_refused_total{code=\"%llu\"}", refused_codes[i]);
		putf(l, " %llu\n", refused[i].load());
	}
}

} // namespace pmaplookup
