// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup: on which port is PROGRAM of HOST, or of each host of a file?
//
// Only the C library and the RPC library: the command starts as fast as a C
// program, with no C++ runtime to load.
#include "rpc/clock.hpp"
#include "census/dry_run.hpp"
#include "lookups/lookup.hpp"
#include "options.hpp"
#include "output/report.hpp"
#include "run.hpp"
#include "signals.hpp"
#include "lookups/table.hpp"

#include <cstdlib>
#include <cstring>

using namespace pmaplookup;

int main(int argc, char **argv)
{
	Options o;
	if (const int status = parse(argc, argv, &o); status >= 0)
		return status;
	if (o.dry_run)
		return dry_run(o); // nothing sent
	give_way_to_signals();
	if (o.hosts_from || o.host_block)
		return run_many(o); // each host's line written as it is done

	// One host, looked up in this thread: no worker to start.
	static Resolution resolution; // the resolver's thread may hold it past the lookup
	static Table table;           // -l's
	const Host host{o.host, std::strlen(o.host)};
	Outcome out;
	look_up(o, host, &resolution, monotonic_ns(), &out, o.list ? &table : nullptr);
	Line line{};
	const bool said = report(o, host, out, false, &line);
	std::free(line.bytes);
	return said ? status_of(out.kind) : exit_failed;
}
