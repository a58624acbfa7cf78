// SPDX-License-Identifier: BSD-3-Clause
// What the UDP and the TCP lookup share.
#pragma once
#include <pmaplookup.h>

#include <cerrno>
#include <rpc/pmap_prot.h>

namespace pmaplookup {

constexpr timeval tottimeout{60, 0}; // the whole lookup
constexpr suseconds_t usec_per_sec = 1000000, usec_per_msec = 1000, msec_per_sec = 1000;

constexpr bool is_interval(const timeval &t) noexcept
{
	return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < usec_per_sec && (t.tv_sec > 0 || t.tv_usec > 0);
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
