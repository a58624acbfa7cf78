// SPDX-License-Identifier: BSD-3-Clause
// A sweep socket's errors from the network, read back as the datagram they
// carry: its id and where it went, and what the kernel dropped for want of
// room. Loopback in a namespace of the test's own, nothing listening there.
#include "sweep/error_queue.hpp"

#include <fixture.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/sock_diag.h>
#include <poll.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

using namespace pmaplookup;

class ErrorQueue : public harness::PrivateNetwork {};

// A port on ADDRESS that nothing listens on in this namespace.
Address closed_port(int family)
{
	Address a{};
	a.sa.sa_family = static_cast<sa_family_t>(family);
	if (family == AF_INET)
		a.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	else
		a.v6.sin6_addr = in6addr_loopback;
	port_of(&a) = htons(9);
	return a;
}

bool error_waits(int fd)
{
	pollfd p{fd, 0, 0}; // POLLERR is always asked
	return poll(&p, 1, 5000) == 1 && (p.revents & POLLERR);
}

TEST_F(ErrorQueue, ARefusedDatagramComesBackAsItsIdAndAddress)
{
	for (const int family : {AF_INET, AF_INET6}) {
		const int fd = open_queued_socket(family, 1 << 16);
		ASSERT_GE(fd, 0) << family;
		const Address to = closed_port(family);
		const unsigned char call[8] = {0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0};
		ASSERT_EQ(sendto(fd, call, sizeof call, 0, &to.sa, length_of(to)), 8) << family;
		ASSERT_TRUE(error_waits(fd)) << family;
		NetError e{};
		ASSERT_EQ(next_error(fd, &e), Queued::error) << family;
		EXPECT_EQ(e.xid, 0xdeadbeefu);
		EXPECT_EQ(e.error, ECONNREFUSED);
		EXPECT_TRUE(e.unreachable);
		EXPECT_EQ(e.to.sa.sa_family, family);
		EXPECT_EQ(port_of(e.to), htons(9));
		EXPECT_EQ(next_error(fd, &e), Queued::empty) << family;
		close(fd);
	}
}

// An error whose datagram is too short to hold an id names no try.
TEST_F(ErrorQueue, AnErrorWithoutAnIdIsNoDatagramsError)
{
	const int fd = open_queued_socket(AF_INET, 1 << 16);
	ASSERT_GE(fd, 0);
	const Address to = closed_port(AF_INET);
	ASSERT_EQ(sendto(fd, "ab", 2, 0, &to.sa, length_of(to)), 2);
	ASSERT_TRUE(error_waits(fd));
	NetError e{};
	EXPECT_EQ(next_error(fd, &e), Queued::other);
	EXPECT_EQ(next_error(fd, &e), Queued::empty);
	close(fd);
}

// What did not fit the receive queue is counted: with what was read, it is
// all that was sent.
TEST_F(ErrorQueue, DropsAreCountedWithWhatWasRead)
{
	const int fd = open_queued_socket(AF_INET, 1); // the system's least room
	ASSERT_GE(fd, 0);
	u_int32_t meminfo[SK_MEMINFO_VARS];
	socklen_t size = sizeof meminfo;
	const bool says_drops =
	    getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &size) == 0 && size > SK_MEMINFO_DROPS * sizeof(u_int32_t);
	// Only qemu-user, which scripts/test-emulated names, leaves the word out.
	if (std::getenv("PMAPLOOKUP_EMULATED") == nullptr) {
		ASSERT_TRUE(says_drops);
	}
	Address at = closed_port(AF_INET);
	port_of(&at) = 0;
	ASSERT_EQ(bind(fd, &at.sa, length_of(at)), 0);
	socklen_t len = sizeof at;
	ASSERT_EQ(getsockname(fd, &at.sa, &len), 0);
	EXPECT_EQ(dropped_at(fd), 0u);
	const int from = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(from, 0);
	constexpr int sent = 200;
	const char datagram[512] = {};
	for (int i = 0; i < sent; ++i)
		ASSERT_EQ(sendto(from, datagram, sizeof datagram, 0, &at.sa, length_of(at)), 512);
	unsigned long read_back = 0;
	char buf[512];
	while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
		++read_back;
	EXPECT_GE(read_back, 1u);
	if (says_drops) {
		EXPECT_GT(dropped_at(fd), 0u);
		EXPECT_EQ(dropped_at(fd) + read_back, static_cast<unsigned long>(sent));
	} else {
		EXPECT_EQ(dropped_at(fd), 0u); // qemu-user gives no drops word: none said, as documented
	}
	EXPECT_EQ(dropped_at(-1), 0u);
	close(from);
	close(fd);
}

} // namespace
