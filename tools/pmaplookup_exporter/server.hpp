// SPDX-License-Identifier: BSD-3-Clause
// The HTTP side, on libmicrohttpd: /probe, /metrics and a page that names
// them; every other path, method or query refused with a one-line reason.
#pragma once
#include "flags.hpp"

namespace pmaplookup {

// Listening as FLAGS say, each connection in a thread of its own: false,
// having said why, when it cannot.
bool start_server(const Flags &flags) noexcept;

// No new connection; the probes in flight end within their limits.
void stop_server() noexcept;

} // namespace pmaplookup
