// SPDX-License-Identifier: BSD-3-Clause
// --ping: a port counts as found only where the program answers its NULL call
// there. Against Debian's rpc.rstatd, alive and killed with SIGKILL (its
// registrations outlive it), registrations that rpcbind keeps for a version
// that the server there does not serve, for a port that another program holds
// and for a port where nothing listens; and against scripted servers that
// stay silent, answer garbage or an error, trickle a TCP record or close it.
// Each for one host, a file's line and a block, with its exit status and JSON.
#include "fixture.hpp"
#include "json.hpp"
#include "process.hpp"
#include "responder.hpp"
#include "rpcbind.hpp"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using harness::Bytes;
using harness::Ran;

constexpr std::uint32_t rstatd = 100001, mountd = 100005, elsewhere = 0x20000077, scripted = 0x20000099;

enum class Mode { one, file, block };
constexpr Mode modes[] = {Mode::one, Mode::file, Mode::block};
const char *const mode_names[] = {"one host", "file", "block"};

// The command with -j and ARGS (PROGRAM VERSION PROTOCOL last), its host
// given as HOST, as a file's one line, or as a block of that one address; its
// one JSON line.
struct Seen {
	Ran ran;
	harness::JsonObject json;
	double seconds;
};

Seen ask(Mode m, const std::string &host, std::vector<std::string> args)
{
	harness::TempFile file(host + "\n");
	std::vector<std::string> all{"-j"};
	all.insert(all.end(), args.begin(), args.end() - 3);
	if (m == Mode::file)
		all.insert(all.end(), {"-f", file.path()});
	else
		all.push_back(m == Mode::block ? host + (host.find(':') != std::string::npos ? "/128" : "/32") : host);
	all.insert(all.end(), args.end() - 3, args.end());
	const auto t0 = std::chrono::steady_clock::now();
	Seen s{harness::run_program(PMAPLOOKUP_TOOL, all), {}, 0};
	s.seconds = harness::seconds_since(t0);
	std::string why;
	const auto lines = harness::json_lines(s.ran.out, &why);
	EXPECT_TRUE(lines && lines->size() == 1) << why << s.ran.out << s.ran.err;
	if (lines && lines->size() == 1)
		s.json = lines->front();
	return s;
}

std::string text_of(const harness::JsonObject &o, const char *key)
{
	const auto at = o.find(key);
	return at == o.end() ? "(absent)" : at->second.text;
}

// The processes named COMM in this network namespace: its own servers, not
// another test's.
std::vector<pid_t> here_named(const char *comm)
{
	struct stat mine{};
	std::vector<pid_t> pids;
	if (stat("/proc/self/ns/net", &mine) != 0)
		return pids;
	DIR *proc = opendir("/proc");
	for (dirent *e; proc && (e = readdir(proc));) {
		const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
		struct stat ns{};
		std::string name;
		std::ifstream(std::string("/proc/") + e->d_name + "/comm") >> name;
		if (pid > 0 && name == comm && stat((std::string("/proc/") + e->d_name + "/ns/net").c_str(), &ns) == 0 &&
		    ns.st_ino == mine.st_ino && ns.st_dev == mine.st_dev)
			pids.push_back(pid);
	}
	if (proc)
		closedir(proc);
	return pids;
}

// --- Debian's rpc.rstatd and rpcbind, with what they keep registered

class PingServers : public harness::CommandNetwork {
protected:
	void SetUp() override
	{
		harness::CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		start_rstatd();
		ASSERT_NE(rstat_port, 0);
		// A version that rpc.rstatd does not serve, at its port; rpcbind's own
		// port for a program that rpcbind is not; a port where nothing listens.
		ASSERT_TRUE(harness::Rpcbind::set(rstatd, 4, IPPROTO_UDP, static_cast<unsigned short>(rstat_port)));
		ASSERT_TRUE(harness::Rpcbind::set(elsewhere, 1, IPPROTO_UDP, 111));
		for (const char *netid : {"udp", "tcp", "udp6", "tcp6"})
			ASSERT_TRUE(harness::Rpcbind::set(mountd, 3, netid, 20048)) << netid;
	}
	void TearDown() override
	{
		for (const pid_t keeper : keepers) { // its PID namespace, and rpc.rstatd in it, end with it
			(void)kill(keeper, SIGKILL);
			(void)waitpid(keeper, nullptr, 0);
		}
	}

