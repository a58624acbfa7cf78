// SPDX-License-Identifier: BSD-3-Clause
// What the UDP and the TCP lookup share.
#pragma once
#include <pmaplookup.h>

#include <cerrno>
#include <rpc/pmap_prot.h>

namespace pmaplookup {

constexpr timeval tottimeout{60, 0}; // the whole lookup
constexpr suseconds_t usec_per_sec = 1000000, usec_per_msec = 1000, msec_per_sec = 1000;

// Destroying the handle also closes a socket that the constructor opened.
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

constexpr bool is_interval(const timeval &t) noexcept
{
	return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < usec_per_sec && (t.tv_sec > 0 || t.tv_usec > 0);
}

// The one GETPORT call, on either client: the port, or 0 with the reason in
// rpc_createerr.
inline u_short getport(CLIENT *client, pmap *parms, timeval total) noexcept
{
	u_short port = 0;
	if (CLNT_CALL(client, PMAPPROC_GETPORT,
	              reinterpret_cast<xdrproc_t>(xdr_pmap), parms,
	              reinterpret_cast<xdrproc_t>(xdr_u_short), &port,
	              total) != RPC_SUCCESS) {
		rpc_createerr.cf_stat = RPC_PMAPFAILURE;
		clnt_geterr(client, &rpc_createerr.cf_error);
		return 0; // a port decoded from a failed call is not an answer
	}
	if (port == 0)
		rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
	return port;
}

// A total that is not a time interval fails at once, before anything is opened.
inline u_short invalid_total(sockaddr_in *address) noexcept
{
	address->sin_port = 0;
	rpc_createerr.cf_stat = RPC_SYSTEMERROR;
	rpc_createerr.cf_error.re_errno = EINVAL;
	return 0;
}

} // namespace pmaplookup
