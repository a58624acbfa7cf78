// SPDX-License-Identifier: BSD-3-Clause
// A long run watched: --stats FILE's rows, the status line in a real terminal
// (tmux), and what the run says of the answers that came only on a repeat.
// In the namespace of block_network: 10.9.0.0/16 answered by rpcbind,
// 10.20.0.0/16 behind a silent link.
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "netns.hpp"
#include "process.hpp"
#include "rpcbind.hpp"

#include <algorithm>
#include <chrono>
#include <regex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using harness::Ran;

class Watched : public harness::NfsBlocks {};

unsigned long long number(const harness::JsonObject &row, const char *key)
{
	return std::strtoull(row.at(key).text.c_str(), nullptr, 10);
}

// Waits until a --stats row has SENT datagrams out, so that a signal cuts a
// run whose first datagrams are all out, however busy the machine is.
bool sent_by(const std::string &stats, unsigned long long sent, std::chrono::steady_clock::time_point until)
{
	while (std::chrono::steady_clock::now() < until) {
		std::string text = harness::read_file(stats);
		const std::size_t end = text.rfind('\n'); // a row still being written waits for the next look
		text.erase(end == std::string::npos ? 0 : end + 1);
		std::string why;
		const auto rows = harness::json_lines(text, &why);
		if (rows && !rows->empty() && number(rows->back(), "sent") >= sent)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return false;
}

// The rows of every run end in one final row, whatever ends it; each row has
// the documented keys, and the counts only grow.
TEST_F(Watched, StatsRowsEndInAFinalRow)
{
	struct Case {
		const char *name;
		const char *blocks;
		int signal;     // sent once a row shows `sent` datagrams out, or 0
		bool timeout;   // through timeout(1) at 2 s
		int status;     // how it ends: the exit status, or 128 and the signal
		std::size_t done; // hosts done by the final row
		const char *shard; // a random run's --seed 5 --shard, or null
	};
	const Case cases[] = {
	    {"to_its_end", "10.9.0.0/24\n10.20.0.0/28\n0177.0.0.1\n", 0, false, 2, 254 + 14 + 1, nullptr},
	    {"sigterm", "10.20.0.0/24\n", SIGTERM, false, 128 + SIGTERM, 0, nullptr},
	    {"sigint", "10.20.0.0/24\n", SIGINT, false, 128 + SIGINT, 0, nullptr},
	    {"timeout", "10.20.0.0/24\n", 0, true, 124, 0, nullptr},
	    {"random_to_its_end", "10.9.0.0/24\n10.20.0.0/28\n0177.0.0.1\n", 0, false, 2, 254 + 14 + 1, "0/1"},
	    {"a_shard_cut_short", "10.20.0.0/24\n", SIGTERM, false, 128 + SIGTERM, 0, "1/3"},
	};
	// Every outcome word has its count, and they sum to hosts_done.
	const char *words[] = {"found", "not_registered", "refused", "no_answer", "unreachable", "reset", "error_reply",
	                       "bad_reply", "no_address", "not_a_host", "failed", "excluded"};
	const char *keys[] = {"elapsed", "hosts_total", "hosts_done", "sent", "repeats", "answers",
	                      "answers_on_repeat", "not_ours", "drops", "rate", "order", "final"};
	for (const Case &c : cases) {
		harness::TempFile hosts(c.blocks), stats("");
		std::vector<std::string> args = {"-t", c.signal || c.timeout ? "9" : "2", "--stats", stats.path(), "-f",
		                                 hosts.path(), "nfs", "3"};
		if (c.shard)
			args.insert(args.begin(), {"--seed", "5", "--shard", c.shard});
		const char *program = PMAPLOOKUP_TOOL;
		if (c.timeout) {
			args.insert(args.begin(), {"-s", "TERM", "2", PMAPLOOKUP_TOOL});
			program = "/usr/bin/timeout";
		}
		const auto started = std::chrono::steady_clock::now();
		const harness::Started run = harness::start_program(program, args);
		double signalled = 0; // seconds from the start
		if (c.signal) {
			const bool out = sent_by(stats.path(), c.shard ? 84 : 254, started + std::chrono::milliseconds(2500));
			signalled = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
			ASSERT_EQ(kill(run.pid, c.signal), 0) << c.name;
			EXPECT_TRUE(out) << c.name << ": the first datagrams not all out within 2.5 s";
		}
		const Ran ran = harness::finish(run);
		EXPECT_EQ(ran.status, c.status) << c.name << ": " << ran.err;
		std::string why;
		const auto rows = harness::json_lines(harness::read_file(stats.path()), &why);
		ASSERT_TRUE(rows) << c.name << ": " << why;
		ASSERT_GE(rows->size(), 2u) << c.name << ": a row at 1 s, and the final one";
		for (std::size_t i = 0; i < rows->size(); ++i) {
			const harness::JsonObject &row = (*rows)[i];
			EXPECT_EQ(row.size(), std::size(keys) + std::size(words) + (c.shard ? 2 : 0)) << c.name;
			for (const char *key : keys)
				EXPECT_EQ(row.count(key), 1u) << c.name << ": " << key;
			std::uint64_t sum = 0;
			for (const char *word : words)
				sum += row.count(word) ? number(row, word) : 0;
			// A host's word is counted before it is done: a row taken between the two has one more.
			if (i + 1 == rows->size()) {
				EXPECT_EQ(sum, number(row, "hosts_done")) << c.name;
			} else {
				EXPECT_GE(sum, number(row, "hosts_done")) << c.name << " row " << i;
			}
			EXPECT_EQ(row.at("order").text, c.shard ? "random" : "ascending") << c.name;
			if (c.shard) {
				EXPECT_EQ(row.at("seed"), harness::json_string("5")) << c.name << ": a string, which jq reads back as it is";
				EXPECT_EQ(row.at("shard").text, c.shard) << c.name;
			}
			EXPECT_EQ(row.at("final").text, i + 1 == rows->size() ? "true" : "false") << c.name << " row " << i;
			if (i == 0)
				continue;
			const harness::JsonObject &before = (*rows)[i - 1];
			EXPECT_GT(std::stod(row.at("elapsed").text), std::stod(before.at("elapsed").text)) << c.name;
			for (const char *key : {"hosts_done", "sent", "repeats", "answers", "found", "no_answer"})
				EXPECT_GE(number(row, key), number(before, key)) << c.name << ": " << key;
		}
		const harness::JsonObject &last = rows->back();
		EXPECT_EQ(number(last, "hosts_done"), c.done) << c.name;
		if (c.done) { // each silent host asked three times; each answered at its first
			EXPECT_EQ(number(last, "hosts_total"), c.done) << c.name;
			EXPECT_EQ(number(last, "found"), 254u) << c.name;
			EXPECT_EQ(number(last, "no_answer"), 14u) << c.name;
			EXPECT_EQ(number(last, "not_a_host"), 1u) << c.name; // in octal, the C library's old reading
			EXPECT_EQ(number(last, "sent"), 254u + 3 * 14) << c.name;
			EXPECT_EQ(number(last, "repeats"), 2u * 14) << c.name;
			EXPECT_EQ(number(last, "answers"), 254u) << c.name;
			EXPECT_EQ(number(last, "answers_on_repeat"), 0u) << c.name;
		} else if (c.shard) { // cut short: every host of the shard asked, none done, and counted ahead
			EXPECT_NEAR(static_cast<double>(number(last, "sent")), 254 / 3.0, 1) << c.name;
			EXPECT_EQ(number(last, "hosts_total"), number(last, "sent")) << c.name;
		} else { // cut short before the first repeat at 3 s: every host asked once, none done, at once
			EXPECT_EQ(number(last, "sent"), 254u) << c.name;
			const double ended = std::stod(last.at("elapsed").text);
			if (c.timeout) {
				EXPECT_NEAR(ended, 2, 0.5) << c.name;
			} else {
				EXPECT_LT(ended, signalled + 0.5) << c.name;
			}
		}
		EXPECT_EQ(ran.err.find("datagrams/s"), std::string::npos) << c.name << ": no status line off a terminal";
	}
}

// A monitor that reads --stats through a FIFO and has fallen behind loses
// rows, and holds up neither the run's end nor a signal: here its pipe is
// full before the run begins, and SIGTERM still ends the run at once.
TEST_F(Watched, AFifoThatIsNotReadHoldsNothingUp)
{
	harness::TempFile fifo("");
	ASSERT_EQ(unlink(fifo.path().c_str()), 0);
	ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
	const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	const int filler = open(fifo.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	ASSERT_GE(filler, 0);
	const std::string block(4096, 'x');
	while (write(filler, block.data(), block.size()) > 0) {
	}
	harness::TempFile hosts("10.20.0.0/28\n");
	for (const bool signalled : {false, true}) {
		const auto start = std::chrono::steady_clock::now();
		const harness::Started run = harness::start_program(
		    PMAPLOOKUP_TOOL, {"-t", signalled ? "5" : "1.5", "--stats", fifo.path(), "-f", hosts.path(), "nfs", "3"});
		if (signalled) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1500));
			ASSERT_EQ(kill(run.pid, SIGTERM), 0);
		}
		const Ran ran = harness::finish(run);
		EXPECT_EQ(ran.status, signalled ? 128 + SIGTERM : 2) << ran.err;
		EXPECT_LT(harness::seconds_since(start), 2.5) << (signalled ? "after SIGTERM" : "at its end");
	}
	close(filler);
	close(reader);
	(void)unlink(fifo.path().c_str());
}

