// SPDX-License-Identifier: BSD-3-Clause
#include "census/host_text.hpp"

#include <arpa/inet.h>
#include <cstring>

namespace pmaplookup {
namespace {

bool mapped(const char *text) noexcept
{
	in6_addr a{};
	return inet_pton(AF_INET6, text, &a) == 1 && IN6_IS_ADDR_V4MAPPED(&a);
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the text and its length, then the family asked
const char *not_a_host(const char *text, std::size_t length, int family) noexcept
{
	if (length == 0)
		return "an empty host";
	if (length > host_max)
		return "longer than a host name can be";
	if (std::memchr(text, '\0', length))
		return "holds a NUL byte";
	char name[host_max + 1];
	std::memcpy(name, text, length);
	name[length] = '\0';
	in_addr a{};
	const bool v4 = inet_pton(AF_INET, name, &a) == 1 || mapped(name);
	if (!v4 && inet_aton(name, &a) != 0)
		return "not an IPv4 address as written: give four decimal parts without leading zeros";
	const bool v6 = !v4 && std::strchr(name, ':') != nullptr;
	if (v4 && family == AF_INET6)
		return "an IPv4 address, and -6 asks over IPv6 alone";
	if (v6 && family == AF_INET)
		return "an IPv6 address, and -4 asks over IPv4 alone";
	return nullptr;
}

void unmap(Address *a) noexcept
{
	if (a->sa.sa_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&a->v6.sin6_addr))
		return;
	sockaddr_in v4{};
	v4.sin_family = AF_INET;
	v4.sin_port = a->v6.sin6_port;
	std::memcpy(&v4.sin_addr, a->v6.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
	*a = Address{};
	a->v4 = v4;
}

bool address_in(const char *text, std::size_t length, Address *to) noexcept
{
	char name[INET6_ADDRSTRLEN];
	if (length >= sizeof name)
		return false;
	std::memcpy(name, text, length);
	name[length] = '\0';
	*to = Address{};
	if (inet_pton(AF_INET, name, &to->v4.sin_addr) == 1)
		to->v4.sin_family = AF_INET;
	else if (inet_pton(AF_INET6, name, &to->v6.sin6_addr) == 1)
		to->v6.sin6_family = AF_INET6;
	unmap(to);
	return to->sa.sa_family != AF_UNSPEC;
}

} // namespace pmaplookup