	// rpc.rstatd goes to the background, where nothing of the test's would
	// end it: it is started in a PID namespace of its own, whose first
	// process ends with unshare, and unshare with this process.
	void start_rstatd()
	{
		const pid_t keeper = fork();
		if (keeper == 0) {
			(void)prctl(PR_SET_PDEATHSIG, SIGKILL);
			execl("/usr/bin/unshare", "unshare", "--pid", "--fork", "--kill-child=SIGKILL", "sh", "-c",
			      "/usr/sbin/rpc.rstatd </dev/null >/dev/null 2>&1; exec sleep infinity", nullptr);
			_exit(127);
		}
		ASSERT_GT(keeper, 0);
		keepers.push_back(keeper);
		for (int i = 0; i < 100 && rstat_port == 0; ++i) {
			const Ran r = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "1", "-c", "127.0.0.1", "rstatd", "3"});
			if (r.status == 0)
				rstat_port = std::stoi(r.out);
			else
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
	}
	void stop_rstatd(int sig)
	{
		for (const pid_t pid : here_named("rpc.rstatd"))
			(void)kill(pid, sig);
		for (int i = 0; i < 100 && !here_named("rpc.rstatd").empty(); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}

	harness::Rpcbind rpcbind;
	std::vector<pid_t> keepers;
	int rstat_port = 0;
};

struct Case {
	const char *name;
	const char *host;
	std::vector<std::string> args; // the options, then PROGRAM VERSION PROTOCOL
	const char *outcome;
	int status;
	const char *served; // JSON's, as written
	int error;          // errno, or 0 for null
};

void check(const Case &c, Mode m, const Seen &s, int port)
{
	SCOPED_TRACE(std::string(c.name) + ", " + mode_names[static_cast<int>(m)]);
	EXPECT_EQ(s.ran.status, c.status) << s.ran.out << s.ran.err;
	EXPECT_EQ(text_of(s.json, "outcome"), c.outcome) << s.ran.out;
	EXPECT_EQ(text_of(s.json, "served"), c.served);
	EXPECT_EQ(text_of(s.json, "errno"), c.error ? std::to_string(c.error) : "null");
	if (port) {
		EXPECT_EQ(text_of(s.json, "port"), std::to_string(port));
	}
	EXPECT_EQ(s.ran.err, "");
}

// PROGRAM VERSION PROTOCOL last, the options before: as ask() takes them.
std::vector<std::string> with(std::vector<std::string> options, std::vector<std::string> what)
{
	if (what.size() == 2)
		what.push_back("udp");
	options.insert(options.end(), what.begin(), what.end());
	return options;
}

TEST_F(PingServers, EachRegistrationPinged)
{
	const std::vector<std::string> ping{"-c", "-t", "2"};
	const Case cases[] = {
	    {"served", "127.0.0.1", with(ping, {"rstatd", "3"}), "found", 0, "true", 0},
	    {"version_it_does_not_serve", "127.0.0.1", with(ping, {"rstatd", "4"}), "version_not_served", 3, "false", 0},
	    {"port_of_another_program", "127.0.0.1", with(ping, {"0x20000077", "1"}), "program_not_served", 3, "false", 0},
	    {"nothing_listens_udp", "127.0.0.1", with(ping, {"mountd", "3", "udp"}), "stale", 3, "false", ECONNREFUSED},
	    {"nothing_listens_tcp", "127.0.0.1", with(ping, {"mountd", "3", "tcp"}), "stale", 3, "false", ECONNREFUSED},
	    {"nothing_listens_tcp_asked_over_tcp", "127.0.0.1", with({"-c", "-t", "2", "-T", "tcp"}, {"mountd", "3", "tcp"}),
	     "stale", 3, "false", ECONNREFUSED},
	    {"nothing_listens_any", "127.0.0.1", with({"-c", "-t", "2", "-T", "any"}, {"mountd", "3", "udp"}), "stale", 3,
	     "false", ECONNREFUSED},
	    {"served_ipv6", "::1", with(ping, {"portmapper", "4"}), "found", 0, "true", 0},
	    {"nothing_listens_ipv6_udp", "::1", with(ping, {"mountd", "3", "udp"}), "stale", 3, "false", ECONNREFUSED},
	    {"nothing_listens_ipv6_tcp", "::1", with(ping, {"mountd", "3", "tcp"}), "stale", 3, "false", ECONNREFUSED},
	};
	for (const Case &c : cases)
		for (const Mode m : modes)
			check(c, m, ask(m, c.host, c.args), c.args[c.args.size() - 3] == "rstatd" ? rstat_port : 0);
	// What a mismatch says is served, and where.
	const Seen s = ask(Mode::one, "127.0.0.1", with(ping, {"rstatd", "4"}));
	EXPECT_EQ(text_of(s.json, "served_versions"), "{\"low\":1,\"high\":5}");
	EXPECT_EQ(text_of(s.json, "port"), std::to_string(rstat_port));
}

