// SPDX-License-Identifier: BSD-3-Clause
// The pmaplookup command as a user runs it: against rpcbind, without a port
// mapper, and with bad input, which must send nothing.
#include "fixture.hpp"
#include "responder.hpp"
#include "process.hpp"
#include "rpcbind.hpp"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::Ran;
using harness::Started;
using harness::binds_ours;
using harness::finish;
using harness::run_program;
using harness::start_program;

// The command, as a user runs it.
Ran run(const std::vector<std::string> &args) { return run_program(PMAPLOOKUP_TOOL, args); }

::testing::AssertionResult command_binds_ours() { return binds_ours(PMAPLOOKUP_TOOL, "--version"); }

// The check can say no: a program linked against the RPC library alone (which
// only prints its usage when given one argument) binds to that library's routine.
TEST(Command, BindingCheckSeesTheRpcLibrary)
{
	::testing::AssertionResult bound = binds_ours(PMAPLOOKUP_TIRPC_ONLY, "--usage");
	EXPECT_FALSE(bound);
	EXPECT_NE(std::string(bound.message()).find("libtirpc"), std::string::npos) << bound.message();
}

// Tests that make the command look up.
class CommandTest : public harness::PrivateNetwork {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(command_binds_ours());
		harness::PrivateNetwork::SetUp();
	}
};

struct Invocation {
	const char *name;
	std::vector<std::string> args;
	int status;
	const char *out, *err;
};

void PrintTo(const Invocation &i, std::ostream *os) { *os << i.name; }

class WithRpcbind : public CommandTest {
protected:
	void SetUp() override
	{
		CommandTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(harness::Rpcbind::set(0x20000099, 1, IPPROTO_UDP, 4242));
		ASSERT_TRUE(harness::Rpcbind::set(0x20000099, 1, IPPROTO_TCP, 4243));
	}
	harness::Rpcbind rpcbind;
};

class AgainstRpcbind : public WithRpcbind, public ::testing::WithParamInterface<Invocation> {};

TEST_P(AgainstRpcbind, ExitAndOutput)
{
	const Invocation &i = GetParam();
	Ran ran = run(i.args);
	EXPECT_EQ(ran.status, i.status);
	EXPECT_EQ(ran.out, i.out);
	EXPECT_EQ(ran.err, i.err);
}

INSTANTIATE_TEST_SUITE_P(
    Command, AgainstRpcbind,
    ::testing::Values(
        Invocation{"by_number_udp_default", {"127.0.0.1", "536871065", "1"}, 0, "4242\n", ""},
        Invocation{"by_hex_number", {"127.0.0.1", "0x20000099", "1", "udp"}, 0, "4242\n", ""},
        Invocation{"by_upper_case_hex_number", {"127.0.0.1", "0X20000099", "1"}, 0, "4242\n", ""},
        Invocation{"tcp", {"127.0.0.1", "0x20000099", "1", "tcp"}, 0, "4243\n", ""},
        Invocation{"numeric_protocol", {"127.0.0.1", "0x20000099", "1", "6"}, 0, "4243\n", ""},
        Invocation{"other_protocol_number", {"127.0.0.1", "0x20000099", "1", "250"}, 1, "",
                   "pmaplookup: RPC: Program not registered\n"},
        Invocation{"by_name", {"127.0.0.1", "portmapper", "2"}, 0, "111\n", ""},
        Invocation{"host_name", {"localhost", "rpcbind", "2", "tcp"}, 0, "111\n", ""},
        Invocation{"not_registered", {"127.0.0.1", "nfs", "3"}, 1, "",
                   "pmaplookup: RPC: Program not registered\n"}),
    [](const ::testing::TestParamInfo<Invocation> &p) { return p.param.name; });

