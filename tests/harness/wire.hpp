// SPDX-License-Identifier: BSD-3-Clause
// RPC messages encoded and decoded by hand, so that tests see the bytes on the
// wire independently of the RPC library.
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes &out, std::uint32_t v);
std::uint32_t get_u32(const Bytes &in, std::size_t offset);

// A call with null credentials and verifier and the given argument words.
Bytes encode_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                  const std::vector<std::uint32_t> &args);

// The 56-byte GETPORT call of the port mapper.
Bytes encode_getport_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers,
                          std::uint32_t prot);

// rpcbind's version 4 GETVERSADDR call for NETID, with empty address and owner.
Bytes encode_getversaddr_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, const std::string &netid);

struct Call {
	std::uint32_t xid, mtype, rpcvers, prog, vers, proc;
	std::uint32_t cred_flavor, verf_flavor;
	std::vector<std::uint32_t> args; // what follows the verifier, word by word
	std::size_t trailing;            // bytes after the last whole word
};
std::optional<Call> decode_call(const Bytes &datagram);

// Replies. accept_stat: 0 SUCCESS .. 5 SYSTEM_ERR; reject_stat: 0 RPC_MISMATCH, 1 AUTH_ERROR.
Bytes accepted_reply(std::uint32_t xid, std::uint32_t accept_stat,
                     const std::vector<std::uint32_t> &body = {});
Bytes port_reply(std::uint32_t xid, std::uint32_t port);
Bytes denied_reply(std::uint32_t xid, std::uint32_t reject_stat,
                   const std::vector<std::uint32_t> &body);

// A record: the mark (the last-fragment bit and the length), then the bytes.
Bytes record(const Bytes &bytes);

// An accepted reply with a verifier of `verifier` bytes, then (unless cut short)
// the accept status and the body.
Bytes verified_reply(std::uint32_t xid, std::uint32_t verifier, std::uint32_t accept,
                     const std::vector<std::uint32_t> &body, bool cut_after_verifier = false);

// rpcbind's replies: GETADDR's and GETVERSADDR's universal address, and
// DUMP's list of (program, version, netid, universal address, owner).
Bytes string_words(const std::string &text); // as XDR has it: length, bytes, padding
Bytes uaddr_reply(std::uint32_t xid, const std::string &uaddr);
struct Listed {
	std::uint32_t prog, vers;
	std::string netid, uaddr, owner;
};
Bytes dump_body(const std::vector<Listed> &list);
Bytes dump_reply(std::uint32_t xid, const std::vector<Listed> &list);

// Version 2's DUMP list of (program, version, protocol, port): the results
// that follow the accept status.
struct Mapping {
	std::uint32_t prog, vers, prot, port;
};
Bytes pmaplist_body(const std::vector<Mapping> &list);

// The netid that a call of rpcbind's GETADDR or GETVERSADDR names ("" for
// another call), and the answer with XID that tells PORT to the call: GETPORT's
// port, or rpcbind's universal address of the netid's family (empty for port 0).
std::string netid_of(const Call &call);
Bytes port_answer(std::uint32_t xid, const Call &call, std::uint32_t port);

// An IPv6 address from its text, and back.
in6_addr addr6(const char *text);
std::string text6(const in6_addr &addr);
// An IPv6 socket address (::1 unless told otherwise), as a caller gives it.
sockaddr_in6 loopback6(std::uint16_t port, const in6_addr &host = in6addr_loopback);

// An IPv4 loopback socket address (127.0.0.1 unless told otherwise).
sockaddr_in loopback(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK);

// A TCP connection to 127.0.0.1:PORT, or -1.
int connect_loopback(std::uint16_t port);

// A UDP socket that closes itself.
class UdpSocket {
public:
	UdpSocket();
	~UdpSocket();
	UdpSocket(const UdpSocket &) = delete;
	UdpSocket &operator=(const UdpSocket &) = delete;
	bool ok() const { return fd_ >= 0; }
	int fd() const { return fd_; }
	bool bind_loopback(std::uint16_t port, std::uint32_t host = INADDR_LOOPBACK);
	bool connect_loopback(std::uint16_t port);
private:
	int fd_;
};

} // namespace harness
