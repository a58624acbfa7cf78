// SPDX-License-Identifier: BSD-3-Clause
#include "rpcbind_call.hpp"
#include "routine.hpp"
#include "reply.hpp"
#include "rpcbind_reply.hpp"

#include <algorithm>
#include <rpc/rpcb_prot.h>

namespace pmaplookup {
namespace {

// One call over UDP with the RPC library's datagram client, connected to the
// peer; repeated every third of the time left (5 s at most). False when no
// socket or client could be made, with the reason in rpc_createerr.
bool udp_call(const Peer &p, const CallArgs &c, std::size_t reply_size, rpc_err *err) noexcept
{
	SocketFd sock{socket(p.at.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
	if (sock.get() < 0) {
		fail_with(RPC_SYSTEMERROR, errno);
		return false;
	}
	SocketAddress at = p.at;
	netbuf to{p.len, p.len, &at};
	share_auth_none();
	ClientHandle client{clnt_dg_create(sock.get(), &to, c.prog, c.vers, RPCSMALLMSGSIZE,
	                                    static_cast<u_int>(reply_size))};
	if (!client.get())
		return false; // the constructor has said why in rpc_createerr
	hear_only_the_peer(client.get());
	const timeval total = time_left(p.by);
	timeval wait = repeat_within(total);
	(void)clnt_control(client.get(), CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&wait));
	if (CLNT_CALL(client.get(), c.proc, c.args, static_cast<caddr_t>(c.argp), c.results,
	              static_cast<caddr_t>(c.where), total) == RPC_SUCCESS)
		*err = rpc_err{};
	else
		clnt_geterr(client.get(), err);
	return true;
}

} // namespace

bool call(const Peer &p, const CallArgs &c, unsigned char *record, std::size_t cap, rpc_err *err) noexcept
{
	if (p.transport == IPPROTO_UDP)
		return udp_call(p, c, cap, err);
	if (tcp_call(&p.at.sa, p.len, c, record, cap, p.by, err))
		return true;
	fail_with(RPC_SYSTEMERROR, errno);
	return false;
}

bool null_call(const Peer &p, u_int32_t prog, u_int32_t vers, rpc_err *err) noexcept
{
	unsigned char record[reply_max];
	const auto none = reinterpret_cast<xdrproc_t>(xdr_no_argument);
	const CallArgs c{vers, NULLPROC, none, nullptr, none, nullptr, prog};
	return call(p, c, record, sizeof record, err);
}

u_int32_t next_version(const Peer &p, const rpc_err &err, u_int32_t vers) noexcept
{
	const u_int32_t lowest = p.at.sa.sa_family == AF_INET ? PMAPVERS : RPCBVERS;
	const u_int32_t next = std::min<u_int32_t>(vers - 1, static_cast<u_int32_t>(err.re_vers.high));
	return err.re_status == RPC_PROGVERSMISMATCH && next >= lowest ? next : 0;
}

bool dump_list(const Peer &p, u_int32_t *vers, unsigned char (&buf)[dump_max_tcp], std::size_t *len,
               rpc_err *err) noexcept
{
	const std::size_t cap = p.transport == IPPROTO_UDP ? dump_max_udp : dump_max_tcp;
	Rest got{buf, cap, 0};
	for (; *vers != 0; *vers = next_version(p, *err, *vers)) {
		got.len = 0;
		const CallArgs c{*vers, RPCBPROC_DUMP, reinterpret_cast<xdrproc_t>(xdr_no_argument), nullptr,
		                      reinterpret_cast<xdrproc_t>(xdr_rest), &got};
		if (!call(p, c, buf, cap, err))
			return false;
		if (err->re_status != RPC_PROGVERSMISMATCH)
			break;
	}
	*len = got.len;
	return true;
}

} // namespace pmaplookup
