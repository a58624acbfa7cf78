// SPDX-License-Identifier: BSD-3-Clause
// The command's options, one row each: the parser is built from these rows,
// and --help prints them, so that neither can name an option the other lacks.
#pragma once
#include <cstddef>

namespace pmaplookup {

// An option's identity: its letter where it has one, else a number past
// every letter.
enum class Opt : int {
	ipv4 = '4',
	ipv6 = '6',
	timeout = 't',
	wait = 'w',
	transport = 'T',
	ping = 'c',
	hosts_from = 'f',
	parallel = 'P',
	rate = 'r',
	json = 'j',
	found_only = 'a',
	list = 'l',
	port = 256,
	progress,
	stats,
	order,
	seed,
	shard,
	exclude,
	tries,
	dry_run,
	conntrack_ok,
	help,
	version,
};

struct OptionRow {
	Opt id;
	const char *name;  // its long name
	const char *value; // what it takes, as --help names it; null: nothing
	const char *help;  // --help's words, lines apart; each {} stands for SHOWN
	long shown = 0;    // a number that lives elsewhere (a default, a bound)
};

extern const OptionRow option_rows[];
extern const std::size_t option_count;

// Its letter, or 0 for a long option alone.
constexpr char letter_of(Opt id) noexcept { return static_cast<int>(id) < 256 ? static_cast<char>(id) : '\0'; }

} // namespace pmaplookup
