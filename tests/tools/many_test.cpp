// SPDX-License-Identifier: BSD-3-Clause
// The command over many hosts (-f): the hosts file's forms, every host's
// outcome kept with its host while the lookups run side by side, the lines in
// the file's order, the -P bound, hundreds of hosts against rpcbind, a signal
// in the middle of a run, and host lines that no host name looks like. Each
// JSON line is read by a real parser (jq).
#include "firewall.hpp"
#include "fixture.hpp"
#include "json.hpp"
#include "process.hpp"
#include "responder.hpp"
#include "stall.hpp"
#include "timing.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using harness::JsonObject;
using harness::Ran;
using harness::TempFile;
using harness::json_null;
using harness::json_number;
using harness::json_string;

constexpr std::uint32_t host(int last) { return 0x7f000000u | static_cast<std::uint32_t>(last); }

// Under the sanitizers the command would list the C library's suppressed
// leak (tests/leaks/lsan.supp) on its standard error, which is checked here.
const harness::Environment &quiet_lsan()
{
	static const std::string options = [] {
		const char *lsan = std::getenv("LSAN_OPTIONS");
		return lsan ? std::string(lsan) + ":print_suppressions=0" : std::string();
	}();
	static const harness::Environment env =
	    options.empty() ? harness::Environment{} : harness::Environment{{"LSAN_OPTIONS", options.c_str()}};
	return env;
}

// Runs the command with the hosts file's bytes in place of the argument "HOSTS"
// (with stdin, on its standard input and "-" in its place).
Ran run_with_hosts(const std::string &bytes, std::vector<std::string> args, bool stdin_ = false,
                   std::string *path = nullptr)
{
	TempFile file(bytes);
	EXPECT_TRUE(file.ok());
	if (path)
		*path = stdin_ ? "-" : file.path();
	for (std::string &a : args)
		if (a == "HOSTS")
			a = stdin_ ? "-" : file.path();
	if (!stdin_)
		return harness::run_program(PMAPLOOKUP_TOOL, args, quiet_lsan());
	std::vector<std::string> shell = {"-c", "f=$1; shift; exec \"$0\" \"$@\" <\"$f\"", PMAPLOOKUP_TOOL, file.path()};
	shell.insert(shell.end(), args.begin(), args.end());
	return harness::run_program("/bin/sh", shell, quiet_lsan());
}

std::vector<JsonObject> parsed(const std::string &out)
{
	std::string why;
	auto lines = harness::json_lines(out, &why);
	EXPECT_TRUE(lines) << why << "\n" << out;
	return lines ? *lines : std::vector<JsonObject>{};
}

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> out;
	for (std::size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
		out.push_back(text.substr(from, at - from));
	return out;
}

class ManyHosts : public harness::PrivateNetwork {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_TOOL, "--version"));
		if (harness::jq_path().empty()) {
			if (harness::namespace_required())
				FAIL() << "jq is not installed (scripts/setup installs it)";
			GTEST_SKIP() << "jq is not installed";
		}
		harness::PrivateNetwork::SetUp();
	}
};

// --- the hosts file's forms, against rpcbind, which answers at every address of the loopback

struct Form {
	const char *name;
	const char *bytes; // the file; null: the path is given in args
	std::vector<std::string> args;
	bool stdin_;
	int status;
	const char *out, *err; // "{path}" stands for the file's path
};

void PrintTo(const Form &f, std::ostream *os) { *os << f.name; }

// Against rpcbind, with 0x20000099 version 1 registered at 4242.
class Registered : public ManyHosts {
protected:
	void SetUp() override
	{
		ManyHosts::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(0x20000099, 1, IPPROTO_UDP, 4242));
	}
	harness::Rpcbind rpcbind;
};

class HostsFile : public Registered, public ::testing::WithParamInterface<Form> {
protected:
	void SetUp() override
	{
		Registered::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		std::string why;
		ASSERT_TRUE(firewall.apply("", &why)) << why; // its counter of calls
	}
	harness::Firewall firewall;
};

TEST_P(HostsFile, IsReadAsAUserWritesIt)
{
	const Form &f = GetParam();
	std::vector<std::string> args = f.args;
	args.insert(args.end(), {"0x20000099", "1"});
	std::string path;
	const Ran ran = f.bytes ? run_with_hosts(f.bytes, args, f.stdin_, &path) : harness::run_program(PMAPLOOKUP_TOOL, args, quiet_lsan());
	std::string err = f.err;
	if (const std::size_t at = err.find("{path}"); at != std::string::npos)
		err.replace(at, 6, path);
	EXPECT_EQ(ran.status, f.status);
	EXPECT_EQ(ran.out, f.out);
	EXPECT_EQ(ran.err, err);
	if (f.status == 64) {
		EXPECT_EQ(firewall.counter("calls"), 0) << "bad input must not reach the network";
	}
}

#define USAGE                                                                                                      \
	"usage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION " \
	"[PROTOCOL]\n"

