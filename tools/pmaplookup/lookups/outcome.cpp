// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/outcome.hpp"

#include <cerrno>

namespace pmaplookup {

CreateErr call_failure(clnt_stat status, int error) noexcept
{
	CreateErr e{};
	e.cf_stat = RPC_PMAPFAILURE;
	e.cf_error.re_status = status;
	e.cf_error.re_errno = error;
	return e;
}

CreateErr local_failure(int error) noexcept
{
	CreateErr e{};
	e.cf_stat = RPC_SYSTEMERROR;
	e.cf_error.re_errno = error;
	return e;
}

Outcome failed_outcome(int error) noexcept
{
	Outcome out{};
	out.kind = Kind::failed;
	out.err = local_failure(error);
	return out;
}

bool unanswered(const CreateErr &e) noexcept
{
	const clnt_stat why = e.cf_error.re_status;
	return e.cf_stat == RPC_PMAPFAILURE && (why == RPC_TIMEDOUT || why == RPC_CANTRECV || why == RPC_CANTSEND);
}

namespace {

Kind by_errno(int e) noexcept
{
	switch (e) {
	case ECONNREFUSED:
		return Kind::refused;
	case EHOSTUNREACH:
	case ENETUNREACH:
		return Kind::unreachable;
	case ECONNRESET:
	case EPIPE:
		return Kind::reset;
	default:
		return Kind::failed;
	}
}

} // namespace

Kind kind_of(u_short port, const CreateErr &e) noexcept
{
	if (port != 0)
		return Kind::found;
	if (e.cf_stat == RPC_PROGNOTREGISTERED)
		return Kind::not_registered;
	if (e.cf_stat != RPC_PMAPFAILURE)
		return Kind::failed; // no client could be made
	switch (e.cf_error.re_status) {
	case RPC_TIMEDOUT:
		return Kind::no_answer;
	case RPC_CANTSEND:
	case RPC_CANTRECV:
		return by_errno(e.cf_error.re_errno);
	case RPC_CANTDECODERES:
		return Kind::bad_reply;
	case RPC_SYSTEMERROR: // the reply's SYSTEM_ERR carries no errno; a local failure does
		return e.cf_error.re_errno == 0 ? Kind::error_reply : Kind::failed;
	case RPC_PROGUNAVAIL:
	case RPC_PROGVERSMISMATCH:
	case RPC_PROCUNAVAIL:
	case RPC_CANTDECODEARGS:
	case RPC_AUTHERROR:
	case RPC_VERSMISMATCH:
	case RPC_FAILED: // an accept status that the RPC library does not know
		return Kind::error_reply;
	default:
		return Kind::failed;
	}
}

} // namespace pmaplookup
