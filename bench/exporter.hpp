// SPDX-License-Identifier: BSD-3-Clause
// pmaplookup_exporter on one core, its probes asked over kept-open
// connections, beside one pmaplookup process a probe on that core, the way
// check_rpc forks rpcinfo; and the exporter's resident memory as its probes
// mount up.
#pragma once

namespace bench {

struct ExporterRate {
	double exporter_per_second, process_per_second;
	long rss_kib[3]; // after the warm-up, a tenth of the probes, and all of them
	int probes;
};

// PROBES probes through EXPORTER, and ROUNDS runs of COMMAND, both on the
// last core this process may use; false when one did not answer the
// registered port, or the exporter did not start (said).
bool exporter_rate(const char *exporter, const char *command, int probes, int rounds, ExporterRate *r);

} // namespace bench
