// SPDX-License-Identifier: BSD-3-Clause
// A reply's bytes decoded as the RPC library's UDP client decodes them, the
// verifier into a buffer of its own: what a lookup over TCP and the command's
// sweep over UDP both read.
#pragma once
#include <rpc/rpc.h>

#include <cstddef>
#include <sys/types.h>

namespace pmaplookup {

// The longest reply that a lookup reads: a UDP reply's buffer.
constexpr std::size_t reply_max = RPCSMALLMSGSIZE;

// The reply's header, verifier and results, as the UDP client decodes them.
inline clnt_stat decode_reply(unsigned char *buf, std::size_t len, xdrproc_t results, void *where,
                              rpc_err *err) noexcept
{
	char verifier[MAX_AUTH_BYTES];
	rpc_msg reply{};
	reply.acpted_rply.ar_verf.oa_base = verifier; // decoded into, not allocated
	reply.acpted_rply.ar_results.where = static_cast<caddr_t>(where);
	reply.acpted_rply.ar_results.proc = results;
	XDR xdr;
	xdrmem_create(&xdr, reinterpret_cast<char *>(buf), static_cast<u_int>(len), XDR_DECODE);
	if (!xdr_replymsg(&xdr, &reply))
		return err->re_status = RPC_CANTDECODERES;
	_seterr_reply(&reply, err);
	return err->re_status;
}

} // namespace pmaplookup
