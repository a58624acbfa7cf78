// SPDX-License-Identifier: BSD-3-Clause
// A datagram socket whose errors from the network (ICMP, as IP_RECVERR and
// IPV6_RECVERR queue them) are read one by one: each as the transaction id
// and the address of the datagram it carries back, and its errno. It knows
// nothing of hosts.
#pragma once
#include "lookups/outcome.hpp"

namespace pmaplookup {

struct NetError {
	u_int32_t xid;    // of the datagram the error carries
	Address to;       // where that datagram went
	int error;        // the errno the socket would give
	bool unreachable; // ICMP "destination unreachable": the only kind that ends a host
};

// A socket of FAMILY, non-blocking, with RECEIVE_ROOM bytes for datagrams
// asked (the system caps it) and its errors queued; -1 when there is none
// (no IPv6 on this machine).
int open_queued_socket(int family, int receive_room) noexcept;

enum class Queued { error, other, empty };

// What the kernel has dropped for want of room in FD's receive queue since
// it was opened (SO_MEMINFO); 0 where it cannot say.
unsigned long dropped_at(int fd) noexcept;

// The next error queued on FD: error, with *e said; other, for one that is
// not a datagram's error (or too short to carry an id); empty when none is left.
Queued next_error(int fd, NetError *e) noexcept;

} // namespace pmaplookup
