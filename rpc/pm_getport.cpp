// SPDX-License-Identifier: BSD-3-Clause
// pmap_getport: ask a host's port mapper on which port a program is registered.
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>

namespace {

constexpr timeval timeout{5, 0};     // wait for an answer before the call is sent again
constexpr timeval tottimeout{60, 0}; // the whole call

// Destroying the handle also closes the socket that the constructor opened.
class client_handle {
public:
	explicit client_handle(CLIENT *clnt) noexcept : clnt_(clnt) {}
	~client_handle() { if (clnt_) CLNT_DESTROY(clnt_); }
	client_handle(const client_handle &) = delete;
	client_handle &operator=(const client_handle &) = delete;
	CLIENT *get() const noexcept { return clnt_; }
private:
	CLIENT *clnt_;
};

u_short ask(sockaddr_in *address, pmap *parms) noexcept
{
	u_short port = 0;
	int sock = RPC_ANYSOCK;
	client_handle client{clntudp_bufcreate(address, PMAPPROG, PMAPVERS, timeout,
	                                       &sock, RPCSMALLMSGSIZE, RPCSMALLMSGSIZE)};
	if (!client.get())
		return 0; // the constructor has said why in rpc_createerr
	if (CLNT_CALL(client.get(), PMAPPROC_GETPORT,
	              reinterpret_cast<xdrproc_t>(xdr_pmap), parms,
	              reinterpret_cast<xdrproc_t>(xdr_u_short), &port,
	              tottimeout) != RPC_SUCCESS) {
		rpc_createerr.cf_stat = RPC_PMAPFAILURE;
		clnt_geterr(client.get(), &rpc_createerr.cf_error);
		return 0; // a port decoded from a failed call is not an answer
	}
	if (port == 0)
		rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
	return port;
}

} // namespace

// Declared as the RPC library's header has it: adding noexcept to this
// redeclaration would be ill-formed. The library is built without exceptions and
// the work is done in a noexcept helper, so nothing can unwind into C.
extern "C" __attribute__((visibility("default")))
u_short pmap_getport(sockaddr_in *address, u_long program, u_long version, u_int protocol)
{
	pmap parms{program, version, protocol, 0};
	address->sin_port = htons(PMAPPORT);
	u_short port = ask(address, &parms);
	address->sin_port = 0;
	return port;
}
