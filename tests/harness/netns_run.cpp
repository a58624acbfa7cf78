// SPDX-License-Identifier: BSD-3-Clause
// netns-run: runs a command inside a throwaway private network namespace with a
// private rpcbind, so that nothing it sends reaches the machine's own port mapper.
//
//   netns-run [--no-rpcbind] [--pid-namespace] [--register PROG:VERS:udp|tcp|udp6|tcp6:PORT]...
//             -- COMMAND [ARG]...
//
// With --pid-namespace the command is the first process of a PID namespace of its
// own, so that daemons it starts end when it does.
//
// Exits with the command's status; 77 when no namespace can be made (a skip for
// ctest), except under CI=true, where that is a failure (1).
#include "netns.hpp"
#include "rpcbind.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Mapping {
	unsigned long program, version;
	std::string netid; // or the protocol's number
	unsigned short port;
};

bool parse_mapping(const char *text, Mapping *m)
{
	char proto[8];
	long program;
	unsigned port;
	// NOLINTNEXTLINE(cert-err34-c): a test's own option, each field range-checked below
	if (std::sscanf(text, "%li:%lu:%7[a-z0-9]:%u", &program, &m->version, proto, &port) != 4 ||
	    program < 0 || port == 0 || port > 65535)
		return false;
	m->program = static_cast<unsigned long>(program);
	m->port = static_cast<unsigned short>(port);
	if (std::strcmp(proto, "udp") == 0)
		m->netid = std::to_string(IPPROTO_UDP);
	else if (std::strcmp(proto, "tcp") == 0)
		m->netid = std::to_string(IPPROTO_TCP);
	else if (std::strcmp(proto, "udp6") == 0 || std::strcmp(proto, "tcp6") == 0)
		m->netid = proto;
	else
		return false;
	return true;
}

int usage()
{
	(void)std::fprintf(stderr, "usage: netns-run [--no-rpcbind] [--pid-namespace] [--register PROG:VERS:udp|tcp|udp6|tcp6:PORT]... "
	                     "-- COMMAND [ARG]...\n");
	return 64;
}

// A child's exit status, or 128 + the signal that ended it; 1 when it cannot be had.
int wait_for(pid_t pid)
{
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return 1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(char **command)
{
	pid_t pid = fork();
	if (pid == 0) {
		execvp(command[0], command);
		(void)std::fprintf(stderr, "netns-run: %s: %s\n", command[0], std::strerror(errno));
		_exit(127);
	}
	return wait_for(pid);
}

// The PID namespace is entered by a child of ours, which ends with _exit: once
// the first process of a namespace has ended, the process that unshared it can
// make no more processes, and the leak check that the sanitizers run at exit
// makes one.
int run_first_in_pid_namespace(char **command)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (unshare(CLONE_NEWPID) != 0) {
			(void)std::fprintf(stderr, "netns-run: unshare(CLONE_NEWPID): %s\n", std::strerror(errno));
			_exit(1);
		}
		_exit(run(command)); // its first child is the namespace's first process
	}
	return wait_for(pid);
}

} // namespace

int main(int argc, char **argv)
{
	bool with_rpcbind = true, pid_namespace = false;
	std::vector<Mapping> mappings;
	int i = 1;
	for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
		Mapping m;
		if (std::strcmp(argv[i], "--no-rpcbind") == 0)
			with_rpcbind = false;
		else if (std::strcmp(argv[i], "--pid-namespace") == 0)
			pid_namespace = true;
		else if (std::strcmp(argv[i], "--register") == 0 && i + 1 < argc && parse_mapping(argv[i + 1], &m))
			mappings.push_back(m), ++i;
		else
			return usage();
	}
	if (i + 1 >= argc)
		return usage();
	char **command = argv + i + 1;

	std::string why;
	if (!harness::enter_private_netns(&why)) {
		bool required = harness::namespace_required();
		(void)std::fprintf(stderr, "netns-run: no private network namespace%s: %s\n",
		             required ? " (required under CI=true)" : "", why.c_str());
		return required ? 1 : 77;
	}
	harness::Rpcbind rpcbind;
	if (with_rpcbind && !rpcbind.start(&why)) {
		bool skip = harness::rpcbind_may_skip();
		(void)std::fprintf(stderr, "netns-run: %s%s\n", why.c_str(),
		             skip ? " (rpcbind cannot run in an unprivileged user namespace)" : "");
		return skip ? 77 : 1;
	}
	for (const Mapping &m : mappings)
		if (!harness::Rpcbind::set(m.program, m.version, m.netid, m.port)) {
			(void)std::fprintf(stderr, "netns-run: registering program %lu failed\n", m.program);
			return 1;
		}

	return pid_namespace ? run_first_in_pid_namespace(command) : run(command);
}
