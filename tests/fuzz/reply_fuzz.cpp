// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer: arbitrary bytes as the peer's side of a TCP lookup, read and
// decoded as the lookup does. The first byte sets how many bytes each read
// gives at most (0: as many as asked), as a peer's segments would.
#include "replies.hpp"
#include "record_marking.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::size_t piece = data[0] ? data[0] : size;
	const std::uint8_t *at = data + 1, *end = data + size;
	auto read = [&](unsigned char *to, std::size_t n) -> ssize_t {
		n = std::min({n, piece, static_cast<std::size_t>(end - at)});
		std::memcpy(to, at, n);
		at += n;
		return static_cast<ssize_t>(n);
	};
	u_short port = 0;
	rpc_err err{};
	const clnt_stat status = pmaplookup::read_reply(read, harness::stream_xid, &port, &err);
	// A port only from a whole answer, and the status told the same both ways.
	if ((status != RPC_SUCCESS && port != 0) || err.re_status != status)
		std::abort();
	return 0;
}
