// SPDX-License-Identifier: BSD-3-Clause
#include "connections.hpp"

#include "rpc/clock.hpp"
#include "threads.hpp"

#include <cstdlib>
#include <pthread.h>
#include <sys/socket.h>

namespace pmaplookup {

struct Connection {
	int fd;             // -1: the slot is free
	long long deadline; // monotonic ns; 0: none
};

namespace {

constexpr long long look_every_ns = 100'000'000;
constexpr std::size_t reaper_stack = std::size_t{64} * 1024;

struct Table {
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t stop_now;
	Connection *slots = nullptr;
	std::size_t size = 0;
	bool stopping = false;
	pthread_t reaper{};
};

Table table;

// Shut down, not closed: the server's thread still owns the descriptor, and
// closes it when it sees the connection end.
void end_late(long long now) noexcept
{
	for (std::size_t i = 0; i < table.size; ++i) {
		Connection &c = table.slots[i];
		if (c.fd >= 0 && c.deadline != 0 && c.deadline <= now) {
			(void)shutdown(c.fd, SHUT_RDWR);
			c.deadline = 0;
		}
	}
}

void *reap(void *) noexcept
{
	pthread_mutex_lock(&table.lock);
	while (!table.stopping) {
		end_late(monotonic_ns());
		const timespec next = span(monotonic_ns() + look_every_ns);
		(void)pthread_cond_timedwait(&table.stop_now, &table.lock, &next);
	}
	pthread_mutex_unlock(&table.lock);
	return nullptr;
}

void set_deadline(Connection *c, long long deadline) noexcept
{
	if (!c)
		return;
	pthread_mutex_lock(&table.lock);
	c->deadline = deadline;
	pthread_mutex_unlock(&table.lock);
}

} // namespace

bool open_connections(std::size_t size) noexcept
{
	table.slots = static_cast<Connection *>(std::calloc(size, sizeof(Connection)));
	if (!table.slots)
		return false;
	table.size = size;
	for (std::size_t i = 0; i < size; ++i)
		table.slots[i].fd = -1;
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, the_clock);
	pthread_cond_init(&table.stop_now, &attr);
	pthread_condattr_destroy(&attr);
	if (start_thread(&table.reaper, reap, nullptr, reaper_stack, false) == 0)
		return true;
	std::free(table.slots);
	table.slots = nullptr;
	return false;
}

void close_connections() noexcept
{
	pthread_mutex_lock(&table.lock);
	table.stopping = true;
	pthread_cond_signal(&table.stop_now);
	pthread_mutex_unlock(&table.lock);
	(void)pthread_join(table.reaper, nullptr);
	std::free(table.slots);
	table.slots = nullptr;
}

Connection *connection_started(int fd) noexcept
{
	Connection *found = nullptr;
	pthread_mutex_lock(&table.lock);
	for (std::size_t i = 0; i < table.size && !found; ++i)
		if (table.slots[i].fd < 0)
			found = &table.slots[i];
	if (found)
		*found = Connection{fd, monotonic_ns() + request_limit_ns};
	pthread_mutex_unlock(&table.lock);
	return found;
}

void connection_closed(Connection *c) noexcept
{
	if (!c)
		return;
	pthread_mutex_lock(&table.lock);
	*c = Connection{-1, 0};
	pthread_mutex_unlock(&table.lock);
}

void request_in(Connection *c) noexcept { set_deadline(c, 0); }

void request_answered(Connection *c) noexcept { set_deadline(c, monotonic_ns() + request_limit_ns); }

} // namespace pmaplookup
