// SPDX-License-Identifier: BSD-3-Clause
// A private network and mount namespace for tests that talk on port 111.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Moves this process into a network namespace of its own (only a loopback, up)
// and a mount namespace with a private tmpfs on /run. Done once per process;
// must be called while the process has one thread. Returns false with the
// reason when the kernel or the privileges do not allow it.
bool enter_private_netns(std::string *why);

// After enter_private_netns: /etc as the machine has it with these files
// (name, text) laid over it, in this mount namespace only (an overlay whose
// upper layer lies in the private /run). For a resolver of the test's own.
bool private_etc(const std::vector<std::pair<std::string, std::string>> &files, std::string *why);

// After enter_private_netns: the IPv6 address TEXT on the namespace's
// loopback, as an address of its own (/128).
bool add_loopback_address6(const char *text, std::string *why);

// After enter_private_netns: ip(8) with ARGS, for links and routes of the
// namespace's own; refused anywhere else.
bool ip(const std::vector<std::string> &args, std::string *why);
// Its standard output, or "" when it fails.
std::string ip_output(const std::vector<std::string> &args);

// After enter_private_netns: the sysctl at PATH (under /proc/sys/net, which a
// namespace has of its own) set to VALUE; refused anywhere else.
bool net_sysctl(const char *path, const char *value, std::string *why);

// After enter_private_netns: 10.9.0.0/16, all of it the namespace's own
// addresses (on lo, where rpcbind listens: it answers at each), and
// 10.20.0.0/16 routed to a veth link with ARP off, on which nothing answers
// and nothing but what is sent to it is sent (its datagrams are counted by
// sent_on_the_silent_link).
bool lay_block_network(std::string *why);
// The packets sent on that link so far, or -1.
long sent_on_the_silent_link();

// UDP datagrams that the namespace's kernel dropped for want of room in a
// socket's receive buffer, both families, so far (RcvbufErrors); -1 when
// they cannot be read.
long udp_receive_drops();

// The SYNs that the namespace's kernel sent again, for want of an answer to
// the first, so far (TCPSynRetrans); -1 when they cannot be read.
long tcp_syn_retransmits();

// The IP packets that the namespace has sent, either family; -1 when the
// kernel does not say.
long packets_sent();

// True where CI=true: a test that needs the namespace must then fail, not skip.
bool namespace_required();

// True when the namespace was made without root, through a user namespace, where
// rpcbind cannot run (it changes to a user of its own, which is not mapped there).
bool unprivileged_namespace();

// Whether a test may skip, rather than fail, when rpcbind does not start.
inline bool rpcbind_may_skip() { return unprivileged_namespace() && !namespace_required(); }

} // namespace harness