// The text form names the port and why; a run without -c is as it always was.
TEST_F(PingServers, TextNamesThePortAndWhy)
{
	Ran r = harness::run_program(PMAPLOOKUP_TOOL, {"-c", "-t", "2", "127.0.0.1", "mountd", "3", "tcp"});
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "pmaplookup: 127.0.0.1: mountd 3 is registered at port 20048 over tcp, but nothing listens "
	                 "there: a stale registration\n");
	r = harness::run_program(PMAPLOOKUP_TOOL, {"-c", "-t", "2", "127.0.0.1", "rstatd", "4"});
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.err, "pmaplookup: 127.0.0.1: rstatd 4 is registered at port " + std::to_string(rstat_port) +
	                     " over udp, but the program there serves versions 1 to 5\n");
	r = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "127.0.0.1", "mountd", "3", "tcp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "20048\n");
	r = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-t", "2", "127.0.0.1", "mountd", "3", "tcp"});
	EXPECT_EQ(r.out.find("served"), std::string::npos) << r.out;
}

// SIGKILL leaves rpc.rstatd's registrations behind: stale for each mode; then
// -w -c waits until a server answers again, at the port it registers anew.
TEST_F(PingServers, AKilledServerIsStaleUntilItComesBack)
{
	stop_rstatd(SIGKILL);
	ASSERT_TRUE(here_named("rpc.rstatd").empty());
	const Ran still = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "127.0.0.1", "rstatd", "3"});
	ASSERT_EQ(still.status, 0) << "the registration should outlive the server";
	const Case stale{"killed", "127.0.0.1", with({"-c", "-t", "2"}, {"rstatd", "3"}), "stale", 3, "false", ECONNREFUSED};
	for (const Mode m : modes)
		check(stale, m, ask(m, stale.host, stale.args), rstat_port);

	const auto t0 = std::chrono::steady_clock::now();
	const harness::Started waiting = harness::start_program(PMAPLOOKUP_TOOL, {"-w", "-c", "-t", "20", "127.0.0.1", "rstatd", "3"});
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	const int old_port = rstat_port;
	rstat_port = 0;
	start_rstatd();
	const Ran waited = harness::finish(waiting);
	EXPECT_EQ(waited.status, 0) << waited.err;
	EXPECT_EQ(waited.out, std::to_string(rstat_port) + "\n") << "was " << old_port;
	EXPECT_GT(harness::seconds_since(t0), 1.4);
	EXPECT_LT(harness::seconds_since(t0), 10.0);
}

