// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer: arbitrary bytes as a datagram that reaches the command's sweep,
// read as the sweep reads a reply. The first byte's low bit chooses the
// family asked. A port only with "port", a failure only with its status set.
#include "sweep/datagram.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	std::vector<unsigned char> bytes(data + 1, data + size); // decoded in place
	u_short port = 1;
	pmaplookup::CreateErr err{};
	const pmaplookup::Reply r =
	    pmaplookup::decode_versaddr(data[0] & 1 ? AF_INET6 : AF_INET, bytes.data(), bytes.size(), &port, &err);
	if ((r == pmaplookup::Reply::port) != (port != 0))
		std::abort();
	if (r == pmaplookup::Reply::failed && (err.cf_stat != RPC_PMAPFAILURE || err.cf_error.re_status == RPC_SUCCESS))
		std::abort();
	return 0;
}