INSTANTIATE_TEST_SUITE_P(
    Command, HostsFile,
    ::testing::Values(
        Form{"comments_blanks_and_white_space", "# the servers\n\n  127.0.0.1  \n\t127.0.0.2\r\n#127.0.0.3\n \t \n",
             {"-f", "HOSTS"}, false, 0, "127.0.0.1 4242\n127.0.0.2 4242\n", ""},
        Form{"a_host_twice_is_asked_twice", "127.0.0.1\n127.0.0.1\n", {"-f", "HOSTS"}, false, 0,
             "127.0.0.1 4242\n127.0.0.1 4242\n", ""},
        Form{"no_newline_at_the_end", "127.0.0.1\n127.0.0.2", {"--hosts-from", "HOSTS"}, false, 0,
             "127.0.0.1 4242\n127.0.0.2 4242\n", ""},
        Form{"a_name", "localhost\n", {"-f", "HOSTS", "-t", "2"}, false, 0, "localhost 4242\n", ""},
        Form{"standard_input", "127.0.0.2\n127.0.0.1\n", {"-f", "HOSTS"}, true, 0, "127.0.0.2 4242\n127.0.0.1 4242\n",
             ""},
        Form{"missing", nullptr, {"-f", "/nonexistent/hosts"}, false, 64, "",
             "pmaplookup: /nonexistent/hosts: No such file or directory\n"},
        Form{"a_directory", nullptr, {"-f", "/"}, false, 64, "", "pmaplookup: /: Is a directory\n"},
        Form{"empty", "", {"-f", "HOSTS"}, false, 64, "", "pmaplookup: {path}: no host in it\n"},
        Form{"comments_only", "# none yet\n\n   \n", {"-f", "HOSTS"}, false, 64, "", "pmaplookup: {path}: no host in it\n"},
        Form{"no_host_on_standard_input", "\n", {"-f", "HOSTS"}, true, 64, "", "pmaplookup: -: no host in it\n"},
        Form{"parallel_zero", nullptr, {"-P", "0", "-f", "/"}, false, 64, "",
             "pmaplookup: -P: not a whole number from 1 to 1024: '0'\n"
             "usage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION "
             "[PROTOCOL]\n"},
        // address blocks: every address but the network's and the broadcast, host bits taken as the block's
        Form{"blocks_in_a_file", "127.0.0.0/30\n127.0.0.9/31\n127.0.0.7/32\n", {"-f", "HOSTS"}, false, 0,
             "127.0.0.1 4242\n127.0.0.2 4242\n127.0.0.8 4242\n127.0.0.9 4242\n127.0.0.7 4242\n", ""},
        Form{"a_block_between_hosts", "127.0.0.9\n127.0.0.6/30\n127.0.0.1\n", {"-f", "HOSTS"}, true, 0,
             "127.0.0.9 4242\n127.0.0.5 4242\n127.0.0.6 4242\n127.0.0.1 4242\n", ""},
        Form{"a_block_as_host", nullptr, {"127.0.1.0/29"}, false, 0,
             "127.0.1.1 4242\n127.0.1.2 4242\n127.0.1.3 4242\n127.0.1.4 4242\n127.0.1.5 4242\n127.0.1.6 4242\n", ""},
        Form{"an_ipv6_block", nullptr, {"::/127"}, false, 1, "",
             "pmaplookup: ::: 0x20000099 1 is not registered (no version is, over udp or tcp)\n"
             "pmaplookup: ::1: 0x20000099 1 is not registered (no version is, over udp or tcp)\n"},
        // bad blocks end the run before anything is sent, wherever they stand in the file
        Form{"a_block_too_large_in_a_file", "127.0.0.1\n127.0.0.0/7\n", {"-f", "HOSTS"}, false, 64, "",
             "pmaplookup: {path}:2: 127.0.0.0/7: more than 16777216 addresses in the run: give --exclude (/dev/null "
             "will do) to ask them\n"},
        Form{"blocks_too_large_together", "10.0.0.0/8\n11.0.0.0/16\n", {"-f", "HOSTS"}, false, 64, "",
             "pmaplookup: {path}:2: 11.0.0.0/16: more than 16777216 addresses in the run: give --exclude (/dev/null "
             "will do) to ask them\n"},
        Form{"an_ipv4_prefix_out_of_range", "# c\n10.0.0.0/33\n", {"-f", "HOSTS"}, true, 64, "",
             "pmaplookup: -:2: 10.0.0.0/33: a prefix out of range (0 to 32 for IPv4)\n"},
        Form{"an_ipv6_prefix_out_of_range", "fd00::/111\n", {"-f", "HOSTS"}, false, 64, "",
             "pmaplookup: {path}:1: fd00::/111: a prefix out of range (112 to 128 for IPv6)\n"},
        Form{"not_a_block", "127.0.0.1\n  10.0.0/16 \n", {"-f", "HOSTS"}, false, 64, "",
             "pmaplookup: {path}:2: 10.0.0/16: not an address block (ADDRESS/PREFIX)\n"},
        Form{"a_control_byte_in_a_bad_block", "10.0.0.0/\x1b[8\n", {"-f", "HOSTS"}, false, 64, "",
             "pmaplookup: {path}:1: 10.0.0.0/?[8: not an address block (ADDRESS/PREFIX)\n"},
        Form{"a_block_as_host_too_large", nullptr, {"0.0.0.0/0"}, false, 64, "",
             "pmaplookup: 0.0.0.0/0: more than 16777216 addresses in the run: give --exclude (/dev/null will do) to "
             "ask them\n"},
        Form{"a_block_as_host_without_prefix", nullptr, {"10.0.0.0/"}, false, 64, "",
             "pmaplookup: 10.0.0.0/: not an address block (ADDRESS/PREFIX)\n" USAGE},
        Form{"a_block_as_host_with_a_sign", nullptr, {"10.0.0.0/+8"}, false, 64, "",
             "pmaplookup: 10.0.0.0/+8: not an address block (ADDRESS/PREFIX)\n" USAGE},
        Form{"a_host_beside_the_file", "127.0.0.1\n", {"-f", "HOSTS", "127.0.0.1"}, false, 64, "",
             "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '127.0.0.1'\n"
             "usage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION "
             "[PROTOCOL]\n"}),
    [](const ::testing::TestParamInfo<Form> &p) { return p.param.name; });

