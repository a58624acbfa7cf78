// SPDX-License-Identifier: BSD-3-Clause
#include "firewall.hpp"
#include "netns_guard.h"
#include "process.hpp"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace harness {
namespace {

constexpr const char table[] = "pmaplookup_faults";

// nft reads the ruleset from a file of ours: nothing of it comes from outside.
bool nft_file(const std::string &text, std::string *why)
{
	char path[] = "/tmp/pmaplookup-nft-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0) {
		*why = "mkstemp for the ruleset";
		return false;
	}
	bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	close(fd);
	Ran ran = wrote ? run_program(nft_path().c_str(), {"-f", path}) : Ran{-1, "", "writing the ruleset", 0, 0};
	unlink(path);
	if (ran.status != 0)
		*why = "nft -f: " + ran.err;
	return ran.status == 0;
}

} // namespace

std::string nft_path()
{
	for (const char *p : {"/usr/sbin/nft", "/sbin/nft"})
		if (access(p, X_OK) == 0)
			return p;
	return "";
}

bool Firewall::apply(const std::string &rules, std::string *why)
{
	if (!pmaplookup_in_private_netns()) {
		*why = "not in a network namespace of the harness's own: no rule is loaded";
		return false;
	}
	if (nft_path().empty()) {
		*why = "nft is not installed (scripts/setup installs nftables)";
		return false;
	}
	std::string text = std::string("table inet ") + table + " {\n"
	                   "  counter calls {}\n  counter lost {}\n"
	                   "  chain input {\n    type filter hook input priority 0; policy accept;\n"
	                   "    iifname \"lo\" udp dport 111 counter name calls\n";
	for (std::size_t at = 0, end; at < rules.size(); at = end + 1) {
		end = rules.find('\n', at);
		if (end == std::string::npos)
			end = rules.size();
		if (end > at)
			text += "    iifname \"lo\" " + rules.substr(at, end - at) + "\n";
	}
	text += "  }\n}\n";
	applied_ = nft_file(text, why);
	return applied_;
}

long Firewall::counter(const char *name) const
{
	Ran ran = run_program(nft_path().c_str(), {"list", "counter", "inet", table, name});
	std::size_t at = ran.out.find("packets ");
	if (ran.status != 0 || at == std::string::npos)
		return -1;
	char *end = nullptr;
	long packets = std::strtol(ran.out.c_str() + at + std::strlen("packets "), &end, 10);
	return end && *end == ' ' ? packets : -1;
}

void Firewall::remove()
{
	if (!applied_)
		return;
	std::string why;
	nft_file(std::string("delete table inet ") + table + "\n", &why);
	applied_ = false;
}

} // namespace harness
