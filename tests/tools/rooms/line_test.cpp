// SPDX-License-Identifier: BSD-3-Clause
// A line's fields: no byte of a peer or a user splits or steers a text line,
// every byte string is a valid JSON string, and a line is written whole
// through short writes.
#include "output/line.hpp"

#include <json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;
using namespace std::string_literals;

struct Made {
	Line l{};
	~Made() { std::free(l.bytes); }
	std::string text() const { return {l.bytes ? l.bytes : "", l.length}; }
};

TEST(Line, TextFieldsNeitherSplitNorSteerTheLine)
{
	const struct {
		std::string in, shown, field;
	} cases[] = {
	    {"nfs.example", "nfs.example", "nfs.example"},
	    {"a\nb\rc\td", "a?b?c?d", "a?b?c?d"},
	    {"\x1b[2Jx\x7f", "?[2Jx?", "?[2Jx?"},
	    {"a b", "a b", "a?b"},                // a space splits a field, not a host's line
	    {"caf\xc3\xa9", "caf\xc3\xa9", "caf??"}, // a field is plain ASCII
	    {"x\0y"s, "x?y", "x?y"},
	    {"", "", "-"},
	};
	for (const auto &c : cases) {
		Made shown, field;
		put_shown(&shown.l, Host{c.in.data(), c.in.size()});
		put_field(&field.l, c.in.data(), c.in.size());
		EXPECT_EQ(shown.text(), c.shown) << c.in;
		EXPECT_EQ(field.text(), c.field) << c.in;
	}
}

// Read back by jq: the bytes that are well-formed UTF-8 stand, each byte of
// one that is not (overlong, a surrogate, past U+10FFFF, cut short) reads as
// U+FFFD.
TEST(Line, AnyBytesMakeAValidJsonString)
{
	const std::string fffd = "\xef\xbf\xbd";
	const struct {
		std::string in, read_back;
	} cases[] = {
	    {"plain", "plain"},
	    {"quote \" and \\ back", "quote \" and \\ back"},
	    {"nul\0, bell\a, esc\x1b, del\x7f"s, "nul\0, bell\a, esc\x1b, del\x7f"s},
	    {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
	    {"\xc0\xaf", fffd + fffd},                   // overlong '/'
	    {"\xed\xa0\x80", fffd + fffd + fffd},        // a surrogate
	    {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
	    {"\xe2\x82", fffd + fffd},                   // cut short at the end
	    {"\xff\xfe", fffd + fffd},
	};
	std::string lines;
	for (const auto &c : cases) {
		Made m;
		put(&m.l, "{\"s\":");
		put_json_string(&m.l, c.in.data(), c.in.size());
		put(&m.l, "}\n");
		lines += m.text();
	}
	std::string why;
	const auto objects = harness::json_lines(lines, &why);
	ASSERT_TRUE(objects) << why;
	ASSERT_EQ(objects->size(), std::size(cases));
	for (std::size_t i = 0; i < objects->size(); ++i)
		EXPECT_EQ((*objects)[i].at("s"), harness::json_string(cases[i].read_back)) << cases[i].in;
}

// A pipe takes 64 KiB before its reader has read: the pieces go in several
// writes, each resumed where the last ended, and arrive whole and in order.
TEST(Line, WritesEveryPieceWholeThroughShortWrites)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	const std::string a(100000, 'a'), b = "", c(70000, 'c'), d = "\n";
	std::string got;
	std::thread reader([&] {
		char buf[4096];
		for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
			got.append(buf, static_cast<std::size_t>(n));
	});
	iovec iov[] = {{const_cast<char *>(a.data()), a.size()}, {const_cast<char *>(b.data()), 0},
	               {const_cast<char *>(c.data()), c.size()}, {const_cast<char *>(d.data()), d.size()}};
	EXPECT_TRUE(write_all(p[1], iov, 4));
	close(p[1]);
	reader.join();
	close(p[0]);
	EXPECT_EQ(got, a + c + d);
}

// A reader gone: false with the write's errno, not a line said as written.
TEST(Line, AFailedWriteIsToldWithItsErrno)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	close(p[0]);
	const auto old = std::signal(SIGPIPE, SIG_IGN);
	errno = 0;
	EXPECT_FALSE(write_all(p[1], "line\n", 5));
	EXPECT_EQ(errno, EPIPE);
	std::signal(SIGPIPE, old);
	close(p[1]);
}

} // namespace
