// SPDX-License-Identifier: BSD-3-Clause
// XDR's words are big-endian: the one reader and writer of them that the
// library's record marks and the command's datagrams share.
#pragma once
#include <cstddef>
#include <sys/types.h>

namespace pmaplookup {

inline u_int32_t get_u32(const unsigned char *p) noexcept
{
	return u_int32_t{p[0]} << 24 | u_int32_t{p[1]} << 16 | u_int32_t{p[2]} << 8 | u_int32_t{p[3]};
}

inline void put_u32(u_int32_t v, unsigned char *p) noexcept
{
	for (std::size_t i = 0; i < 4; ++i)
		p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

} // namespace pmaplookup
