// SPDX-License-Identifier: BSD-3-Clause
#include "window.hpp"

#include "output/report.hpp"
#include "lookups/table.hpp"

#include <cerrno>
#include <cstdlib>

namespace pmaplookup {

bool open_window(Window *w, std::size_t size, bool tables, bool as_done, Source *source) noexcept
{
	*w = Window{};
	pthread_mutex_init(&w->lock, nullptr);
	pthread_cond_init(&w->done, nullptr);
	pthread_cond_init(&w->room, nullptr);
	w->size = size;
	w->source = source;
	w->slots = static_cast<Slot *>(std::calloc(size, sizeof(Slot)));
	// Touched only as far as the tables reach.
	w->tables = tables ? static_cast<Table *>(std::calloc(size, sizeof(Table))) : nullptr;
	w->as_done = as_done;
	w->done_ring = as_done ? static_cast<std::size_t *>(std::calloc(size, sizeof(std::size_t))) : nullptr;
	w->spare = as_done ? static_cast<std::size_t *>(std::calloc(size, sizeof(std::size_t))) : nullptr;
	for (std::size_t i = 0; w->spare && i < size; ++i)
		w->spare[i] = size - 1 - i; // the first taken first
	w->spare_count = w->spare ? size : 0;
	return w->slots && (w->tables || !tables) && ((w->done_ring && w->spare) || !as_done);
}

void close_window(Window *w) noexcept
{
	std::free(w->done_ring);
	std::free(w->spare);
	std::free(w->tables);
	std::free(w->slots);
	w->slots = nullptr;
	w->tables = nullptr;
}

namespace {

// A full window takes hosts again once this many slots are free: the hosts in
// flight fall this far short of the window at most.
std::size_t room_run(const Window &w) noexcept { return w.size < 1024 ? 1 : w.size / 64; }

std::size_t free_slots(const Window &w) noexcept { return w.size - static_cast<std::size_t>(w.taken - w.written); }

} // namespace

// Reads without the lock: a pipe that waits for its writer holds up no line
// that is done.
bool take(Window *w, Slot **slot) noexcept
{
	pthread_mutex_lock(&w->lock);
	if (free_slots(*w) == 0)
		while (!w->ended && free_slots(*w) < room_run(*w)) {
			w->room_wanted = true;
			pthread_cond_wait(&w->room, &w->lock);
		}
	const bool go = !w->ended;
	// As done, any free slot, held from here: the one whose line was written last.
	Slot *s = &w->slots[0];
	if (go)
		s = w->as_done ? &w->slots[w->spare[--w->spare_count]] : &w->slots[w->taken % w->size];
	pthread_mutex_unlock(&w->lock);
	const Next got = go ? next_host(w->source, &s->host) : Next::end;
	pthread_mutex_lock(&w->lock);
	if (got == Next::host) {
		s->done = false;
		s->promised = false;
		s->began = 0;
		s->over_tcp = false;
		s->learn = false;
		++w->taken;
	} else if (go) {
		if (w->as_done)
			w->spare[w->spare_count++] = index_of(*w, s); // back, untaken
		w->ended = true;
		w->bad = got == Next::bad;
		pthread_cond_broadcast(&w->done);
	}
	pthread_mutex_unlock(&w->lock);
	*slot = s;
	return got == Next::host;
}

void set_done(Window *w, Slot *slot, const Outcome &out) noexcept
{
	pthread_mutex_lock(&w->lock);
	slot->out = out;
	slot->done = true;
	if (w->as_done)
		w->done_ring[(w->done_head + w->done_count++) % w->size] = index_of(*w, slot);
	if (w->writer_waits && (w->as_done || slot == &w->slots[w->awaited % w->size]))
		pthread_cond_broadcast(&w->done);
	pthread_mutex_unlock(&w->lock);
}

namespace {

// SLOT's line, its host counted in M's stats.
void write_line(const Options &o, Monitor *m, const Slot &slot, int *status, Line *line) noexcept
{
	*status = worse(*status, slot.out.kind);
	count_outcome(m->stats, slot.out.kind);
	const int fd = line_fd(o, slot.out);
	if (fd < 0)
		return; // -a, and not found: nothing written, and the status line stays
	if (!put_line(o, Host{slot.host.text, slot.host.length}, slot.out, true, line))
		end_at_once(m, exit_failed); // said; the lines still to come would be lost as well
	if (!show_line(m, fd, line->bytes, line->length)) {
		say_write_error(fd, errno);
		end_at_once(m, exit_failed);
	}
}

// Under the lock, after a line: the reader goes on once a run of slots is free.
void after_line(Window *w) noexcept
{
	if (w->room_wanted && free_slots(*w) >= room_run(*w)) {
		w->room_wanted = false;
		pthread_cond_broadcast(&w->room);
	}
}

int write_in_order(Window *w, const Options &o, Monitor *m) noexcept
{
	int status = exit_found;
	Line line{};
	for (std::uint64_t i = 0;; ++i) {
		pthread_mutex_lock(&w->lock);
		Slot *slot = &w->slots[i % w->size];
		w->awaited = i;
		while (!(i < w->taken && slot->done) && !(w->ended && i == w->taken)) {
			w->writer_waits = true;
			pthread_cond_wait(&w->done, &w->lock);
		}
		w->writer_waits = false;
		const bool last = i == w->taken;
		pthread_mutex_unlock(&w->lock);
		if (last)
			break;
		write_line(o, m, *slot, &status, &line);
		pthread_mutex_lock(&w->lock);
		w->written = i + 1;
		after_line(w);
		pthread_mutex_unlock(&w->lock);
	}
	std::free(line.bytes);
	return w->bad ? exit_usage : status;
}

// A slot is free again once its line is written, whatever the others'.
int write_as_done(Window *w, const Options &o, Monitor *m) noexcept
{
	int status = exit_found;
	Line line{};
	for (std::uint64_t lines = 0;; ++lines) {
		pthread_mutex_lock(&w->lock);
		while (w->done_count == 0 && !(w->ended && lines == w->taken)) {
			w->writer_waits = true;
			pthread_cond_wait(&w->done, &w->lock);
		}
		w->writer_waits = false;
		Slot *slot = w->done_count > 0 ? &w->slots[w->done_ring[w->done_head]] : nullptr;
		if (slot) {
			w->done_head = (w->done_head + 1) % w->size;
			--w->done_count;
		}
		pthread_mutex_unlock(&w->lock);
		if (!slot)
			break;
		write_line(o, m, *slot, &status, &line);
		pthread_mutex_lock(&w->lock);
		w->spare[w->spare_count++] = index_of(*w, slot);
		++w->written;
		after_line(w);
		pthread_mutex_unlock(&w->lock);
	}
	std::free(line.bytes);
	return w->bad ? exit_usage : status;
}

} // namespace

int write_lines(Window *w, const Options &o, Monitor *m) noexcept
{
	return w->as_done ? write_as_done(w, o, m) : write_in_order(w, o, m);
}

} // namespace pmaplookup
