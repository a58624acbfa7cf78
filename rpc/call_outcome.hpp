// SPDX-License-Identifier: BSD-3-Clause
// A call's outcome as every lookup tells it, in rpc_createerr's record: the
// library's routines into the thread's own, the command into an outcome of
// its own. Its one home.
#pragma once
#include <rpc/rpc.h>
#include <type_traits>

namespace pmaplookup {

// rpc_createerr is a macro for this thread's record, which hides the type's name.
using CreateErr = std::remove_reference_t<decltype(rpc_createerr)>;

// The port, with *E untouched; or 0, with RPC_PROGNOTREGISTERED where the call
// brought none, or RPC_PMAPFAILURE and the call's detail where it failed (a
// port decoded from a failed call is not an answer).
inline u_short told(const rpc_err &err, u_short port, CreateErr *e) noexcept
{
	if (err.re_status != RPC_SUCCESS) {
		e->cf_stat = RPC_PMAPFAILURE;
		e->cf_error = err;
		return 0;
	}
	if (port == 0)
		e->cf_stat = RPC_PROGNOTREGISTERED;
	return port;
}

} // namespace pmaplookup
