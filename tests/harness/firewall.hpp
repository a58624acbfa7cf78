// SPDX-License-Identifier: BSD-3-Clause
// Faults made by nftables rules on the loopback of the test's own network
// namespace. The machine's own ruleset is never touched: the rules are refused
// unless this process runs in a namespace that the harness made, and they go
// with it.
#pragma once
#include <string>

namespace harness {

class Firewall {
public:
	Firewall() = default;
	~Firewall() { remove(); }
	Firewall(const Firewall &) = delete;
	Firewall &operator=(const Firewall &) = delete;

	// Loads RULES (nft statements, each for the input hook of lo) into a table
	// of ours, with the counters "calls" (every datagram to port 111, counted
	// first) and "lost" (for the rules to count what they drop).
	bool apply(const std::string &rules, std::string *why);
	// Packets a counter has seen; -1 when it cannot be read.
	long counter(const char *name) const;
	// Deletes the table; safe to call twice.
	void remove();

private:
	bool applied_ = false;
};

// Where nft is, or empty when nftables is not installed.
std::string nft_path();

} // namespace harness
