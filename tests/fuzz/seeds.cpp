// SPDX-License-Identifier: BSD-3-Clause
// Writes the reply test's streams into DIR as the TCP reader's seeds, each read
// whole and one byte at a time; and the cases of the port mapper's readers
// into RPCB_DIR, each behind the byte that chooses its reader; and replies to
// the sweep's GETVERSADDR into DATAGRAM_DIR, behind the byte of their family.
#include "replies.hpp"
#include "rpcb_replies.hpp"

#include <cstdio>
#include <string>

namespace {

bool write_seed(const std::string &path, int first, const harness::Bytes &bytes)
{
	std::FILE *f = std::fopen(path.c_str(), "wb");
	const bool ok = f && std::fputc(first, f) != EOF && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	if (f && std::fclose(f) != 0)
		return false;
	if (!ok)
		std::perror(path.c_str());
	return ok;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: %s DIR RPCB_DIR DATAGRAM_DIR\n", argv[0]);
		return 64;
	}
	for (const harness::Stream &s : harness::streams())
		for (const int piece : {0, 1})
			if (!write_seed(std::string(argv[1]) + "/" + s.name + (piece ? "_bytewise" : ""), piece, s.bytes))
				return 1;
	for (const harness::UaddrCase &c : harness::uaddr_cases())
		if (!write_seed(std::string(argv[2]) + "/uaddr_" + c.name, c.family == AF_INET ? 1 : 0,
		                harness::Bytes(c.text.begin(), c.text.end())))
			return 1;
	for (const harness::DumpCase &c : harness::dump_cases())
		if (!write_seed(std::string(argv[2]) + "/dump_" + c.name, 2, c.list))
			return 1;
	for (const harness::DumpCase &c : harness::pmaplist_cases())
		if (!write_seed(std::string(argv[2]) + "/pmaplist_" + c.name, 3, c.list))
			return 1;
	for (const harness::UaddrCase &c : harness::uaddr_cases())
		if (!write_seed(std::string(argv[3]) + "/versaddr_" + c.name, c.family == AF_INET ? 0 : 1,
		                harness::uaddr_reply(1, std::string(c.text.begin(), c.text.end()))))
			return 1;
	if (!write_seed(std::string(argv[3]) + "/no_version_4", 0, harness::accepted_reply(1, 2, {2, 3})))
		return 1;
	return 0;
}
