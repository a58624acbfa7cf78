// SPDX-License-Identifier: BSD-3-Clause
#include "exposition.hpp"

#include "rpc/units.hpp"

#include <cstdio>

namespace pmaplookup {

void put_metric(Line *l, const char *name, const char *type, const char *help) noexcept
{
	put(l, "# HELP ");
	put(l, name);
	put(l, " ");
	put(l, help);
	put(l, "\n# TYPE ");
	put(l, name);
	put(l, " ");
	put(l, type);
	put(l, "\n");
}

void put_gauge(Line *l, const char *name, const char *help, unsigned long long value) noexcept
{
	put_metric(l, name, "gauge", help);
	put(l, name);
	putf(l, " %llu\n", value);
}

void put_seconds_of(Line *l, long long ns) noexcept
{
	char text[32];
	(void)std::snprintf(text, sizeof text, "%lld.%09lld", ns / nsec_per_sec, ns % nsec_per_sec);
	put(l, text);
}

} // namespace pmaplookup
