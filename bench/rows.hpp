// SPDX-License-Identifier: BSD-3-Clause
// The bench's rows: one lookup each, made one way, against the one private
// rpcbind; each thread keeps an exchanger of its own between them.
#pragma once
#include <memory>
#include <sys/types.h>
#include <vector>

namespace bench {

constexpr u_long program = 0x20000099;
constexpr u_short registered_port = 4242;

class Exchanger;
struct Drop {
	void operator()(Exchanger *e) const noexcept;
};
using Exchange = std::unique_ptr<Exchanger, Drop>;
Exchange make_exchanger();

struct Row {
	const char *name;
	bool (*once)(Exchanger &);
	std::vector<double> micros;    // one lookup at a time
	double per_second[3] = {};     // at 1, 4 and 16 threads
	double syscalls = -1;          // per lookup
	double heap = 0;               // allocations per lookup
};

constexpr int thread_counts[] = {1, 4, 16};

std::vector<Row> rows();

// The row of NAME: every ratio names its rows, so a new row changes none.
const Row &row_named(const std::vector<Row> &table, const char *name);

} // namespace bench
