// SPDX-License-Identifier: BSD-3-Clause
// What an rpcbind peer may answer an IPv6 lookup, with what its readers must
// make of each: universal addresses, and DUMP's lists. The table of the
// readers' test, and the seeds of their fuzz target.
#pragma once
#include "wire.hpp"

#include <string>
#include <sys/socket.h>
#include <vector>

namespace harness {

struct UaddrCase {
	const char *name;
	std::string text;
	int family;
	int kind; // 0: the port; 1: empty, nothing registered; 2: bad
	unsigned short port;
};

inline std::vector<UaddrCase> uaddr_cases()
{
	return {
	    {"loopback", "::1.8.1", AF_INET6, 0, 2049},
	    {"any", "::.8.1", AF_INET6, 0, 2049},
	    {"highest_port", "fd00::1.255.255", AF_INET6, 0, 65535},
	    {"mapped_ipv4", "::ffff:192.0.2.1.0.111", AF_INET6, 0, 111},
	    {"longest", "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255.255.255", AF_INET6, 0, 65535},
	    {"ipv4", "192.0.2.7.8.1", AF_INET, 0, 2049},
	    {"empty", "", AF_INET6, 1, 0},
	    {"port_0", "::1.0.0", AF_INET6, 1, 0},
	    {"not_an_address", "fileserver.8.1", AF_INET6, 2, 0},
	    {"octet_over_255", "::1.256.1", AF_INET6, 2, 0},
	    {"four_digits", "::1.0008.1", AF_INET6, 2, 0},
	    {"letters", "::1.8.a", AF_INET6, 2, 0},
	    {"sign", "::1.+8.1", AF_INET6, 2, 0},
	    {"one_port_byte", "::1.2049", AF_INET6, 2, 0},
	    {"no_port", "::1", AF_INET6, 2, 0},
	    {"empty_byte", "::1..1", AF_INET6, 2, 0},
	    {"ipv4_for_udp6", "127.0.0.1.8.1", AF_INET6, 2, 0},
	    {"ipv6_for_udp", "::1.8.1", AF_INET, 2, 0},
	    {"scoped", "fe80::1%lo.8.1", AF_INET6, 2, 0},
	    {"longer_than_an_address", "0000:0000:0000:0000:0000:0000:0000:0000:1.8.1", AF_INET6, 2, 0},
	    {"1200_bytes", std::string(1194, '1') + ".8.1", AF_INET6, 2, 0},
	    {"nul_inside", std::string("::1\0.8.1", 8), AF_INET6, 2, 0},
	};
}

struct DumpCase {
	const char *name;
	Bytes list; // DUMP's results
	int kind;   // 0: found; 1: absent; 2: bad
	std::string uaddr;
};

// nfs 3 for udp6 is what each asks for.
inline std::vector<DumpCase> dump_cases()
{
	const Listed match{100003, 3, "udp6", "::.8.1", "superuser"};
	// Entries that differ from it in one field each, and one of it again.
	const Bytes whole = dump_body({{100005, 3, "udp6", "::.9.0", ""}, {100003, 4, "udp6", "::.9.1", ""},
	                               {100003, 3, "udp", "0.0.0.0.9.2", ""}, {100003, 3, "tcp6", "::.9.3", ""},
	                               match, {100003, 3, "udp6", "::.9.4", ""}});
	Bytes cut = whole;
	cut.resize(cut.size() - 4);
	Bytes two;
	put_u32(two, 2);
	Bytes claims_more = dump_body({match});
	claims_more[15] = 0xff; // the netid's length past the end
	std::vector<DumpCase> cases = {
	    {"found_after_others", whole, 0, "::.8.1"},
	    {"empty", dump_body({}), 1, ""},
	    {"absent", dump_body({{100003, 2, "udp6", "::.8.1", ""}, {100003, 3, "tcp6", "::.8.1", ""}}), 1, ""},
	    {"without_end", cut, 2, ""},
	    {"pointer_of_2", two, 2, ""},
	    {"nothing", {}, 2, ""},
	    {"string_past_the_end", claims_more, 2, ""},
	};
	// The one entry cut short after each of its words.
	static const char *const cut_names[] = {"cut_after_pointer", "cut_after_program", "cut_after_version",
	                                        "cut_after_netid_length", "cut_after_netid", "cut_after_address_length",
	                                        "cut_after_address", "cut_after_owner_length", "cut_after_owner"};
	const Bytes one = dump_body({{100003, 3, "udp6", "::1", "x"}}); // each string one word after its length
	for (std::size_t words = 1; words <= 9; ++words)
		cases.push_back({cut_names[words - 1], Bytes(one.begin(), one.begin() + static_cast<long>(4 * words)), 2, ""});
	return cases;
}

// nfs 3 over UDP (protocol 17) is what each asks of version 2's list.
inline std::vector<DumpCase> pmaplist_cases()
{
	const Mapping match{100003, 3, 17, 2049};
	// Entries that differ from it in one field each, and one of it again.
	const Bytes whole = pmaplist_body({{100005, 3, 17, 600}, {100003, 4, 17, 601}, {100003, 3, 6, 602}, match,
	                                   {100003, 3, 17, 603}});
	Bytes cut = whole;
	cut.resize(cut.size() - 4);
	Bytes two;
	put_u32(two, 2);
	// A chain of entries as long as a UDP reply holds, with no end.
	Bytes endless;
	while (endless.size() + 20 <= 8800)
		endless.insert(endless.end(), whole.begin(), whole.begin() + 20);
	std::vector<DumpCase> cases = {
	    {"v2_found_after_others", whole, 0, "2049"},
	    {"v2_empty", pmaplist_body({}), 1, ""},
	    {"v2_absent", pmaplist_body({{100003, 2, 17, 2049}, {100003, 3, 6, 2049}}), 1, ""},
	    {"v2_port_0", pmaplist_body({{100003, 3, 17, 0}}), 0, "0"},
	    {"v2_without_end", cut, 2, ""},
	    {"v2_endless", endless, 2, ""},
	    {"v2_pointer_of_2", two, 2, ""},
	    {"v2_nothing", {}, 2, ""},
	    {"v2_port_over_65535", pmaplist_body({{100003, 3, 17, 65536}}), 2, ""},
	};
	// After the match, an entry whose pointer is 2: the list is read to its end.
	Bytes bad_after = pmaplist_body({match});
	bad_after.resize(bad_after.size() - 4);
	bad_after.insert(bad_after.end(), two.begin(), two.end());
	cases.push_back({"v2_bad_entry_after_the_match", bad_after, 2, ""});
	// The one entry cut short after each of its words.
	static const char *const cut_names[] = {"v2_cut_after_pointer", "v2_cut_after_program", "v2_cut_after_version",
	                                        "v2_cut_after_protocol", "v2_cut_after_port"};
	const Bytes one = pmaplist_body({match});
	for (std::size_t words = 1; words <= 5; ++words)
		cases.push_back({cut_names[words - 1], Bytes(one.begin(), one.begin() + static_cast<long>(4 * words)), 2, ""});
	return cases;
}

} // namespace harness
