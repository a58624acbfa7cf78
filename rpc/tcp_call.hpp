// SPDX-License-Identifier: BSD-3-Clause
// One call to a host's port mapper over TCP, made by the library itself: the
// RPC library's TCP client connects with a blocking connect that nothing
// bounds, and reads reply records for as long as they come, allocating for
// each. Here every wait ends at one deadline and the reply is read into the
// caller's fixed buffer (record_marking.hpp); no signal is held.
#pragma once
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>

#include <cstddef>
#include <sys/socket.h>

namespace pmaplookup {

// When the lookup ends: microseconds on the monotonic clock.
struct Deadline {
	long long usec;
};

Deadline deadline_after(const timeval &limit) noexcept;
// What is left of the time until by, at least none.
timeval time_left(Deadline by) noexcept;

// One call, of the port mapper's program unless another is named, over
// either transport.
struct CallArgs {
	u_int32_t vers, proc;
	xdrproc_t args;
	void *argp;
	xdrproc_t results;
	void *where;
	u_int32_t prog = PMAPPROG;
};

// Connects to to (the port mapper's port 111, or a program's own), sends the call and
// reads its reply into buf's cap bytes, all by the deadline: true with the
// call's status in err, or false with errno when no socket could be made.
bool tcp_call(const sockaddr *to, socklen_t len, const CallArgs &call, unsigned char *buf,
              std::size_t cap, Deadline by, rpc_err *err) noexcept;

} // namespace pmaplookup
