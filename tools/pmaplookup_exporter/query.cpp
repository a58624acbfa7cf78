// SPDX-License-Identifier: BSD-3-Clause
#include "query.hpp"

#include "census/host_text.hpp"
#include "numbers.hpp"
#include "rpc/units.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>

namespace pmaplookup {
namespace {

constexpr long scrape_default_ms = 10000; // Prometheus's own scrape_timeout
constexpr long limit_most_s = 3600;       // as -t's

constexpr const char *keys[] = {"target", "program", "version", "protocol", "transport", "ping"};
constexpr std::size_t key_count = sizeof keys / sizeof *keys;

__attribute__((format(printf, 2, 3))) bool refuse(Refusal *why, const char *format, ...) noexcept
{
	va_list args;
	va_start(args, format);
	(void)std::vsnprintf(why->text, sizeof why->text, format, args);
	va_end(args);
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
	for (; value[i] && i + 1 < sizeof s.text; ++i)
		s.text[i] = static_cast<unsigned char>(value[i]) < 0x20 || value[i] == 0x7f ? '?' : value[i];
	if (value[i] && i >= 4)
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
			return refuse(why, "unknown parameter '%s': give target, program, version, protocol, transport or ping",
			              shown(params[i].key).text);
		if (values[k])
			return refuse(why, "parameter '%s' is given twice", keys[k]);
		if (!params[i].value || !*params[i].value)
			return refuse(why, "parameter '%s' has no value", keys[k]);
		values[k] = params[i].value;
	}
	for (std::size_t k = 0; k < 3; ++k)
		if (!values[k])
			return refuse(why, "parameter '%s' is missing", keys[k]);
	return true;
}

bool take_protocol(const char *text, Options *o, Refusal *why) noexcept
{
	if (!text || std::strcmp(text, "udp") == 0)
		o->protocol = IPPROTO_UDP;
	else if (std::strcmp(text, "tcp") == 0)
		o->protocol = IPPROTO_TCP;
	else
		return refuse(why, "protocol '%s' is not udp or tcp", shown(text).text);
	return true;
}

bool take_transport(const char *text, Options *o, Refusal *why) noexcept
{
	if (!text || std::strcmp(text, "udp") == 0)
		o->transport = Transport::udp;
	else if (std::strcmp(text, "tcp") == 0)
		o->transport = Transport::tcp;
	else if (std::strcmp(text, "any") == 0)
		o->transport = Transport::any;
	else
		return refuse(why, "transport '%s' is not udp, tcp or any", shown(text).text);
	return true;
}

bool take_ping(const char *text, Options *o, Refusal *why) noexcept
{
	if (!text || std::strcmp(text, "0") == 0 || std::strcmp(text, "false") == 0)
		o->ping = false;
	else if (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0)
		o->ping = true;
	else
		return refuse(why, "ping '%s' is not 1, 0, true or false", shown(text).text);
	return true;
}

// The probe's limit: the scrape's timeout (or Prometheus's default) less the offset.
bool take_limit(const char *scrape_timeout, const Flags &f, Options *o, Refusal *why) noexcept
{
	long scrape_ms = scrape_default_ms;
	if (scrape_timeout && !parse_seconds(scrape_timeout, limit_most_s, &scrape_ms))
		return refuse(why, "X-Prometheus-Scrape-Timeout-Seconds '%s' is not a number of seconds from 0.001 to 3600",
		              shown(scrape_timeout).text);
	if (scrape_ms <= f.offset_ms)
		return refuse(why, "a scrape timeout of %ld ms leaves no time after --timeout-offset's %ld ms", scrape_ms,
		              f.offset_ms);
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
		return refuse(why, "more than %zu parameters", params_most);
	if (!gather(params, count, values, why))
		return false;
	const char *target = values[0];
	if (const char *not_one = not_a_host(target, std::strlen(target), AF_UNSPEC))
		return refuse(why, "target '%s': %s", shown(target).text, not_one);
	if (std::strchr(target, '/'))
		return refuse(why, "target '%s' is a block: a probe asks one host", shown(target).text);
	o->host = target;
	o->program_name = values[1];
	if (const char *not_one = program_number(values[1], &o->program))
		return refuse(why, "program '%s' %s", shown(values[1]).text, not_one);
	if (!parse_u32(values[2], &o->version))
		return refuse(why, "version '%s' is not a number from 0 to 4294967295", shown(values[2]).text);
	return take_protocol(values[3], o, why) && take_transport(values[4], o, why) && take_ping(values[5], o, why) &&
	       take_limit(scrape_timeout, f, o, why);
}

} // namespace pmaplookup
