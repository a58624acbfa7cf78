// SPDX-License-Identifier: BSD-3-Clause
// Debian's rpcbind, run inside the private namespace for the length of a test.
#pragma once
#include <string>
#include <sys/types.h>

namespace harness {

class Rpcbind {
public:
	Rpcbind() = default;
	~Rpcbind() { stop(); }
	Rpcbind(const Rpcbind &) = delete;
	Rpcbind &operator=(const Rpcbind &) = delete;

	// Starts rpcbind in the foreground and waits until it answers on 127.0.0.1:111.
	bool start(std::string *why);
	// Stops it and reaps the process; safe to call twice.
	void stop();
	// Registers a mapping through the RPC library's registration call, made by
	// a program of its own.
	static bool set(unsigned long program, unsigned long version, int protocol, unsigned short port);
	// The same through rpcbind's version 3 for a netid (udp6, tcp6), on the
	// address of any host.
	static bool set(unsigned long program, unsigned long version, const std::string &netid, unsigned short port);

private:
	pid_t pid_ = -1;
};

// Where the rpcbind binary is, or empty when it is not installed.
std::string rpcbind_path();

// Sends the port mapper's NULL procedure to 127.0.0.1:111 and waits up to
// timeout_ms for any answer.
bool portmapper_answers(int timeout_ms);

} // namespace harness
