// SPDX-License-Identifier: BSD-3-Clause
// The lookup of one host: its name resolved, then the port mapper asked, all
// within the one limit; and what came of it.
#pragma once
#include "options.hpp"
#include "rpc/call_outcome.hpp"

#include <cstddef>
#include <netdb.h>
#include <pmaplookup.h>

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

struct Table; // table.hpp

// A host as given: a line of a hosts file may hold any byte.
struct Host {
	const char *text;
	std::size_t length;
};

// Where a name is resolved. The resolver's thread may still hold it when the
// lookup has given up on it, so it lives as long as the process.
struct Resolution {
	addrinfo hints;
	gaicb request;
	char name[256];
	Resolution *held_next; // kept while the C library may hold it
};

// An address asked: its family says which.
union Address {
	sockaddr sa;
	sockaddr_in v4;
	sockaddr_in6 v6;
};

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

// What lookups of one address came to.
struct Asked {
	u_short port;     // or 0, with rpc_createerr as the last answer left it
	bool out_of_time; // the last ran out of time
	bool over_tcp;    // the last answer came over TCP
	Pinged ping;      // --ping: the last port's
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

// Lookups of one address until found (with -w) or one answer (without), each
// bounded by the time left until deadline, as look_up makes them; with
// --ping, found means served, and --port N stands for the lookup.
Asked ask_within(const Options &o, const Address &host, long long deadline) noexcept;

// The kind of a lookup's outcome, from its port and rpc_createerr.
Kind kind_of(u_short port, const CreateErr &e) noexcept;

// No answer came over UDP: it ran out of time, or the host refused it at once.
bool unanswered(const CreateErr &e) noexcept;

// The end of a host's limit, begun at BEGAN: a name's resolution included.
long long deadline_of(const Options &o, long long began) noexcept;

// The most addresses of one name that are asked.
constexpr std::size_t addresses_max = 8;

// A host's addresses, in the resolver's order.
struct Addresses {
	Address at[addresses_max];
	std::size_t count;
	bool ipv4; // an IPv4 address as given: no resolver asked
};

// The addresses of HOST, within its limit begun at BEGAN; false, with OUT
// said, when it has none. R is where a name is resolved.
bool addresses_of(const Options &o, Host host, Resolution *r, long long began, Addresses *a, Outcome *out) noexcept;

// Asks A's port mappers within the limit begun at BEGAN, in the calling
// thread; a name's several addresses as ask_each asks them. Its
// rpc_createerr is left as the lookup left it, and copied into the outcome.
// With -l, reads the host's table into TABLE instead.
void ask_addresses(const Options &o, const Addresses &a, long long began, Outcome *out, Table *table) noexcept;

// One host's lookup, in the calling thread: addresses_of, then ask_addresses.
void look_up(const Options &o, Host host, Resolution *r, long long began, Outcome *out, Table *table) noexcept;

// The longest host name there can be (RFC 1035), in bytes.
constexpr std::size_t host_max = 253;
} // namespace pmaplookup
