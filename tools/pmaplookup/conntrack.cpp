// SPDX-License-Identifier: BSD-3-Clause
#include "conntrack.hpp"

#include "rpc/routine.hpp"
#include "sweep/sweep.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>

namespace pmaplookup {
namespace {

constexpr const char sysctls[] = "/proc/sys/net/netfilter/";

// A whole number from the sysctl NAME; false where there is none (no module).
bool read_sysctl(const char *name, std::uint64_t *value) noexcept
{
	char path[96], text[32];
	(void)std::snprintf(path, sizeof path, "%s%s", sysctls, name);
	FILE *f = std::fopen(path, "re");
	if (!f)
		return false;
	const bool read = std::fgets(text, sizeof text, f) != nullptr;
	(void)std::fclose(f);
	char *end = nullptr;
	errno = 0;
	*value = read ? std::strtoull(text, &end, 10) : 0;
	return read && end != text && errno == 0;
}

struct Attr {
	unsigned type;
	const unsigned char *data;
	std::size_t len;
};

// The next netlink attribute of [*at, end), checked against the end.
bool next_attr(const unsigned char **at, const unsigned char *end, Attr *a) noexcept
{
	nlattr h;
	if (static_cast<std::size_t>(end - *at) < sizeof h)
		return false;
	std::memcpy(&h, *at, sizeof h);
	if (h.nla_len < NLA_HDRLEN || h.nla_len > end - *at)
		return false;
	*a = {static_cast<unsigned>(h.nla_type & NLA_TYPE_MASK), *at + NLA_HDRLEN,
	      static_cast<std::size_t>(h.nla_len) - NLA_HDRLEN};
	const std::size_t step = NLA_ALIGN(h.nla_len);
	*at = step < static_cast<std::size_t>(end - *at) ? *at + step : end;
	return true;
}

// The attribute TYPE nested in WITHIN; false where it is not there.
bool find_attr(const Attr &within, unsigned type, Attr *a) noexcept
{
	const unsigned char *at = within.data;
	for (const unsigned char *end = at + within.len; next_attr(&at, end, a);)
		if (a->type == type)
			return true;
	return false;
}

bool names(const Attr &a, const char *text) noexcept
{
	const std::size_t n = std::strlen(text);
	return (a.len == n || (a.len > n && a.data[n] == '\0')) && std::memcmp(a.data, text, n) == 0;
}

// One expression of a rule that makes the namespace track connections.
bool expression_tracks(const Attr &element) noexcept
{
	Attr name, data, match;
	if (!find_attr(element, NFTA_EXPR_NAME, &name))
		return false;
	for (const char *e : {"ct", "nat", "masq", "redir", "connlimit", "flow_offload", "synproxy"})
		if (names(name, e))
			return true;
	return names(name, "match") && find_attr(element, NFTA_EXPR_DATA, &data) && find_attr(data, NFTA_MATCH_NAME, &match) &&
	       (names(match, "state") || names(match, "conntrack") || names(match, "connlimit") || names(match, "helper"));
}

bool rule_tracks(const nlmsghdr *h) noexcept
{
	const std::size_t head = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(nfgenmsg)));
	if (h->nlmsg_len < head)
		return false;
	const Attr rule{0, reinterpret_cast<const unsigned char *>(h) + head, h->nlmsg_len - head};
	Attr list, element;
	if (!find_attr(rule, NFTA_RULE_EXPRESSIONS, &list))
		return false;
	for (const unsigned char *e = list.data, *end = list.data + list.len; next_attr(&e, end, &element);)
		if (element.type == NFTA_LIST_ELEM && expression_tracks(element))
			return true;
	return false;
}

enum class Rules { track, none, unknown };

// The kernel's answers come within a second and a bounded size, or the
// ruleset is taken as unknown.
constexpr std::size_t dump_buffer = 65536, dump_most = 64u << 20;

