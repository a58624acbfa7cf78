// SPDX-License-Identifier: BSD-3-Clause
// Exactly the version asked, over either family: what is registered, what is
// asked, the family and the transport, and what the command says of it, for
// one host, a hosts file and a block. Against rpcbind, whose version 2 GETPORT
// answers with another version's port where the one asked is not registered,
// and against a port mapper of version 2 alone, whose list is read and whose
// GETPORT is never asked. pmap_getport beside them keeps GETPORT's answer, as
// its callers expect it. And -l, each host's whole table, beside rpcinfo's.
#include "fixture.hpp"
#include "json.hpp"
#include "process.hpp"
#include "responder.hpp"
#include "rpcbind.hpp"
#include "timing.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using harness::Bytes;
using harness::Ran;

constexpr std::uint32_t nfs = 100003, mountd = 100005, tcp_only = 0x20000088;

enum class Mode { one, file, block };

struct Asked {
	const char *name;
	std::vector<std::string> options;
	std::vector<std::string> what; // program, version and protocol
	const char *outcome;           // "found" or "not_registered"
	int port;                      // when found
	const char *versions;          // registered_versions, as jq writes it
};

struct Row {
	Asked asked;
	bool v6;
	Mode mode;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.asked.name; }

std::string row_name(const ::testing::TestParamInfo<Row> &p)
{
	static const char *const modes[] = {"one_host", "file", "block"};
	return std::string(p.param.asked.name) + (p.param.v6 ? "__ipv6_" : "__ipv4_") +
	       modes[static_cast<int>(p.param.mode)];
}

std::vector<Row> rows_of(const std::vector<Asked> &asked, const std::vector<bool> &families)
{
	std::vector<Row> rows;
	for (const Asked &a : asked)
		for (const bool v6 : families)
			for (const Mode m : {Mode::one, Mode::file, Mode::block})
				rows.push_back({a, v6, m});
	return rows;
}

// The command, with -j and -t 2, at 127.0.0.1 or ::1: as the host, as a
// file's one line, or as a block of that one address; and its one line.
void ask_and_check(const Row &r)
{
	const std::string host = r.v6 ? "::1" : "127.0.0.1";
	harness::TempFile file(host + "\n");
	std::vector<std::string> args{"-j", "-t", "2"};
	args.insert(args.end(), r.asked.options.begin(), r.asked.options.end());
	if (r.mode == Mode::file) {
		args.insert(args.end(), {"-f", file.path()});
	} else {
		args.push_back(r.mode == Mode::block ? host + (r.v6 ? "/128" : "/32") : host);
	}
	args.insert(args.end(), r.asked.what.begin(), r.asked.what.end());
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
	std::printf("%s %s | exit %d | %s", r.asked.name, host.c_str(), ran.status, ran.out.c_str());
	std::string why;
	const auto lines = harness::json_lines(ran.out, &why);
	ASSERT_TRUE(lines) << why << "\n" << ran.out << ran.err;
	ASSERT_EQ(lines->size(), 1u) << ran.out;
	const harness::JsonObject &o = lines->front();
	EXPECT_EQ(o.at("address"), harness::json_string(host));
	EXPECT_EQ(o.at("outcome"), harness::json_string(r.asked.outcome)) << o.at("error").text;
	EXPECT_EQ(harness::json_port(o), r.asked.port);
	EXPECT_EQ(o.at("registered_versions").text, r.asked.versions);
	EXPECT_EQ(ran.status, r.asked.port ? 0 : 1);
	EXPECT_EQ(ran.err, "");
}

// --- rpcbind: nfs 3 over UDP at 2049 and over TCP at 2050, for both
// families; a test program over TCP alone, at 4242.
class Registered : public harness::CommandNetwork {
protected:
	void SetUp() override
	{
		harness::CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		struct Registration {
			std::uint32_t program, version;
			const char *netid;
			unsigned short port;
		};
		// nfs 3 over both; the test program over TCP alone; mountd 1 over UDP
		// alone, and 3 over both.
		const Registration each[] = {
		    {nfs, 3, "udp", 2049},      {nfs, 3, "udp6", 2049},      {nfs, 3, "tcp", 2050},
		    {nfs, 3, "tcp6", 2050},     {tcp_only, 1, "tcp", 4242},  {tcp_only, 1, "tcp6", 4242},
		    {mountd, 1, "udp", 635},    {mountd, 1, "udp6", 635},    {mountd, 3, "udp", 636},
		    {mountd, 3, "udp6", 636},   {mountd, 3, "tcp", 637},     {mountd, 3, "tcp6", 637},
		};
		for (const Registration &r : each)
			ASSERT_TRUE(harness::Rpcbind::set(r.program, r.version, r.netid, r.port)) << r.netid;
	}

