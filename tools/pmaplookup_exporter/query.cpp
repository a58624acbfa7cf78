// SPDX-License-Identifier: BSD-3-Clause
#include "query.hpp"

#include "census/host_text.hpp"
#include "numbers.hpp"
#include "rpc/units.hpp"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace pmaplookup {
namespace {

constexpr long scrape_default_ms = 10000; // Prometheus's own scrape_timeout
constexpr long limit_most_s = 3600;       // as -t's

constexpr const char *keys[] = {"target", "program", "version", "protocol", "transport", "ping"};
constexpr std::size_t key_count = sizeof keys / sizeof *keys;

// The reason, in pieces; false, for the caller to return.
bool refuse(Refusal *why, const char *a, const char *b = "", const char *c = "", const char *d = "") noexcept
{
	(void)std::snprintf(why->text, sizeof why->text, "%s%s%s%s", a, b, c, d);
	return false;
}

// A value as a line may show it: cut, and bytes that could split a line hidden.
struct Shown {
	char text[64];
};

Shown shown(const char *value) noexcept
{
	Shown s{};
	std::size_t i = 0;
	for (; value && value[i] && i + 1 < sizeof s.text; ++i)
		s.text[i] = static_cast<unsigned char>(value[i]) < 0x20 || value[i] == 0x7f ? '?' : value[i];
	if (value && value[i] && i >= 4)
		std::memcpy(s.text + i - 3, "...", 3);
	return s;
}

// Each known key once at most, every value given: VALUES by key's place.
bool gather(const Param *params, std::size_t count, const char *(&values)[key_count], Refusal *why) noexcept
{
	for (std::size_t i = 0; i < count; ++i) {
		std::size_t k = 0;
		while (k < key_count && std::strcmp(params[i].key, keys[k]) != 0)
			++k;
		if (k == key_count)
			return refuse(why, "unknown parameter '", shown(params[i].key).text,
			              "': give target, program, version, protocol, transport or ping");
		if (values[k])
			return refuse(why, "parameter '", keys[k], "' is given twice");
		if (!params[i].value || !*params[i].value)
			return refuse(why, "parameter '", keys[k], "' has no value");
		values[k] = params[i].value;
	}
	for (std::size_t k = 0; k < 3; ++k)
		if (!values[k])
			return refuse(why, "parameter '", keys[k], "' is missing");
	return true;
}

bool take_protocol(const char *text, Options *o, Refusal *why) noexcept
{
	if (!text || std::strcmp(text, "udp") == 0)
		o->protocol = IPPROTO_UDP;
	else if (std::strcmp(text, "tcp") == 0)
		o->protocol = IPPROTO_TCP;
	else
		return refuse(why, "protocol '", shown(text).text, "' is not udp or tcp");
	return true;
}

bool take_transport(const char *text, Options *o, Refusal *why) noexcept
{
	if (!text || parse_transport(text, &o->transport))
		return true;
	return refuse(why, "transport '", shown(text).text, "' is not udp, tcp or any");
}

bool take_ping(const char *text, Options *o, Refusal *why) noexcept
{
	if (!text || std::strcmp(text, "0") == 0 || std::strcmp(text, "false") == 0)
		o->ping = false;
	else if (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0)
		o->ping = true;
	else
		return refuse(why, "ping '", shown(text).text, "' is not 1, 0, true or false");
	return true;
}

// The probe's limit: the scrape's timeout (or Prometheus's default) less the offset.
bool take_limit(const char *scrape_timeout, const Flags &f, Options *o, Refusal *why) noexcept
{
	long scrape_ms = scrape_default_ms;
	if (scrape_timeout && !parse_seconds(scrape_timeout, limit_most_s, &scrape_ms))
		return refuse(why, "X-Prometheus-Scrape-Timeout-Seconds '", shown(scrape_timeout).text,
		              "' is not a number of seconds from 0.001 to 3600");
	if (scrape_ms <= f.offset_ms) {
		char said[96];
		(void)std::snprintf(said, sizeof said, "a scrape timeout of %ld ms leaves no time after --timeout-offset's %ld ms",
		                    scrape_ms, f.offset_ms);
		return refuse(why, said);
	}
	o->limit_ms = scrape_ms - f.offset_ms;
	return true;
}

} // namespace

bool probe_options(const Param *params, std::size_t count, const char *scrape_timeout, const Flags &f,
                   Options *o, Refusal *why) noexcept
{
	*o = default_options();
	const char *values[key_count] = {};
	if (count > params_most)
		return refuse(why, "more than 8 parameters");
	if (!gather(params, count, values, why) || !values[0] || !values[1] || !values[2])
		return false;
	const char *target = values[0];
	if (const char *not_one = not_a_host(target, std::strlen(target), AF_UNSPEC))
		return refuse(why, "target '", shown(target).text, "': ", not_one);
	if (std::strchr(target, '/'))
		return refuse(why, "target '", shown(target).text, "' is a block: a probe asks one host");
	o->host = target;
	o->program_name = values[1];
	if (const char *not_one = program_number(values[1], &o->program))
		return refuse(why, "program '", shown(values[1]).text, "' ", not_one);
	if (!parse_u32(values[2], &o->version))
		return refuse(why, "version '", shown(values[2]).text, "' is not a number from 0 to 4294967295");
	return take_protocol(values[3], o, why) && take_transport(values[4], o, why) && take_ping(values[5], o, why) &&
	       take_limit(scrape_timeout, f, o, why);
}

} // namespace pmaplookup
