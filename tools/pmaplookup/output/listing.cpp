// SPDX-License-Identifier: BSD-3-Clause
// -l's lines: a host's table, one registration a line, as text or as JSON.
#include "output/report.hpp"

#include "rpc/rpcbind_reply.hpp"
#include "lookups/table.hpp"
#include "rpc/netid.hpp"

#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>

namespace pmaplookup {
namespace {

// A registration as it is shown: its netid (version 2's from its protocol
// number), its port where its address has one, and the program's name in the
// RPC program database.
struct Shown {
	char netid[16];       // version 2's
	const char *id;       // the netid's bytes: the peer's, or netid
	std::size_t id_len;
	bool has_port;
	u_short port;
	char name_buf[1024];
	const char *name; // or null
};

void show(const Registration &r, bool version_2, Shown *s) noexcept
{
	s->has_port = false;
	if (version_2) {
		if (is_ip_protocol(r.protocol))
			(void)std::snprintf(s->netid, sizeof s->netid, "%s", protocol_name(r.protocol));
		else
			(void)std::snprintf(s->netid, sizeof s->netid, "%u", r.protocol);
		s->id = s->netid;
		s->id_len = std::strlen(s->netid);
		s->has_port = true;
		s->port = static_cast<u_short>(r.port);
	} else {
		s->id = r.netid;
		s->id_len = r.netid_len;
		// Only the IP netids' addresses carry a port (not local's path).
		const int family = family_of_netid(r.netid, r.netid_len);
		s->has_port = family != AF_UNSPEC && parse_uaddr(r.addr, r.addr_len, family, &s->port) == Uaddr::port;
	}
	rpcent entry, *found = nullptr;
	s->name = getrpcbynumber_r(static_cast<int>(r.program), &entry, s->name_buf, sizeof s->name_buf, &found) == 0 &&
	                  found
	              ? found->r_name
	              : nullptr;
}

// -l --ping: what an entry's ping came to, kept as its Kind plus 1, or 0
// where it was not pinged (no port on the family asked).
bool pinged_entry(unsigned char served) noexcept { return served != 0; }
bool served_entry(unsigned char served) noexcept { return served == static_cast<int>(Kind::found) + 1; }
const char *ping_word(unsigned char served) noexcept { return outcome_word(static_cast<Kind>(served - 1)); }

void text_registration(Host h, bool many, const Registration &r, const Shown &s, unsigned char served, bool pinged,
                       Line *l) noexcept
{
	if (many) {
		put_shown(l, h);
		put(l, " ");
	}
	putf(l, "%llu", r.program);
	putf(l, " %llu ", r.version);
	put_field(l, s.id, s.id_len);
	if (s.has_port)
		putf(l, " %llu ", s.port);
	else
		put(l, " - ");
	put(l, s.name ? s.name : "-");
	if (pinged) { // --ping's column: served, why a call was not, or - where none was made
		put(l, " ");
		put(l, !pinged_entry(served) ? "-" : served_entry(served) ? "served" : ping_word(served));
	}
	put(l, "\n");
}

void json_registration(const Options &o, Host h, const Outcome &out, const Registration *r, const Shown *s,
                       unsigned char served, Line *l) noexcept
{
	put_host_keys(l, h, out);
	if (r) {
		putf(l, ",\"program\":%llu", r->program);
		putf(l, ",\"version\":%llu", r->version);
		put(l, ",\"netid\":");
		put_json_string(l, s->id, s->id_len);
		if (s->has_port)
			putf(l, ",\"port\":%llu", s->port);
		else
			put(l, ",\"port\":null");
		put(l, ",\"name\":");
		if (s->name)
			put_json_string(l, s->name);
		else
			put(l, "null");
	} else {
		put(l, ",\"program\":null,\"version\":null,\"netid\":null,\"port\":null,\"name\":null");
	}
	if (o.ping && !pinged_entry(served)) {
		put(l, ",\"served\":null,\"ping\":null");
	} else if (o.ping) { // whether the program answered at its port, and what its call came to
		put(l, served_entry(served) ? ",\"served\":true,\"ping\":\"" : ",\"served\":false,\"ping\":\"");
		put(l, ping_word(served));
		put(l, "\"");
	}
	put_transport_key(l, o);
	put_outcome_keys(l, o, out);
}

} // namespace

void put_table(const Options &o, Host h, const Outcome &out, bool many, Line *l) noexcept
{
	if (out.kind != Kind::found) {
		if (o.json)
			json_registration(o, h, out, nullptr, nullptr, 0, l);
		else
			put_text(o, h, out, many, l);
		return;
	}
	const bool version_2 = out.table->version == PMAPVERS;
	ListReader in(out.table->bytes, out.table->len, version_2);
	Registration r;
	Shown s;
	for (std::size_t i = 0; in.next(&r) == Listed::found; ++i) {
		show(r, version_2, &s);
		const unsigned char served = out.table->pinged && i < table_entries_max ? out.table->served[i] : 0;
		if (o.json)
			json_registration(o, h, out, &r, &s, served, l);
		else
			text_registration(h, many, r, s, served, out.table->pinged, l);
	}
}

} // namespace pmaplookup
