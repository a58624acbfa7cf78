// SPDX-License-Identifier: BSD-3-Clause
// Writes the reply test's streams into DIR as the fuzz target's seeds, each
// read whole and one byte at a time.
#include "replies.hpp"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
		return 64;
	}
	for (const harness::Stream &s : harness::streams())
		for (const int piece : {0, 1}) {
			const std::string path = std::string(argv[1]) + "/" + s.name + (piece ? "_bytewise" : "");
			std::FILE *f = std::fopen(path.c_str(), "wb");
			if (!f || std::fputc(piece, f) == EOF || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() ||
			    std::fclose(f) != 0) {
				std::perror(path.c_str());
				return 1;
			}
		}
	return 0;
}
