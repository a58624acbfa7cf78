// SPDX-License-Identifier: BSD-3-Clause
// The sweep at its top rate, through a gateway on the blocks' link where
// nothing answers (harness::lay_block_network, laid first): its datagrams a
// second at -r 1000000 beside a plain loop of sendmmsg of the same datagrams
// on the same link, the kernel's own floor; and a run's time and peak memory
// against its size, for the sweep and for the workers.
#pragma once
#include <string>
#include <vector>

namespace bench {

// The block routed through the gateway; the limits of its top rate, at which
// a run of the found alone in random order keeps no record of a host in
// flight, and the limit of its sizes.
constexpr const char *gateway_block = "10.32.0.0";
constexpr int gateway_prefix = 12;
constexpr const char *top_limits[] = {"0.1", "1", "3"};
constexpr const char *sizes_limit = "1";

bool route_through_gateway(std::string *why);

struct TopRate {
	const char *limit;
	std::vector<double> sweep, floor; // datagrams a second, a round each
	long peak_kb;                     // the sweep's most
};
// ROUNDS of each at LIMIT, which goes first alternating, over a /PREFIX of
// the block: each must put three datagrams a host on the link.
bool top_rate(const char *command, int rounds, int prefix, const char *limit, TopRate *t);

struct Sized {
	int prefix;
	double seconds;
	long peak_kb;
};
struct Sizes {
	std::vector<Sized> sweep, workers;
};
// A run of the sweep over each size from a /20 to a /TO of the block, and of
// the workers (-T tcp, 1024 at once, at the same rate), at the sizes' limit,
// while the next would take a minute at most.
bool sizes(const char *command, int to, Sizes *s);

} // namespace bench
