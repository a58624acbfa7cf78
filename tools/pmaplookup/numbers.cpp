// SPDX-License-Identifier: BSD-3-Clause
#include "numbers.hpp"
#include "rpc/units.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <rpc/rpc.h>

namespace pmaplookup {

bool parse_u32(const char *text, unsigned long *out) noexcept
{
	bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const char *digits = hex ? text + 2 : text;
	if (*digits == '\0')
		return false;
	for (const char *p = digits; *p; ++p)
		if (!(hex ? std::isxdigit(static_cast<unsigned char>(*p)) : std::isdigit(static_cast<unsigned char>(*p))))
			return false;
	errno = 0;
	unsigned long long v = std::strtoull(digits, nullptr, hex ? 16 : 10);
	if (errno == ERANGE || v > 0xffffffffULL)
		return false;
	*out = static_cast<unsigned long>(v);
	return true;
}

bool parse_u64(const char *text, unsigned long long *out) noexcept
{
	if (!std::isdigit(static_cast<unsigned char>(text[0])))
		return false;
	for (const char *p = text; *p; ++p)
		if (!std::isdigit(static_cast<unsigned char>(*p)))
			return false;
	errno = 0;
	*out = std::strtoull(text, nullptr, 10);
	return errno != ERANGE;
}

bool parse_count(const char *text, long most, long *out) noexcept
{
	unsigned long v;
	if (!std::isdigit(static_cast<unsigned char>(text[0])) || !parse_u32(text, &v) || v < 1 ||
	    v > static_cast<unsigned long>(most))
		return false;
	*out = static_cast<long>(v);
	return true;
}

bool parse_seconds(const char *text, long most, long *ms) noexcept
{
	long whole = 0, thousandths = 0;
	const char *p = text;
	if (!std::isdigit(static_cast<unsigned char>(*p)))
		return false;
	for (; std::isdigit(static_cast<unsigned char>(*p)) && whole <= most; ++p)
		whole = whole * 10 + (*p - '0');
	if (*p == '.') {
		int places = 0;
		for (++p; std::isdigit(static_cast<unsigned char>(*p)) && places < 3; ++p, ++places)
			thousandths = thousandths * 10 + (*p - '0');
		if (places == 0)
			return false;
		for (; places < 3; ++places)
			thousandths *= 10;
	}
	if (*p != '\0' || whole > most)
		return false;
	constexpr long per_sec = msec_per_sec;
	*ms = whole * per_sec + thousandths;
	return *ms >= 1 && *ms <= most * per_sec;
}

bool is_number_like(const char *text) noexcept
{
	return std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+';
}


bool parse_transport(const char *text, Transport *out) noexcept
{
	constexpr struct {
		const char *word;
		Transport transport;
	} words[] = {{"udp", Transport::udp}, {"tcp", Transport::tcp}, {"any", Transport::any}};
	for (const auto &w : words)
		if (std::strcmp(text, w.word) == 0) {
			*out = w.transport;
			return true;
		}
	return false;
}

const char *program_number(const char *text, u_long *out) noexcept
{
	if (is_number_like(text))
		return parse_u32(text, out) ? nullptr : "is not a number from 0 to 4294967295";
	rpcent entry, *found = nullptr;
	char buffer[1024];
	if (getrpcbyname_r(text, &entry, buffer, sizeof buffer, &found) != 0 || !found)
		return "is not in the RPC program database";
	*out = static_cast<u_long>(found->r_number);
	return nullptr;
}

} // namespace pmaplookup