	harness::Rpcbind rpcbind;
};

class RegisteredRows : public Registered, public ::testing::WithParamInterface<Row> {};

TEST_P(RegisteredRows, ExactlyTheVersionAsked) { ask_and_check(GetParam()); }

const std::vector<Asked> against_rpcbind = {
    {"registered", {}, {"nfs", "3"}, "found", 2049, "null"},
    {"a_version_above", {}, {"nfs", "4"}, "not_registered", 0, "[3]"},
    {"a_version_below", {}, {"nfs", "2"}, "not_registered", 0, "[3]"},
    {"over_tcp", {"-T", "tcp"}, {"nfs", "3", "tcp"}, "found", 2050, "null"},
    {"over_tcp_a_version_above", {"-T", "tcp"}, {"nfs", "4", "tcp"}, "not_registered", 0, "[3]"},
    {"tcp_port_over_udp", {}, {"nfs", "3", "tcp"}, "found", 2050, "null"},
    {"tcp_port_over_udp_a_version_above", {}, {"nfs", "4", "tcp"}, "not_registered", 0, "[3]"},
    {"udp_port_over_tcp_a_version_above", {"-T", "tcp"}, {"nfs", "4"}, "not_registered", 0, "[3]"},
    {"any_a_version_above", {"-T", "any"}, {"nfs", "4"}, "not_registered", 0, "[3]"},
    {"wait_a_version_above", {"-w", "-t", "1"}, {"nfs", "4"}, "not_registered", 0, "null"},
    {"registered_over_tcp_alone", {}, {"0x20000088", "1"}, "not_registered", 0, "[]"},
    {"registered_over_tcp_alone_asked_so", {}, {"0x20000088", "1", "tcp"}, "found", 4242, "null"},
};

INSTANTIATE_TEST_SUITE_P(Command, RegisteredRows, ::testing::ValuesIn(rows_of(against_rpcbind, {false, true})),
                         row_name);

// What "not registered" says is registered instead: the versions over the
// protocol asked and over the other, for one host and a hosts file.
TEST_F(Registered, NotRegisteredSaysWhatIs)
{
	struct Case {
		std::vector<std::string> args; // the host first, after any option
		std::string said;              // after "pmaplookup: HOST: "
	};
	const Case cases[] = {
	    {{"127.0.0.1", "nfs", "4"}, "nfs 4 is not registered (version 3 is, over udp and tcp)"},
	    {{"::1", "nfs", "2", "tcp"}, "nfs 2 is not registered (version 3 is, over udp and tcp)"},
	    {{"127.0.0.1", "0x20000088", "1"}, "0x20000088 1 is not registered over udp (version 1 is, over tcp)"},
	    {{"127.0.0.1", "mountd", "2"}, "mountd 2 is not registered (versions 1 and 3 are, over udp; version 3 is, over tcp)"},
	    {{"-T", "tcp", "::1", "mountd", "1", "tcp"},
	     "mountd 1 is not registered over tcp (version 3 is, over tcp; versions 1 and 3 are, over udp)"},
	    {{"-T", "any", "127.0.0.1", "100099", "1"}, "100099 1 is not registered (no version is, over udp or tcp)"},
	    {{"127.0.0.1", "nfs", "3", "132"}, "nfs 3 is not registered (no version is, over protocol 132)"},
	};
	for (const Case &c : cases) {
		for (const bool file : {false, true}) {
			std::vector<std::string> args = c.args;
			auto host = std::find_if(args.begin(), args.end(), [](const std::string &a) {
				return a.find_first_of(".:") != std::string::npos;
			});
			const std::string name = *host;
			harness::TempFile hosts(name + "\n");
			if (file) {
				*host = hosts.path();
				args.insert(host, "-f");
			}
			args.insert(args.begin(), {"-t", "2"});
			const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
			EXPECT_EQ(ran.err, "pmaplookup: " + name + ": " + c.said + "\n") << (file ? "-f " : "") << c.said;
			EXPECT_EQ(ran.out, "");
			EXPECT_EQ(ran.status, 1);
		}
	}
}