// --- hosts read as the run goes: from a pipe, the first host's line comes
// while the pipe is still open, a bad block there ends the run where it
// stands; and an input far larger than the run's memory is read through in a
// fixed window.

// Out of descriptors, every host still gets its line, with the real reason,
// and the command never aborts: names (whose resolver threads end by
// pthread_exit, which needs libgcc_s), TCP and blocks, each under small
// limits of open files.
TEST_F(Registered, OutOfDescriptorsEveryHostHasItsLine)
{
	harness::TempFile names("localhost\nlocalhost\nlocalhost\n");
	struct Mode {
		const char *name;
		std::string args;
		std::size_t hosts;
	};
	const Mode modes[] = {
	    {"names", "-t 2 -f " + names.path(), 3},
	    {"tcp_block", "-t 2 -T tcp 127.0.0.0/29", 6},
	    {"udp_block", "-t 2 127.0.0.0/29", 6},
	};
	for (const Mode &m : modes)
		for (int files = 6; files <= 12; ++files) {
			SCOPED_TRACE(std::string(m.name) + ", ulimit -n " + std::to_string(files));
			const std::string line = "ulimit -n " + std::to_string(files) + " && exec " + PMAPLOOKUP_TOOL + " " + m.args +
			                         " 0x20000099 1";
			const Ran ran = harness::run_program("/bin/sh", {"-c", line});
			EXPECT_TRUE(ran.status == 0 || ran.status == 2) << ran.status << ": " << ran.err;
			// The hosts' lines, and where the limit left one worker, the note of it.
			std::size_t lines = 0;
			for (const std::string *text : {&ran.out, &ran.err})
				lines += static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n'));
			const bool bound = ran.err.find("holds the run's one worker (-P) for its limit of 2 s: over such hosts "
			                                "this run asks at most 0.5 a second") != std::string::npos;
			EXPECT_EQ(lines, m.hosts + (bound ? 1 : 0)) << ran.out << ran.err;
			EXPECT_EQ(ran.err.find("Name or service not known"), std::string::npos) << ran.err;
			EXPECT_EQ(ran.err.find("libgcc_s"), std::string::npos) << ran.err;
			if (ran.status == 2) {
				EXPECT_NE(ran.err.find("Too many open files"), std::string::npos) << ran.err;
			}
		}
}

class Streamed : public Registered {};

