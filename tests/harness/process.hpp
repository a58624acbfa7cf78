// SPDX-License-Identifier: BSD-3-Clause
// Programs run from a test: the command, strace, a real client. Everything a
// child needs is made before fork, since the test process may have threads.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace harness {

struct Ran {
	int status; // the exit status, or 128 and the signal that ended it
	std::string out, err;
	int signal; // the signal that ended it, or 0
	long peak_kib; // its peak resident memory, in KiB
};

struct Started {
	pid_t pid;
	int out, err; // the read ends of its standard output and error
};

using Environment = std::vector<std::pair<const char *, const char *>>;

// Starts a program with the given arguments and extra environment (which
// replaces the process's own of the same name); with own_group, in a process
// group of its own, as a shell starts a job; IN, when given, as its standard input.
Started start_program(const char *program, const std::vector<std::string> &args, const Environment &env = {},
                      bool own_group = false, int in = -1);

// Collects what a started program printed, and how it ended.
Ran finish(Started started);

Ran run_program(const char *program, const std::vector<std::string> &args, const Environment &env = {});

// Proof, before a program makes any lookup, that its pmap_getport binds to
// ours: the dynamic linker, told to bind everything at start, says where.
// The program is run with the one argument given, which must make it call
// nothing, and ENV (LD_PRELOAD, for a program of the RPC library's alone).
::testing::AssertionResult binds_ours(const char *program, const char *arg, const Environment &env = {});

} // namespace harness
