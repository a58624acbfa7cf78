// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer: arbitrary bytes as what a port mapper answers a lookup. The
// first byte chooses the reader: 0, a universal address for udp6; 1, one for
// udp; 2, rpcbind's DUMP list, searched for nfs 3 on udp6, and the address
// found in it read as the lookup reads it; else version 2's DUMP list,
// searched for nfs 3 over UDP.
#include "rpcbind_reply.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::uint8_t *bytes = data + 1;
	const std::size_t len = size - 1;
	u_short port = 0;
	if (data[0] < 2) {
		const auto got = pmaplookup::parse_uaddr(reinterpret_cast<const char *>(bytes), len,
		                                         data[0] ? AF_INET : AF_INET6, &port);
		if (got == pmaplookup::Uaddr::port && port == 0)
			std::abort(); // port 0 is nothing registered
		return 0;
	}
	if (data[0] > 2) {
		(void)pmaplookup::find_in_pmaplist(bytes, len, 100003, 3, IPPROTO_UDP, &port);
		return 0;
	}
	const char *text = nullptr;
	std::size_t text_len = 0;
	if (pmaplookup::find_in_dump(bytes, len, 100003, 3, "udp6", &text, &text_len) == pmaplookup::Listed::found) {
		const auto *at = reinterpret_cast<const std::uint8_t *>(text);
		if (at < bytes || at + text_len > bytes + len)
			std::abort(); // the address lies within the list
		(void)pmaplookup::parse_uaddr(text, text_len, AF_INET6, &port);
	}
	return 0;
}