TEST_F(Streamed, APipeIsAskedAsItIsWritten)
{
	int in[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	harness::Started started = harness::start_program(PMAPLOOKUP_TOOL, {"-f", "-", "0x20000099", "1"}, quiet_lsan(), false, in[0]);
	close(in[0]);
	const std::string first = "127.0.0.1\n";
	ASSERT_EQ(write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
	pollfd out{started.out, POLLIN, 0};
	ASSERT_EQ(poll(&out, 1, 10000), 1) << "no line while the pipe is open";
	char buf[64];
	const ssize_t got = read(started.out, buf, sizeof buf);
	EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got > 0 ? got : 0)), "127.0.0.1 4242\n");
	const std::string rest = "127.0.0.0/7\n127.0.0.2\n";
	EXPECT_EQ(write(in[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
	close(in[1]);
	const Ran ran = harness::finish(started);
	EXPECT_EQ(ran.status, 64);
	EXPECT_EQ(ran.out, "") << "nothing after the bad block";
	EXPECT_EQ(ran.err, "pmaplookup: -:2: 127.0.0.0/7: more than 16777216 addresses in the run: give --exclude "
	                   "(/dev/null will do) to ask them\n");
}

// The largest block there may be: its first hosts answered at once, the run
// ended by the reader that wanted no more.
TEST_F(Streamed, TheLargestBlockIsCountedOff)
{
	const auto start = std::chrono::steady_clock::now();
	const Ran ran = harness::run_program(
	    "/bin/sh", {"-c", "\"$0\" 127.0.0.0/12 0x20000099 1 | head -n 3", PMAPLOOKUP_TOOL}, quiet_lsan());
	EXPECT_EQ(ran.out, "127.0.0.1 4242\n127.0.0.2 4242\n127.0.0.3 4242\n");
	EXPECT_LT(harness::seconds_since(start), 30.0) << "2^20 hosts, not the 3 wanted";
}

TEST_F(Streamed, MuchMoreInputThanMemory)
{
	// 150 MB of lines that are no host, then one that is: the input is read
	// through, the last host still asked, in a fraction of the memory.
	const std::string script = "yes \"$(printf %0300d 0)\" | head -n 500000 | { cat; echo 127.0.0.1; } | "
	                           "exec \"$0\" -f - 0x20000099 1 2>/dev/null";
	const Ran ran = harness::run_program("/bin/sh", {"-c", script, PMAPLOOKUP_TOOL}, quiet_lsan());
	std::printf("500 000 lines of 300 bytes and a host: exit %d, peak RSS %ld KiB\n", ran.status, ran.peak_kib);
	EXPECT_EQ(ran.status, 2);
	EXPECT_EQ(ran.out, "127.0.0.1 4242\n");
	EXPECT_GT(ran.peak_kib, 0);
	EXPECT_LE(ran.peak_kib, 64 * 1024) << "the run holds a window of hosts, not the input";
}

// --- hosts that each answer their own way: 127.0.0.1 port 2049 and 127.0.0.6
// port 3049 (scripted port mappers), 127.0.0.2 "not registered", 127.0.0.3 no
// port mapper (refused), 127.0.0.4 rejected on the way (unreachable),
// 127.0.0.5 dropped (no answer), and a name that does not resolve.

struct Expected {
	const char *host;
	const char *outcome;
	int port, error_number; // 0: null
	const char *address;    // null: null
};

const Expected kinds[] = {
    {"127.0.0.1", "found", 2049, 0, "127.0.0.1"},
    {"127.0.0.6", "found", 3049, 0, "127.0.0.6"},
    {"127.0.0.2", "not_registered", 0, 0, "127.0.0.2"},
    {"127.0.0.3", "refused", 0, ECONNREFUSED, "127.0.0.3"},
    {"127.0.0.4", "unreachable", 0, EHOSTUNREACH, "127.0.0.4"},
    {"127.0.0.5", "no_answer", 0, 0, "127.0.0.5"},
    {"nowhere.invalid", "no_address", 0, 0, nullptr},
};

const Expected &kind_of(const std::string &h)
{
	for (const Expected &k : kinds)
		if (h == k.host)
			return k;
	ADD_FAILURE() << "no such host in the table: " << h;
	return kinds[0];
}

class EachItsOwn : public ManyHosts {
protected:
	void SetUp() override
	{
		ManyHosts::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		std::string why;
		ASSERT_TRUE(firewall.apply("ip daddr 127.0.0.4 udp dport 111 reject with icmp type admin-prohibited\n"
		                           "ip daddr 127.0.0.5 udp dport 111 drop",
		                           &why))
		    << why;
		// Made only now, inside the namespace: a socket belongs to the network it was made in.
		const std::pair<std::uint32_t, std::uint32_t> answers[] = {{host(1), 2049}, {host(6), 3049}, {host(2), 0}};
		for (const auto &[at, port] : answers) {
			pms.push_back(std::make_unique<harness::ScriptedPortmapper>(harness::answer_port(port)));
			pms.back()->listen_at(at);
			ASSERT_TRUE(pms.back()->start(&why)) << why;
		}
	}
	void TearDown() override { firewall.remove(); }

	harness::Firewall firewall;
	std::vector<std::unique_ptr<harness::ScriptedPortmapper>> pms;
};

// 140 lookups, 32 at a time, of hosts that each fail or find their own way:
// each line keeps its host's port, outcome and errno, in the file's order, as
// JSON and as text.
TEST_F(EachItsOwn, EveryResultStaysWithItsHost)
{
	std::vector<std::string> order;
	for (int round = 0; round < 20; ++round)
		for (std::size_t k = 0; k < std::size(kinds); ++k)
			order.push_back(kinds[(k * 3 + static_cast<std::size_t>(round)) % std::size(kinds)].host); // interleaved
	std::string file;
	for (const std::string &h : order)
		file += h + "\n";

	const auto start = std::chrono::steady_clock::now();
	const Ran json = run_with_hosts(file, {"-j", "-P", "32", "-t", "1", "-f", "HOSTS", "nfs", "3"});
	const double seconds = harness::seconds_since(start);
	std::printf("%zu hosts, 32 at a time, -t 1: %.3f s, exit %d\n", order.size(), seconds, json.status);
	EXPECT_EQ(json.status, 2);
	EXPECT_EQ(json.err, "");
	// The 20 silent hosts all at once: the run ends at the limit, within what
	// a busy machine adds.
	EXPECT_ENDS_AT(seconds, 1.0, 0.05, harness::late_on_a_shared_machine(1.0));
	const std::vector<JsonObject> lines = parsed(json.out);
	ASSERT_EQ(lines.size(), order.size());
	for (std::size_t i = 0; i < lines.size(); ++i) {
		const JsonObject &o = lines[i];
		const Expected &k = kind_of(order[i]);
		SCOPED_TRACE(std::to_string(i) + ": " + order[i]);
		EXPECT_EQ(o.at("host"), json_string(order[i]));
		EXPECT_EQ(o.at("outcome"), json_string(k.outcome));
		EXPECT_EQ(o.at("port"), k.port ? json_number(k.port) : json_null());
		EXPECT_EQ(o.at("errno"), k.error_number ? json_number(k.error_number) : json_null());
		EXPECT_EQ(o.at("address"), k.address ? json_string(k.address) : json_null());
		EXPECT_EQ(o.at("program"), json_number(100003));
		EXPECT_EQ(o.at("version"), json_number(3));
		EXPECT_EQ(o.at("protocol"), json_string("udp"));
		EXPECT_EQ(o.at("transport"), json_string("udp"));
		EXPECT_EQ(o.at("family"), k.address ? json_string("inet") : json_null());
		EXPECT_EQ(o.at("netid"), k.address ? json_string("udp") : json_null());
		EXPECT_EQ(o.at("error").type, k.port ? "null" : "string");
		if (k.error_number) {
			EXPECT_EQ(o.at("error").text, std::string("RPC: Port mapper failure - Unable to receive: errno ") +
			                                  std::to_string(k.error_number) + " (" + std::strerror(k.error_number) + ")");
		}
		EXPECT_EQ(o.at("seconds").type, "number");
		const bool unregistered = std::strcmp(k.outcome, "not_registered") == 0;
		EXPECT_EQ(o.at("registered_versions").text, unregistered ? "[]" : "null");
		EXPECT_EQ(o.size(), 14u) << "the documented keys, and no others";
	}

	const Ran text = run_with_hosts(file, {"-P", "32", "-t", "1", "-f", "HOSTS", "nfs", "3"});
	EXPECT_EQ(text.status, 2);
	std::string out, err;
	for (const std::string &h : order) {
		const Expected &k = kind_of(h);
		if (k.port)
			out += h + " " + std::to_string(k.port) + "\n";
		else if (std::strcmp(k.outcome, "no_answer") == 0)
			err += "pmaplookup: " + h + ": gave no answer within 1 s\n";
		else if (std::strcmp(k.outcome, "not_registered") == 0)
			err += "pmaplookup: " + h + ": nfs 3 is not registered (no version is, over udp or tcp)\n";
		else if (k.error_number)
			err += "pmaplookup: " + h + ": RPC: Port mapper failure - Unable to receive: errno " +
			       std::to_string(k.error_number) + " (" + std::strerror(k.error_number) + ")\n";
	}
	EXPECT_EQ(text.out, out);
	std::string err_without_names;
	for (const std::string &line : lines_of(text.err))
		if (line.rfind("pmaplookup: nowhere.invalid: ", 0) != 0)
			err_without_names += line + "\n"; // the resolver's words vary with the machine
	EXPECT_EQ(err_without_names, err);
}

// The run's exit status, from its hosts' outcomes.
TEST_F(EachItsOwn, ExitStatusOverTheRun)
{
	const std::pair<const char *, int> runs[] = {
	    {"127.0.0.1\n127.0.0.6\n", 0},           {"127.0.0.1\n127.0.0.2\n", 1}, {"127.0.0.2\n127.0.0.2\n", 1},
	    {"127.0.0.1\n127.0.0.2\n127.0.0.3\n", 2}, {"127.0.0.3\n127.0.0.1\n", 2}, {"nowhere.invalid\n127.0.0.1\n", 2},
	};
	for (const auto &[file, status] : runs)
		EXPECT_EQ(run_with_hosts(file, {"-t", "2", "-f", "HOSTS", "nfs", "3"}).status, status) << file;
}

// -a: the hosts found alone, in text and in JSON, with the run's exit status;
// under a limit of half a second, which the silent host holds.
TEST_F(EachItsOwn, FoundOnly)
{
	const std::string file = "127.0.0.5\n127.0.0.1\n127.0.0.2\n127.0.0.3\nnowhere.invalid\n127.0.0.6\n";
	const auto start = std::chrono::steady_clock::now();
	const Ran text = run_with_hosts(file, {"-a", "-t", "0.5", "-f", "HOSTS", "nfs", "3"});
	EXPECT_ENDS_AT(harness::seconds_since(start), 0.5, 0.0, 0.5); // before a whole second, the least -t took
	EXPECT_EQ(text.out, "127.0.0.1 2049\n127.0.0.6 3049\n");
	EXPECT_EQ(text.err, "");
	EXPECT_EQ(text.status, 2);
	const Ran json = run_with_hosts(file, {"-a", "-j", "-t", "0.5", "-f", "HOSTS", "nfs", "3"});
	const std::vector<JsonObject> lines = parsed(json.out);
	ASSERT_EQ(lines.size(), 2u) << json.out;
	EXPECT_EQ(lines[0].at("host"), json_string("127.0.0.1"));
	EXPECT_EQ(lines[1].at("host"), json_string("127.0.0.6"));
	EXPECT_EQ(json.status, 2);
	EXPECT_EQ(run_with_hosts("127.0.0.2\n", {"-a", "-t", "2", "-f", "HOSTS", "nfs", "3"}).status, 1);
}

// A silent host first holds back the lines after it, but not their lookups.
TEST_F(EachItsOwn, LinesInTheFilesOrder)
{
	TempFile file("127.0.0.5\n127.0.0.1\n127.0.0.6\n");
	const auto start = std::chrono::steady_clock::now();
	harness::Started run = harness::start_program(PMAPLOOKUP_TOOL, {"-t", "2", "-f", file.path(), "nfs", "3"}, quiet_lsan());
	pollfd out{run.out, POLLIN, 0};
	const int ready = poll(&out, 1, 1000);
	const double first_line = harness::seconds_since(start);
	EXPECT_EQ(ready, 0) << "a line before the silent host's";
	EXPECT_EQ(pms[0]->received().size(), 1u) << "127.0.0.1 was not asked while the silent host was";
	EXPECT_EQ(pms[1]->received().size(), 1u) << "127.0.0.6 was not asked while the silent host was";
	const Ran ran = harness::finish(run);
	const double seconds = harness::seconds_since(start);
	std::printf("nothing written in the first %.3f s; all at %.3f s\n", first_line, seconds);
	EXPECT_EQ(ran.out, "127.0.0.1 2049\n127.0.0.6 3049\n");
	EXPECT_EQ(ran.err, "pmaplookup: 127.0.0.5: gave no answer within 2 s\n");
	EXPECT_ENDS_AT(seconds, 2.0, 0.05, 0.5);
}

// ^C and SIGTERM in the middle of a run end it at once, with the lines
// already written whole.
TEST_F(EachItsOwn, ASignalEndsTheRunWithWholeLines)
{
	TempFile file("127.0.0.1\n127.0.0.6\n127.0.0.5\n127.0.0.1\n");
	for (int sig : {SIGTERM, SIGINT}) {
		harness::Started run = harness::start_program(PMAPLOOKUP_TOOL, {"-j", "-t", "10", "-f", file.path(), "nfs", "3"}, quiet_lsan());
		// The two lines before the silent host's, then the signal while it waits.
		std::string out;
		for (pollfd p{run.out, POLLIN, 0}; std::count(out.begin(), out.end(), '\n') < 2 && poll(&p, 1, 10000) > 0;) {
			char buf[4096];
			const ssize_t n = read(run.out, buf, sizeof buf);
			if (n <= 0)
				break;
			out.append(buf, static_cast<std::size_t>(n));
		}
		const auto start = std::chrono::steady_clock::now();
		ASSERT_EQ(kill(run.pid, sig), 0);
		const Ran ran = harness::finish(run);
		const double seconds = harness::seconds_since(start);
		EXPECT_EQ(ran.signal, sig);
		EXPECT_AT_ONCE(seconds, 0.5);
		const std::vector<JsonObject> lines = parsed(out + ran.out);
		ASSERT_EQ(lines.size(), 2u) << out << ran.out;
		EXPECT_EQ(lines[0].at("port"), json_number(2049));
		EXPECT_EQ(lines[1].at("port"), json_number(3049));
	}
}

// --- the -P bound, as a TCP port mapper that never answers sees it: it holds
// every connection made, and no more than N are ever open at once.
// With a descriptor limit too low for N, the command raises its soft limit
// to the hard one, and within that takes what fits (3 a lookup, 16 kept).
struct Bound {
	const char *name;
	const char *nofile; // the descriptor limit it runs under, SOFT:HARD, or null
	std::vector<std::string> parallel; // the -P option, or none
	std::size_t hosts, in_flight;
	double seconds; // waves of 1 s each
};

void PrintTo(const Bound &b, std::ostream *os) { *os << b.name; }

class Parallel : public ManyHosts, public ::testing::WithParamInterface<Bound> {};

TEST_P(Parallel, NeverMoreInFlightThanN)
{
	const Bound &b = GetParam();
	harness::ScriptedTcpPortmapper pm([](const harness::Datagram &) { return std::optional<harness::Feed>(); });
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;
	std::string file;
	for (std::size_t i = 0; i < b.hosts; ++i)
		file += "127.0.0.1\n";
	TempFile hosts(file);
	std::vector<std::string> args = b.parallel;
	args.insert(args.end(), {"-T", "tcp", "-t", "1", "-f", hosts.path(), "nfs", "3"});
	if (b.nofile)
		args.insert(args.begin(), {std::string("--nofile=") + b.nofile, PMAPLOOKUP_TOOL});
	harness::StallMeter meter;
	const auto start = std::chrono::steady_clock::now();
	harness::Started run = harness::start_program(b.nofile ? "/usr/bin/prlimit" : PMAPLOOKUP_TOOL, args, quiet_lsan());
	std::size_t most = 0;
	for (pollfd out{run.out, POLLIN, 0}; poll(&out, 1, 10) == 0 || !(out.revents & POLLHUP);)
		most = std::max(most, pm.connected());
	const Ran ran = harness::finish(run);
	const double seconds = harness::seconds_since(start), stalled = meter.seconds();
	std::printf("%s: %zu hosts, at most %zu held at once, %zu accepted, %.3f s (the machine held a thread beside it "
	            "up for %.3f s)\n",
	            b.name, b.hosts, most, pm.accepted(), seconds, stalled);
	EXPECT_EQ(ran.status, 2);
	// Each host's line, and first, where the workers hold the run below its
	// rate, the note that says so.
	const bool bound = b.hosts > b.in_flight;
	EXPECT_EQ(ran.err.rfind("pmaplookup: a host that gives no answer holds ", 0) == 0, bound) << ran.err;
	EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), static_cast<long>(b.hosts + (bound ? 1 : 0)));
	EXPECT_EQ(pm.accepted(), b.hosts);
	EXPECT_EQ(most, b.in_flight);
	// Its waves, and within what a busy machine adds; the last of a wave
	// starts (hosts - 1)/rate after the first, at the default rate.
	const double spread = static_cast<double>(std::min(b.hosts, b.in_flight) - 1) / 2000;
	EXPECT_ENDS_AT(seconds, b.seconds + spread, 0.05, harness::late_on_a_shared_machine(b.seconds + spread));
}

