// SPDX-License-Identifier: BSD-3-Clause
// Prometheus's text format: a metric's HELP and TYPE, and its samples.
#pragma once
#include "output/line.hpp"

namespace pmaplookup {

constexpr const char exposition_type[] = "text/plain; version=0.0.4; charset=utf-8";

void put_metric(Line *l, const char *name, const char *type, const char *help) noexcept;

// A gauge of one sample, without labels.
void put_gauge(Line *l, const char *name, const char *help, unsigned long long value) noexcept;

// Seconds as a sample's value, from nanoseconds: "0.001234000".
void put_seconds_of(Line *l, long long ns) noexcept;

} // namespace pmaplookup
