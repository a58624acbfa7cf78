// SPDX-License-Identifier: BSD-3-Clause
#include "netns.hpp"
#include "netns_guard.h"
#include "process.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {
namespace {

bool through_user_namespace = false;

std::string errno_text(const char *what)
{
	return std::string(what) + ": " + std::strerror(errno);
}

bool write_file(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	close(fd);
	return ok;
}

// Without root, a user namespace in which we are root lends the rights for the rest.
bool unshare_all(std::string *why)
{
	if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0)
		return true;
	std::string as_root = errno_text("unshare(CLONE_NEWNET|CLONE_NEWNS)");
	uid_t uid = getuid();
	gid_t gid = getgid();
	if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
		*why = as_root + "; " + errno_text("unshare with CLONE_NEWUSER");
		return false;
	}
	if (!write_file("/proc/self/setgroups", "deny") ||
	    !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
	    !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
		*why = errno_text("mapping root in the user namespace");
		return false;
	}
	through_user_namespace = true;
	return true;
}

bool loopback_up(std::string *why)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		*why = errno_text("socket");
		return false;
	}
	ifreq ifr{};
	std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
	if (ok) {
		ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
		ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
	}
	if (!ok)
		*why = errno_text("bringing lo up");
	close(fd);
	return ok;
}

} // namespace

bool enter_private_netns(std::string *why)
{
	static bool entered = false;
	static std::string failure;
	if (entered)
		return true;
	if (!failure.empty()) {
		*why = failure;
		return false;
	}
	std::string reason;
	if (!unshare_all(&reason)) {
	} else if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
		// Without this our /run would show in the machine's own mount table.
		reason = errno_text("making / private");
		if (errno == EINVAL)
			reason += " (/ is not a mount point, as in a chroot: bind-mount it onto itself first)";
	} else if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
		reason = errno_text("mounting a private /run");
	} else if (loopback_up(&reason)) {
		char id[64];
		if (pmaplookup_netns_id(id, sizeof id))
			setenv(PMAPLOOKUP_NETNS_ENV, id, 1); // for the programs started in it
		entered = true;
		return true;
	}
	failure = reason;
	*why = reason;
	return false;
}

bool add_loopback_address6(const char *text, std::string *why)
{
	// The kernel's in6_ifreq, whose header clashes with the C library's.
	struct {
		in6_addr addr;
		std::uint32_t prefixlen;
		int ifindex;
	} req{};
	req.prefixlen = 128;
	req.ifindex = static_cast<int>(if_nametoindex("lo"));
	if (inet_pton(AF_INET6, text, &req.addr) != 1) {
		*why = std::string("not an IPv6 address: ") + text;
		return false;
	}
	const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	bool ok = fd >= 0 && ioctl(fd, SIOCSIFADDR, &req) == 0;
	if (!ok)
		*why = errno_text((std::string("adding ") + text + " to lo").c_str());
	// The address is tentative until the kernel's address work has run, a
	// moment later, even on lo: until then nothing can bind to it.
	sockaddr_in6 at{};
	at.sin6_family = AF_INET6;
	at.sin6_addr = req.addr;
	for (int tries = 0; ok; ++tries) {
		if (bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0)
			break;
		if (errno != EADDRNOTAVAIL || tries == 1000) {
			ok = false;
			*why = errno_text((std::string("binding to ") + text + " once added").c_str());
		}
		usleep(1000);
	}
	if (fd >= 0)
		close(fd);
	return ok;
}

namespace {

// ip(8) with ARGS, or its reason why not in *WHY.
Ran run_ip(const std::vector<std::string> &args, std::string *why)
{
	if (!pmaplookup_in_private_netns()) {
		*why = "not in a network namespace of the harness's own: ip is not run";
		return Ran{-1, "", "", 0, 0};
	}
	for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
		if (access(path, X_OK) != 0)
			continue;
		Ran ran = run_program(path, args);
		if (ran.status != 0) {
			*why = "ip";
			for (const std::string &a : args)
				*why += " " + a;
			*why += ": " + ran.err;
		}
		return ran;
	}
	*why = "ip is not installed (scripts/setup installs iproute2)";
	return Ran{-1, "", "", 0, 0};
}

} // namespace

bool ip(const std::vector<std::string> &args, std::string *why) { return run_ip(args, why).status == 0; }

std::string ip_output(const std::vector<std::string> &args)
{
	std::string why;
	const Ran ran = run_ip(args, &why);
	return ran.status == 0 ? ran.out : "";
}