INSTANTIATE_TEST_SUITE_P(Command, Parallel,
                         ::testing::Values(Bound{"four_at_a_time", nullptr, {"-P", "4"}, 10, 4, 3.0},
                                           Bound{"one_at_a_time", nullptr, {"--parallel=1"}, 3, 1, 3.0},
                                           Bound{"the_default_takes_all_forty", nullptr, {}, 40, 40, 1.0},
                                           Bound{"soft_limit_raised", "40:4096", {"-P", "100"}, 100, 100, 1.0},
                                           Bound{"within_the_hard_limit", "64:64", {"-P", "100"}, 32, 16, 2.0}),
                         [](const ::testing::TestParamInfo<Bound> &p) { return p.param.name; });

// --- hundreds of hosts against rpcbind: 300 addresses, 30 of them dropped.
class AgainstRpcbind : public ManyHosts {};

TEST_F(AgainstRpcbind, ThreeHundredHostsWithinTheLimit)
{
	harness::Rpcbind rpcbind;
	START_RPCBIND(rpcbind);
	ASSERT_TRUE(harness::Rpcbind::set(100003, 3, IPPROTO_UDP, 2049));
	std::vector<std::string> order;
	std::string file, dropped;
	for (int i = 0; i < 300; ++i) {
		order.push_back("127.1." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1));
		file += order.back() + "\n";
		if (i % 10 == 7)
			dropped += (dropped.empty() ? "" : ", ") + order.back();
	}
	harness::Firewall firewall;
	std::string why;
	ASSERT_TRUE(firewall.apply("ip daddr { " + dropped + " } udp dport 111 counter name lost drop", &why)) << why;
	const auto start = std::chrono::steady_clock::now();
	const Ran ran = run_with_hosts(file, {"-j", "-t", "2", "-f", "HOSTS", "nfs", "3"});
	const double seconds = harness::seconds_since(start);
	std::printf("300 hosts, 30 dropped, -t 2: %.3f s; %ld calls, %ld lost\n", seconds, firewall.counter("calls"),
	            firewall.counter("lost"));
	EXPECT_EQ(ran.status, 2);
	// The silent hosts in one wave: the run ends at the limit, within what a
	// busy machine adds (3.14 s was seen with 270 lookups beside them on two
	// cores shared by four test runs).
	EXPECT_ENDS_AT(seconds, 2.0, 0.05, harness::late_on_a_shared_machine(2.0));
	const std::vector<JsonObject> lines = parsed(ran.out);
	ASSERT_EQ(lines.size(), order.size());
	for (std::size_t i = 0; i < lines.size(); ++i) {
		const bool silent = i % 10 == 7;
		EXPECT_EQ(lines[i].at("host"), json_string(order[i])) << i;
		EXPECT_EQ(lines[i].at("address"), json_string(order[i])) << i;
		EXPECT_EQ(lines[i].at("outcome"), json_string(silent ? "no_answer" : "found")) << i;
		EXPECT_EQ(lines[i].at("port"), silent ? json_null() : json_number(2049)) << i;
	}
	EXPECT_EQ(firewall.counter("lost"), 30 * 3) << "each silent host asked at 0 and after each third of the limit";
}