// The routines at 127.0.0.1: pmap_getport_addr exact, pmap_getport with
// GETPORT's answer, another version's port.
TEST_F(Registered, OnlyPmapGetportAddrIsExact)
{
	const sockaddr_in at = harness::loopback(0);
	const timeval limit{2, 0};
	for (const u_int transport : {IPPROTO_UDP, IPPROTO_TCP}) {
		rpc_createerr = harness::sentinel_createerr();
		EXPECT_EQ(pmap_getport_addr(reinterpret_cast<const sockaddr *>(&at), sizeof at, nfs, 4, IPPROTO_UDP, &limit,
		                            transport),
		          0)
		    << transport;
		EXPECT_EQ(rpc_createerr.cf_stat, RPC_PROGNOTREGISTERED) << transport;
		EXPECT_EQ(pmap_getport_addr(reinterpret_cast<const sockaddr *>(&at), sizeof at, nfs, 3, IPPROTO_TCP, &limit,
		                            transport),
		          2050)
		    << transport;
	}
	// GETPORT as rpcbind gives it: version 3's port for version 4.
	EXPECT_EQ(harness::lookup(nfs, 4, IPPROTO_UDP).port, 2049);
	EXPECT_EQ(harness::lookup_timed(&limit, nfs, 4, IPPROTO_UDP).port, 2049);
}

// --- a port mapper of version 2 alone: versions 3 and 4 are PROG_MISMATCH
// 2..2, DUMP lists nfs 3 over UDP at 2049 and over TCP at 2050, and GETPORT
// answers 2049 whatever the version, as rpcbind's does. Over UDP and over TCP.
struct Served {
	Bytes dump; // DUMP's list, as the bytes after the accept status
};

std::optional<Bytes> version_2_answer(const harness::Call &c, const Served &s)
{
	if (c.vers != 2)
		return harness::accepted_reply(c.xid, 2, {2, 2});
	if (c.proc == 3)
		return harness::port_reply(c.xid, 2049);
	if (c.proc != 4)
		return harness::accepted_reply(c.xid, 0);
	Bytes reply = harness::accepted_reply(c.xid, 0);
	reply.insert(reply.end(), s.dump.begin(), s.dump.end());
	return reply;
}

class VersionTwoAlone : public harness::CommandNetwork {
protected:
	void serve(Bytes dump)
	{
		served = std::make_shared<Served>(Served{std::move(dump)});
		udp = std::make_unique<harness::ScriptedPortmapper>(
		    [s = served](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
			    if (!d.call)
				    return {};
			    return {*version_2_answer(*d.call, *s)};
		    });
		tcp = std::make_unique<harness::ScriptedTcpPortmapper>(
		    [s = served](const harness::Datagram &d) -> std::optional<harness::Feed> {
			    if (!d.call)
				    return std::nullopt;
			    return harness::Feed(harness::record(*version_2_answer(*d.call, *s)));
		    });
		std::string why;
		ASSERT_TRUE(udp->start(&why)) << why;
		ASSERT_TRUE(tcp->start(&why)) << why;
	}
	// (version, procedure): calls, over both transports.
	std::map<std::pair<std::uint32_t, std::uint32_t>, int> calls() const
	{
		std::map<std::pair<std::uint32_t, std::uint32_t>, int> made;
		for (const auto &list : {udp->received(), tcp->received()})
			for (const harness::Datagram &d : list)
				if (d.call)
					++made[{d.call->vers, d.call->proc}];
		return made;
	}

	std::shared_ptr<Served> served;
	std::unique_ptr<harness::ScriptedPortmapper> udp;
	std::unique_ptr<harness::ScriptedTcpPortmapper> tcp;
};

const Bytes listed = harness::pmaplist_body({{nfs, 3, IPPROTO_UDP, 2049}, {nfs, 3, IPPROTO_TCP, 2050}});

class VersionTwoRows : public VersionTwoAlone, public ::testing::WithParamInterface<Row> {};

TEST_P(VersionTwoRows, ItsListIsRead)
{
	serve(listed);
	if (HasFatalFailure())
		return;
	ask_and_check(GetParam());
	const auto made = calls();
	EXPECT_EQ(made.count({2, 3}), 0u) << "GETPORT asked";
	EXPECT_GE(made.count({2, 4}), 1u) << "version 2's DUMP not asked";
}

const std::vector<Asked> against_version_2 = {
    {"registered", {}, {"nfs", "3"}, "found", 2049, "null"},
    {"a_version_above", {}, {"nfs", "4"}, "not_registered", 0, "[3]"},
    {"over_tcp", {"-T", "tcp"}, {"nfs", "3", "tcp"}, "found", 2050, "null"},
    {"over_tcp_a_version_above", {"-T", "tcp"}, {"nfs", "4", "tcp"}, "not_registered", 0, "[3]"},
    {"tcp_port_over_udp", {}, {"nfs", "3", "tcp"}, "found", 2050, "null"},
    {"any_a_version_above", {"-T", "any"}, {"nfs", "4"}, "not_registered", 0, "[3]"},
};

