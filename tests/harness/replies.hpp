// SPDX-License-Identifier: BSD-3-Clause
// What a TCP peer may send after the call, as whole byte streams, with what the
// TCP lookup's reader must make of each: the reply test's table, and the fuzz
// target's seed corpus.
#pragma once
#include "wire.hpp"

#include <cerrno>
#include <ostream>
#include <rpc/rpc.h>
#include <vector>

namespace harness {

constexpr std::uint32_t stream_xid = 0x5eed0001; // the call's

struct Stream {
	const char *name;
	Bytes bytes;
	int end_errno; // after the bytes: 0, the end of the stream; else a read that fails with it
	clnt_stat status;
	u_short port;
	int error; // RPC_CANTRECV's errno
};

inline void PrintTo(const Stream &s, std::ostream *os) { *os << s.name; }

inline Bytes joined(std::vector<Bytes> parts)
{
	Bytes out;
	for (const Bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

inline Bytes mark(std::uint32_t word)
{
	Bytes out;
	put_u32(out, word);
	return out;
}

inline std::vector<Stream> streams()
{
	const std::uint32_t x = stream_xid;
	const Bytes found = record(port_reply(x, 2049));
	const Bytes answer = port_reply(x, 2049);
	const Bytes other = record(verified_reply(x + 1, 8, 1, {}));
	Bytes padded_400 = answer, padded_401 = answer;
	padded_400.resize(400, 0);
	padded_401.resize(401, 0);
	const Bytes half_401(padded_401.begin(), padded_401.begin() + 200);
	const Bytes rest_401(padded_401.begin() + 200, padded_401.end());
	const Bytes call = encode_getport_call(x, 100003, 3, 6);
	return {
	    {"found", found, 0, RPC_SUCCESS, 2049, 0},
	    {"not_registered", record(port_reply(x, 0)), 0, RPC_SUCCESS, 0, 0},
	    {"two_fragments", joined({mark(12), Bytes(answer.begin(), answer.begin() + 12),
	                              mark(0x80000000u | 16), Bytes(answer.begin() + 12, answer.end())}),
	     0, RPC_SUCCESS, 2049, 0},
	    {"empty_fragments_first", joined({mark(0), mark(0), found}), 0, RPC_SUCCESS, 2049, 0},
	    {"other_call_first", joined({other, other, found}), 0, RPC_SUCCESS, 2049, 0},
	    {"records_too_short_for_an_id_first", joined({record({1, 2}), mark(0x80000000u), found}), 0, RPC_SUCCESS,
	     2049, 0},
	    {"of_400_bytes", record(padded_400), 0, RPC_SUCCESS, 2049, 0},
	    {"prog_unavail", record(accepted_reply(x, 1)), 0, RPC_PROGUNAVAIL, 0, 0},
	    {"prog_unavail_verifier_376", record(verified_reply(x, 376, 1, {})), 0, RPC_PROGUNAVAIL, 0, 0},
	    {"prog_mismatch", record(accepted_reply(x, 2, {1, 2})), 0, RPC_PROGVERSMISMATCH, 0, 0},
	    {"proc_unavail", record(accepted_reply(x, 3)), 0, RPC_PROCUNAVAIL, 0, 0},
	    {"rpc_mismatch", record(denied_reply(x, 0, {2, 2})), 0, RPC_VERSMISMATCH, 0, 0},
	    {"auth_error", record(denied_reply(x, 1, {1})), 0, RPC_AUTHERROR, 0, 0},
	    {"a_call_not_a_reply", record(call), 0, RPC_CANTDECODERES, 0, 0},
	    {"without_the_port", record(accepted_reply(x, 0)), 0, RPC_CANTDECODERES, 0, 0},
	    // The RPC library's xdr_u_short keeps the low 16 bits, over UDP as here.
	    {"port_over_65535", record(port_reply(x, 70000)), 0, RPC_SUCCESS, 70000 - 65536, 0},
	    {"verifier_over_400", record(verified_reply(x, 401, 1, {})), 0, RPC_CANTDECODERES, 0, 0},
	    {"of_401_bytes", record(padded_401), 0, RPC_CANTDECODERES, 0, 0},
	    {"of_401_bytes_in_two_fragments", joined({mark(200), half_401, mark(0x80000000u | 201), rest_401}), 0,
	     RPC_CANTDECODERES, 0, 0},
	    {"mark_claims_2_gib", joined({mark(0xffffffffu), Bytes(64, 0)}), 0, RPC_CANTDECODERES, 0, 0},
	    {"ends_in_a_mark", Bytes(found.begin(), found.begin() + 2), 0, RPC_CANTRECV, 0, ECONNRESET},
	    {"ends_in_a_record", Bytes(found.begin(), found.begin() + 10), 0, RPC_CANTRECV, 0, ECONNRESET},
	    {"ends_at_once", {}, 0, RPC_CANTRECV, 0, ECONNRESET},
	    {"ends_after_another_call", other, 0, RPC_CANTRECV, 0, ECONNRESET},
	    {"read_fails", Bytes(found.begin(), found.begin() + 10), ECONNRESET, RPC_CANTRECV, 0, ECONNRESET},
	    {"deadline_passes", other, ETIMEDOUT, RPC_TIMEDOUT, 0, 0},
	};
}

} // namespace harness
