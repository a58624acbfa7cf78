// SPDX-License-Identifier: BSD-3-Clause
#pragma once

namespace pmaplookup {

// A thread that takes the signals which the RPC library's client call holds in
// the thread that calls it, so that they act on the process at once.
void give_way_to_signals() noexcept;

} // namespace pmaplookup
