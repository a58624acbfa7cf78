// SPDX-License-Identifier: BSD-3-Clause
// The exact calls that pmap_getport makes on the RPC library, seen through a
// stand-in UDP client linked in place of the library's constructor.
#include "fixture.hpp"

#include <cerrno>
#include <rpc/pmap_prot.h>
#include <string>
#include <type_traits>
#include <vector>

namespace {

struct Plan {
	bool create_fails;
	clnt_stat call_status;
	bool decode_port; // the result decoder runs on this port
	u_short port;
};

struct Seen {
	std::vector<std::string> events;
	sockaddr_in address_at_create;
	u_long program, version;
	timeval wait;
	int slot_at_create;
	u_int sendsz, recvsz;
	rpcproc_t proc;
	xdrproc_t xargs, xres;
	std::vector<unsigned char> argument; // as the argument encoder wrote it
	timeval total;
	clnt_stat cf_stat_at_geterr;
	int destroyed;
	u_int control_request;
	int control_value;
};

Plan plan;
Seen seen;
CLIENT standin;
std::remove_pointer_t<decltype(CLIENT::cl_ops)> standin_ops;

// What a constructor might leave when it fails, and a call's own detail.
harness::CreateErr constructor_failure()
{
	harness::CreateErr e = harness::sentinel_createerr();
	e.cf_stat = RPC_SYSTEMERROR;
	e.cf_error.re_errno = EMFILE;
	return e;
}

rpc_err call_detail()
{
	rpc_err e{};
	e.re_status = plan.call_status;
	e.re_errno = ETIMEDOUT;
	return e;
}

clnt_stat standin_call(CLIENT *, rpcproc_t proc, xdrproc_t xargs, void *args, xdrproc_t xres,
                       void *res, timeval total)
{
	seen.events.push_back("call");
	seen.proc = proc;
	seen.xargs = xargs;
	seen.xres = xres;
	seen.total = total;
	unsigned char buf[64];
	XDR x;
	xdrmem_create(&x, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
	if (xargs(&x, args))
		seen.argument.assign(buf, buf + xdr_getpos(&x));
	if (plan.decode_port) {
		unsigned char reply[4] = {0, 0, static_cast<unsigned char>(plan.port >> 8),
		                          static_cast<unsigned char>(plan.port)};
		xdrmem_create(&x, reinterpret_cast<char *>(reply), sizeof reply, XDR_DECODE);
		xres(&x, res);
	}
	return plan.call_status;
}

void standin_geterr(CLIENT *, rpc_err *err)
{
	seen.events.push_back("geterr");
	seen.cf_stat_at_geterr = rpc_createerr.cf_stat;
	*err = call_detail();
}

void standin_destroy(CLIENT *)
{
	seen.events.push_back("destroy");
	++seen.destroyed;
}

void standin_abort(CLIENT *) { seen.events.push_back("abort"); }
bool_t standin_freeres(CLIENT *, xdrproc_t, void *) { seen.events.push_back("freeres"); return 1; }
bool_t standin_control(CLIENT *, u_int request, void *in)
{
	seen.events.push_back("control");
	seen.control_request = request;
	seen.control_value = *static_cast<int *>(in);
	return 1;
}

} // namespace

extern "C" CLIENT *clntudp_bufcreate(sockaddr_in *address, u_long program, u_long version,
                                     timeval wait, int *slot, u_int sendsz, u_int recvsz)
{
	seen.events.push_back("create");
	seen.address_at_create = *address;
	seen.program = program;
	seen.version = version;
	seen.wait = wait;
	seen.slot_at_create = *slot;
	seen.sendsz = sendsz;
	seen.recvsz = recvsz;
	if (plan.create_fails) {
		rpc_createerr = constructor_failure();
		return nullptr;
	}
	standin_ops = {standin_call, standin_abort, standin_geterr, standin_freeres,
	               standin_destroy, standin_control};
	standin.cl_ops = &standin_ops;
	return &standin;
}

namespace {

struct Row {
	const char *name;
	Plan plan;
	u_short result;
	std::vector<std::string> events;
	enum { constructor, pmapfailure, notregistered, untouched } err;
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class Outcome : public ::testing::TestWithParam<Row> {};

TEST_P(Outcome, ResultAndErrorRecord)
{
	const Row &row = GetParam();
	plan = row.plan;
	seen = Seen{};
	// Program, version and protocol that no real port mapper would be asked for.
	harness::Lookup got = harness::lookup(0x20000099, 0xffffffff, 250, 8080);

	EXPECT_EQ(got.port, row.result);
	EXPECT_EQ(seen.events, row.events);
	EXPECT_EQ(seen.destroyed, row.plan.create_fails ? 0 : 1);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.address.sin_family, AF_INET);
	EXPECT_EQ(got.address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

	harness::CreateErr want = harness::sentinel_createerr();
	switch (row.err) {
	case Row::constructor:
		want = constructor_failure();
		break;
	case Row::pmapfailure:
		want.cf_stat = RPC_PMAPFAILURE;
		want.cf_error = call_detail();
		EXPECT_EQ(seen.cf_stat_at_geterr, RPC_PMAPFAILURE) << "status must be set before clnt_geterr";
		break;
	case Row::notregistered:
		want.cf_stat = RPC_PROGNOTREGISTERED;
		break;
	case Row::untouched:
		break;
	}
	EXPECT_TRUE(harness::same_createerr(got.err, want))
	    << "cf_stat " << got.err.cf_stat << ", want " << want.cf_stat
	    << "; cf_error.re_status " << got.err.cf_error.re_status << ", want " << want.cf_error.re_status;
}

// The client is connected to the port mapper asked before the call.
const std::vector<std::string> full{"create", "control", "call", "destroy"};
const std::vector<std::string> failed{"create", "control", "call", "geterr", "destroy"};

INSTANTIATE_TEST_SUITE_P(
    Contract, Outcome,
    ::testing::Values(
        Row{"constructor_fails", {true, RPC_SUCCESS, false, 0}, 0, {"create"}, Row::constructor},
        Row{"call_fails", {false, RPC_TIMEDOUT, false, 0}, 0, failed, Row::pmapfailure},
        Row{"call_fails_after_decoding_a_port", {false, RPC_CANTDECODERES, true, 2049}, 0, failed,
            Row::pmapfailure},
        Row{"port_0", {false, RPC_SUCCESS, true, 0}, 0, full, Row::notregistered},
        Row{"port_2049", {false, RPC_SUCCESS, true, 2049}, 2049, full, Row::untouched},
        Row{"port_65535", {false, RPC_SUCCESS, true, 65535}, 65535, full, Row::untouched}),
    [](const ::testing::TestParamInfo<Row> &p) { return p.param.name; });

// What every lookup hands the constructor and the call, whatever its times:
// the lookup of program 0x20000099, version 0xffffffff, protocol 250 at 127.0.0.1.
void expect_fixed_arguments()
{
	EXPECT_EQ(seen.address_at_create.sin_port, htons(111));
	EXPECT_EQ(seen.address_at_create.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	EXPECT_EQ(seen.program, 100000u);
	EXPECT_EQ(seen.version, 2u);
	EXPECT_EQ(seen.slot_at_create, -1);
	EXPECT_EQ(seen.sendsz, 400u);
	EXPECT_EQ(seen.recvsz, 400u);
	EXPECT_EQ(seen.control_request, static_cast<u_int>(CLSET_CONNECT));
	EXPECT_EQ(seen.control_value, 1);

	EXPECT_EQ(seen.proc, 3u);
	EXPECT_EQ(seen.xargs, reinterpret_cast<xdrproc_t>(xdr_pmap));
	EXPECT_EQ(seen.xres, reinterpret_cast<xdrproc_t>(xdr_u_short));
	// program, version, protocol as given (250 is neither TCP nor UDP), port 0
	const std::vector<unsigned char> argument{0x20, 0x00, 0x00, 0x99, 0xff, 0xff, 0xff, 0xff,
	                                          0x00, 0x00, 0x00, 0xfa, 0x00, 0x00, 0x00, 0x00};
	EXPECT_EQ(seen.argument, argument);
}

TEST(Contract, ConstructorAndCallArguments)
{
	plan = {false, RPC_SUCCESS, true, 2049};
	seen = Seen{};
	harness::lookup(0x20000099, 0xffffffff, 250, 8080);

	expect_fixed_arguments();
	EXPECT_EQ(seen.wait.tv_sec, 5);
	EXPECT_EQ(seen.wait.tv_usec, 0);
	EXPECT_EQ(seen.total.tv_sec, 60);
	EXPECT_EQ(seen.total.tv_usec, 0);
}

// pmap_getport_timed: the same calls, with the repeat and the total made from
// the caller's total.
struct Timing {
	const char *name;
	bool null_total;
	timeval total;
	timeval wait_handed, total_handed;
};

void PrintTo(const Timing &t, std::ostream *os) { *os << t.name; }

class TimedIntervals : public ::testing::TestWithParam<Timing> {};

TEST_P(TimedIntervals, HandedToTheConstructorAndTheCall)
{
	const Timing &t = GetParam();
	plan = {false, RPC_SUCCESS, true, 2049};
	seen = Seen{};
	harness::Lookup got = harness::lookup_timed(t.null_total ? nullptr : &t.total, 0x20000099, 0xffffffff, 250);

	EXPECT_EQ(got.port, 2049);
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(seen.events, full);
	expect_fixed_arguments();
	EXPECT_EQ(seen.wait.tv_sec, t.wait_handed.tv_sec);
	EXPECT_EQ(seen.wait.tv_usec, t.wait_handed.tv_usec);
	EXPECT_EQ(seen.total.tv_sec, t.total_handed.tv_sec);
	EXPECT_EQ(seen.total.tv_usec, t.total_handed.tv_usec);
	EXPECT_TRUE(harness::same_createerr(got.err, harness::sentinel_createerr()));
}

INSTANTIATE_TEST_SUITE_P(
    Contract, TimedIntervals,
    ::testing::Values(
        Timing{"null_is_pmap_getport", true, {}, {5, 0}, {60, 0}},
        Timing{"an_hour", false, {3600, 0}, {5, 0}, {3600, 0}},
        Timing{"fifteen_seconds", false, {15, 0}, {5, 0}, {15, 0}},
        Timing{"just_under_fifteen", false, {14, 999999}, {5, 0}, {14, 999999}},
        Timing{"seven_seconds", false, {7, 0}, {2, 334000}, {7, 0}},
        Timing{"two_seconds", false, {2, 0}, {0, 667000}, {2, 0}},
        Timing{"one_and_a_half", false, {1, 500000}, {0, 500000}, {1, 500000}},
        // A wait under a millisecond would never end in the RPC library.
        Timing{"one_microsecond", false, {0, 1}, {0, 1000}, {0, 1}}),
    [](const ::testing::TestParamInfo<Timing> &p) { return p.param.name; });

// Not a time interval: nothing is called at all, and the caller is told why.
struct Invalid {
	const char *name;
	timeval total;
};

void PrintTo(const Invalid &i, std::ostream *os) { *os << i.name; }

class InvalidTotal : public ::testing::TestWithParam<Invalid> {};

TEST_P(InvalidTotal, CallsNothing)
{
	plan = {false, RPC_SUCCESS, true, 2049};
	seen = Seen{};
	harness::Lookup got = harness::lookup_timed(&GetParam().total, 100003, 3, IPPROTO_UDP);

	EXPECT_EQ(got.port, 0);
	EXPECT_TRUE(seen.events.empty());
	EXPECT_EQ(got.address.sin_port, 0);
	EXPECT_EQ(got.address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
	EXPECT_EQ(got.err.cf_stat, RPC_SYSTEMERROR);
	EXPECT_EQ(got.err.cf_error.re_errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Contract, InvalidTotal,
                         ::testing::Values(Invalid{"negative_seconds", {-1, 0}},
                                           Invalid{"negative_microseconds", {0, -1}},
                                           Invalid{"a_million_microseconds", {1, 1000000}},
                                           Invalid{"zero", {0, 0}}),
                         [](const ::testing::TestParamInfo<Invalid> &p) { return p.param.name; });

} // namespace