INSTANTIATE_TEST_SUITE_P(Command, VersionTwoRows, ::testing::ValuesIn(rows_of(against_version_2, {false})),
                         row_name);

// The routine itself: two round trips over UDP, GETVERSADDR then version 2's
// DUMP, and never GETPORT; a list that does not end, or is longer than a
// UDP reply may be, is a reply that cannot be decoded.
TEST_F(VersionTwoAlone, ThePortOrWhyNot)
{
	Bytes endless; // within a UDP reply, its header beside it
	while (endless.size() + 20 + 24 <= 8800)
		endless.insert(endless.end(), listed.begin(), listed.begin() + 20);
	Bytes too_long = harness::pmaplist_body(std::vector<harness::Mapping>(460, {nfs, 2, IPPROTO_UDP, 1}));
	struct Case {
		const char *name;
		Bytes dump;
		u_long version;
		u_short port;
		clnt_stat stat, status;
	};
	const Case cases[] = {
	    {"found", listed, 3, 2049, RPC_SUCCESS, RPC_SUCCESS},
	    {"another_version", listed, 4, 0, RPC_PROGNOTREGISTERED, RPC_SUCCESS},
	    {"list_without_end", endless, 3, 0, RPC_PMAPFAILURE, RPC_CANTDECODERES},
	    {"list_longer_than_a_reply", too_long, 3, 0, RPC_PMAPFAILURE, RPC_CANTDECODERES},
	};
	const sockaddr_in at = harness::loopback(0);
	const timeval limit{2, 0};
	for (const Case &c : cases) {
		serve(c.dump);
		if (HasFatalFailure())
			return;
		rpc_createerr = harness::sentinel_createerr();
		const u_short port = pmap_getport_addr(reinterpret_cast<const sockaddr *>(&at), sizeof at, nfs, c.version,
		                                       IPPROTO_UDP, &limit, IPPROTO_UDP);
		EXPECT_EQ(port, c.port) << c.name;
		if (c.stat != RPC_SUCCESS) {
			EXPECT_EQ(rpc_createerr.cf_stat, c.stat) << c.name;
		}
		if (c.stat == RPC_PMAPFAILURE) {
			EXPECT_EQ(rpc_createerr.cf_error.re_status, c.status) << c.name;
		}
		const std::map<std::pair<std::uint32_t, std::uint32_t>, int> each_once = {{{4, 9}, 1}, {{2, 4}, 1}};
		EXPECT_EQ(calls(), each_once) << c.name << ": (version, procedure): calls";
	}
}

// A reply to DUMP, its list BODY.
Bytes dump_answer(std::uint32_t xid, const Bytes &body)
{
	Bytes reply = harness::accepted_reply(xid, 0);
	reply.insert(reply.end(), body.begin(), body.end());
	return reply;
}

// A run against a peer that answers at once, or that is silent to the limit of 1 s.
void expect_its_end(double seconds, bool silent)
{
	if (silent) {
		EXPECT_ENDS_AT(seconds, 1.0, 0.05, 0.5);
	} else {
		EXPECT_AT_ONCE(seconds, 0.5);
	}
}

// Where the versions cannot be learnt, "not registered" stands as the RPC
// library says it, within the limit: DUMP unanswered, or a list that does not
// end within its reply.
class NotLearnt : public harness::CommandNetwork {};

TEST_F(NotLearnt, TheLookupStandsWithinItsLimit)
{
	Bytes endless;
	while (endless.size() + 20 + 24 <= 8800)
		for (const std::uint32_t w : {1u, nfs, 3u, 17u, 2049u})
			harness::put_u32(endless, w);
	const std::pair<const char *, std::optional<Bytes>> dumps[] = {{"silent", std::nullopt}, {"endless", endless}};
	for (const auto &[name, dump] : dumps) {
		harness::ScriptedPortmapper pm([dump = dump](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
			if (!d.call || (d.call->proc == 4 && !dump))
				return {};
			if (d.call->proc != 4)
				return {harness::port_answer(d.call->xid, *d.call, 0)};
			return {dump_answer(d.call->xid, *dump)};
		});
		std::string why;
		ASSERT_TRUE(pm.start(&why)) << why;
		const auto start = std::chrono::steady_clock::now();
		const Ran json = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-t", "1", "127.0.0.1", "nfs", "4"});
		const double seconds = harness::seconds_since(start);
		const harness::JsonObject o = harness::one_json_line(json.out);
		EXPECT_EQ(o.at("outcome"), harness::json_string("not_registered")) << name;
		EXPECT_EQ(o.at("registered_versions"), harness::json_null()) << name;
		EXPECT_EQ(json.status, 1) << name;
		expect_its_end(seconds, !dump);
		const Ran text = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "1", "127.0.0.1", "nfs", "4"});
		EXPECT_EQ(text.err, "pmaplookup: RPC: Program not registered\n") << name;
	}
}