// The namespace's nftables rules, dumped: whether any calls for tracking.
// Unknown where they cannot be read (reading them takes CAP_NET_ADMIN).
Rules read_rules() noexcept
{
	const SocketFd fd{socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER)};
	const timeval wait{1, 0};
	struct {
		nlmsghdr h;
		nfgenmsg g;
	} ask{};
	ask.h = {sizeof ask, NFNL_SUBSYS_NFTABLES << 8 | NFT_MSG_GETRULE, NLM_F_REQUEST | NLM_F_DUMP, 1, 0};
	ask.g = {AF_UNSPEC, NFNETLINK_V0, 0};
	if (fd.get() < 0 || setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
	    send(fd.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
		return Rules::unknown;
	auto *buf = static_cast<unsigned char *>(std::malloc(dump_buffer));
	Rules found = buf ? Rules::none : Rules::unknown;
	for (std::size_t read_in = 0; found == Rules::none && read_in < dump_most;) {
		const ssize_t n = recv(fd.get(), buf, dump_buffer, 0);
		if (n <= 0) {
			found = Rules::unknown;
			break;
		}
		const auto got = static_cast<std::size_t>(n);
		read_in += got;
		// Each message checked against what came, as NLMSG_OK would, in sizes that cannot go below zero.
		for (std::size_t at = 0; at + sizeof(nlmsghdr) <= got;) {
			const auto *h = reinterpret_cast<const nlmsghdr *>(buf + at);
			if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > got - at)
				break;
			at += NLMSG_ALIGN(h->nlmsg_len);
			if (h->nlmsg_type == NLMSG_DONE) {
				std::free(buf);
				return Rules::none;
			}
			if (h->nlmsg_type == NLMSG_ERROR)
				found = Rules::unknown;
			else if (rule_tracks(h))
				found = Rules::track;
		}
	}
	std::free(buf);
	return found == Rules::none ? Rules::unknown : found; // a dump that did not end
}

} // namespace

Tracker read_tracker() noexcept
{
	Tracker t{};
	std::uint64_t max = 0, count = 0, udp_timeout = 0;
	if (!read_sysctl("nf_conntrack_max", &max) || !read_sysctl("nf_conntrack_count", &count))
		return t; // no tracker loaded
	t.udp_timeout_s = read_sysctl("nf_conntrack_udp_timeout", &udp_timeout) ? static_cast<long>(udp_timeout) : 30;
	t.bounded = max != 0;
	t.room = max > count ? max - count : 0;
	t.tracks = count > 0 || read_rules() == Rules::track;
	return t;
}

namespace {

// What a run that would fill T's table is told: why, and what fits.
void say_full(const Tracker &t, std::uint64_t hosts, long rate) noexcept
{
	(void)std::fprintf(stderr,
	                   "pmaplookup: this machine tracks connections, and its table has room for %llu more entries: "
	                   "at -r %ld the run's new addresses within the tracker's UDP timeout of %ld s (%llu) would fill "
	                   "it, and then every new connection of the machine would fail\n",
	                   static_cast<unsigned long long>(t.room), rate, t.udp_timeout_s,
	                   static_cast<unsigned long long>(new_within_timeout(t, hosts, rate)));
	if (const long fitting = rate_that_fits(t))
		(void)std::fprintf(stderr, "pmaplookup: -r %ld fits; or, as root, exempt the run's datagrams from tracking, "
		                           "then run it with --conntrack-ok:\n", fitting);
	else
		(void)std::fputs("pmaplookup: no rate fits; as root, exempt the run's datagrams from tracking, then run it "
		                 "with --conntrack-ok:\n", stderr);
	(void)std::fputs("  nft add table inet pmaplookup\n"
	                 "  nft add chain inet pmaplookup out '{ type filter hook output priority raw; }'\n"
	                 "  nft add chain inet pmaplookup in '{ type filter hook prerouting priority raw; }'\n"
	                 "  nft add rule inet pmaplookup out udp dport 111 notrack\n"
	                 "  nft add rule inet pmaplookup in udp sport 111 notrack\n"
	                 "pmaplookup: where a rule drops what is not established, accept the replies too: "
	                 "ct state untracked accept\n",
	                 stderr);
}

} // namespace

int spare_tracker(const Options &o, std::uint64_t hosts) noexcept
{
	if (o.conntrack_ok)
		return -1;
	const Tracker t = read_tracker();
	const long rate = rate_of(o);
	if (fits(t, hosts, rate))
		return -1;
	say_full(t, hosts, rate);
	return exit_usage;
}

} // namespace pmaplookup
