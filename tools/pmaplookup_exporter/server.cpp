// SPDX-License-Identifier: BSD-3-Clause
#include "server.hpp"

#include "connections.hpp"
#include "counts.hpp"
#include "exposition.hpp"
#include "probe.hpp"
#include "query.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <microhttpd.h>

namespace pmaplookup {
namespace {

// Room for a request's line and headers, read and answered; a longer one is
// refused by the library (431, or 414 for its line).
constexpr std::size_t request_memory = std::size_t{16} * 1024;
// Beside the probes, connections for /metrics and for refusals.
constexpr long connections_spare = 16;
constexpr std::size_t thread_stack = std::size_t{256} * 1024;

constexpr const char text_type[] = "text/plain; charset=utf-8";
constexpr const char landing[] =
    "pmaplookup_exporter: a port mapper lookup for each scrape\n"
    "  /probe?target=HOST&program=P&version=V[&protocol=udp|tcp][&transport=udp|tcp|any][&ping=1]\n"
    "  /metrics: the exporter's own\n";

struct Server {
	MHD_Daemon *daemon;
	Flags flags;
};

Server server;

MHD_Result send_bytes(MHD_Connection *c, unsigned code, char *bytes, std::size_t length, MHD_ResponseMemoryMode mode,
                      const char *type) noexcept
{
	MHD_Response *r = MHD_create_response_from_buffer(length, bytes, mode);
	if (!r)
		return MHD_NO;
	(void)MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
	if (code == MHD_HTTP_METHOD_NOT_ALLOWED)
		(void)MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
	const MHD_Result queued = MHD_queue_response(c, code, r);
	MHD_destroy_response(r);
	return queued;
}

MHD_Result send_text(MHD_Connection *c, unsigned code, const char *text) noexcept
{
	if (code >= 400)
		count_refused(code);
	return send_bytes(c, code, const_cast<char *>(text), std::strlen(text), MHD_RESPMEM_MUST_COPY, text_type);
}

// One line of refusal.
MHD_Result refuse(MHD_Connection *c, unsigned code, const char *reason) noexcept
{
	char line[256];
	(void)std::snprintf(line, sizeof line, "%s\n", reason);
	return send_text(c, code, line);
}

// A made text, or 500 where it lost its memory.
MHD_Result send_line(MHD_Connection *c, Line *l) noexcept
{
	if (l->lost || !l->bytes) {
		std::free(l->bytes);
		return send_text(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "out of memory\n");
	}
	return send_bytes(c, MHD_HTTP_OK, l->bytes, l->length, MHD_RESPMEM_MUST_FREE, exposition_type);
}

struct Query {
	Param params[params_most + 1];
	std::size_t count;
};

MHD_Result take_param(void *cls, MHD_ValueKind, const char *key, const char *value) noexcept
{
	auto *q = static_cast<Query *>(cls);
	if (q->count < params_most + 1)
		q->params[q->count] = Param{key, value};
	++q->count; // more than params_most: refused by the count
	return MHD_YES;
}

MHD_Result answer_probe(MHD_Connection *c) noexcept
{
	Query q{};
	(void)MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, take_param, &q);
	const char *scrape = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds");
	Options o;
	Refusal why{};
	if (!probe_options(q.params, q.count, scrape, server.flags, &o, &why))
		return refuse(c, MHD_HTTP_BAD_REQUEST, why.text);
	if (!enter_probe(server.flags.max_in_flight)) {
		char line[96];
		(void)std::snprintf(line, sizeof line, "%ld probes are in flight already (--probe.max-in-flight)",
		                    server.flags.max_in_flight);
		return refuse(c, MHD_HTTP_SERVICE_UNAVAILABLE, line);
	}
	const Outcome out = run_probe(o);
	leave_probe(out);
	Line text{};
	put_probe(&text, o, out);
	return send_line(c, &text);
}

MHD_Result answer_metrics(MHD_Connection *c) noexcept
{
	Line text{};
	put_counts(&text);
	return send_line(c, &text);
}

Connection *slot_of(MHD_Connection *c) noexcept
{
	const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
	return info ? static_cast<Connection *>(info->socket_context) : nullptr;
}

// Called once the headers are in, once for each piece of a body, and once at
// the request's end, where it is answered: answered earlier, the library
// would close the connection, which Prometheus keeps open between scrapes.
MHD_Result answer(void *, MHD_Connection *c, const char *url, const char *method, const char *, const char *,
                  std::size_t *body_size, void **request) noexcept
{
	static int seen;
	if (!*request) {
		*request = &seen;
		return MHD_YES;
	}
	if (*body_size != 0) { // no request here takes a body: dropped, within the request's deadline
		*body_size = 0;
		return MHD_YES;
	}
	Connection *slot = slot_of(c);
	request_in(slot);
	MHD_Result r;
	if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
		r = refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD are answered");
	else if (std::strcmp(url, "/probe") == 0)
		r = answer_probe(c);
	else if (std::strcmp(url, "/metrics") == 0)
		r = answer_metrics(c);
	else if (std::strcmp(url, "/") == 0)
		r = send_bytes(c, MHD_HTTP_OK, const_cast<char *>(landing), sizeof landing - 1, MHD_RESPMEM_PERSISTENT,
		               text_type);
	else
		r = refuse(c, MHD_HTTP_NOT_FOUND, "no such path: ask /probe or /metrics");
	request_answered(slot);
	return r;
}

void completed(void *, MHD_Connection *c, void **, MHD_RequestTerminationCode) noexcept
{
	request_answered(slot_of(c)); // the next request's headers, within the limit again
}

void notified(void *, MHD_Connection *c, void **socket_context, MHD_ConnectionNotificationCode code) noexcept
{
	if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
		connection_closed(static_cast<Connection *>(*socket_context));
		return;
	}
	const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
	*socket_context = info ? connection_started(info->connect_fd) : nullptr;
}

} // namespace

bool start_server(const Flags &f) noexcept
{
	server.flags = f;
	const long connections = f.max_in_flight + connections_spare;
	if (!open_connections(static_cast<std::size_t>(connections))) {
		(void)std::fprintf(stderr, "pmaplookup_exporter: no memory or thread for the connections' table\n");
		return false;
	}
	unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
	if (f.listen.ss_family == AF_INET6)
		flags |= MHD_USE_IPv6;
	server.daemon = MHD_start_daemon(
	    flags, 0, nullptr, nullptr, answer, nullptr,
	    MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr *>(&f.listen),
	    MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(connections),
	    MHD_OPTION_CONNECTION_MEMORY_LIMIT, request_memory,
	    MHD_OPTION_THREAD_STACK_SIZE, thread_stack,
	    MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr,
	    MHD_OPTION_NOTIFY_CONNECTION, notified, nullptr,
	    MHD_OPTION_END);
	if (server.daemon)
		return true;
	(void)std::fprintf(stderr, "pmaplookup_exporter: cannot listen on %s\n", f.listen_text);
	close_connections();
	return false;
}

void stop_server() noexcept
{
	MHD_stop_daemon(server.daemon);
	close_connections();
}

} // namespace pmaplookup
