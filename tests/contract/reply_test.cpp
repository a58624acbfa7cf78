// SPDX-License-Identifier: BSD-3-Clause
// The TCP lookup's reader of reply records, over byte streams: what it makes
// of each, whether the peer's bytes come whole or one at a time.
#include "replies.hpp"
#include "record_marking.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using harness::Stream;

// The stream as reads of at most `piece` bytes give it.
struct Source {
	const harness::Bytes &bytes;
	std::size_t piece, at = 0;
	int end_errno;
	ssize_t operator()(unsigned char *to, std::size_t n)
	{
		if (at == bytes.size()) {
			errno = end_errno;
			return end_errno ? -1 : 0;
		}
		n = std::min({n, piece, bytes.size() - at});
		std::memcpy(to, bytes.data() + at, n);
		at += n;
		return static_cast<ssize_t>(n);
	}
};


class ReplyStream : public ::testing::TestWithParam<Stream> {};

TEST_P(ReplyStream, ReadAsTheUdpClientDecodes)
{
	const Stream &s = GetParam();
	for (const std::size_t piece : {std::size_t{1}, s.bytes.size() + 1}) {
		u_short port = 0;
		rpc_err err{};
		Source source{s.bytes, piece, 0, s.end_errno};
		EXPECT_EQ(pmaplookup::read_reply(source, harness::stream_xid, &port, &err), s.status) << "pieces of " << piece;
		EXPECT_EQ(err.re_status, s.status);
		EXPECT_EQ(port, s.port);
		if (s.status == RPC_CANTRECV) {
			EXPECT_EQ(err.re_errno, s.error);
		}
		if (s.status == RPC_PROGVERSMISMATCH) {
			EXPECT_EQ(err.re_vers.low, 1u);
			EXPECT_EQ(err.re_vers.high, 2u);
		}
		// A record refused as too long is not read: only its first mark is.
		if (std::string(s.name).rfind("mark_claims", 0) == 0) {
			EXPECT_EQ(source.at, 4u);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Reply, ReplyStream, ::testing::ValuesIn(harness::streams()),
                         [](const ::testing::TestParamInfo<Stream> &p) { return p.param.name; });

} // namespace