// --- error replies and a reply that does not decode: the words of each come
// from the RPC library, the outcome word is ours.
struct Reply {
	const char *name;
	harness::Bytes (*make)(std::uint32_t xid);
	const char *outcome;
};

void PrintTo(const Reply &r, std::ostream *os) { *os << r.name; }

class Replies : public ManyHosts, public ::testing::WithParamInterface<Reply> {};

TEST_P(Replies, HaveTheirOutcomeWord)
{
	const Reply &r = GetParam();
	harness::ScriptedPortmapper pm([make = r.make](const harness::Datagram &d, std::size_t) -> std::vector<harness::Bytes> {
		if (!d.call)
			return {};
		return {make(d.call->xid)};
	});
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-t", "2", "127.0.0.1", "nfs", "3"}, quiet_lsan());
	const std::vector<JsonObject> lines = parsed(ran.out);
	ASSERT_EQ(lines.size(), 1u);
	std::printf("%s: %s, %s\n", r.name, lines[0].at("outcome").text.c_str(), lines[0].at("error").text.c_str());
	EXPECT_EQ(ran.status, 2);
	EXPECT_EQ(lines[0].at("outcome"), json_string(r.outcome));
	EXPECT_EQ(lines[0].at("errno"), json_null());
	EXPECT_EQ(lines[0].at("error").text.rfind("RPC: Port mapper failure - ", 0), 0u) << lines[0].at("error").text;
}

