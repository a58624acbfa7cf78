// SPDX-License-Identifier: BSD-3-Clause
// What the rooms' tests share: options as the command parses them, and a
// host's table made of a list's bytes.
#pragma once
#include "lookups/table.hpp"
#include "options.hpp"

#include <wire.hpp>

#include <cstring>
#include <getopt.h>
#include <list>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace rooms {

// ARGS as the command's, after its name: a test failure unless they parse.
// The options point into their arguments, which are kept for the process.
inline pmaplookup::Options parsed(std::vector<std::string> args)
{
	static std::list<std::vector<std::string>> kept;
	args.insert(args.begin(), "pmaplookup");
	kept.push_back(std::move(args));
	std::vector<char *> argv;
	for (std::string &a : kept.back())
		argv.push_back(a.data());
	pmaplookup::Options o{};
	optind = 0; // getopt starts afresh: the command parses once, a test many times
	EXPECT_EQ(pmaplookup::parse(static_cast<int>(argv.size()), argv.data(), &o), -1);
	return o;
}

// A table of VERSION (4, 3 or 2) holding LIST's bytes.
inline std::unique_ptr<pmaplookup::Table> table_of(u_int32_t version, const harness::Bytes &list)
{
	auto t = std::make_unique<pmaplookup::Table>();
	EXPECT_LE(list.size(), sizeof t->bytes);
	std::memcpy(t->bytes, list.data(), list.size());
	t->len = list.size();
	t->version = version;
	return t;
}

} // namespace rooms