// -l -c: a host's whole table, each registration on the family asked pinged.
TEST_F(PingServers, ListPingsEachRegistration)
{
	Ran r = harness::run_program(PMAPLOOKUP_TOOL, {"-l", "-c", "-t", "3", "127.0.0.1"});
	EXPECT_EQ(r.status, 0) << r.err;
	const std::string port = std::to_string(rstat_port);
	for (const std::string &line :
	     {"100001 3 udp " + port + " rstatd served\n", "100001 4 udp " + port + " rstatd version_not_served\n",
	      std::string("100005 3 udp 20048 mountd stale\n"), std::string("100005 3 tcp 20048 mountd stale\n"),
	      std::string("100005 3 udp6 20048 mountd -\n"), std::string("100000 2 udp 111 portmapper served\n"),
	      std::string("536871031 1 udp 111 - program_not_served\n")})
		EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
	harness::TempFile file("::1\n");
	r = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-l", "-c", "-t", "3", "-f", file.path()});
	std::string why;
	const auto lines = harness::json_lines(r.out, &why);
	ASSERT_TRUE(lines) << why;
	int stale = 0, served = 0, not_pinged = 0;
	for (const harness::JsonObject &o : *lines) {
		const std::string netid = text_of(o, "netid");
		const bool v6 = netid == "udp6" || netid == "tcp6";
		if (!v6) { // an IPv4 port is never called at an IPv6 host
			EXPECT_EQ(text_of(o, "served"), "null") << netid;
		}
		stale += text_of(o, "ping") == "stale";
		served += text_of(o, "served") == "true";
		not_pinged += text_of(o, "served") == "null";
	}
	EXPECT_EQ(stale, 2);     // mountd 3 over udp6 and tcp6
	EXPECT_GE(served, 4);    // rpcbind's own over udp6 and tcp6
	EXPECT_GE(not_pinged, 8);
}

// --- scripted servers: a port mapper at 127.0.0.1:111 that names its own
// port, and the program behind it as hostile as the script makes it.

Bytes garbage(std::uint32_t xid)
{
	Bytes b;
	harness::put_u32(b, xid);
	harness::put_u32(b, 1);        // a reply,
	harness::put_u32(b, 7);        // of no reply_stat there is
	return b;
}

harness::Script program_behind(std::function<std::vector<Bytes>(const harness::Call &)> program)
{
	return [program](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		if (d.call->prog == PMAPPROG)
			return {harness::port_answer(d.call->xid, *d.call, 111)};
		return program(*d.call);
	};
}

class PingHostile : public harness::ScriptedNetwork {
protected:
	std::size_t null_calls() const
	{
		std::size_t n = 0;
		for (const harness::Datagram &d : pm->received())
			n += d.call && d.call->prog == scripted && d.call->proc == 0 && d.call->vers == 1;
		return n;
	}
};

TEST_F(PingHostile, UdpPrograms)
{
	ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_TOOL, "--version"));
	struct Program {
		const char *name;
		std::function<std::vector<Bytes>(const harness::Call &)> answer;
		const char *outcome;
	};
	const Program programs[] = {
	    {"silent", [](const harness::Call &) { return std::vector<Bytes>{}; }, "ping_no_answer"},
	    // A served answer to a call that was not ours counts for nothing.
	    {"another_xid",
	     [](const harness::Call &c) { return std::vector<Bytes>{harness::accepted_reply(c.xid ^ 0x80000000u, 0)}; },
	     "ping_no_answer"},
	    {"garbage", [](const harness::Call &c) { return std::vector<Bytes>{garbage(c.xid)}; }, "ping_bad_reply"},
	    {"proc_unavail", [](const harness::Call &c) { return std::vector<Bytes>{harness::accepted_reply(c.xid, 3)}; },
	     "ping_error_reply"},
	    {"prog_mismatch",
	     [](const harness::Call &c) { return std::vector<Bytes>{harness::accepted_reply(c.xid, 2, {2, 3})}; },
	     "version_not_served"},
	};
	for (const Program &p : programs) {
		serve(program_behind(p.answer));
		for (const Mode m : modes) {
			SCOPED_TRACE(std::string(p.name) + ", " + mode_names[static_cast<int>(m)]);
			const std::size_t before = null_calls();
			const Seen s = ask(m, "127.0.0.1", {"-c", "-t", "1.5", "0x20000099", "1", "udp"});
			EXPECT_EQ(s.ran.status, 3) << s.ran.err;
			EXPECT_EQ(text_of(s.json, "outcome"), p.outcome);
			EXPECT_EQ(text_of(s.json, "port"), "111");
			EXPECT_EQ(text_of(s.json, "served"), "false");
			EXPECT_LT(s.seconds, 1.5 + 0.5); // the one limit, the lookup's and the call's
			// Unanswered, it is called again every third of what was left of the limit.
			if (std::string(p.outcome) == "ping_no_answer") {
				EXPECT_GE(null_calls() - before, 2u);
			} else {
				EXPECT_EQ(null_calls() - before, 1u);
			}
		}
		pm->stop();
	}
}