// No result is lost without a word: a line that cannot be written ends the
// run at once, with nothing more sent to the silent hosts behind it; a
// --stats file that fails is said, and the exit status shows it; a FIFO
// with no reader at all holds nothing up.
TEST_F(Watched, NoResultLostWithoutAWord)
{
	harness::TempFile hosts("10.9.0.0/28\n10.20.0.0/24\n"), answering("10.9.0.0/28\n");
	harness::TempFile fifo("");
	ASSERT_EQ(unlink(fifo.path().c_str()), 0);
	ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
	struct Case {
		const char *name;
		std::vector<std::string> args;
		const char *out; // standard output, or null: the terminal's
		int status;
		const char *said;
		double within; // seconds
	};
	const Case cases[] = {
	    {"output_full", {"-t", "3", "-f", hosts.path(), "nfs", "3"}, "/dev/full", 2,
	     "pmaplookup: write error: No space left on device\n", 1},
	    {"stats_full", {"-t", "1", "--stats", "/dev/full", "-f", answering.path(), "nfs", "3"}, "/dev/null", 2,
	     "pmaplookup: --stats /dev/full: No space left on device\n", 2},
	    {"stats_fifo_unread", {"-t", "1", "--stats", fifo.path(), "-f", answering.path(), "nfs", "3"}, "/dev/null", 0,
	     "", 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const long before = harness::sent_on_the_silent_link();
		const auto start = std::chrono::steady_clock::now();
		const Ran ran = harness::run_program("/bin/sh", [&] {
			std::vector<std::string> a{"-c", "exec \"$0\" \"$@\" > " + std::string(c.out), PMAPLOOKUP_TOOL};
			a.insert(a.end(), c.args.begin(), c.args.end());
			return a;
		}());
		EXPECT_EQ(ran.status, c.status) << ran.err;
		EXPECT_LT(harness::seconds_since(start), c.within);
		if (*c.said) {
			EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
		}
		if (std::string(c.name) == "output_full") { // 762 datagrams, had the run gone on
			EXPECT_LT(harness::sent_on_the_silent_link() - before, 100);
		}
	}
	(void)unlink(fifo.path().c_str());
}

// More than one answer in twenty on a repeat, ten at least, is said at the
// end; with no loss, the run says what it said before, byte for byte. The
// rule drops every other call to the block, as they come: of the 62 hosts'
// first datagrams, those of the odd hosts; of their repeats, every other
// again. In either order: a reply is known by its host's first datagram
// there, to a tick, and the repeat it answers must not be lost in the tick.
TEST_F(Watched, AnswersOnARepeatAreSaid)
{
	struct Case {
		const char *name;
		const char *rule; // or null
		const char *order;
	};
	constexpr const char *every_other = "ip daddr 10.9.0.0/24 udp dport 111 numgen inc mod 2 == 0 drop";
	const Case cases[] = {
	    {"no_loss", nullptr, "ascending"},
	    {"every_other_call_lost", every_other, "ascending"},
	    {"every_other_call_lost, random", every_other, "random"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		harness::Firewall firewall;
		std::string why;
		if (c.rule) {
			ASSERT_TRUE(firewall.apply(c.rule, &why)) << why;
		}
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"--order", c.order, "-t", "3", "10.9.0.0/26", "nfs", "3"});
		if (!c.rule) {
			std::string expected;
			for (int i = 1; i <= 62; ++i)
				expected += "10.9.0." + std::to_string(i) + " 2049\n";
			EXPECT_EQ(ran.out, expected);
			EXPECT_EQ(ran.err, "");
			EXPECT_EQ(ran.status, 0);
			continue;
		}
		const std::string said = "answers (";
		const std::size_t at = ran.err.find(said);
		ASSERT_NE(ran.err.find("random order") == std::string::npos, std::string(c.order) == "random");
		ASSERT_NE(at, std::string::npos) << ran.err;
		const std::size_t line = ran.err.rfind("pmaplookup: ", at);
		unsigned late = 0, answers = 0;
		ASSERT_EQ(std::sscanf(ran.err.c_str() + line, "pmaplookup: %u of %u answers", &late, &answers), 2) << ran.err;
		EXPECT_EQ(answers - late, 31u) << "the even hosts, at their first datagram";
		EXPECT_GE(late, 10u);
		EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), static_cast<long>(answers)) << ran.out;
		EXPECT_NE(ran.err.find("came only after a repeat: the path or the hosts lost the datagrams before them; a "
		                       "lower -r may lose fewer\n"),
		          std::string::npos)
		    << ran.err;
		firewall.remove();
	}
}

