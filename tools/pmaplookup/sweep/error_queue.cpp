// SPDX-License-Identifier: BSD-3-Clause
#include "sweep/error_queue.hpp"

#include "sweep/datagram.hpp"

#include <cstring>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pmaplookup {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the family, as socket(2) takes it first
int open_queued_socket(int family, int receive_room) noexcept
{
	const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	const int on = 1;
	if (fd >= 0)
		(void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_room, sizeof receive_room);
	if (fd >= 0 && (family == AF_INET ? setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on)
	                                  : setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on)) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

unsigned long dropped_at(int fd) noexcept
{
	u_int32_t meminfo[SK_MEMINFO_VARS] = {};
	socklen_t len = sizeof meminfo;
	if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &len) != 0 || len <= SK_MEMINFO_DROPS * sizeof(u_int32_t))
		return 0;
	return meminfo[SK_MEMINFO_DROPS];
}

Queued next_error(int fd, NetError *e) noexcept
{
	unsigned char payload[16];
	*e = NetError{};
	alignas(cmsghdr) char control[256];
	iovec iov{payload, sizeof payload};
	msghdr m{};
	m.msg_name = &e->to;
	m.msg_namelen = sizeof e->to;
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = control;
	m.msg_controllen = sizeof control;
	const ssize_t n = recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
	if (n < 0)
		return Queued::empty;
	if (!xid_in(payload, static_cast<std::size_t>(n), &e->xid))
		return Queued::other;
	for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
		const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
		if (!v4 && !(c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR))
			continue;
		sock_extended_err x;
		std::memcpy(&x, CMSG_DATA(c), sizeof x);
		e->error = static_cast<int>(x.ee_errno);
		e->unreachable = v4 ? x.ee_origin == SO_EE_ORIGIN_ICMP && x.ee_type == ICMP_DEST_UNREACH
		                    : x.ee_origin == SO_EE_ORIGIN_ICMP6 && x.ee_type == ICMP6_DST_UNREACH;
		return Queued::error;
	}
	return Queued::other;
}

} // namespace pmaplookup