// --- -l: each host's whole table

#ifdef TIRPC_NOOP
// "PROGRAM VERSION NETID PORT NAME" of an rpcinfo line ("program version
// netid address service owner"), its address's port where it has one.
std::string as_listed(const std::string &line)
{
	std::istringstream in(line);
	std::string program, version, netid, address, name;
	in >> program >> version >> netid >> address >> name;
	std::string port = "-";
	if (netid == "udp" || netid == "tcp" || netid == "udp6" || netid == "tcp6") {
		const std::size_t lo = address.rfind('.'), hi = address.rfind('.', lo - 1);
		port = std::to_string(std::stoi(address.substr(hi + 1, lo - hi - 1)) * 256 + std::stoi(address.substr(lo + 1)));
	}
	return program + " " + version + " " + netid + " " + port + " " + name;
}

// rpcinfo's table of HOST, as -l writes it: rpcinfo runs only once the
// dynamic linker shows that whatever in the RPC library may ask the port
// mapper binds to ours.
std::string rpcinfo_table(const std::string &host)
{
	const harness::Environment ours = {{"LD_PRELOAD", PMAPLOOKUP_LIB}};
	const ::testing::AssertionResult bound = harness::binds_ours(TIRPC_NOOP, "--", ours);
	EXPECT_TRUE(bound);
	if (!bound)
		return "";
	const Ran ran = harness::run_program("/usr/sbin/rpcinfo", {host}, ours);
	EXPECT_EQ(ran.status, 0) << ran.err;
	std::istringstream in(ran.out);
	std::string line, table;
	std::getline(in, line); // the heading
	while (std::getline(in, line))
		table += as_listed(line) + "\n";
	return table;
}

// One host, a hosts file and a block, as text and as JSON, against rpcinfo's
// own table of the same rpcbind.
TEST_F(Registered, ListIsRpcinfosTable)
{
	for (const std::string host : {"127.0.0.1", "::1"}) {
		const std::string theirs = rpcinfo_table(host);
		ASSERT_GE(std::count(theirs.begin(), theirs.end(), '\n'), 20) << theirs;
		std::string prefixed;
		std::istringstream lines(theirs);
		for (std::string line; std::getline(lines, line);)
			prefixed += host + " " + line + "\n";
		harness::TempFile file(host + "\n");
		const std::pair<std::vector<std::string>, const std::string *> runs[] = {
		    {{"-l", host}, &theirs},
		    {{"-l", "-f", file.path()}, &prefixed},
		    {{"-l", host + (host == "::1" ? "/128" : "/32")}, &prefixed},
		    {{"-T", "tcp", "-l", host}, &theirs},
		};
		for (const auto &[args, want] : runs) {
			const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, args);
			EXPECT_EQ(ran.out, *want) << args[args.size() - 1];
			EXPECT_EQ(ran.err, "");
			EXPECT_EQ(ran.status, 0);
		}
		const Ran json = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-l", host});
		std::string why;
		const auto objects = harness::json_lines(json.out, &why);
		ASSERT_TRUE(objects) << why;
		std::string from_json;
		for (const harness::JsonObject &o : *objects) {
			EXPECT_EQ(o.size(), 13u) << "the documented keys, and no others";
			EXPECT_EQ(o.at("host"), harness::json_string(host));
			EXPECT_EQ(o.at("outcome"), harness::json_string("found"));
			from_json += o.at("program").text + " " + o.at("version").text + " " + o.at("netid").text + " " +
			             (o.at("port").type == "null" ? "-" : o.at("port").text) + " " +
			             (o.at("name").type == "null" ? "-" : o.at("name").text) + "\n";
		}
		EXPECT_EQ(from_json, theirs);
	}
}

