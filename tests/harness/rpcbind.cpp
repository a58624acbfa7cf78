// SPDX-License-Identifier: BSD-3-Clause
#include "rpcbind.hpp"
#include "process.hpp"
#include "wire.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace harness {

std::string rpcbind_path()
{
	for (const char *p : {"/usr/sbin/rpcbind", "/sbin/rpcbind"})
		if (access(p, X_OK) == 0)
			return p;
	return {};
}

bool portmapper_answers(int timeout_ms)
{
	UdpSocket sock;
	if (!sock.ok() || !sock.connect_loopback(111))
		return false;
	auto call = encode_call(0x6e756c6cu, 100000, 2, 0, {});
	if (send(sock.fd(), call.data(), call.size(), 0) < 0)
		return false;
	pollfd p{sock.fd(), POLLIN, 0};
	if (poll(&p, 1, timeout_ms) != 1)
		return false;
	unsigned char buf[512];
	return recv(sock.fd(), buf, sizeof buf, 0) > 0;
}

bool Rpcbind::start(std::string *why)
{
	std::string path = rpcbind_path();
	if (path.empty()) {
		*why = "rpcbind is not installed (apt-get install rpcbind)";
		return false;
	}
	pid_t parent = getpid();
	pid_ = fork();
	if (pid_ < 0) {
		*why = std::string("fork: ") + std::strerror(errno);
		return false;
	}
	if (pid_ == 0) {
		// Dies with the test, so no port mapper outlives it even after a crash.
		prctl(PR_SET_PDEATHSIG, SIGKILL);
		if (getppid() != parent)
			_exit(127);
		int devnull = open("/dev/null", O_RDWR);
		if (devnull >= 0) {
			dup2(devnull, STDIN_FILENO);
			dup2(devnull, STDOUT_FILENO);
		}
		execl(path.c_str(), "rpcbind", "-f", static_cast<char *>(nullptr));
		_exit(127);
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (std::chrono::steady_clock::now() < deadline) {
		if (portmapper_answers(100))
			return true;
		int status;
		if (waitpid(pid_, &status, WNOHANG) == pid_) {
			pid_ = -1;
			*why = "rpcbind exited at start with status " + std::to_string(status);
			return false;
		}
	}
	stop();
	*why = "rpcbind did not answer on 127.0.0.1:111 within 10 s";
	return false;
}

void Rpcbind::stop()
{
	if (pid_ <= 0)
		return;
	kill(pid_, SIGTERM);
	for (int i = 0; i < 200; ++i) {
		if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
			pid_ = -1;
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	kill(pid_, SIGKILL);
	waitpid(pid_, nullptr, 0);
	pid_ = -1;
}

bool Rpcbind::set(unsigned long program, unsigned long version, int protocol, unsigned short port)
{
	return set(program, version, std::to_string(protocol), port);
}

bool Rpcbind::set(unsigned long program, unsigned long version, const std::string &netid, unsigned short port)
{
	// The registrar is not what a test checks, and its leak is the RPC library's.
	const char *given = std::getenv("ASAN_OPTIONS");
	const std::string options = std::string(given ? given : "") + (given ? ":" : "") + "detect_leaks=0";
	return run_program(PMAPLOOKUP_REGISTER,
	                   {std::to_string(program), std::to_string(version), netid, std::to_string(port)},
	                   {{"ASAN_OPTIONS", options.c_str()}})
	           .status == 0;
}

} // namespace harness