TEST_F(PingHostile, TcpPrograms)
{
	ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_TOOL, "--version"));
	struct Program {
		const char *name;
		harness::TcpScript script;
		const char *outcome;
	};
	const Program programs[] = {
	    {"trickles_a_record",
	     [](const harness::Datagram &d) -> std::optional<harness::Feed> {
		     harness::Feed f(harness::record(harness::accepted_reply(d.call ? d.call->xid : 0, 0)));
		     f.piece = 1;
		     f.every = std::chrono::milliseconds(300);
		     return f;
	     },
	     "ping_no_answer"},
	    {"closes", nullptr, "ping_reset"},
	    {"garbage",
	     [](const harness::Datagram &d) -> std::optional<harness::Feed> {
		     return harness::Feed(harness::record(garbage(d.call ? d.call->xid : 0)));
	     },
	     "ping_bad_reply"},
	};
	for (const Program &p : programs) {
		harness::ScriptedTcpPortmapper server(p.script);
		std::string why;
		ASSERT_TRUE(server.start(&why)) << why;
		for (const Mode m : {Mode::one, Mode::file}) {
			SCOPED_TRACE(std::string(p.name) + ", " + mode_names[static_cast<int>(m)]);
			const Seen s = ask(m, "127.0.0.1", {"-c", "--port", "111", "-t", "1.5", "0x20000099", "1", "tcp"});
			EXPECT_EQ(s.ran.status, 3) << s.ran.err;
			EXPECT_EQ(text_of(s.json, "outcome"), p.outcome);
			EXPECT_EQ(text_of(s.json, "port"), "111");
			EXPECT_LT(s.seconds, 1.5 + 0.5);
		}
		EXPECT_EQ(server.accepted(), 2u); // no port mapper asked: the one call a run
	}
}

// Bad input: exit 64 and the reason, with nothing sent.
TEST_F(PingHostile, BadInputSendsNothing)
{
	ASSERT_TRUE(harness::binds_ours(PMAPLOOKUP_TOOL, "--version"));
	serve(program_behind([](const harness::Call &c) { return std::vector<Bytes>{harness::accepted_reply(c.xid, 0)}; }));
	harness::TempFile file("127.0.0.1\n127.0.0.0/30\n");
	const std::pair<std::vector<std::string>, const char *> cases[] = {
	    {{"-c", "--dry-run", "127.0.0.0/30", "nfs", "3"}, "--dry-run sends nothing"},
	    {{"--port", "111", "127.0.0.1", "nfs", "3"}, "give -c too"},
	    {{"-c", "--port", "0", "127.0.0.1", "nfs", "3"}, "from 1 to 65535: '0'"},
	    {{"-c", "--port", "65536", "127.0.0.1", "nfs", "3"}, "from 1 to 65535: '65536'"},
	    {{"-c", "--port", "111", "127.0.0.0/30", "nfs", "3"}, "not blocks: '127.0.0.0/30'"},
	    {{"-c", "--port", "111", "-f", file.path(), "nfs", "3"}, "127.0.0.0/30: --port calls single hosts"},
	    {{"-c", "--port", "111", "-l", "127.0.0.1"}, "-l asks for none"},
	    {{"-c", "127.0.0.1", "nfs", "3", "47"}, "over udp or tcp, not: '47'"},
	};
	for (const auto &[args, said] : cases) {
		const Ran r = harness::run_program(PMAPLOOKUP_TOOL, args);
		EXPECT_EQ(r.status, 64) << args.back();
		EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
	}
	EXPECT_TRUE(pm->received().empty());
}

} // namespace
