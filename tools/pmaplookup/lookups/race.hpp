// SPDX-License-Identifier: BSD-3-Clause
// The one rule of a name's race, where no address found a port: whose
// outcome stands. The sweep and ask_each both decide by it.
#pragma once
#include <cstddef>

namespace pmaplookup {

// Of COUNT addresses in the resolver's order: the first that ended with
// "not registered" (a program may be registered for one family alone),
// else the first that ended, else COUNT: none did. ENDED(i) and
// NOT_REGISTERED(i) say of each.
template <class Ended, class NotRegistered>
std::size_t standing(std::size_t count, Ended ended, NotRegistered not_registered) noexcept
{
	for (std::size_t i = 0; i < count; ++i)
		if (ended(i) && not_registered(i))
			return i;
	for (std::size_t i = 0; i < count; ++i)
		if (ended(i))
			return i;
	return count;
}

} // namespace pmaplookup
