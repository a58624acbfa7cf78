// SPDX-License-Identifier: BSD-3-Clause
// A probe's query: which host, program and version, over what, and within
// which limit, read into the command's options, or refused with a reason.
#pragma once
#include "flags.hpp"
#include "options.hpp"

#include <cstddef>

namespace pmaplookup {

// The most parameters a query may hold; more is refused.
constexpr std::size_t params_most = 8; // said as "8" in its refusal

struct Param {
	const char *key, *value; // as the server unescaped them; VALUE null for a bare key
};

// Why a probe is refused: one line, for a 400.
struct Refusal {
	char text[192];
};

// The lookup that PARAMS ask for, within SCRAPE_TIMEOUT (Prometheus's
// header, or null) less the offset: true, or false with why.
bool probe_options(const Param *params, std::size_t count, const char *scrape_timeout, const Flags &f,
                   Options *o, Refusal *why) noexcept;

} // namespace pmaplookup
