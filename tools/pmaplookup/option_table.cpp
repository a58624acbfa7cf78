// SPDX-License-Identifier: BSD-3-Clause
#include "option_table.hpp"

#include "options.hpp"
#include "run.hpp"
#include "sweep/sweep.hpp"

namespace pmaplookup {

const OptionRow option_rows[] = {
    {Opt::ipv4, "ipv4", nullptr, "a name's IPv4 addresses only"},
    {Opt::ipv6, "ipv6", nullptr, "a name's IPv6 addresses only"},
    {Opt::timeout, "timeout", "SECONDS", "give up after SECONDS (0.001 to 3600) in all, for each host"},
    {Opt::wait, "wait", nullptr, "until it is registered, ask again once a second\n(for SECONDS, or 60 s)"},
    {Opt::transport, "transport", "udp|tcp|any",
     "ask over UDP (the default), over TCP, or over UDP\nand then TCP when UDP brings no answer"},
    {Opt::ping, "ping", nullptr,
     "call the program's procedure 0 at the port found: found\nonly where it answers there (within SECONDS)"},
    {Opt::port, "port", "N", "with -c, call it at port N (1 to 65535) of HOST, and ask\nno port mapper"},
    {Opt::hosts_from, "hosts-from", "FILE",
     "ask each host of FILE (one a line, '-': standard input)\nin place of HOST"},
    {Opt::parallel, "parallel", "N", "over many hosts, up to N (1 to 1024) lookups at once\nof names, and over TCP ({})", parallel_default},
    {Opt::rate, "rate", "N",
     "over many hosts, up to N (1 to 1000000) datagrams a\nsecond to addresses over UDP ({})", rate_default},
    {Opt::json, "json", nullptr, "one JSON object a line, for every host"},
    {Opt::found_only, "found-only", nullptr, "write the hosts found alone (the exit status is the run's)"},
    {Opt::list, "list", nullptr, "each host's whole table, one line a registration:\nPROGRAM VERSION NETID PORT NAME"},
    {Opt::progress, "progress", nullptr,
     "over many hosts, the status line once a second on\nstandard error where it is not a terminal too"},
    {Opt::stats, "stats", "FILE", "over many hosts, a JSON row of the run's counts to FILE\nonce a second, and a final one"},
    {Opt::order, "order", "ascending|random",
     "the blocks' addresses in ascending order, or in a seeded\nrandom one (ascending up to 1048576 addresses)"},
    {Opt::seed, "seed", "N", "the random order of seed N (0 to 18446744073709551615)"},
    {Opt::shard, "shard", "I/N", "the I-th of N disjoint slices of the random order (needs --seed)"},
    {Opt::exclude, "exclude", "FILE", "leave out the blocks and addresses of FILE (up to 16 files)"},
    {Opt::tries, "tries", "N", "up to N (1 to {}) datagrams a host within its limit ({})", tries_default},
    {Opt::dry_run, "dry-run", nullptr, "write the addresses it would ask, in its order; send nothing"},
    {Opt::conntrack_ok, "conntrack-ok", nullptr,
     "run even where the run's new addresses would fill this\nmachine's connection tracking table"},
    {Opt::help, "help", nullptr, "print this and exit"},
    {Opt::version, "version", nullptr, "print the version and exit"},
};

const std::size_t option_count = sizeof option_rows / sizeof *option_rows;

} // namespace pmaplookup
