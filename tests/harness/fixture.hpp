// SPDX-License-Identifier: BSD-3-Clause
// What the tests that talk on the wire share: the namespace guard and one lookup
// with everything it leaves behind.
#pragma once
#include "netns.hpp"
#include "process.hpp"
#include "responder.hpp"
#include "rpcbind.hpp"
#include "wire.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <gtest/gtest.h>
#include <pmaplookup.h>
#include <type_traits>

namespace harness {

// The RPC library's rpc_createerr is a macro for this thread's record, which
// hides the type's own name.
using CreateErr = std::remove_reference_t<decltype(rpc_createerr)>;

// Enters the private namespace; skips outside CI, fails under CI=true.
class PrivateNetwork : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string why;
		if (enter_private_netns(&why))
			return;
		if (namespace_required())
			FAIL() << "no private network namespace, required under CI=true: " << why;
		GTEST_SKIP() << "no private network namespace: " << why;
	}
};

#ifdef PMAPLOOKUP_TOOL
// The private namespace for tests of the command, which first prove that
// pmap_getport, in the command's process, binds to ours.
class CommandNetwork : public PrivateNetwork {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(binds_ours(PMAPLOOKUP_TOOL, "--version"));
		PrivateNetwork::SetUp();
	}
};
#endif

// The private namespace with a scripted port mapper that serve() starts.
class ScriptedNetwork : public PrivateNetwork {
protected:
	void serve(Script script)
	{
		pm = std::make_unique<ScriptedPortmapper>(std::move(script));
		std::string why;
		ASSERT_TRUE(pm->start(&why)) << why;
	}
	std::unique_ptr<ScriptedPortmapper> pm;
};

// Starts rpcbind for the test; skips the test where rpcbind cannot run here
// (outside CI), else fails it.
#define START_RPCBIND(rpcbind)                                         \
	do {                                                               \
		std::string why_;                                              \
		if (!(rpcbind).start(&why_)) {                                 \
			if (::harness::rpcbind_may_skip())                         \
				GTEST_SKIP() << "rpcbind cannot run here: " << why_;    \
			FAIL() << why_;                                            \
		}                                                              \
	} while (0)

#ifdef PMAPLOOKUP_TOOL
// The command's private namespace with rpcbind, nfs 3 registered over UDP at
// 2049, and the block network: 10.9.0.0/16 answers, 10.20.0.0/16 is silent.
class NfsBlocks : public CommandNetwork {
protected:
	void SetUp() override
	{
		CommandNetwork::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		START_RPCBIND(rpcbind);
		ASSERT_TRUE(Rpcbind::set(100003, 3, IPPROTO_UDP, 2049));
		std::string why;
		ASSERT_TRUE(lay_block_network(&why)) << why;
	}
	Rpcbind rpcbind;
};
#endif

// A recognisable rpc_createerr, so that "left untouched" can be seen.
inline CreateErr sentinel_createerr()
{
	CreateErr e;
	std::memset(&e, 0x5a, sizeof e);
	e.cf_stat = RPC_INTR;
	e.cf_error.re_status = RPC_INTR;
	return e;
}

inline bool same_createerr(const CreateErr &a, const CreateErr &b)
{
	return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Lookup {
	u_short port;
	sockaddr_in address; // as the routine left it
	CreateErr err;       // as the routine left it
};

// One lookup at 127.0.0.1 from a caller whose address held entry_port, with
// rpc_createerr preset to the sentinel.
inline Lookup lookup(u_long program, u_long version, u_int protocol, u_short entry_port = 8080)
{
	sockaddr_in address = loopback(entry_port);
	rpc_createerr = sentinel_createerr();
	u_short port = pmap_getport(&address, program, version, protocol);
	return {port, address, rpc_createerr};
}

// The same with pmap_getport_timed and the given total.
inline Lookup lookup_timed(const timeval *total, u_long program, u_long version, u_int protocol,
                           u_short entry_port = 8080)
{
	sockaddr_in address = loopback(entry_port);
	rpc_createerr = sentinel_createerr();
	u_short port = pmap_getport_timed(&address, program, version, protocol, total);
	return {port, address, rpc_createerr};
}

// Seconds since a point in time.
inline double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Entries in /proc/self/fd, the directory's own among them.
inline int open_descriptors()
{
	int n = 0;
	DIR *dir = opendir("/proc/self/fd");
	while (dir && readdir(dir))
		++n;
	if (dir)
		closedir(dir);
	return n;
}

} // namespace harness
