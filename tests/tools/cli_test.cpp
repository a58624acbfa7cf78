// SPDX-License-Identifier: BSD-3-Clause
// The pmaplookup command as a user runs it: against rpcbind, without a port
// mapper, and with bad input, which must send nothing.
#include "fixture.hpp"
#include "responder.hpp"
#include "process.hpp"
#include "rpcbind.hpp"
#include "timing.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
                   "pmaplookup: 127.0.0.1: 0x20000099 1 is not registered (no version is, over protocol 250)\n"},
        Invocation{"by_name", {"127.0.0.1", "portmapper", "2"}, 0, "111\n", ""},
        Invocation{"host_name", {"localhost", "rpcbind", "2", "tcp"}, 0, "111\n", ""},
        Invocation{"not_registered", {"127.0.0.1", "nfs", "3"}, 1, "",
                   "pmaplookup: 127.0.0.1: nfs 3 is not registered (no version is, over udp or tcp)\n"},
        Invocation{"over_tcp", {"-T", "tcp", "127.0.0.1", "0x20000099", "1", "tcp"}, 0, "4243\n", ""},
        Invocation{"over_tcp_not_registered", {"--transport=tcp", "127.0.0.1", "nfs", "3"}, 1, "",
                   "pmaplookup: 127.0.0.1: nfs 3 is not registered (no version is, over udp or tcp)\n"},
        Invocation{"any_answered_over_udp", {"-T", "any", "127.0.0.1", "0x20000099", "1"}, 0, "4242\n", ""},
        Invocation{"udp_named", {"-T", "udp", "-w", "127.0.0.1", "0x20000099", "1"}, 0, "4242\n", ""}),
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
	EXPECT_EQ(ran.err, std::string(b.reason) + "\nusage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION [PROTOCOL]\n");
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
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '0'"},
        BadInput{"timeout_over_an_hour", {"--timeout", "3601", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: --timeout: not a number of seconds from 0.001 to 3600, to a millisecond: '3601'"},
        BadInput{"timeout_not_a_number", {"-t", "2s", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '2s'"},
        BadInput{"timeout_negative", {"--timeout=-5", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: --timeout: not a number of seconds from 0.001 to 3600, to a millisecond: '-5'"},
        BadInput{"timeout_of_four_decimals", {"-t", "0.0005", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '0.0005'"},
        BadInput{"timeout_under_a_millisecond", {"-t", "0.000", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '0.000'"},
        BadInput{"timeout_just_over_an_hour", {"-t", "3600.001", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '3600.001'"},
        BadInput{"timeout_without_a_whole_part", {"-t", ".5", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '.5'"},
        BadInput{"timeout_ending_in_a_point", {"-t", "1.", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -t: not a number of seconds from 0.001 to 3600, to a millisecond: '1.'"},
        BadInput{"timeout_without_value", {"-w", "-t"}, "pmaplookup: -t needs a value: SECONDS"},
        BadInput{"unknown_transport", {"-T", "sctp", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -T: not udp, tcp or any: 'sctp'"},
        BadInput{"transport_in_capitals", {"--transport=TCP", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: --transport: not udp, tcp or any: 'TCP'"},
        BadInput{"transport_without_value", {"-T"}, "pmaplookup: -T needs a value: udp|tcp|any"},
        BadInput{"unknown_short_option", {"-wx", "127.0.0.1", "nfs", "3"}, "pmaplookup: unknown option: '-x'"},
        BadInput{"unknown_long_option", {"--retry=3", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: unknown option: '--retry'"},
        BadInput{"value_to_an_option_of_none", {"--json=yes", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: --json takes no value: '--json=yes'"},
        BadInput{"ambiguous_prefix", {"--s", "x", "10.0.0.0/30", "nfs", "3"},
                 "pmaplookup: --s is ambiguous (--stats, --seed, --shard): '--s'"},
        BadInput{"prefix_named_as_typed", {"--time=2s", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: --time: not a number of seconds from 0.001 to 3600, to a millisecond: '2s'"},
        BadInput{"rate_named", {"-r", "0", "10.0.0.0/30", "nfs", "3"},
                 "pmaplookup: -r: not a whole number from 1 to 1000000: '0'"},
        BadInput{"both_families", {"-4", "-6", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: -4 and -6 ask for different families: give one of them"},
        BadInput{"ipv6_address_under_4", {"-4", "::1", "nfs", "3"},
                 "pmaplookup: ::1: an IPv6 address, and -4 asks over IPv4 alone"},
        BadInput{"ipv4_address_under_6", {"-6", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: 127.0.0.1: an IPv4 address, and -6 asks over IPv6 alone"},
        BadInput{"empty_host", {"", "nfs", "3"}, "pmaplookup: an empty host"},
        // the C library's older spellings name another address than a reader sees
        BadInput{"octal_part", {"0177.0.0.1", "nfs", "3"},
                 "pmaplookup: 0177.0.0.1: not an IPv4 address as written: give four decimal parts without leading "
                 "zeros"},
        BadInput{"leading_zero", {"010.0.0.1", "nfs", "3"},
                 "pmaplookup: 010.0.0.1: not an IPv4 address as written: give four decimal parts without leading "
                 "zeros"},
        BadInput{"two_parts", {"127.1", "nfs", "3"},
                 "pmaplookup: 127.1: not an IPv4 address as written: give four decimal parts without leading zeros"},
        BadInput{"one_number", {"2130706433", "nfs", "3"},
                 "pmaplookup: 2130706433: not an IPv4 address as written: give four decimal parts without leading "
                 "zeros"},
        BadInput{"hexadecimal", {"0x7f000001", "nfs", "3"},
                 "pmaplookup: 0x7f000001: not an IPv4 address as written: give four decimal parts without leading "
                 "zeros"},
        BadInput{"seed_twice", {"--seed", "1", "--seed", "2", "10.0.0.0/30", "nfs", "3"},
                 "pmaplookup: --seed is given twice"},
        BadInput{"shard_twice", {"--seed", "1", "--shard", "0/2", "--shard", "1/2", "10.0.0.0/30", "nfs", "3"},
                 "pmaplookup: --shard is given twice"},
        BadInput{"order_twice", {"--order", "random", "--order", "ascending", "10.0.0.0/30", "nfs", "3"},
                 "pmaplookup: --order is given twice"},
        // a census's options: over many hosts, and a shard only of one seed's order
        BadInput{"shard_without_seed", {"--shard", "1/4", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --shard needs --seed, so that every shard walks the same order"},
        BadInput{"shard_past_its_count", {"--seed", "1", "--shard", "4/4", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --shard: not I/N, I from 0 to N - 1 and N from 1 to 4294967295: '4/4'"},
        BadInput{"shard_of_none", {"--seed", "1", "--shard", "0/0", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --shard: not I/N, I from 0 to N - 1 and N from 1 to 4294967295: '0/0'"},
        BadInput{"shard_without_a_slash", {"--seed", "1", "--shard", "3", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --shard: not I/N, I from 0 to N - 1 and N from 1 to 4294967295: '3'"},
        BadInput{"seed_over_64_bits", {"--seed", "18446744073709551616", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --seed: not a whole number from 0 to 18446744073709551615: "
                 "'18446744073709551616'"},
        BadInput{"seed_in_ascending_order", {"--order", "ascending", "--seed", "1", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --seed and --shard are for the random order"},
        BadInput{"unknown_order", {"--order", "descending", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --order: not ascending or random: 'descending'"},
        BadInput{"four_tries", {"--tries", "4", "10.0.0.0/24", "nfs", "3"},
                 "pmaplookup: --tries: not a whole number from 1 to 3: '4'"},
        BadInput{"dry_run_of_one_host", {"--dry-run", "127.0.0.1", "nfs", "3"},
                 "pmaplookup: --order, --seed, --shard, --exclude, --tries and --dry-run are for a run over many "
                 "hosts: -f FILE, or a block"}),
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
	if (t.min_s == 0) {
		EXPECT_AT_ONCE(took, t.max_s);
	} else {
		EXPECT_ENDS_AT(took, t.min_s, 0.0, t.max_s - t.min_s);
	}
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
        Timed{"half_a_second_against_a_silent_portmapper", Peer::silent, false,
              {"-t", "0.5", "127.0.0.1", "nfs", "3"}, 2, "",
              "pmaplookup: 127.0.0.1 gave no answer within 0.5 s\n", 0.5, 1.0},
        Timed{"a_quarter_second_with_wait", Peer::silent, false,
              {"-w", "-t", "0.250", "127.0.0.1", "nfs", "3"}, 2, "",
              "pmaplookup: 127.0.0.1 gave no answer within 0.25 s\n", 0.25, 0.75},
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

// Signals act on the command at once, in every mode, as they act on any
// process: the RPC library's client call holds them in the thread that makes
// it, and the command must not leave them waiting until the lookup returns.
constexpr double signal_ends_within_s = 0.3;
// Under a tool, where "at once" is not asserted, a signal still ends the
// command long before its lookup would end (20 s at the least).
constexpr double long_before_the_lookup_s = 10.0;

// The command starts with the dispositions it inherits, and a job that a
// non-interactive shell put in the background ignores SIGINT and SIGQUIT, as
// ctest may be here; a terminal's command has them at their defaults. Nor
// may a SIGQUIT leave a core file behind.
void as_at_a_terminal()
{
	for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGPIPE})
		std::signal(sig, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	const rlimit no_core{0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
}

// Waits until the port mapper has seen a call: the command is then inside the
// RPC library's call, with its signals held there.
bool asked(const harness::ScriptedPortmapper &pm)
{
	for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	     std::chrono::steady_clock::now() < until;) {
		if (!pm.received().empty()) {
			// The datagram is in; give the command time to reach its poll.
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}

struct Signalled {
	int signal;
	const char *mode;
	std::vector<std::string> args;
	Peer peer; // silent: the signal comes during the call; none: in -w's pause
};

void PrintTo(const Signalled &s, std::ostream *os) { *os << sigabbrev_np(s.signal) << "_" << s.mode; }

class AtTheDefaults : public CommandTest {
protected:
	void SetUp() override
	{
		as_at_a_terminal();
		CommandTest::SetUp();
	}
};
using Job = AtTheDefaults;

class Signals : public AtTheDefaults, public ::testing::WithParamInterface<Signalled> {};

TEST_P(Signals, EndTheCommandAsTheyEndAProcess)
{
	const Signalled &s = GetParam();
	harness::ScriptedPortmapper silent(harness::answer_nothing());
	std::string why;
	if (s.peer == Peer::silent) {
		ASSERT_TRUE(silent.start(&why)) << why;
	}
	Started started = start_program(PMAPLOOKUP_TOOL, s.args, {}, true);
	ASSERT_GT(started.pid, 0);
	if (s.peer == Peer::silent) {
		EXPECT_TRUE(asked(silent)) << "the command never asked";
	} else {
		std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // one lookup refused, then the pause
	}
	auto sent = std::chrono::steady_clock::now();
	ASSERT_EQ(kill(started.pid, s.signal), 0);
	Ran ran = finish(started);
	const double took = harness::seconds_since(sent);
	std::printf("SIG%s %s: ended %.3f s after the signal, status %d\n", sigabbrev_np(s.signal), s.mode, took,
	            ran.status);
	EXPECT_EQ(ran.signal, s.signal) << "status " << ran.status << ", " << ran.err;
	EXPECT_EQ(ran.status, 128 + s.signal);
	EXPECT_AT_ONCE(took, signal_ends_within_s);
	EXPECT_LT(took, long_before_the_lookup_s);
	EXPECT_EQ(ran.out, "");
}

const std::vector<std::string> plain{"127.0.0.1", "nfs", "3"}, timed{"-t", "20", "127.0.0.1", "nfs", "3"},
    waiting{"-w", "-t", "20", "127.0.0.1", "nfs", "3"};

std::vector<Signalled> signal_cases()
{
	std::vector<Signalled> out;
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		out.push_back({sig, "plain", plain, Peer::silent});
		out.push_back({sig, "timeout", timed, Peer::silent});
		out.push_back({sig, "wait", waiting, Peer::silent});
	}
	// Other signals whose default action ends a process, and -w's pause.
	out.push_back({SIGQUIT, "plain", plain, Peer::silent});
	out.push_back({SIGALRM, "timeout", timed, Peer::silent});
	out.push_back({SIGUSR1, "wait", waiting, Peer::silent});
	out.push_back({SIGPIPE, "plain", plain, Peer::silent});
	out.push_back({SIGTERM, "wait_pause", waiting, Peer::none});
	return out;
}

INSTANTIATE_TEST_SUITE_P(Command, Signals, ::testing::ValuesIn(signal_cases()),
                         [](const ::testing::TestParamInfo<Signalled> &p) {
	                         return std::string(sigabbrev_np(p.param.signal)) + "_" + p.param.mode;
                         });

// ^C typed at a terminal where the command is the foreground job: the terminal
// sends SIGINT to that job.
TEST_F(Job, ControlCAtATerminalEndsIt)
{
	harness::ScriptedPortmapper silent(harness::answer_nothing());
	std::string why;
	ASSERT_TRUE(silent.start(&why)) << why;
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	const std::string slave = ptsname(master);
	char *argv[] = {const_cast<char *>(PMAPLOOKUP_TOOL), const_cast<char *>("127.0.0.1"),
	                const_cast<char *>("nfs"), const_cast<char *>("3"), nullptr};
	pid_t pid = fork();
	if (pid == 0) {
		// A session of its own, with the terminal as its controlling one: the
		// command is its foreground job, as a shell at a terminal makes it.
		setsid();
		int fd = open(slave.c_str(), O_RDWR);
		ioctl(fd, TIOCSCTTY, 0);
		dup2(fd, STDIN_FILENO);
		dup2(fd, STDOUT_FILENO);
		dup2(fd, STDERR_FILENO);
		execve(argv[0], argv, environ);
		_exit(127);
	}
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(asked(silent)) << "the command never asked";
	auto typed = std::chrono::steady_clock::now();
	ASSERT_EQ(write(master, "\003", 1), 1);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	const double took = harness::seconds_since(typed);
	close(master);
	std::printf("^C at a terminal: ended %.3f s after it was typed\n", took);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
	EXPECT_AT_ONCE(took, signal_ends_within_s);
	EXPECT_LT(took, long_before_the_lookup_s);
}

// timeout(1) bounds the command as it bounds any: SIGTERM at the limit, 124.
TEST_F(Job, TimeoutEndsItAtItsLimit)
{
	harness::ScriptedPortmapper silent(harness::answer_nothing());
	std::string why;
	ASSERT_TRUE(silent.start(&why)) << why;
	auto t0 = std::chrono::steady_clock::now();
	Ran ran = run_program("/usr/bin/timeout", {"2", PMAPLOOKUP_TOOL, "127.0.0.1", "nfs", "3"});
	const double took = harness::seconds_since(t0);
	std::printf("timeout 2: ended after %.3f s, status %d\n", took, ran.status);
	EXPECT_EQ(ran.status, 124);
	EXPECT_ENDS_AT(took, 2.0, 0.05, signal_ends_within_s);
	EXPECT_FALSE(silent.received().empty());
}

// ^Z stops the command at once and SIGCONT resumes it; the lookup still ends
// at its limit, later by no more than the time it was stopped. The command is
// a job as a shell makes one: a process group of its own whose parent is in
// the same session (the kernel discards SIGTSTP sent to an orphaned group).
TEST_F(Job, StopAndContinue)
{
	harness::ScriptedPortmapper silent(harness::answer_nothing());
	std::string why;
	ASSERT_TRUE(silent.start(&why)) << why;
	auto t0 = std::chrono::steady_clock::now();
	Started started = start_program(PMAPLOOKUP_TOOL, {"-t", "3", "127.0.0.1", "nfs", "3"}, {}, true);
	ASSERT_GT(started.pid, 0);
	EXPECT_EQ(getpgid(started.pid), started.pid);
	EXPECT_EQ(getsid(started.pid), getsid(0));
	EXPECT_NE(getpgid(0), started.pid);
	EXPECT_TRUE(asked(silent)) << "the command never asked";
	auto sent = std::chrono::steady_clock::now();
	ASSERT_EQ(kill(-started.pid, SIGTSTP), 0);
	int status = 0;
	ASSERT_EQ(waitpid(started.pid, &status, WUNTRACED), started.pid);
	const double to_stop = harness::seconds_since(sent);
	// qemu-user, which stops a guest by sending itself SIGSTOP, is the one exception.
	const int stopped_by = std::getenv("PMAPLOOKUP_EMULATED") ? SIGSTOP : SIGTSTP;
	EXPECT_TRUE(WIFSTOPPED(status) && (WSTOPSIG(status) == SIGTSTP || WSTOPSIG(status) == stopped_by))
	    << "status " << status;
	EXPECT_AT_ONCE(to_stop, signal_ends_within_s);
	constexpr double stopped_for = 1.0;
	std::this_thread::sleep_for(std::chrono::duration<double>(stopped_for));
	ASSERT_EQ(kill(-started.pid, SIGCONT), 0);
	Ran ran = finish(started);
	const double took = harness::seconds_since(t0);
	std::printf("SIGTSTP: stopped %.3f s after it; SIGCONT after %.1f s; ended %.3f s after the start, status %d\n",
	            to_stop, stopped_for, took, ran.status);
	EXPECT_EQ(ran.status, 2);
	EXPECT_EQ(ran.err, "pmaplookup: 127.0.0.1 gave no answer within 3 s\n");
	EXPECT_ENDS_AT(took, 3.0 + stopped_for, stopped_for + 0.05, 0.5);
}

TEST(Command, HelpAndVersion)
{
	Ran help = run({"--help"});
	EXPECT_EQ(help.status, 0);
	EXPECT_EQ(help.out.rfind("usage: pmaplookup [-4|-6] [-t SECONDS] [-w] [-T udp|tcp|any] [-c [--port N]] [-j] [-a] [-P N] [-r N] {HOST | -f FILE} PROGRAM VERSION [PROTOCOL]\n", 0), 0u);
	EXPECT_EQ(help.err, "");
	Ran version = run({"--version"});
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "pmaplookup " PMAPLOOKUP_VERSION "\n");
}

} // namespace
