// SPDX-License-Identifier: BSD-3-Clause
#include "check.hpp"

#include "lookups/lookup.hpp"
#include "lookups/table.hpp"
#include "rpc/clock.hpp"

#include <cstdlib>
#include <cstring>

namespace pmaplookup {
namespace {

struct VersionList {
	u_long at[versions_max];
	std::size_t count;
};

// The versions that the host's table holds of the program over the protocol:
// false, with FIRST said, where no table came.
bool registered(const Options &o, const Address &host, long long deadline, Check *c, VersionList *list) noexcept
{
	Table *t = static_cast<Table *>(std::malloc(sizeof(Table)));
	CreateErr err{};
	const bool read = t && read_table(o, host, deadline, t, &err);
	if (read) {
		const Versions v = versions_in(o, host.sa.sa_family, *t);
		list->count = v.learnt ? v.count[0] : 0;
		for (std::size_t i = 0; i < list->count; ++i)
			list->at[i] = v.at[0][i];
	} else {
		c->failed_first = true;
		c->first = t ? Outcome{} : failed_outcome(ENOMEM);
		if (t) {
			c->first.err = err;
			c->first.out_of_time = timed_out(err);
			c->first.kind = kind_of(0, err);
			c->first.addressed = true;
			c->first.address = host;
		}
	}
	std::free(t);
	return read;
}

} // namespace

void run_check(const PluginOptions &p, Check *c) noexcept
{
	*c = Check{};
	const long long began = monotonic_ns();
	const long long deadline = began + p.timeout_ms * nsec_per_msec;
	Options o = p.lookup;
	o.limit_ms = p.timeout_ms;
	static Resolution resolution; // the resolver's thread may hold it past the check
	Addresses a;
	if (!addresses_of(o, Host{o.host, std::strlen(o.host)}, &resolution, began, &a, &c->first)) {
		c->failed_first = true;
		c->nsec = monotonic_ns() - began;
		return;
	}
	VersionList list{};
	list.count = p.version_count;
	std::memcpy(list.at, p.versions, sizeof list.at);
	if (list.count == 0 && !registered(o, a.at[0], deadline, c, &list)) {
		c->nsec = monotonic_ns() - began;
		return;
	}
	// Each version an even share of what is left, so that a silent one
	// cannot starve those after it.
	for (std::size_t i = 0; i < list.count; ++i) {
		const long long now = monotonic_ns();
		const long long share = (deadline - now) / static_cast<long long>(list.count - i);
		o.version = list.at[i];
		o.limit_ms = share > nsec_per_msec ? static_cast<long>(share / nsec_per_msec) : 1;
		c->at[i].version = list.at[i];
		c->at[i].limit_ms = o.limit_ms;
		ask_addresses(o, a, now, &c->at[i].out, nullptr);
		c->count = i + 1;
	}
	c->nsec = monotonic_ns() - began;
}

} // namespace pmaplookup
