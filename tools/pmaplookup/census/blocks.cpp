// SPDX-License-Identifier: BSD-3-Clause
#include "census/blocks.hpp"

#include <cstring>

namespace pmaplookup {
namespace {

// "/N" as N, in decimal digits alone; -1 when it is not one.
int prefix_of(const char *text, std::size_t length) noexcept
{
	if (length == 0 || length > 3)
		return -1;
	int n = 0;
	for (std::size_t i = 0; i < length; ++i) {
		if (text[i] < '0' || text[i] > '9')
			return -1;
		n = n * 10 + (text[i] - '0');
	}
	return n;
}

// Adds N to the address, as one big-endian number.
void add(unsigned char (&address)[16], std::uint32_t n) noexcept
{
	for (std::size_t i = sizeof address; i-- > 0 && n != 0;) {
		const std::uint32_t sum = address[i] + (n & 0xffu);
		address[i] = static_cast<unsigned char>(sum);
		n = (n >> 8) + (sum >> 8);
	}
}

} // namespace

BlockText read_block(const char *text, std::size_t length, Block *block, const char **why) noexcept
{
	const char *slash = static_cast<const char *>(std::memchr(text, '/', length));
	if (!slash)
		return BlockText::not_a_block;
	*why = "not an address block (ADDRESS/PREFIX)";
	const std::size_t address_length = static_cast<std::size_t>(slash - text);
	char address[INET6_ADDRSTRLEN];
	if (address_length >= sizeof address)
		return BlockText::bad;
	std::memcpy(address, text, address_length);
	address[address_length] = '\0';
	*block = Block{};
	block->family = std::memchr(address, ':', address_length) ? AF_INET6 : AF_INET;
	const int prefix = prefix_of(slash + 1, length - address_length - 1);
	const bool v4 = block->family == AF_INET;
	if (inet_pton(block->family, address, v4 ? block->first + 12 : block->first) != 1 || prefix < 0)
		return BlockText::bad;
	const int bits = v4 ? 32 : 128;
	if (prefix > bits || (!v4 && prefix < static_cast<int>(block6_prefix_min))) {
		*why = v4 ? "a prefix out of range (0 to 32 for IPv4)" : "a prefix out of range (112 to 128 for IPv6)";
		return BlockText::bad;
	}
	const int host_bits = bits - prefix;
	// No more than 32 host bits: they lie in the last four bytes.
	for (int bit = 0; bit < host_bits; ++bit)
		block->first[15 - static_cast<std::size_t>(bit / 8)] &= static_cast<unsigned char>(~(1u << (bit % 8)));
	block->count = std::uint64_t{1} << host_bits;
	if (v4) {
		std::uint32_t low;
		std::memcpy(&low, block->first + 12, sizeof low);
		block->low = ntohl(low);
		block->high = static_cast<std::uint32_t>(block->low + (block->count - 1));
	}
	if (v4 && host_bits >= 2) { // not its network, nor its broadcast address
		block->count -= 2;
		add(block->first, 1);
	}
	return BlockText::block;
}

bool next_in_block(Block *block, char (&text)[INET6_ADDRSTRLEN]) noexcept
{
	if (block->next == block->count)
		return false;
	unsigned char address[16];
	std::memcpy(address, block->first, sizeof address);
	add(address, static_cast<std::uint32_t>(block->next++));
	const bool v4 = block->family == AF_INET;
	return inet_ntop(block->family, v4 ? address + 12 : address, text, sizeof text) != nullptr;
}

} // namespace pmaplookup
