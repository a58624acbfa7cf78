// SPDX-License-Identifier: BSD-3-Clause
#include "census/hosts.hpp"

#include "census/excludes.hpp"
#include "census/lines.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pmaplookup {
namespace {

// Past this, a run must have an --exclude: nobody asks the whole space by a
// slip of the prefix. Past the other, its order is random unless it says.
constexpr std::uint64_t unexcluded_max = std::uint64_t{1} << 24, ascending_max = std::uint64_t{1} << 20;

void restart(Source *s, off_t from) noexcept
{
	s->at = s->end = 0;
	s->line = 0;
	s->in_block = false;
	s->any = false;
	s->counting = false;
	close_space(&s->space);
	s->index = 0;
	s->block_addresses = 0;
	s->walking = false;
	s->others = 0;
	(void)lseek(s->fd, from, SEEK_SET);
}

// A host outside the walk is this shard's every N-th time.
bool this_shards(Source *s) noexcept { return s->others++ % s->shards == s->shard; }

void put_address(std::uint32_t address, HostText *host) noexcept
{
	const in_addr a{htonl(address)};
	char text[INET_ADDRSTRLEN];
	(void)inet_ntop(AF_INET, &a, text, sizeof text);
	host->length = std::strlen(text);
	std::memcpy(host->text, text, host->length);
}

// Counting in ascending order, a line that is no block: in the file's order
// as an address alone of its own, where it is an IPv4 address as written
// that a run asks as any other (neither left out, which has a line of its
// own, nor one that is never a remote host, such as this machine's 0.0.0.0,
// which is answered from another address); false for any other host.
bool in_order_address(Source *s, const HostText &host) noexcept
{
	char text[INET_ADDRSTRLEN];
	in_addr a{};
	if (host.length >= sizeof text)
		return false;
	std::memcpy(text, host.text, host.length);
	text[host.length] = '\0';
	if (inet_pton(AF_INET, text, &a) != 1)
		return false;
	const std::uint32_t address = ntohl(a.s_addr);
	if (holds(s->excluded, s->excluded_count, address) ||
	    holds(never_remote, sizeof never_remote / sizeof *never_remote, address))
		return false;
	return push_range(&s->in_order.ranges, &s->in_order.count, &s->in_order.room, {address, address});
}

// The block just read, into the run: walked later, or counted off now.
// False, having said why, past 2^24 addresses with no --exclude.
bool take_block(Source *s) noexcept
{
	s->block_addresses += s->block.count;
	if (s->block_addresses > unexcluded_max && !s->may_exceed) {
		constexpr const char why[] = "more than 16777216 addresses in the run: give --exclude (/dev/null will do) "
		                             "to ask them";
		if (s->path)
			say_bad_block(s, s->last, why);
		else
			(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", s->host, why);
		return false;
	}
	if (s->block.family != AF_INET) { // IPv6: counted off as it stands
		s->in_block = true;
		s->blocks_in_order = false;
		return true;
	}
	std::uint32_t first;
	std::memcpy(&first, s->block.first + 12, sizeof first);
	first = ntohl(first);
	const Range r{first, static_cast<std::uint32_t>(first + (s->block.count - 1))};
	if (s->random)
		return add_block(&s->space, r);
	close_space(&s->space);
	s->index = 0;
	s->in_block = add_block(&s->space, r) && settle_space(&s->space, s->excluded, s->excluded_count);
	for (std::size_t i = 0; s->in_block && s->counting && s->blocks_in_order && i < s->space.count; ++i)
		s->blocks_in_order = push_range(&s->in_order.ranges, &s->in_order.count, &s->in_order.room, s->space.ranges[i]);
	return s->in_block;
}

// The walk begins once the input is read: the run's IPv4 blocks as one space.
bool begin_walk(Source *s) noexcept
{
	s->walking = true;
	if (!settle_space(&s->space, s->excluded, s->excluded_count))
		return false;
	if (s->space.size == 0)
		s->walk = Walk{};
	else
		(void)open_walk(&s->walk, s->space.size, s->seed, s->shard, s->shards);
	return true;
}

// A shard's hosts: OTHERS outside the walk, and its steps of the walk over
// the space; 0, not known, where they cannot be counted.
std::uint64_t shard_hosts(const Source *s, std::uint64_t others) noexcept
{
	Walk w{};
	std::uint64_t walked = 0;
	if (s->space.size == 0 || s->shards == 1)
		return others + s->space.size;
	return open_walk(&w, s->space.size, s->seed, s->shard, s->shards) && shard_size(w, &walked) ? others + walked : 0;
}

// A regular file, read through: the hosts it names, walked or not, into
// KNOWN; false after a bad line, or when it names none.
bool count_hosts(Source *s) noexcept
{
	std::uint64_t n = 0;
	HostText host;
	Next got;
	s->counting = true;
	s->blocks_in_order = !s->random;
	while ((got = next_host(s, &host)) == Next::host) {
		++n;
		if (s->in_block && s->block.family == AF_INET) { // the rest of a block counted, not given
			n += s->space.size - s->index;
			s->index = s->space.size;
		} else if (s->in_block) {
			n += s->block.count - s->block.next;
			s->block.next = s->block.count;
		}
	}
	if (got != Next::end || (s->random && !settle_space(&s->space, s->excluded, s->excluded_count)))
		return false;
	s->blocks_in_order = s->blocks_in_order && settle_in_order(&s->in_order);
	const std::uint64_t all = n + (s->random ? s->space.size : 0);
	s->outside_walk = n;
	s->known = s->random && s->shards > 1 ? shard_hosts(s, n) : all;
	if (all == 0)
		(void)std::fprintf(stderr, "pmaplookup: %s: no host in it\n", s->path);
	return all > 0;
}

// Without --seed, a seed of the system's, said so that a run can be repeated.
void draw_seed(const Options &o, Source *s) noexcept
{
	s->seed = o.seed;
	if (o.seeded)
		return;
	unsigned long long seed = 0;
	if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
		seed = static_cast<unsigned long long>(time(nullptr)) ^ static_cast<unsigned long long>(getpid());
	s->seed = seed;
	(void)std::fprintf(stderr, "pmaplookup: random order, --seed %llu\n", seed);
}

} // namespace

bool open_hosts(const Options &o, Source *s) noexcept
{
	s->path = o.hosts_from;
	s->host = o.host;
	s->shard = o.shard;
	s->shards = o.shards;
	s->may_exceed = o.exclude_count > 0;
	s->random = o.order == Order::random;
	s->hosts_alone = o.port != 0;
	if (!read_excludes(o, s))
		return false;
	if (!s->path) { // HOST, a block parse found sound
		s->fd = -1;
		const char *why = nullptr;
		(void)read_block(o.host, std::strlen(o.host), &s->block, &why);
		s->random = s->random || (o.order == Order::automatic && s->block.count > ascending_max);
		if (!take_block(s))
			return false;
		if (s->random)
			draw_seed(o, s);
		if (s->random && !begin_walk(s))
			return false;
		s->known = s->random ? shard_hosts(s, 0) : s->space.size + (s->block.family != AF_INET ? s->block.count : 0);
		return true;
	}
	const bool standard_input = std::strcmp(s->path, "-") == 0;
	s->fd = standard_input ? STDIN_FILENO : open(s->path, O_RDONLY | O_CLOEXEC);
	if (s->fd < 0) {
		(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", s->path, std::strerror(errno));
		return false;
	}
	struct stat st;
	const off_t from = lseek(s->fd, 0, SEEK_CUR);
	if (fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode) || from < 0) {
		if (s->random)
			draw_seed(o, s);
		return true; // a pipe or a terminal: read as the run goes
	}
	s->seed = o.seed; // a shard's, which counting it needs, is given
	if (!count_hosts(s)) {
		close_hosts(s);
		return false;
	}
	const bool automatic_random = o.order == Order::automatic && s->block_addresses > ascending_max;
	if (automatic_random || s->random) {
		s->random = true;
		s->blocks_in_order = false;
		draw_seed(o, s);
	}
	restart(s, from);
	return true;
}

namespace {

// What one step of reading came to: a host, the end, bad input (said),
// another step to take, or nothing left of the blocks (a line is next).
enum class Step { host, end, bad, again, none };

// A host of the walk, or of the block at hand.
Step from_blocks(Source *s, HostText *host) noexcept
{
	std::uint64_t index = 0;
	if (s->walking) {
		if (s->space.size == 0 || !next_index(&s->walk, &index))
			return Step::end;
		put_address(address_at(s->space, index), host);
		return Step::host;
	}
	if (s->in_block && s->block.family == AF_INET && s->index < s->space.size) {
		put_address(address_at(s->space, s->index++), host);
		s->any = true;
		return Step::host;
	}
	char text[INET6_ADDRSTRLEN];
	if (s->in_block && s->block.family != AF_INET && next_in_block(&s->block, text)) {
		if (!this_shards(s))
			return Step::again;
		host->length = std::strlen(text);
		std::memcpy(host->text, text, host->length);
		s->any = true;
		return Step::host;
	}
	s->in_block = false;
	return s->path ? Step::none : Step::end; // HOST: its walk, or its block, is over
}

// The file ended: in random order the walk begins, else the hosts end.
Step at_file_end(Source *s) noexcept
{
	if (s->error != 0 || (!s->any && !s->random && !s->counting)) {
		(void)std::fprintf(stderr, "pmaplookup: %s: %s\n", s->path, s->error != 0 ? std::strerror(s->error) : "no host in it");
		return Step::bad;
	}
	if (!s->random || s->counting)
		return Step::end;
	return begin_walk(s) ? Step::again : Step::bad;
}

// A line read: a host, a block taken in, or neither.
Step take_line(Source *s, HostText *host) noexcept
{
	if (host->length == 0 || host->text[0] == '#')
		return Step::again;
	const char *why = nullptr;
	switch (read_block(host->text, host->length, &s->block, &why)) {
	case BlockText::not_a_block:
		if (s->counting) // the run's order is settled once, while the file is counted
			s->blocks_in_order = s->blocks_in_order && in_order_address(s, *host);
		if (!this_shards(s))
			return Step::again; // another shard's; an exclude is the run's to hold it against
		s->any = true;
		return Step::host;
	case BlockText::bad:
		say_bad_block(s, *host, why);
		return Step::bad;
	case BlockText::block:
		break;
	}
	if (s->hosts_alone) {
		say_bad_block(s, *host, "--port calls single hosts, not blocks");
		return Step::bad;
	}
	s->last = *host;
	return take_block(s) ? Step::again : Step::bad;
}

} // namespace

Next next_host(Source *s, HostText *host) noexcept
{
	for (;;) {
		Step step = from_blocks(s, host);
		if (step == Step::none)
			step = read_line(s, host) ? take_line(s, host) : at_file_end(s);
		if (step == Step::host)
			return Next::host;
		if (step == Step::end || step == Step::bad)
			return step == Step::end ? Next::end : Next::bad;
	}
}

bool walk_blocks_alone(Source *s) noexcept
{
	HostText line;
	while (read_line(s, &line))
		if (take_line(s, &line) == Step::bad)
			return false;
	return at_file_end(s) == Step::again;
}

void close_hosts(Source *s) noexcept
{
	if (s->fd > STDIN_FILENO)
		close(s->fd);
	s->fd = -1;
	close_space(&s->space);
	close_space(&s->in_order);
	std::free(s->excluded);
	s->excluded = nullptr;
	s->excluded_count = 0;
}

} // namespace pmaplookup
