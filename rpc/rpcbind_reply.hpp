// SPDX-License-Identifier: BSD-3-Clause
// What rpcbind answers, read from the bytes a peer sent: a universal address
// (RFC 5665: the address's text, then the port's two bytes in decimal, as
// "::1.8.1" for port 2049) and the lists that DUMP returns, rpcbind's and the
// port mapper's of version 2. Each is checked within the bytes given and
// allocates nothing; the address in a universal address is checked, never
// used.
#pragma once
#include "big_endian.hpp"

#include <arpa/inet.h>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <sys/types.h>

namespace pmaplookup {

enum class Uaddr { port, empty, bad };

// The longest universal address: the longest IPv6 text, then ".255.255".
constexpr std::size_t uaddr_max = INET6_ADDRSTRLEN - 1 + 8;

// One decimal byte of a universal address's port: 1 to 3 digits, at most 255.
inline bool port_byte(const char *text, std::size_t len, unsigned *value) noexcept
{
	if (len == 0 || len > 3)
		return false;
	*value = 0;
	for (std::size_t i = 0; i < len; ++i) {
		if (!std::isdigit(static_cast<unsigned char>(text[i])))
			return false;
		*value = *value * 10 + static_cast<unsigned>(text[i] - '0');
	}
	return *value <= 255;
}

// The port of a universal address of family (AF_INET or AF_INET6). Empty, or
// port 0, is nothing registered; anything that is not such an address of that
// family is bad.
inline Uaddr parse_uaddr(const char *text, std::size_t len, int family, u_short *port) noexcept
{
	if (len == 0)
		return Uaddr::empty;
	if (len > uaddr_max)
		return Uaddr::bad;
	// Only what an address's text is made of: a NUL would end it early.
	for (std::size_t i = 0; i < len; ++i)
		if (!std::isxdigit(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '.')
			return Uaddr::bad;
	std::size_t low = len, high = len; // where the port's two dots stand
	for (std::size_t i = len; i-- > 0 && high == len;)
		if (text[i] == '.')
			(low == len ? low : high) = i;
	unsigned hi = 0, lo = 0;
	if (high == len || !port_byte(text + high + 1, low - high - 1, &hi) ||
	    !port_byte(text + low + 1, len - low - 1, &lo))
		return Uaddr::bad;
	char host[uaddr_max + 1];
	std::memcpy(host, text, high);
	host[high] = '\0';
	unsigned char parsed[sizeof(in6_addr)];
	if (inet_pton(family, host, parsed) != 1)
		return Uaddr::bad;
	*port = static_cast<u_short>(hi << 8 | lo);
	return *port ? Uaddr::port : Uaddr::empty;
}

// XDR words and strings over a byte range, each read checked against its end.
class XdrBytes {
public:
	XdrBytes(const unsigned char *at, std::size_t len) noexcept : at_(at), left_(len) {}
	bool word(u_int32_t *v) noexcept
	{
		if (left_ < 4)
			return false;
		*v = get_u32(at_);
		at_ += 4;
		left_ -= 4;
		return true;
	}
	bool string(const char **text, std::size_t *len) noexcept
	{
		u_int32_t n = 0;
		if (!word(&n))
			return false;
		const std::size_t padded = (std::size_t{n} + 3) & ~std::size_t{3};
		if (padded > left_)
			return false;
		*text = reinterpret_cast<const char *>(at_);
		*len = n;
		at_ += padded;
		left_ -= padded;
		return true;
	}

private:
	const unsigned char *at_;
	std::size_t left_;
};

enum class Listed { found, absent, bad };

// One entry of a DUMP list: rpcbind's names a netid and a universal address,
// version 2's a protocol number and a port.
struct Registration {
	u_int32_t program, version;
	const char *netid, *addr; // rpcbind's, within the list's bytes
	std::size_t netid_len, addr_len;
	u_int32_t protocol, port; // version 2's
};

// Whether rpcbind's entry R names the netid ID.
inline bool names_netid(const Registration &r, const char *id) noexcept
{
	return r.netid_len == std::strlen(id) && std::memcmp(r.netid, id, r.netid_len) == 0;
}

// A DUMP list (rpcblist_ptr, or version 2's pmaplist: each entry behind a
// TRUE, FALSE at its end), entry by entry: found for each, then absent at its
// end; bad for anything that does not end within the bytes, and for a port of
// version 2's that is not one.
class ListReader {
public:
	ListReader(const unsigned char *bytes, std::size_t len, bool version_2) noexcept
	    : in_(bytes, len), version_2_(version_2)
	{
	}
	Listed next(Registration *r) noexcept
	{
		constexpr u_int32_t port_max = 0xffff;
		u_int32_t more = 0;
		*r = Registration{};
		if (!in_.word(&more) || more > 1)
			return Listed::bad;
		if (more == 0)
			return Listed::absent;
		if (!in_.word(&r->program) || !in_.word(&r->version))
			return Listed::bad;
		if (version_2_)
			return in_.word(&r->protocol) && in_.word(&r->port) && r->port <= port_max ? Listed::found
			                                                                             : Listed::bad;
		const char *owner = nullptr;
		std::size_t owner_len = 0;
		return in_.string(&r->netid, &r->netid_len) && in_.string(&r->addr, &r->addr_len) &&
		               in_.string(&owner, &owner_len)
		           ? Listed::found
		           : Listed::bad;
	}

private:
	XdrBytes in_;
	bool version_2_;
};

// The first entry of a list that MATCHES (a predicate on a registration),
// into *r; every entry up to the end is read, so that a list that does not
// end within the bytes is bad.
template <class Matches>
Listed find_in_list(const unsigned char *bytes, std::size_t len, bool version_2, Matches matches,
                    Registration *r) noexcept
{
	ListReader in(bytes, len, version_2);
	bool found = false;
	Registration entry;
	Listed got;
	while ((got = in.next(&entry)) == Listed::found)
		if (!found && matches(entry)) {
			found = true;
			*r = entry;
		}
	return got == Listed::bad ? Listed::bad : found ? Listed::found : Listed::absent;
}

// rpcbind's DUMP list read for program, version and netid: its universal
// address in *text.
inline Listed find_in_dump(const unsigned char *bytes, std::size_t len, u_int32_t program, u_int32_t version,
                           const char *netid, const char **text, std::size_t *text_len) noexcept
{
	Registration r{};
	const Listed got = find_in_list(bytes, len, false, [&](const Registration &e) noexcept {
		return e.program == program && e.version == version && names_netid(e, netid);
	}, &r);
	*text = r.addr;
	*text_len = r.addr_len;
	return got;
}

// Version 2's DUMP list read for program, version and protocol: its port in
// *port, written only where listed.
inline Listed find_in_pmaplist(const unsigned char *bytes, std::size_t len, u_int32_t program, u_int32_t version,
                               u_int32_t protocol, u_short *port) noexcept
{
	Registration r{};
	const Listed got = find_in_list(bytes, len, true, [&](const Registration &e) noexcept {
		return e.program == program && e.version == version && e.protocol == protocol;
	}, &r);
	if (got == Listed::found)
		*port = static_cast<u_short>(r.port);
	return got;
}

// GETVERSADDR's string, decoded into the caller's buffer: one longer than a
// universal address can be does not decode.
struct Versaddr {
	char text[uaddr_max + 1];
};

inline bool_t xdr_versaddr(XDR *xdrs, Versaddr *out)
{
	char *text = out->text;
	return xdr_string(xdrs, &text, uaddr_max);
}

// The rest of a reply as it stands, for DUMP's list, word by word: more than
// cap bytes do not decode. Each word passes through a copy of its own, so buf
// may be the buffer that the stream reads, the list then at its start.
struct Rest {
	unsigned char *buf;
	std::size_t cap, len;
};

inline bool_t xdr_rest(XDR *xdrs, Rest *out)
{
	for (char word[4]; xdr_opaque(xdrs, word, sizeof word);) {
		if (out->cap - out->len < sizeof word)
			return FALSE;
		std::memcpy(out->buf + out->len, word, sizeof word);
		out->len += sizeof word;
	}
	return TRUE;
}

} // namespace pmaplookup
