// SPDX-License-Identifier: BSD-3-Clause
#include "wire.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

void put_u32(Bytes &out, std::uint32_t v)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get_u32(const Bytes &in, std::size_t offset)
{
	return std::uint32_t{in[offset]} << 24 | std::uint32_t{in[offset + 1]} << 16 |
	       std::uint32_t{in[offset + 2]} << 8 | std::uint32_t{in[offset + 3]};
}

Bytes encode_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, std::uint32_t proc,
                  const std::vector<std::uint32_t> &args)
{
	Bytes out;
	for (std::uint32_t w : {xid, 0u, 2u, prog, vers, proc, 0u, 0u, 0u, 0u})
		put_u32(out, w);
	for (std::uint32_t w : args)
		put_u32(out, w);
	return out;
}

Bytes encode_getport_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers,
                          std::uint32_t prot)
{
	return encode_call(xid, 100000, 2, 3, {prog, vers, prot, 0});
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order the call has them
Bytes encode_getversaddr_call(std::uint32_t xid, std::uint32_t prog, std::uint32_t vers, const std::string &netid)
{
	Bytes call = encode_call(xid, 100000, 4, 9, {prog, vers});
	for (const std::string &s : {netid, std::string(), std::string()}) {
		const Bytes w = string_words(s);
		call.insert(call.end(), w.begin(), w.end());
	}
	return call;
}

std::optional<Call> decode_call(const Bytes &d)
{
	if (d.size() < 32)
		return std::nullopt;
	Call c{};
	c.xid = get_u32(d, 0);
	c.mtype = get_u32(d, 4);
	c.rpcvers = get_u32(d, 8);
	c.prog = get_u32(d, 12);
	c.vers = get_u32(d, 16);
	c.proc = get_u32(d, 20);
	c.cred_flavor = get_u32(d, 24);
	std::size_t at = 32 + ((get_u32(d, 28) + 3u) & ~3u);
	if (at + 8 > d.size())
		return std::nullopt;
	c.verf_flavor = get_u32(d, at);
	at += 8 + ((get_u32(d, at + 4) + 3u) & ~3u);
	if (at > d.size())
		return std::nullopt;
	for (; at + 4 <= d.size(); at += 4)
		c.args.push_back(get_u32(d, at));
	c.trailing = d.size() - at;
	return c;
}

Bytes accepted_reply(std::uint32_t xid, std::uint32_t accept_stat,
                     const std::vector<std::uint32_t> &body)
{
	Bytes out;
	for (std::uint32_t w : {xid, 1u, 0u, 0u, 0u, accept_stat})
		put_u32(out, w);
	for (std::uint32_t w : body)
		put_u32(out, w);
	return out;
}

Bytes port_reply(std::uint32_t xid, std::uint32_t port)
{
	return accepted_reply(xid, 0, {port});
}

Bytes denied_reply(std::uint32_t xid, std::uint32_t reject_stat,
                   const std::vector<std::uint32_t> &body)
{
	Bytes out;
	for (std::uint32_t w : {xid, 1u, 1u, reject_stat})
		put_u32(out, w);
	for (std::uint32_t w : body)
		put_u32(out, w);
	return out;
}

Bytes record(const Bytes &bytes)
{
	// Sized once: GCC 12 at -O3 took the growth of a 4-byte vector by an
	// insert for a read past its end (-Wstringop-overread).
	Bytes out;
	out.reserve(4 + bytes.size());
	put_u32(out, 0x80000000u | static_cast<std::uint32_t>(bytes.size()));
	out.insert(out.end(), bytes.begin(), bytes.end());
	return out;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order the reply has them
Bytes verified_reply(std::uint32_t xid, std::uint32_t verifier, std::uint32_t accept,
                     const std::vector<std::uint32_t> &body, bool cut_after_verifier)
{
	Bytes out;
	for (std::uint32_t w : {xid, 1u, 0u, 0u, verifier})
		put_u32(out, w);
	out.resize(out.size() + ((verifier + 3) & ~3u), 0xab);
	if (cut_after_verifier)
		return out;
	put_u32(out, accept);
	for (std::uint32_t w : body)
		put_u32(out, w);
	return out;
}

Bytes string_words(const std::string &text)
{
	Bytes out;
	out.reserve(4 + text.size() + 3);
	put_u32(out, static_cast<std::uint32_t>(text.size()));
	out.insert(out.end(), text.begin(), text.end());
	out.resize((out.size() + 3) & ~std::size_t{3}, 0);
	return out;
}

Bytes uaddr_reply(std::uint32_t xid, const std::string &uaddr)
{
	Bytes out = accepted_reply(xid, 0);
	const Bytes s = string_words(uaddr);
	out.insert(out.end(), s.begin(), s.end());
	return out;
}

Bytes pmaplist_body(const std::vector<Mapping> &list)
{
	Bytes out;
	for (const Mapping &m : list)
		for (std::uint32_t w : {1u, m.prog, m.vers, m.prot, m.port})
			put_u32(out, w);
	put_u32(out, 0);
	return out;
}

std::string netid_of(const Call &call)
{
	constexpr std::uint32_t rpcbind = 100000, getaddr = 3, getversaddr = 9;
	if (call.prog != rpcbind || call.vers < 3 || (call.proc != getaddr && call.proc != getversaddr) ||
	    call.args.size() < 3)
		return "";
	std::string netid;
	for (std::size_t i = 0; i < call.args[2] && 3 + i / 4 < call.args.size(); ++i)
		netid += static_cast<char>(call.args[3 + i / 4] >> (24 - 8 * (i % 4)));
	return netid;
}

Bytes port_answer(std::uint32_t xid, const Call &call, std::uint32_t port)
{
	const std::string netid = netid_of(call);
	if (netid.empty())
		return port_reply(xid, port);
	if (port == 0)
		return uaddr_reply(xid, "");
	const std::string host = netid.back() == '6' ? "::1" : "127.0.0.1";
	return uaddr_reply(xid, host + "." + std::to_string(port >> 8) + "." + std::to_string(port & 0xff));
}

Bytes dump_body(const std::vector<Listed> &list)
{
	Bytes out;
	for (const Listed &l : list) {
		for (std::uint32_t w : {1u, l.prog, l.vers})
			put_u32(out, w);
		for (const std::string *s : {&l.netid, &l.uaddr, &l.owner}) {
			const Bytes words = string_words(*s);
			out.insert(out.end(), words.begin(), words.end());
		}
	}
	put_u32(out, 0);
	return out;
}

Bytes dump_reply(std::uint32_t xid, const std::vector<Listed> &list)
{
	Bytes out = accepted_reply(xid, 0);
	const Bytes body = dump_body(list);
	out.insert(out.end(), body.begin(), body.end());
	return out;
}

in6_addr addr6(const char *text)
{
	in6_addr a{};
	(void)inet_pton(AF_INET6, text, &a);
	return a;
}

std::string text6(const in6_addr &addr)
{
	char text[INET6_ADDRSTRLEN] = "";
	(void)inet_ntop(AF_INET6, &addr, text, sizeof text);
	return text;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): port first, as loopback has it
sockaddr_in6 loopback6(std::uint16_t port, const in6_addr &host)
{
	sockaddr_in6 sin6{};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = htons(port);
	sin6.sin6_addr = host;
	return sin6;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): port first, as in every call of it
sockaddr_in loopback(std::uint16_t port, std::uint32_t host)
{
	sockaddr_in sin{};
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	sin.sin_addr.s_addr = htonl(host);
	return sin;
}

int connect_loopback(std::uint16_t port)
{
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	const sockaddr_in to = loopback(port);
	if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
		return fd;
	if (fd >= 0)
		close(fd);
	return -1;
}

UdpSocket::UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
UdpSocket::~UdpSocket()
{
	if (fd_ >= 0)
		close(fd_);
}

bool UdpSocket::bind_loopback(std::uint16_t port, std::uint32_t host)
{
	sockaddr_in sin = loopback(port, host);
	return bind(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
}

bool UdpSocket::connect_loopback(std::uint16_t port)
{
	sockaddr_in sin = loopback(port);
	return connect(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
}

} // namespace harness
