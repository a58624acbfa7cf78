// SPDX-License-Identifier: BSD-3-Clause
#include "report.hpp"

#include "clock.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace pmaplookup {
namespace {

constexpr const char *outcome_words[] = {"found", "not_registered", "no_answer", "refused", "unreachable", "reset",
                                 "error_reply", "bad_reply", "no_address", "not_a_host", "failed"};

void put(Line *l, const char *bytes, std::size_t n) noexcept
{
	if (l->lost || n == 0)
		return;
	if (l->length + n > l->room) {
		const std::size_t room = (l->length + n) * 2;
		char *grown = static_cast<char *>(std::realloc(l->bytes, room));
		if (!grown) {
			l->lost = true;
			return;
		}
		l->bytes = grown;
		l->room = room;
	}
	std::memcpy(l->bytes + l->length, bytes, n);
	l->length += n;
}

void put(Line *l, const char *text) noexcept { put(l, text, std::strlen(text)); }

// FORMAT holds one %llu.
void putf(Line *l, const char *format, unsigned long long a) noexcept
{
	char buf[64];
	const int n = std::snprintf(buf, sizeof buf, format, a);
	put(l, buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The host as text on a line of its own: a control byte would break the line
// or steer the terminal, so it shows as '?'.
void put_shown(Line *l, Host h) noexcept
{
	for (std::size_t i = 0; i < h.length; ++i) {
		const unsigned char c = static_cast<unsigned char>(h.text[i]);
		const char shown = c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
		put(l, &shown, 1);
	}
}

// The length of the well-formed UTF-8 sequence at s (n bytes left), or 0.
std::size_t utf8_sequence(const unsigned char *s, std::size_t n) noexcept
{
	std::size_t len;
	unsigned char lo = 0x80, hi = 0xbf; // the second byte's range
	if (s[0] >= 0xc2 && s[0] <= 0xdf)
		len = 2;
	else if (s[0] >= 0xe0 && s[0] <= 0xef) {
		len = 3;
		lo = s[0] == 0xe0 ? 0xa0 : 0x80;
		hi = s[0] == 0xed ? 0x9f : 0xbf; // no surrogates
	} else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
		len = 4;
		lo = s[0] == 0xf0 ? 0x90 : 0x80;
		hi = s[0] == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
	} else
		return 0;
	if (n < len || s[1] < lo || s[1] > hi)
		return 0;
	for (std::size_t i = 2; i < len; ++i)
		if (s[i] < 0x80 || s[i] > 0xbf)
			return 0;
	return len;
}

// A JSON string of any bytes: quotes, backslashes and control bytes escaped,
// and a byte that is not part of well-formed UTF-8 replaced by U+FFFD, so that
// the line is valid JSON whatever the input held.
void put_json_string(Line *l, const char *text, std::size_t n) noexcept
{
	const auto *s = reinterpret_cast<const unsigned char *>(text);
	put(l, "\"");
	for (std::size_t i = 0; i < n;) {
		const unsigned char c = s[i];
		if (c == '"' || c == '\\') {
			const char esc[2] = {'\\', static_cast<char>(c)};
			put(l, esc, 2);
			++i;
		} else if (c < 0x20) {
			putf(l, "\\u%04llx", c);
			++i;
		} else if (c < 0x80) {
			put(l, text + i, 1);
			++i;
		} else if (const std::size_t len = utf8_sequence(s + i, n - i)) {
			put(l, text + i, len);
			i += len;
		} else {
			put(l, "\\ufffd");
			++i;
		}
	}
	put(l, "\"");
}

void put_json_string(Line *l, const char *text) noexcept { put_json_string(l, text, std::strlen(text)); }

const char *over(Transport t) noexcept
{
	return t == Transport::tcp ? " over TCP" : t == Transport::any ? " over UDP and TCP" : "";
}

// The RPC library's words for the failure, without a prefix. Its buffer is
// one for the process: only the thread that reports calls it.
const char *rpc_words(const Outcome &out) noexcept
{
	rpc_createerr = out.err;
	const char *words = clnt_spcreateerror("pmaplookup");
	const char *rest = std::strstr(words, ": ");
	return rest ? rest + 2 : words;
}

// The limit, as "2 s" or "0.5 s".
void put_limit(Line *l, const Options &o) noexcept
{
	char seconds[16];
	put_seconds(ms_allowed(o), seconds);
	put(l, seconds);
	put(l, " s");
}

// Why it failed, as the text form says after the host; for a lookup that ran
// out of time, without the host.
void put_reason(Line *l, const Options &o, const Outcome &out) noexcept
{
	switch (out.kind) {
	case Kind::not_a_host:
		put(l, out.why_not);
		return;
	case Kind::no_address:
		if (out.out_of_time) {
			put(l, "no address within ");
			put_limit(l, o);
		} else {
			put(l, gai_strerror(out.gai));
		}
		return;
	default:
		if (out.out_of_time) {
			put(l, "gave no answer within ");
			put_limit(l, o);
			put(l, over(o.transport));
		} else {
			put(l, rpc_words(out));
		}
	}
}

// One host alone, as the command has always said it.
void text_one(const Options &o, Host h, const Outcome &out, Line *l) noexcept
{
	if (out.kind == Kind::found) {
		putf(l, "%llu\n", out.port);
		return;
	}
	put(l, "pmaplookup: ");
	if (out.out_of_time && out.kind != Kind::no_address) {
		put_shown(l, h);
		put(l, " ");
	} else if (out.kind == Kind::no_address || out.kind == Kind::not_a_host) {
		put_shown(l, h);
		put(l, ": ");
	}
	put_reason(l, o, out);
	put(l, "\n");
}

// One host of many: HOST PORT, or pmaplookup: HOST: why.
void text_many(const Options &o, Host h, const Outcome &out, Line *l) noexcept
{
	if (out.kind == Kind::found) {
		put_shown(l, h);
		putf(l, " %llu\n", out.port);
		return;
	}
	put(l, "pmaplookup: ");
	put_shown(l, h);
	put(l, ": ");
	put_reason(l, o, out);
	put(l, "\n");
}

// The errno beside the failure, where the RPC library kept one.
int errno_of(const Outcome &out) noexcept
{
	const rpc_err &e = out.err.cf_error;
	if (out.kind == Kind::found || out.kind == Kind::not_registered || out.kind == Kind::no_address ||
	    out.kind == Kind::not_a_host || out.out_of_time)
		return 0;
	if (out.err.cf_stat == RPC_SYSTEMERROR)
		return e.re_errno;
	if (e.re_status == RPC_CANTSEND || e.re_status == RPC_CANTRECV || e.re_status == RPC_SYSTEMERROR)
		return e.re_errno;
	return 0;
}

void json(const Options &o, Host h, const Outcome &out, Line *l) noexcept
{
	put(l, "{\"host\":");
	put_json_string(l, h.text, h.length);
	put(l, ",\"address\":");
	const bool v6 = out.address.sa.sa_family == AF_INET6;
	char address[NI_MAXHOST];
	if (out.addressed && getnameinfo(&out.address.sa, v6 ? sizeof out.address.v6 : sizeof out.address.v4, address,
	                                 sizeof address, nullptr, 0, NI_NUMERICHOST) == 0)
		put_json_string(l, address); // with its scope, as fe80::1%eth0
	else
		put(l, "null");
	put(l, !out.addressed ? ",\"family\":null" : v6 ? ",\"family\":\"inet6\"" : ",\"family\":\"inet\"");
	putf(l, ",\"program\":%llu", o.program);
	putf(l, ",\"version\":%llu", o.version);
	if (o.protocol == IPPROTO_UDP || o.protocol == IPPROTO_TCP)
		put(l, o.protocol == IPPROTO_UDP ? ",\"protocol\":\"udp\"" : ",\"protocol\":\"tcp\"");
	else
		putf(l, ",\"protocol\":\"%llu\"", o.protocol);
	put(l, o.transport == Transport::udp ? ",\"transport\":\"udp\"" : o.transport == Transport::tcp ? ",\"transport\":\"tcp\"" : ",\"transport\":\"any\"");
	// The netid whose port was asked: the protocol's, on the address's family.
	if (out.addressed && (o.protocol == IPPROTO_UDP || o.protocol == IPPROTO_TCP)) {
		put(l, o.protocol == IPPROTO_UDP ? ",\"netid\":\"udp" : ",\"netid\":\"tcp");
		put(l, v6 ? "6\"" : "\"");
	} else {
		put(l, ",\"netid\":null");
	}
	if (out.kind == Kind::found)
		putf(l, ",\"port\":%llu", out.port);
	else
		put(l, ",\"port\":null");
	put(l, ",\"outcome\":\"");
	put(l, outcome_words[static_cast<int>(out.kind)]);
	put(l, "\",\"error\":");
	if (out.kind == Kind::found) {
		put(l, "null");
	} else if (out.kind != Kind::no_address && out.kind != Kind::not_a_host) {
		put_json_string(l, rpc_words(out)); // the RPC library's words, also for a limit run out
	} else {
		Line reason{};
		put_reason(&reason, o, out);
		if (reason.lost)
			l->lost = true;
		else
			put_json_string(l, reason.bytes ? reason.bytes : "", reason.length);
		std::free(reason.bytes);
	}
	if (const int e = errno_of(out))
		putf(l, ",\"errno\":%llu", static_cast<unsigned long long>(e));
	else
		put(l, ",\"errno\":null");
	putf(l, ",\"seconds\":%llu", static_cast<unsigned long long>(out.nsec / nsec_per_sec));
	putf(l, ".%03llu}\n", static_cast<unsigned long long>(out.nsec % nsec_per_sec / 1000000));
}

bool write_all(int fd, const char *bytes, std::size_t n) noexcept
{
	while (n > 0) {
		const ssize_t done = write(fd, bytes, n);
		if (done < 0 && errno == EINTR)
			continue;
		if (done <= 0)
			return false;
		bytes += done;
		n -= static_cast<std::size_t>(done);
	}
	return true;
}

} // namespace

int status_of(Kind kind) noexcept
{
	return kind == Kind::found ? exit_found : kind == Kind::not_registered ? exit_not_registered : exit_failed;
}

int worse(int status, Kind kind) noexcept
{
	const int s = status_of(kind);
	return s > status ? s : status;
}

bool report(const Options &o, Host host, const Outcome &out, bool many, Line *line) noexcept
{
	line->length = 0;
	if (o.found_only && out.kind != Kind::found)
		return true; // as fping -a: the hosts found alone
	int fd = STDOUT_FILENO;
	if (o.json) {
		json(o, host, out, line);
	} else {
		fd = out.kind == Kind::found ? STDOUT_FILENO : STDERR_FILENO;
		(many ? text_many : text_one)(o, host, out, line);
	}
	if (line->lost) {
		(void)std::fprintf(stderr, "pmaplookup: no memory for a line\n");
		return false;
	}
	if (write_all(fd, line->bytes, line->length))
		return true;
	if (fd == STDOUT_FILENO)
		(void)std::fprintf(stderr, "pmaplookup: write error: %s\n", std::strerror(errno));
	return false;
}

} // namespace pmaplookup
