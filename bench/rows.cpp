// SPDX-License-Identifier: BSD-3-Clause
#include "rows.hpp"

#include "wire.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netconfig.h>
#include <netinet/in.h>
#include <pmaplookup.h>
#include <rpc/pmap_prot.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

constexpr timeval retry_wait{5, 0}, total_wait{60, 0}; // as the routine has them

} // namespace

// What one thread keeps between exchanges: the open socket of the last row and
// the UDP transport entry of the rpcbind-protocol lookup.
class Exchanger {
public:
	Exchanger() : to_(harness::loopback(111)), udp_(getnetconfigent("udp")), udp6_(getnetconfigent("udp6"))
	{
		harness::Bytes call = harness::encode_getport_call(0, program, 1, IPPROTO_UDP);
		std::memcpy(call_, call.data(), sizeof call_);
		call6_ = harness::encode_getversaddr_call(0, static_cast<std::uint32_t>(program), 1, "udp6");
	}
	~Exchanger()
	{
		if (udp_)
			freenetconfigent(udp_);
		if (udp6_)
			freenetconfigent(udp6_);
	}
	Exchanger(const Exchanger &) = delete;
	Exchanger &operator=(const Exchanger &) = delete;

	static bool pmap_getport_row(Exchanger &)
	{
		sockaddr_in address = harness::loopback(0);
		return pmap_getport(&address, program, 1, IPPROTO_UDP) == registered_port;
	}

