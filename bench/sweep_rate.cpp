// SPDX-License-Identifier: BSD-3-Clause
#include "sweep_rate.hpp"

#include "measure.hpp"
#include "netns.hpp"
#include "spawn.hpp"
#include "wire.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {
namespace {

constexpr const char *gateway = "198.18.0.2"; // on the link, where nothing answers
constexpr int datagrams_a_host = 3;           // each silent host's, within its limit
constexpr double workers_may_take = 60;       // seconds, for their largest run

long hosts_of(int prefix) { return (1L << (32 - prefix)) - 2; }
std::string block_of(int prefix) { return std::string(gateway_block) + "/" + std::to_string(prefix); }

// Three datagrams to each host of the /PREFIX, 64 to a sendmmsg, as fast as
// the socket takes them: the seconds it took, or -1.
double plain_loop(int prefix)
{
	constexpr unsigned batch = 64;
	const harness::Bytes call = harness::encode_getversaddr_call(0, 100003, 3, "udp"); // the sweep's, for nfs 3
	const long hosts = hosts_of(prefix);
	const std::uint32_t first = ntohl(inet_addr(gateway_block)) + 1;
	std::vector<unsigned char> datagrams(batch * call.size());
	sockaddr_in to[batch];
	iovec iov[batch];
	mmsghdr msgs[batch];
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	const auto t0 = clock_type::now();
	for (int pass = 0; pass < datagrams_a_host; ++pass)
		for (long i = 0; i < hosts;) {
			unsigned n = 0;
			for (; n < batch && i + static_cast<long>(n) < hosts; ++n) {
				unsigned char *d = &datagrams[n * call.size()];
				std::memcpy(d, call.data(), call.size());
				const std::uint32_t xid = htonl(static_cast<std::uint32_t>(pass * hosts + i + static_cast<long>(n)));
				std::memcpy(d, &xid, sizeof xid);
				to[n] = sockaddr_in{};
				to[n].sin_family = AF_INET;
				to[n].sin_port = htons(111);
				to[n].sin_addr.s_addr = htonl(first + static_cast<std::uint32_t>(i) + n);
				iov[n] = {d, call.size()};
				msgs[n] = mmsghdr{};
				msgs[n].msg_hdr.msg_name = &to[n];
				msgs[n].msg_hdr.msg_namelen = sizeof to[n];
				msgs[n].msg_hdr.msg_iov = &iov[n];
				msgs[n].msg_hdr.msg_iovlen = 1;
			}
			const int sent = sendmmsg(fd, msgs, n, 0);
			if (sent < 0 && errno != EINTR && errno != ENOBUFS && errno != EAGAIN) {
				close(fd);
				return -1;
			}
			i += sent > 0 ? sent : 0;
		}
	const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
	close(fd);
	return seconds;
}

// The sweep over the /PREFIX at its top rate: nothing answers, nothing is
// printed. In random order, which keeps no record of a host in flight (a /12
// is ascending by default, and its window would hold it back at -t 1).
Spawned sweep_run(const char *command, int prefix, const char *limit)
{
	const std::string block = block_of(prefix);
	const char *const argv[] = {command, "--order", "random", "-t",  limit, "-r",
	                            "1000000", "-a",   block.c_str(), "nfs", "3",   nullptr};
	return run_with_input(argv, nullptr);
}

// The workers over the /PREFIX, a TCP connection each, 1024 at once.
Spawned workers_run(const char *command, int prefix)
{
	const std::string block = block_of(prefix);
	const char *const argv[] = {command, "--order", "random", "-T", "tcp", "-P", "1024", "-r", "1000000", "-t",
	                            sizes_limit, "-a", block.c_str(), "nfs", "3", nullptr};
	return run_with_input(argv, nullptr);
}

} // namespace

bool route_through_gateway(std::string *why)
{
	return harness::ip({"route", "add", std::string(gateway) + "/32", "dev", "pl0"}, why) &&
	       harness::ip({"route", "add", block_of(gateway_prefix), "via", gateway, "dev", "pl0", "src", "198.18.0.1"}, why);
}

bool top_rate(const char *command, int rounds, int prefix, const char *limit, TopRate *t)
{
	t->limit = limit;
	t->peak_kb = 0;
	const long hosts = hosts_of(prefix), all = datagrams_a_host * hosts;
	bool ok = true;
	for (int round = 0; round < rounds; ++round)
		for (const bool sweep : {round % 2 == 0, round % 2 != 0}) {
			const long before = harness::sent_on_the_silent_link();
			double seconds = -1;
			if (sweep) {
				const Spawned run = sweep_run(command, prefix, limit);
				seconds = run.ok && run.lines == 0 ? run.seconds : -1;
				t->peak_kb = std::max(t->peak_kb, run.peak_kb);
			} else {
				seconds = plain_loop(prefix);
			}
			const long sent = harness::sent_on_the_silent_link() - before;
			// The sweep's repeats may fall behind their due at this rate, and a
			// host may lose its third datagram to its limit; the loop sends all.
			if (seconds <= 0 || sent > all + 64 || sent < (sweep ? hosts : all)) {
				std::fprintf(stderr, "pmaplookup_bench: top rate at -t %s, %s: %ld datagrams on the link of %ld, %.2f s\n",
				             limit, sweep ? "sweep" : "sendmmsg loop", sent, all, seconds);
				ok = false;
				continue;
			}
			(sweep ? t->sweep : t->floor).push_back(static_cast<double>(sent) / seconds);
		}
	return ok;
}

bool sizes(const char *command, int to, Sizes *s)
{
	bool ok = true, workers = true;
	for (int prefix = 20; prefix >= to; --prefix) {
		const Spawned sweep = sweep_run(command, prefix, sizes_limit);
		ok = ok && sweep.ok && sweep.lines == 0;
		s->sweep.push_back({prefix, sweep.seconds, sweep.peak_kb});
		if (!workers)
			continue;
		const Spawned w = workers_run(command, prefix);
		ok = ok && w.ok && w.lines == 0;
		s->workers.push_back({prefix, w.seconds, w.peak_kb});
		workers = 2 * w.seconds <= workers_may_take; // the next is twice the hosts
	}
	if (!ok)
		std::fprintf(stderr, "pmaplookup_bench: sizes: a run failed, or printed a host\n");
	return ok;
}

} // namespace bench