// A terminal, as a person sees it: tmux runs the command in a pane of 160
// columns. While the run waits for its silent hosts, the status line shows
// under the lines written; at its end a summary stands in its place, and no
// line is mixed with it.
class Terminal {
public:
	explicit Terminal(const std::string &socket) : socket_(socket) {}
	~Terminal() { (void)tmux({"kill-server"}); }
	Terminal(const Terminal &) = delete;
	Terminal &operator=(const Terminal &) = delete;
	Ran tmux(std::vector<std::string> args) const
	{
		args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
		return harness::run_program("/usr/bin/tmux", args);
	}
	std::string screen() const { return tmux({"capture-pane", "-p", "-t", "watched"}).out; }

private:
	std::string socket_;
};

std::vector<std::string> rows_of(const std::string &screen)
{
	std::vector<std::string> rows;
	std::istringstream in(screen);
	for (std::string row; std::getline(in, row);)
		if (!row.empty())
			rows.push_back(row);
	return rows;
}

TEST_F(Watched, StatusLineInATerminal)
{
	ASSERT_EQ(access("/usr/bin/tmux", X_OK), 0) << "tmux is not installed (scripts/setup installs it)";
	harness::TempFile hosts("10.9.0.0/29\n10.20.0.0/30\n"), socket("");
	(void)unlink(socket.path().c_str());
	Terminal t(socket.path());
	const std::string command = std::string(PMAPLOOKUP_TOOL) + " -t 3 -f " + hosts.path() + " nfs 3; sleep 60";
	const Ran started = t.tmux({"new-session", "-d", "-s", "watched", "-x", "160", "-y", "40", command});
	ASSERT_EQ(started.status, 0) << started.err;

	// The status line from the first second on, until the silent hosts end
	// at 3 s: looked for at 1.5 s, and again until 2.8 s on a busy machine.
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	std::vector<std::string> during;
	for (int i = 0; i < 26 && (during = rows_of(t.screen())).size() < 7; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	ASSERT_EQ(during.size(), 7u) << t.screen();
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(during[static_cast<std::size_t>(i)], "10.9.0." + std::to_string(i + 1) + " 2049");
	EXPECT_TRUE(std::regex_match(during[6], std::regex("pmaplookup: 0:0[12], 6 of 8 hosts \\(75\\.0%\\), ETA 0:0[0-9]; "
	                                                   "[0-9]+ datagrams/s; found 6, refused 0, no answer 0; drops 0")))
	    << during[6];

	std::vector<std::string> after;
	for (int i = 0; i < 100; ++i) {
		after = rows_of(t.screen());
		if (!after.empty() && after.back().rfind("pmaplookup: 8 hosts in", 0) == 0)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	ASSERT_EQ(after.size(), 9u) << t.screen();
	for (int i = 0; i < 6; ++i)
		EXPECT_EQ(after[static_cast<std::size_t>(i)], during[static_cast<std::size_t>(i)]);
	for (int i = 1; i <= 2; ++i)
		EXPECT_EQ(after[static_cast<std::size_t>(5 + i)],
		          "pmaplookup: 10.20.0." + std::to_string(i) + ": gave no answer within 3 s");
	EXPECT_EQ(after[8], "pmaplookup: 8 hosts in 0:03: found 6, not registered 0, refused 0, no answer 2; 12 "
	                    "datagrams (4 repeats), 6 answers (0 on a repeat), 0 drops");
}

// The status line stays on the screen the whole run: with -a, where nothing
// is written of the silent hosts; and where a host's line comes more often
// than the line's second, shown again after each. The pane is captured up
// to ten times a second.
TEST_F(Watched, TheStatusLineStays)
{
	ASSERT_EQ(access("/usr/bin/tmux", X_OK), 0) << "tmux is not installed (scripts/setup installs it)";
	struct Case {
		const char *name;
		const char *args;
	};
	const Case cases[] = {
	    {"found_only_of_silent_hosts", "-a -t 8 10.20.0.0/24"},
	    {"a_line_each_100_ms", "-r 10 -t 4 10.9.0.0/26"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		harness::TempFile socket("");
		(void)unlink(socket.path().c_str());
		Terminal t(socket.path());
		const std::string command = std::string(PMAPLOOKUP_TOOL) + " " + c.args + " nfs 3; sleep 60";
		const Ran started = t.tmux({"new-session", "-d", "-s", "watched", "-x", "160", "-y", "40", command});
		ASSERT_EQ(started.status, 0) << started.err;
		std::this_thread::sleep_for(std::chrono::milliseconds(1200));
		// Until the run's summary stands in the status line's place: a capture
		// takes a process of its own, slow on a busy machine.
		int shown = 0, captures = 0;
		for (; captures < 15; ++captures) {
			const std::vector<std::string> rows = rows_of(t.screen());
			if (!rows.empty() && rows.back().find(" hosts in ") != std::string::npos)
				break;
			shown += std::any_of(rows.begin(), rows.end(), [](const std::string &r) {
				return std::regex_match(r, std::regex("pmaplookup: 0:0[0-9], .*; drops 0"));
			});
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		EXPECT_GE(captures, 8) << "the run ended before it was watched";
		EXPECT_EQ(shown, captures) << t.screen();
	}
}

} // namespace
