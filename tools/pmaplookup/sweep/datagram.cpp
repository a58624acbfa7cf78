// SPDX-License-Identifier: BSD-3-Clause
#include "sweep/datagram.hpp"

#include "rpc/big_endian.hpp"
#include "rpc/call_header.hpp"
#include "rpc/rpcbind_call.hpp"
#include "rpc/rpcbind_reply.hpp"
#include "rpc/reply.hpp"

#include <cstring>
#include <rpc/rpcb_prot.h>

namespace pmaplookup {

namespace {

// A call's header, and its arguments where it has any, into a fixed record
// that the sweep stamps with each try's xid: the RPC library's clients would
// allocate a client a host, and make their own xids.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): program, version, procedure, as a call names them
bool encode(Call *c, u_long program, u_long version, u_long procedure, rpcb *args) noexcept
{
	XDR xdr;
	xdrmem_create(&xdr, reinterpret_cast<char *>(c->bytes), sizeof c->bytes, XDR_ENCODE);
	const bool ok = encode_call_header(&xdr, 0, static_cast<u_int32_t>(program), static_cast<u_int32_t>(version),
	                                   static_cast<u_int32_t>(procedure)) &&
	                (!args || xdr_rpcb(&xdr, args));
	c->length = ok ? xdr_getpos(&xdr) : 0;
	xdr_destroy(&xdr);
	return ok;
}

} // namespace

bool encode_versaddr(Call *c, u_long program, u_long version, const char *netid) noexcept
{
	char id[8], none[] = "";
	const std::size_t len = std::strlen(netid);
	if (len >= sizeof id)
		return false;
	std::memcpy(id, netid, len + 1);
	rpcb parms{static_cast<rpcprog_t>(program), static_cast<rpcvers_t>(version), id, none, none};
	return encode(c, RPCBPROG, RPCBVERS4, RPCBPROC_GETVERSADDR, &parms);
}

bool encode_null(Call *c, u_long program, u_long version) noexcept
{
	return encode(c, program, version, NULLPROC, nullptr);
}

void stamp(const Call &c, u_int32_t xid, unsigned char *out) noexcept
{
	std::memcpy(out, c.bytes, c.length);
	put_u32(xid, out);
}

bool xid_in(const unsigned char *bytes, std::size_t n, u_int32_t *xid) noexcept
{
	if (n < 4)
		return false;
	*xid = get_u32(bytes);
	return true;
}

Reply decode_versaddr(int family, unsigned char *buf, std::size_t n, u_short *port, CreateErr *err) noexcept
{
	rpc_err e{};
	Versaddr addr{};
	*port = 0;
	if (decode_reply(buf, n, reinterpret_cast<xdrproc_t>(xdr_versaddr), &addr, &e) == RPC_SUCCESS &&
	    parse_uaddr(addr.text, std::strlen(addr.text), family, port) == Uaddr::bad)
		e.re_status = RPC_CANTDECODERES;
	*err = CreateErr{};
	if (e.re_status == RPC_PROGVERSMISMATCH)
		return Reply::no_version_4;
	*port = told(e, *port, err);
	return *port ? Reply::port : e.re_status == RPC_SUCCESS ? Reply::not_registered : Reply::failed;
}

rpc_err decode_null(unsigned char *buf, std::size_t n) noexcept
{
	rpc_err e{};
	(void)decode_reply(buf, n, reinterpret_cast<xdrproc_t>(xdr_no_argument), nullptr, &e);
	return e;
}

} // namespace pmaplookup
