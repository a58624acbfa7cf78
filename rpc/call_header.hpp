// SPDX-License-Identifier: BSD-3-Clause
// A call's header with AUTH_NONE, as the RPC library's clients send it: what
// the library's calls over TCP and the command's datagrams both begin with.
#pragma once
#include <rpc/rpc.h>

namespace pmaplookup {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): program, version, procedure, as a call names them
inline bool encode_call_header(XDR *xdr, u_int32_t xid, u_int32_t program, u_int32_t version, u_int32_t procedure) noexcept
{
	rpc_msg call{};
	call.rm_xid = xid;
	call.rm_direction = CALL;
	call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
	call.rm_call.cb_prog = program;
	call.rm_call.cb_vers = version;
	call.rm_call.cb_proc = procedure;
	call.rm_call.cb_cred = _null_auth;
	call.rm_call.cb_verf = _null_auth;
	return xdr_callmsg(xdr, &call);
}

} // namespace pmaplookup
