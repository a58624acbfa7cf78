// SPDX-License-Identifier: BSD-3-Clause
// What a check comes to, as the monitoring plugins say it: a state, one line
// in check_rpc's words, and performance data for the time and the ports.
#pragma once
#include "check.hpp"
#include "output/line.hpp"
#include "plugin_options.hpp"

namespace pmaplookup {

// C's state, and its line (with -v, a line for each version after it) into L.
State verdict(const PluginOptions &p, const Check &c, Line *l) noexcept;

} // namespace pmaplookup