INSTANTIATE_TEST_SUITE_P(
    Command, Replies,
    ::testing::Values(
        Reply{"prog_unavail", [](std::uint32_t x) { return harness::accepted_reply(x, 1); }, "error_reply"},
        Reply{"prog_mismatch", [](std::uint32_t x) { return harness::accepted_reply(x, 2, {2, 2}); }, "error_reply"},
        Reply{"proc_unavail", [](std::uint32_t x) { return harness::accepted_reply(x, 3); }, "error_reply"},
        Reply{"garbage_args", [](std::uint32_t x) { return harness::accepted_reply(x, 4); }, "error_reply"},
        Reply{"system_err", [](std::uint32_t x) { return harness::accepted_reply(x, 5); }, "error_reply"},
        Reply{"unknown_accept_status", [](std::uint32_t x) { return harness::accepted_reply(x, 6); }, "error_reply"},
        Reply{"rpc_mismatch", [](std::uint32_t x) { return harness::denied_reply(x, 0, {2, 2}); }, "error_reply"},
        Reply{"auth_error", [](std::uint32_t x) { return harness::denied_reply(x, 1, {1}); }, "error_reply"},
        Reply{"success_without_the_port", [](std::uint32_t x) { return harness::accepted_reply(x, 0); }, "bad_reply"}),
    [](const ::testing::TestParamInfo<Reply> &p) { return p.param.name; });