// Standard output on a full disk: what the command printed is lost, so it fails and says why.
TEST_F(WithRpcbind, OutputThatCannotBeWrittenFails)
{
	const std::vector<std::vector<std::string>> cases = {
	    {"127.0.0.1", "0x20000099", "1"}, {"--help"}, {"--version"}};
	for (const std::vector<std::string> &args : cases) {
		std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", PMAPLOOKUP_TOOL};
		shell.insert(shell.end(), args.begin(), args.end());
		Ran ran = run_program("/bin/sh", shell);
		EXPECT_EQ(ran.status, 2) << args[0];
		EXPECT_EQ(ran.err, "pmaplookup: write error: No space left on device\n") << args[0];
	}
}

using WithoutPortmapper = CommandTest;

TEST_F(WithoutPortmapper, RefusedLookupFails)
{
	Ran ran = run({"127.0.0.1", "nfs", "3"});
	EXPECT_EQ(ran.status, 2);
	EXPECT_EQ(ran.out, "");
	EXPECT_EQ(ran.err, "pmaplookup: RPC: Port mapper failure - Unable to receive: errno 111 "
	                   "(Connection refused)\n");
}

TEST_F(WithoutPortmapper, UnknownHostFails)
{
	Ran ran = run({"no-such-host.invalid", "nfs", "3"});
	EXPECT_EQ(ran.status, 2);
	EXPECT_EQ(ran.out, "");
	EXPECT_EQ(ran.err.rfind("pmaplookup: no-such-host.invalid: ", 0), 0u) << ran.err;
}

struct BadInput {
	const char *name;
	std::vector<std::string> args;
	const char *reason; // the first line of standard error
};

void PrintTo(const BadInput &b, std::ostream *os) { *os << b.name; }

class Refused : public CommandTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(Refused, ExitsWithUsageAndSendsNothing)
{
	const BadInput &b = GetParam();
	harness::ScriptedPortmapper pm(harness::answer_port(2049));
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;
	Ran ran = run(b.args);
	pm.stop();
	EXPECT_EQ(ran.status, 64);
	EXPECT_EQ(ran.out, "");
	EXPECT_EQ(ran.err, std::string(b.reason) + "\nusage: pmaplookup [-t SECONDS] [-w] HOST PROGRAM VERSION [PROTOCOL]\n");
	EXPECT_TRUE(pm.received().empty()) << "bad input must not reach the network";
}