bool lay_block_network(std::string *why)
{
	if (!ip({"route", "add", "local", "10.9.0.0/16", "dev", "lo"}, why) ||
	    !ip({"link", "add", "pl0", "type", "veth", "peer", "name", "pl1"}, why))
		return false;
	for (const char *link : {"pl0", "pl1"})
		if (!net_sysctl(("/proc/sys/net/ipv6/conf/" + std::string(link) + "/disable_ipv6").c_str(), "1", why))
			return false;
	return ip({"link", "set", "pl0", "arp", "off", "up"}, why) && ip({"link", "set", "pl1", "up"}, why) &&
	       ip({"addr", "add", "198.18.0.1/32", "dev", "pl0"}, why) &&
	       ip({"route", "add", "10.20.0.0/16", "dev", "pl0", "src", "198.18.0.1"}, why);
}

long sent_on_the_silent_link()
{
	const std::string out = ip_output({"-s", "-j", "link", "show", "dev", "pl0"});
	const std::size_t tx = out.find("\"tx\":");
	const std::size_t at = tx == std::string::npos ? tx : out.find("\"packets\":", tx);
	return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + std::strlen("\"packets\":"), nullptr, 10);
}

namespace {

// A counter of the kernel's: in a file of "Table: names" then "Table: values"
// lines (/proc/net/snmp), or with no table, of "name value" lines
// (/proc/net/snmp6).
struct Counter {
	const char *path;
	std::string table, name;
};

// Its value, or -1 when there is none.
long snmp_value(const Counter &c)
{
	std::ifstream in(c.path);
	const std::string &table = c.table, &name = c.name;
	std::string line, names;
	while (std::getline(in, line)) {
		if (table.empty()) {
			std::istringstream words(line);
			std::string key;
			long value = -1;
			if (words >> key >> value && key == name)
				return value;
			continue;
		}
		if (line.rfind(table + ":", 0) != 0)
			continue;
		if (names.empty()) {
			names = line;
			continue;
		}
		std::istringstream keys(names), values(line);
		std::string key, value;
		while (keys >> key && values >> value)
			if (key == name)
				return std::strtol(value.c_str(), nullptr, 10);
		return -1;
	}
	return -1;
}

} // namespace

long udp_receive_drops()
{
	const long v4 = snmp_value({"/proc/net/snmp", "Udp", "RcvbufErrors"});
	const long v6 = snmp_value({"/proc/net/snmp6", "", "Udp6RcvbufErrors"});
	return v4 < 0 || v6 < 0 ? -1 : v4 + v6;
}

long tcp_syn_retransmits() { return snmp_value({"/proc/net/netstat", "TcpExt", "TCPSynRetrans"}); }

long packets_sent()
{
	const long v4 = snmp_value({"/proc/net/snmp", "Ip", "OutRequests"});
	const long v6 = snmp_value({"/proc/net/snmp6", "", "Ip6OutRequests"});
	return v4 < 0 || v6 < 0 ? -1 : v4 + v6;
}

bool net_sysctl(const char *path, const char *value, std::string *why)
{
	if (!pmaplookup_in_private_netns() || std::strncmp(path, "/proc/sys/net/", 14) != 0) {
		*why = std::string("not a sysctl of the harness's own network namespace: ") + path;
		return false;
	}
	if (!write_file(path, value)) {
		*why = errno_text(path);
		return false;
	}
	return true;
}

bool private_etc(const std::vector<std::pair<std::string, std::string>> &files, std::string *why)
{
	const std::string top = "/run/pmaplookup-etc", upper = top + "/upper", work = top + "/work";
	for (const std::string &dir : {top, upper, work})
		if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
			*why = errno_text(("mkdir " + dir).c_str());
			return false;
		}
	for (const auto &[name, text] : files) {
		std::string path = upper;
		path.append("/").append(name);
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
		if (fd >= 0)
			close(fd);
		if (!ok) {
			*why = errno_text(("writing " + path).c_str());
			return false;
		}
	}
	static bool laid = false; // by an earlier test in this process: that one goes first
	if (laid && umount2("/etc", MNT_DETACH) != 0) {
		*why = errno_text("unmounting the last overlay on /etc");
		return false;
	}
	std::string options = "lowerdir=/etc,upperdir=";
	options.append(upper).append(",workdir=").append(work);
	if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
		*why = errno_text("mounting an overlay on /etc");
		return false;
	}
	laid = true;
	return true;
}

bool unprivileged_namespace() { return through_user_namespace; }

bool namespace_required()
{
	const char *ci = std::getenv("CI");
	return ci && std::strcmp(ci, "true") == 0;
}

} // namespace harness