// --- host lines that no host is: quotes, backslashes, control bytes, bytes
// that are not UTF-8, a NUL, one too long. Each is its host's outcome, never
// the end of the run; each JSON line is valid and gives the host back as
// written (a byte that is not UTF-8 as U+FFFD); the text shows a control byte as '?'.
TEST_F(EachItsOwn, HostileHostLines)
{
	const std::string ffffd = "\xef\xbf\xbd";
	const std::vector<std::pair<std::string, std::string>> hostile = { // as written, as JSON gives it back
	    {"\"quoted\"", "\"quoted\""},
	    {"back\\slash", "back\\slash"},
	    {"ctl\x01\x1b[31mred", "ctl\x01\x1b[31mred"},
	    {"\xff\xfe not utf-8", ffffd + ffffd + " not utf-8"},
	    {"caf\xc3\xa9", "caf\xc3\xa9"},
	    {"cut \xc3", "cut " + ffffd},
	    {"surrogate \xed\xa0\x80", "surrogate " + ffffd + ffffd + ffffd},
	    {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF " + ffffd + ffffd + ffffd + ffffd},
	    {"overlong \xc0\xaf", "overlong " + ffffd + ffffd},
	    {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
	    {std::string(254, 'a'), std::string(254, 'a')},
	    {"tab\tinside", "tab\tinside"},
	};
	std::string file = "127.0.0.1\n";
	for (const auto &h : hostile)
		file += h.first + "\n";
	file += "127.0.0.6\n";

	const Ran json = run_with_hosts(file, {"-j", "-t", "2", "-f", "HOSTS", "nfs", "3"});
	EXPECT_EQ(json.status, 2);
	const std::vector<JsonObject> lines = parsed(json.out);
	ASSERT_EQ(lines.size(), hostile.size() + 2);
	EXPECT_EQ(lines.front().at("port"), json_number(2049)) << "the run goes on past them";
	EXPECT_EQ(lines.back().at("port"), json_number(3049)) << "the run goes on past them";
	for (std::size_t i = 0; i < hostile.size(); ++i) {
		const JsonObject &o = lines[i + 1];
		EXPECT_EQ(o.at("host"), json_string(hostile[i].second)) << i;
		const bool not_a_host = hostile[i].first.size() > 253 || hostile[i].first.find('\0') != std::string::npos;
		EXPECT_EQ(o.at("outcome"), json_string(not_a_host ? "not_a_host" : "no_address")) << i;
		EXPECT_EQ(o.at("address"), json_null()) << i;
		EXPECT_EQ(o.at("error").type, "string") << i;
	}

	const Ran text = run_with_hosts(file, {"-t", "2", "-f", "HOSTS", "nfs", "3"});
	EXPECT_EQ(text.out, "127.0.0.1 2049\n127.0.0.6 3049\n");
	const std::vector<std::string> err = lines_of(text.err);
	ASSERT_EQ(err.size(), hostile.size());
	EXPECT_EQ(err[2].rfind("pmaplookup: ctl??[31mred: ", 0), 0u) << err[2];
	EXPECT_EQ(err[9], "pmaplookup: nul?byte: holds a NUL byte");
	EXPECT_EQ(err[10], "pmaplookup: " + std::string(254, 'a') + ": longer than a host name can be");
	for (const std::string &line : err)
		EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return c >= 0 && c < 0x20; })) << line;
}

} // namespace
