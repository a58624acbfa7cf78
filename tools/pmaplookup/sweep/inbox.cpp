// SPDX-License-Identifier: BSD-3-Clause
#include "sweep/inbox.hpp"

#include <cstdlib>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

void wake(const Inbox *in) noexcept
{
	const u_int64_t one = 1;
	(void)write(in->wake, &one, sizeof one);
}

} // namespace

bool open_inbox(Inbox *in, std::size_t window) noexcept
{
	*in = Inbox{};
	pthread_mutex_init(&in->lock, nullptr);
	in->window = window;
	in->ring = static_cast<Handed *>(std::calloc(window, sizeof(Handed)));
	in->names = static_cast<Tries *>(std::calloc(window, sizeof(Tries)));
	in->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	return in->ring && in->names && in->wake >= 0;
}

void close_inbox(Inbox *in) noexcept
{
	if (in->wake >= 0)
		close(in->wake);
	std::free(in->ring);
	std::free(in->names);
	pthread_mutex_destroy(&in->lock);
}

void hand_in(Inbox *in, const Handed &h, const Addresses *name) noexcept
{
	pthread_mutex_lock(&in->lock);
	const bool was_empty = in->count == 0;
	if (name && name->count > 1) {
		in->names[h.index] = Tries{};
		for (std::size_t i = 0; i < name->count; ++i)
			in->names[h.index].at[i].to = name->at[i];
	}
	in->ring[(in->head + in->count++) % in->window] = h;
	if (name)
		--in->coming;
	pthread_mutex_unlock(&in->lock);
	if (was_empty)
		wake(in);
}

void promise(Inbox *in, int change) noexcept
{
	pthread_mutex_lock(&in->lock);
	in->coming = static_cast<std::size_t>(static_cast<long>(in->coming) + change);
	pthread_mutex_unlock(&in->lock);
	if (change < 0)
		wake(in);
}

void no_more(Inbox *in) noexcept
{
	pthread_mutex_lock(&in->lock);
	in->no_more = true;
	pthread_mutex_unlock(&in->lock);
	wake(in);
}

bool take_out(Inbox *in, Handed *h) noexcept
{
	if (in->taken_head == in->taken_count) {
		pthread_mutex_lock(&in->lock);
		in->taken_head = 0;
		for (in->taken_count = 0; in->taken_count < take_at_once && in->count > 0; ++in->taken_count) {
			in->taken[in->taken_count] = in->ring[in->head];
			in->head = (in->head + 1) % in->window;
			--in->count;
		}
		pthread_mutex_unlock(&in->lock);
	}
	if (in->taken_head == in->taken_count)
		return false;
	*h = in->taken[in->taken_head++];
	return true;
}

bool drained(Inbox *in) noexcept
{
	pthread_mutex_lock(&in->lock);
	const bool over = in->no_more && in->coming == 0 && in->count == 0 && in->taken_head == in->taken_count;
	pthread_mutex_unlock(&in->lock);
	return over;
}

} // namespace pmaplookup