	static bool pmap_getport_timed_row(Exchanger &)
	{
		sockaddr_in address = harness::loopback(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_timed(&address, program, 1, IPPROTO_UDP, &ten_seconds) == registered_port;
	}

	static bool pmap_getport_tcp_row(Exchanger &)
	{
		sockaddr_in address = harness::loopback(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_tcp(&address, program, 1, IPPROTO_UDP, &ten_seconds) == registered_port;
	}

	static bool own_sequence(Exchanger &)
	{
		sockaddr_in address = harness::loopback(111);
		int sock = RPC_ANYSOCK;
		CLIENT *client = clntudp_bufcreate(&address, PMAPPROG, PMAPVERS, retry_wait, &sock,
		                                   RPCSMALLMSGSIZE, RPCSMALLMSGSIZE);
		if (!client)
			return false;
		pmap parms{program, 1, IPPROTO_UDP, 0};
		u_short port = 0;
		clnt_stat stat = CLNT_CALL(client, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
		                           &parms, reinterpret_cast<xdrproc_t>(xdr_u_short), &port, total_wait);
		CLNT_DESTROY(client);
		return stat == RPC_SUCCESS && port == registered_port;
	}

	static bool rpcb_getaddr_row(Exchanger &self)
	{
		sockaddr_storage found{};
		netbuf where{sizeof found, sizeof found, &found};
		return self.udp_ && rpcb_getaddr(program, 1, self.udp_, &where, "127.0.0.1") &&
		       ntohs(reinterpret_cast<sockaddr_in *>(&found)->sin_port) == registered_port;
	}

	static bool addr_v4_row(Exchanger &)
	{
		const sockaddr_in address = harness::loopback(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_addr(reinterpret_cast<const sockaddr *>(&address), sizeof address, program, 1,
		                         IPPROTO_UDP, &ten_seconds, IPPROTO_UDP) == registered_port;
	}

	static bool addr_v6_row(Exchanger &)
	{
		const sockaddr_in6 address = harness::loopback6(0);
		const timeval ten_seconds{10, 0};
		return pmap_getport_addr(reinterpret_cast<const sockaddr *>(&address), sizeof address, program, 1,
		                         IPPROTO_UDP, &ten_seconds, IPPROTO_UDP) == registered_port;
	}

	static bool rpcb_getaddr_v6_row(Exchanger &self)
	{
		sockaddr_storage found{};
		netbuf where{sizeof found, sizeof found, &found};
		return self.udp6_ && rpcb_getaddr(program, 1, self.udp6_, &where, "::1") &&
		       ntohs(reinterpret_cast<sockaddr_in6 *>(&found)->sin6_port) == registered_port;
	}

	// The floor of an IPv6 lookup: version 4's GETVERSADDR by hand, on a new socket.
	static bool fresh_socket_v6(Exchanger &self)
	{
		int fd = socket(AF_INET6, SOCK_DGRAM, 0);
		if (fd < 0)
			return false;
		std::uint32_t xid = htonl(++self.xid_); // only the transaction id changes
		std::memcpy(self.call6_.data(), &xid, sizeof xid);
		const sockaddr_in6 to = harness::loopback6(111);
		unsigned char reply[400];
		constexpr char uaddr[] = "::1.16.146"; // the registered port, 4242
		const bool ok = sendto(fd, self.call6_.data(), self.call6_.size(), 0, reinterpret_cast<const sockaddr *>(&to),
		                       sizeof to) == static_cast<ssize_t>(self.call6_.size()) &&
		                recv(fd, reply, sizeof reply, 0) == 28 + 12 && std::memcmp(reply, &xid, sizeof xid) == 0 &&
		                std::memcmp(reply + 28, uaddr, sizeof uaddr - 1) == 0;
		close(fd);
		return ok;
	}

	static bool fresh_socket(Exchanger &self)
	{
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		if (fd < 0)
			return false;
		bool ok = self.exchange(fd);
		close(fd);
		return ok;
	}

	static bool open_socket(Exchanger &self) { return self.exchange(self.sock_.fd()); }

	// The floor of a TCP lookup: one blocking connect, the call as one record,
	// the 32-byte reply record in one read.
	static bool tcp_by_hand(Exchanger &self)
	{
		int fd = socket(AF_INET, SOCK_STREAM, 0);
		if (fd < 0)
			return false;
		bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&self.to_), sizeof self.to_) == 0 &&
		          self.exchange_tcp(fd);
		close(fd);
		return ok;
	}

private:
	bool exchange_tcp(int fd)
	{
		std::uint32_t xid = htonl(++xid_);
		std::memcpy(call_, &xid, sizeof xid);
		unsigned char record[4 + sizeof call_] = {0x80, 0, 0, sizeof call_};
		std::memcpy(record + 4, call_, sizeof call_);
		if (send(fd, record, sizeof record, MSG_NOSIGNAL) != sizeof record)
			return false;
		unsigned char reply[32];
		return recv(fd, reply, sizeof reply, MSG_WAITALL) == 32 && std::memcmp(reply + 4, &xid, sizeof xid) == 0 &&
		       (reply[30] << 8 | reply[31]) == registered_port;
	}

	bool exchange(int fd)
	{
		std::uint32_t xid = htonl(++xid_); // only the transaction id changes
		std::memcpy(call_, &xid, sizeof xid);
		if (sendto(fd, call_, sizeof call_, 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_) != 56)
			return false;
		unsigned char reply[400];
		return recv(fd, reply, sizeof reply, 0) == 28 && std::memcmp(reply, &xid, sizeof xid) == 0 &&
		       (reply[26] << 8 | reply[27]) == registered_port;
	}

	harness::UdpSocket sock_;
	sockaddr_in to_;
	netconfig *udp_, *udp6_;
	unsigned char call_[56];
	harness::Bytes call6_; // GETVERSADDR for udp6
	std::uint32_t xid_ = static_cast<std::uint32_t>(getpid()) << 16 ^
	                     static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
};

void Drop::operator()(Exchanger *e) const noexcept { delete e; }

Exchange make_exchanger() { return Exchange(new Exchanger); }

std::vector<Row> rows()
{
	return {{"pmap_getport", Exchanger::pmap_getport_row, {}},
	        {"pmap_getport_timed", Exchanger::pmap_getport_timed_row, {}},
	        {"pmap_getport_tcp", Exchanger::pmap_getport_tcp_row, {}},
	        {"own-sequence", Exchanger::own_sequence, {}},
	        {"rpcb_getaddr", Exchanger::rpcb_getaddr_row, {}},
	        {"fresh-socket", Exchanger::fresh_socket, {}},
	        {"open-socket", Exchanger::open_socket, {}},
	        {"tcp-by-hand", Exchanger::tcp_by_hand, {}},
	        {"pmap_getport_addr v4", Exchanger::addr_v4_row, {}},
	        {"pmap_getport_addr v6", Exchanger::addr_v6_row, {}},
	        {"rpcb_getaddr v6", Exchanger::rpcb_getaddr_v6_row, {}},
	        {"fresh-socket v6", Exchanger::fresh_socket_v6, {}}};
}

const Row &row_named(const std::vector<Row> &table, const char *name)
{
	for (const Row &r : table)
		if (std::strcmp(r.name, name) == 0)
			return r;
	std::fprintf(stderr, "pmaplookup_bench: no row named %s\n", name);
	std::abort();
}

} // namespace bench
