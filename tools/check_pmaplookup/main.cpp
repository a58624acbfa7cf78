// SPDX-License-Identifier: BSD-3-Clause
// check_pmaplookup: check_rpc for Nagios, Icinga and Naemon, on the
// command's own lookup: no rpcinfo forked, and done within its timeout.
#include "check.hpp"
#include "output/line.hpp"
#include "plugin_options.hpp"
#include "verdict.hpp"

#include <cstdio>
#include <cstdlib>

using namespace pmaplookup;

int main(int argc, char **argv)
{
	PluginOptions p;
	if (const int status = parse_plugin(argc, argv, &p); status >= 0)
		return std::fflush(stdout) == 0 ? status : static_cast<int>(State::unknown);
	Check c;
	run_check(p, &c);
	Line l{};
	State s = verdict(p, c, &l);
	if (l.lost || !write_all(1, l.bytes, l.length))
		s = State::unknown;
	std::free(l.bytes);
	return static_cast<int>(s);
}