INSTANTIATE_TEST_SUITE_P(
    Command, Refused,
    ::testing::Values(
        BadInput{"no_arguments", {}, "pmaplookup: missing arguments"},
        BadInput{"no_version", {"127.0.0.1", "nfs"}, "pmaplookup: missing arguments"},
        BadInput{"extra_argument", {"127.0.0.1", "nfs", "3", "udp", "x"}, "pmaplookup: too many arguments"},
        BadInput{"unknown_program_name", {"127.0.0.1", "no-such-program", "1"},
                 "pmaplookup: PROGRAM is not in the RPC program database: 'no-such-program'"},
        BadInput{"program_not_a_number", {"127.0.0.1", "12x", "1"},
                 "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '12x'"},
        BadInput{"program_negative", {"127.0.0.1", "-1", "1"},
                 "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '-1'"},
        BadInput{"program_with_a_plus_sign", {"127.0.0.1", "+5", "1"},
                 "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '+5'"},
        BadInput{"program_hex_without_digits", {"127.0.0.1", "0x", "1"},
                 "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '0x'"},
        BadInput{"program_over_64_bits", {"127.0.0.1", "99999999999999999999", "1"},
                 "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '99999999999999999999'"},
        BadInput{"program_over_32_bits", {"127.0.0.1", "0x100000000", "1"},
                 "pmaplookup: PROGRAM is not a number from 0 to 4294967295: '0x100000000'"},
        BadInput{"version_not_a_number", {"127.0.0.1", "nfs", "v3"},
                 "pmaplookup: VERSION is not a number from 0 to 4294967295: 'v3'"},
        BadInput{"version_over_32_bits", {"127.0.0.1", "nfs", "4294967296"},
                 "pmaplookup: VERSION is not a number from 0 to 4294967295: '4294967296'"},
        BadInput{"unknown_protocol_name", {"127.0.0.1", "nfs", "3", "sctp"},
                 "pmaplookup: PROTOCOL is not udp, tcp or a number: 'sctp'"},
        BadInput{"protocol_over_32_bits", {"127.0.0.1", "nfs", "3", "99999999999"},
                 "pmaplookup: PROTOCOL is not a number from 0 to 4294967295: '99999999999'"},
        BadInput{"timeout_zero", {"-t", "0", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: SECONDS is not a whole number from 1 to 3600: '0'"},
        BadInput{"timeout_over_an_hour", {"--timeout", "3601", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: SECONDS is not a whole number from 1 to 3600: '3601'"},
        BadInput{"timeout_not_a_number", {"-t", "2s", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: SECONDS is not a whole number from 1 to 3600: '2s'"},
        BadInput{"timeout_negative", {"--timeout=-5", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: SECONDS is not a whole number from 1 to 3600: '-5'"},
        BadInput{"timeout_without_value", {"-w", "-t"}, "pmaplookup: this option needs a value: '-t'"},
        BadInput{"unknown_short_option", {"-wx", "127.0.0.1", "nfs", "3"}, "pmaplookup: unknown option: '-x'"},
        BadInput{"unknown_long_option", {"--retry=3", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: unknown option: '--retry'"}),
    [](const ::testing::TestParamInfo<BadInput> &p) { return p.param.name; });

// -t and -w against the peers a probe or a script meets: a port mapper that
// never answers, a program that registers late or never, no port mapper at all.
enum class Peer { silent, loses_first, rpcbind, none };

struct Timed {
	const char *name;
	Peer peer;
	bool registers_after_a_second; // 0x20000099 version 1 on UDP port 4242
	std::vector<std::string> args;
	int status;
	const char *out, *err;
	double min_s, max_s; // how long the command took
};

void PrintTo(const Timed &t, std::ostream *os) { *os << t.name; }

class TimeLimits : public CommandTest, public ::testing::WithParamInterface<Timed> {};

TEST_P(TimeLimits, EndWhenTheyShould)
{
	const Timed &t = GetParam();
	harness::ScriptedPortmapper silent(harness::answer_nothing());
	harness::ScriptedPortmapper loses_first(harness::answer_port_but_the_first(2049));
	harness::Rpcbind rpcbind;
	std::string why;
	if (t.peer == Peer::silent) {
		ASSERT_TRUE(silent.start(&why)) << why;
	}
	if (t.peer == Peer::loses_first) {
		ASSERT_TRUE(loses_first.start(&why)) << why;
	}
	if (t.peer == Peer::rpcbind) {
		START_RPCBIND(rpcbind);
	}
	auto t0 = std::chrono::steady_clock::now();
	Started started = start_program(PMAPLOOKUP_TOOL, t.args);
	if (t.registers_after_a_second) {
		std::this_thread::sleep_for(std::chrono::seconds(1));
		EXPECT_TRUE(harness::Rpcbind::set(0x20000099, 1, IPPROTO_UDP, 4242));
	}
	Ran ran = finish(started);
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	EXPECT_EQ(ran.status, t.status);
	EXPECT_EQ(ran.out, t.out);
	EXPECT_EQ(ran.err, t.err);
	EXPECT_GE(took, t.min_s);
	EXPECT_LE(took, t.max_s);
	if (t.peer == Peer::silent) {
		EXPECT_FALSE(silent.received().empty()) << "the command never asked";
	}
	if (t.peer == Peer::loses_first) {
		EXPECT_EQ(loses_first.received().size(), 2u);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Command, TimeLimits,
    ::testing::Values(
        Timed{"timeout_against_a_silent_portmapper", Peer::silent, false,
              {"-t", "2", "127.0.0.1", "nfs", "3"}, 2, "",
              "pmaplookup: 127.0.0.1 gave no answer within 2 s\n", 1.9, 3.0},
        Timed{"wait_against_a_silent_portmapper", Peer::silent, false,
              {"-w", "-t", "2", "127.0.0.1", "nfs", "3"}, 2, "",
              "pmaplookup: 127.0.0.1 gave no answer within 2 s\n", 1.9, 3.0},
        Timed{"timeout_survives_a_lost_datagram", Peer::loses_first, false,
              {"-t", "2", "127.0.0.1", "nfs", "3"}, 0, "2049\n", "", 0.6, 1.0},
        Timed{"wait_until_registered", Peer::rpcbind, true,
              {"-w", "-t", "5", "127.0.0.1", "0x20000099", "1"}, 0, "4242\n", "", 0.9, 3.5},
        Timed{"wait_for_a_program_that_never_registers", Peer::rpcbind, false,
              {"--wait", "--timeout=2", "127.0.0.1", "0x20000099", "1"}, 1, "",
              "pmaplookup: RPC: Program not registered\n", 1.9, 3.0},
        Timed{"wait_with_no_portmapper", Peer::none, false, {"-w", "-t", "2", "127.0.0.1", "nfs", "3"}, 2, "",
              "pmaplookup: RPC: Port mapper failure - Unable to receive: errno 111 (Connection refused)\n",
              1.9, 3.0},
        Timed{"no_wait_no_portmapper_ends_at_once", Peer::none, false,
              {"-t", "5", "127.0.0.1", "nfs", "3"}, 2, "",
              "pmaplookup: RPC: Port mapper failure - Unable to receive: errno 111 (Connection refused)\n",
              0.0, 1.0}),
    [](const ::testing::TestParamInfo<Timed> &p) { return p.param.name; });

// Each way of asking runs in the command's one thread: no clone, fork or vfork
// of any kind, seen by strace following every child.
class OneThread : public CommandTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OneThread, MakesNoCloneCall)
{
	harness::ScriptedPortmapper pm(harness::answer_port(2049));
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;
	char trace[] = "/tmp/pmaplookup-clone-XXXXXX";
	int fd = mkstemp(trace);
	ASSERT_GE(fd, 0);
	close(fd);
	std::vector<std::string> args{"-f", "-qq", "-e", "trace=clone,clone3,fork,vfork", "-o", trace, PMAPLOOKUP_TOOL};
	args.insert(args.end(), GetParam().begin(), GetParam().end());
	// LeakSanitizer, where the command is built with it, checks at exit from a thread of its own.
	Ran ran = run_program(PMAPLOOKUP_STRACE, args, {{"ASAN_OPTIONS", "detect_leaks=0"}});
	std::string traced;
	if (FILE *f = std::fopen(trace, "r")) {
		for (int ch; (ch = std::fgetc(f)) != EOF;)
			traced += static_cast<char>(ch);
		std::fclose(f);
	}
	unlink(trace);
	EXPECT_EQ(ran.status, 0) << ran.err;
	EXPECT_EQ(ran.out, "2049\n");
	EXPECT_EQ(traced, "") << "the command made these calls";
	EXPECT_FALSE(pm.received().empty());
}

INSTANTIATE_TEST_SUITE_P(Command, OneThread,
                         ::testing::Values(std::vector<std::string>{"127.0.0.1", "nfs", "3"},
                                           std::vector<std::string>{"-t", "2", "127.0.0.1", "nfs", "3"},
                                           std::vector<std::string>{"-w", "127.0.0.1", "nfs", "3"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>> &p) {
	                         return std::string(p.index == 0 ? "plain" : p.index == 1 ? "timeout" : "wait");
                         });

TEST(Command, HelpAndVersion)
{
	Ran help = run({"--help"});
	EXPECT_EQ(help.status, 0);
	EXPECT_EQ(help.out.rfind("usage: pmaplookup [-t SECONDS] [-w] HOST PROGRAM VERSION [PROTOCOL]\n", 0), 0u);
	EXPECT_EQ(help.err, "");
	Ran version = run({"--version"});
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "pmaplookup " PMAPLOOKUP_VERSION "\n");
}

} // namespace