// A table that does not fit a datagram (rpcbind answers SYSTEM_ERR over UDP)
// is read over TCP within the limit, as rpcinfo reads it: in full, over
// either transport of -T.
TEST_F(Registered, ATableTooBigForADatagramIsRpcinfos)
{
	for (std::uint32_t i = 1; i <= 300; ++i)
		ASSERT_TRUE(harness::Rpcbind::set(0x20000000 + i, 1, "udp", static_cast<unsigned short>(10000 + i))) << i;
	const std::string theirs = rpcinfo_table("127.0.0.1");
	ASSERT_GE(std::count(theirs.begin(), theirs.end(), '\n'), 300) << theirs;
	for (const char *transport : {"udp", "any"}) {
		SCOPED_TRACE(transport);
		const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "-T", transport, "-l", "127.0.0.1"});
		EXPECT_EQ(ran.out, theirs);
		EXPECT_EQ(ran.err, "");
		EXPECT_EQ(ran.status, 0);
	}
}
#endif

// A port mapper of version 2 alone: its list, never GETPORT.
TEST_F(VersionTwoAlone, ListIsVersionTwosTable)
{
	serve(listed);
	if (HasFatalFailure())
		return;
	const Ran ran = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "2", "-l", "127.0.0.1"});
	EXPECT_EQ(ran.out, "100003 3 udp 2049 nfs\n100003 3 tcp 2050 nfs\n");
	EXPECT_EQ(ran.status, 0);
	EXPECT_EQ(calls().count({2, 3}), 0u) << "GETPORT asked";
}

// What a hostile or silent port mapper gets from -l: a list that does not
// end, or none, is the host's one line of failure, within the limit; a netid
// of the peer's own bytes shows without splitting or steering the line.
class ListOfAPeer : public harness::CommandNetwork {};

TEST_F(ListOfAPeer, WhatComesIsShownSafely)
{
	Bytes endless;
	const Bytes entry = harness::dump_body({{nfs, 3, "udp", "127.0.0.1.8.1", "x"}});
	while (endless.size() + entry.size() + 24 <= 8800)
		endless.insert(endless.end(), entry.begin(), entry.end() - 4); // each entry without the list's end
	struct Case {
		const char *name;
		std::optional<Bytes> dump; // none: silent
		std::string text;          // what -l writes, to standard output and error
		const char *outcome;
		std::string netid; // of the JSON's first object
	};
	const Case cases[] = {
	    {"a_netid_of_its_own", harness::dump_body({{nfs, 3, "udp 9\x1b[2J", "127.0.0.1.8.1", "x"}, {nfs, 3, "udp", "127.0.0.1.8.1", "x"}}),
	     "100003 3 udp?9?[2J - nfs\n100003 3 udp 2049 nfs\n", "found", "udp 9\x1b[2J"},
	    {"without_end", endless, "pmaplookup: RPC: Port mapper failure - Can't decode result\n", "bad_reply", ""},
	    {"silent", std::nullopt, "pmaplookup: 127.0.0.1 gave no answer within 1 s\n", "no_answer", ""},
	};
	for (const Case &c : cases) {
		harness::ScriptedPortmapper pm([dump = c.dump](const harness::Datagram &d, std::size_t) -> std::vector<Bytes> {
			if (!d.call || !dump)
				return {};
			return {dump_answer(d.call->xid, *dump)};
		});
		std::string why;
		ASSERT_TRUE(pm.start(&why)) << why;
		const auto start = std::chrono::steady_clock::now();
		const Ran text = harness::run_program(PMAPLOOKUP_TOOL, {"-t", "1", "-l", "127.0.0.1"});
		const double seconds = harness::seconds_since(start);
		EXPECT_EQ(text.out + text.err, c.text) << c.name;
		EXPECT_EQ(text.status, std::string(c.outcome) == "found" ? 0 : 2) << c.name;
		expect_its_end(seconds, !c.dump);
		const Ran json = harness::run_program(PMAPLOOKUP_TOOL, {"-j", "-t", "1", "-l", "127.0.0.1"});
		const auto objects = harness::json_lines(json.out, &why);
		ASSERT_TRUE(objects) << why;
		ASSERT_FALSE(objects->empty()) << c.name;
		const harness::JsonObject &first = objects->front();
		EXPECT_EQ(first.at("outcome"), harness::json_string(c.outcome)) << c.name;
		EXPECT_EQ(first.at("netid").text, c.netid.empty() ? "null" : c.netid) << c.name;
		EXPECT_EQ(first.size(), 13u) << c.name;
	}
}

} // namespace
