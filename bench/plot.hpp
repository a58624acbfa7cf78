// SPDX-License-Identifier: BSD-3-Clause
// The size runs as an SVG: time and peak memory against hosts, a line for
// the sweep and one for the workers. Nothing but text: no library to install.
#pragma once
#include "sweep_rate.hpp"

namespace bench {

bool write_plot(const char *path, const Sizes &s);

} // namespace bench
