// SPDX-License-Identifier: BSD-3-Clause
// A scripted port mapper on 127.0.0.1:111: records every datagram and answers
// each one as the test's script says.
#pragma once
#include "wire.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <thread>

namespace harness {

struct Datagram {
	std::chrono::steady_clock::time_point when;
	sockaddr_in from;   // an IPv4 port mapper's peer
	sockaddr_in6 from6; // an IPv6 one's
	Bytes bytes;
	std::optional<Call> call;
};

// The thread a scripted port mapper serves in, until stop() wakes it through
// the descriptor that it polls beside its socket.
class ServingThread {
public:
	~ServingThread() { stop(); }
	bool start(std::function<void()> serve, std::string *why);
	void stop();
	int wake() const { return wake_; }

private:
	int wake_ = -1;
	std::thread thread_;
};

// Given the datagram and how many came before it, the datagrams to send back.
using Script = std::function<std::vector<Bytes>(const Datagram &, std::size_t)>;

class ScriptedPortmapper {
public:
	explicit ScriptedPortmapper(Script script) : script_(std::move(script)) {}
	~ScriptedPortmapper() { stop(); }
	ScriptedPortmapper(const ScriptedPortmapper &) = delete;
	ScriptedPortmapper &operator=(const ScriptedPortmapper &) = delete;

	// Before start: listen at HOST (port 111), not at 127.0.0.1.
	void listen_at(std::uint32_t host) { listen_host_ = host; }
	// Before start: listen at the IPv6 address HOST (port 111) instead.
	void listen_at6(const in6_addr &host) { listen6_ = host; ipv6_ = true; }
	// Before start: send the replies from HOST (port 111), not from 127.0.0.1.
	void reply_from(std::uint32_t host) { reply_host_ = host; }
	// Before start: before the replies to a call, COUNT replies to other calls
	// from 127.0.0.1:PORT (111: the port mapper's own socket), then 10 ms.
	void strays_first(std::size_t count, std::uint16_t port)
	{
		strays_ = count;
		stray_port_ = port;
	}
	bool start(std::string *why);
	void stop();
	std::vector<Datagram> received() const;

private:
	void serve();

	Script script_;
	UdpSocket sock_, reply_sock_, stray_sock_;
	std::uint32_t listen_host_ = INADDR_LOOPBACK, reply_host_ = INADDR_LOOPBACK;
	in6_addr listen6_{};
	bool ipv6_ = false;
	int sock6_ = -1;
	std::size_t strays_ = 0;
	std::uint16_t stray_port_ = 111;
	ServingThread thread_;
	mutable std::mutex mutex_;
	std::vector<Datagram> received_;
};

// What a scripted TCP port mapper sends back, exactly as given (record marks
// included): bytes, in pieces of `piece` bytes `every` apart (0: all at once);
// then flood, again and again for as long as the client reads; then, with
// close_after, it closes its end.
struct Feed {
	Feed(Bytes b = {}) : bytes(std::move(b)) {} // NOLINT(google-explicit-constructor): a script may give plain bytes
	Bytes bytes;
	std::size_t piece = 0;
	std::chrono::milliseconds every{0};
	Bytes flood;
	bool close_after = false;
};

// A scripted port mapper on TCP port 127.0.0.1:111. For each connection it
// accepts, it reads one record (the call, its record mark taken off) and sends
// back what the script gives, or nothing; the connection then stays open until
// the client closes it or the port mapper stops. With no script, it closes
// each connection at once.
using TcpScript = std::function<std::optional<Feed>(const Datagram &record)>;

class ScriptedTcpPortmapper {
public:
	explicit ScriptedTcpPortmapper(TcpScript script) : script_(std::move(script)) {}
	~ScriptedTcpPortmapper() { stop(); }
	ScriptedTcpPortmapper(const ScriptedTcpPortmapper &) = delete;
	ScriptedTcpPortmapper &operator=(const ScriptedTcpPortmapper &) = delete;

	// Before start: listen at the IPv6 address HOST (port 111), not at 127.0.0.1.
	void listen_at6(const in6_addr &host) { listen6_ = host; ipv6_ = true; }
	bool start(std::string *why);
	void stop();
	std::size_t accepted() const;
	std::size_t held() const; // connections it holds open
	std::size_t connected() const; // of those, the ones that the client has not closed
	std::vector<Datagram> received() const; // the records

private:
	void serve();
	void answer(int conn);
	void feed(int conn, const Feed &f);
	bool send_all(int conn, const std::uint8_t *bytes, std::size_t n) const;

	TcpScript script_;
	in6_addr listen6_{};
	bool ipv6_ = false;
	int listen_ = -1;
	std::vector<int> open_;
	ServingThread thread_;
	mutable std::mutex mutex_;
	std::size_t accepted_ = 0;
	std::vector<Datagram> received_;
};

// Scripts for the common answers.
Script answer_port(std::uint32_t port);
Script answer_nothing();
// The first datagram goes unanswered, as if it were lost; the others get port.
Script answer_port_but_the_first(std::uint32_t port);

} // namespace harness
