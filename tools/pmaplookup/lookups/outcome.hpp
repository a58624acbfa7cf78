// SPDX-License-Identifier: BSD-3-Clause
// The command's vocabulary: a host as given, an address asked, what came of
// it, and every rule about an outcome (the error record's builders, its kind,
// whether it gave no answer). Rules alone: nothing here asks a host.
#pragma once
#include "rpc/call_outcome.hpp"
#include "rpc/socket_address.hpp"

#include <cstddef>
#include <netinet/in.h>
#include <pmaplookup.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

namespace pmaplookup {

enum class Kind {
	found,
	not_registered,
	no_answer,   // nothing came back within the limit
	refused,     // ECONNREFUSED: nothing listens on port 111
	unreachable, // EHOSTUNREACH, ENETUNREACH: rejected on the way
	reset,       // over TCP: closed without an answer, or in the middle of one
	error_reply, // the port mapper answered with an error, or denied the call
	bad_reply,   // a reply that could not be decoded
	no_address,  // a name that did not resolve, or not within the limit
	not_a_host,  // a line that cannot be a host name
	failed,      // anything else: no socket, no memory
	excluded,    // an address that --exclude leaves out: never sent to
	// --ping: registered, but the program did not answer its NULL call there.
	stale,              // nothing listens at the port: ICMP port unreachable, or TCP refused
	version_not_served, // PROG_MISMATCH: the program is there, not that version
	program_not_served, // PROG_UNAVAIL: another program holds the port
	ping_no_answer,     // nothing came back within the limit
	ping_reset,         // over TCP: closed without an answer, or in the middle of one
	ping_error_reply,   // any other error or denied reply
	ping_bad_reply,     // a reply that could not be decoded
};

// A registration that --ping found not served.
constexpr bool not_served(Kind k) noexcept { return k >= Kind::stale; }

constexpr std::size_t kind_count = static_cast<std::size_t>(Kind::ping_bad_reply) + 1;

// A host that was not asked at all, and why: its text, or an exclude.
constexpr bool not_asked(Kind k) noexcept { return k == Kind::not_a_host || k == Kind::excluded; }

// What --ping's NULL call came to: found where the program answered.
struct Pinged {
	bool asked;
	Kind kind;
	rpc_err err;       // the call's status and its detail (the versions served, an errno)
	long long rtt_ns;  // what the call took
};

// A host as given: a line of a hosts file may hold any byte.
struct Host {
	const char *text;
	std::size_t length;
};

struct Table; // table.hpp

// An address asked: the library's socket address, its family saying which.
using Address = SocketAddress;

// The most versions of one program over one protocol that a lookup believes.
constexpr std::size_t versions_max = 32;

// Where the version asked is not registered: which versions of the program
// are, ascending, over the protocol asked (0) and over the other of udp and
// tcp (1). Not learnt where no table came.
struct Versions {
	bool learnt;
	unsigned char count[2];
	u_int32_t at[2][versions_max];
};

struct Outcome {
	Kind kind;
	u_short port;
	bool addressed;  // address holds the address asked: the one that answered, or else the first
	Address address;
	bool out_of_time; // the limit ran out (in the lookup, or in the resolution)
	bool over_tcp;    // the answer came over TCP
	bool after_drops; // no answer, where this machine had dropped answers for the run by then
	CreateErr err;    // rpc_createerr as the lookup left it
	int gai;          // no_address: the resolver's error, or 0 when out of time
	const char *why_not; // not_a_host: why
	long long nsec;   // what it took, the resolution included
	Versions versions; // not_registered: what is
	const Table *table; // -l, found: the host's table, in the caller's buffer
	Pinged ping;        // --ping, where a port was found
};

// Found, and with --ping served there.
inline bool served(u_short port, const Pinged &ping) noexcept
{
	return port != 0 && (!ping.asked || ping.kind == Kind::found);
}

// A failure as the RPC library tells it: a call's STATUS with ERROR's errno
// (RPC_PMAPFAILURE), or one here, before any call, of errno alone
// (RPC_SYSTEMERROR).
CreateErr call_failure(clnt_stat status, int error = 0) noexcept;
CreateErr local_failure(int error) noexcept;

// The outcome of a host that could not be asked at all: no thread, no memory.
Outcome failed_outcome(int error) noexcept;

// The kind of a lookup's outcome, from its port and rpc_createerr.
Kind kind_of(u_short port, const CreateErr &e) noexcept;

// No answer came over UDP: it ran out of time, or the host refused it at once.
bool unanswered(const CreateErr &e) noexcept;

// The call ran out of its time.
inline bool timed_out(const CreateErr &e) noexcept
{
	return e.cf_stat == RPC_PMAPFAILURE && e.cf_error.re_status == RPC_TIMEDOUT;
}

// The most addresses of one name that are asked.
constexpr std::size_t addresses_max = 8;

// A host's addresses, in the resolver's order.
struct Addresses {
	Address at[addresses_max];
	std::size_t count;
	bool ipv4; // an IPv4 address as given: no resolver asked
};

// The longest host name there can be (RFC 1035), in bytes.
constexpr std::size_t host_max = 253;
} // namespace pmaplookup
