// SPDX-License-Identifier: BSD-3-Clause
#include "responder.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

bool ScriptedPortmapper::start(std::string *why)
{
	if (!sock_.ok() || !sock_.bind_loopback(111)) {
		*why = std::string("binding 127.0.0.1:111: ") + std::strerror(errno);
		return false;
	}
	if (reply_host_ != INADDR_LOOPBACK && (!reply_sock_.ok() || !reply_sock_.bind_loopback(111, reply_host_))) {
		*why = std::string("binding the reply address: ") + std::strerror(errno);
		return false;
	}
	wake_ = eventfd(0, EFD_CLOEXEC);
	if (wake_ < 0) {
		*why = std::string("eventfd: ") + std::strerror(errno);
		return false;
	}
	thread_ = std::thread([this] { serve(); });
	return true;
}

void ScriptedPortmapper::stop()
{
	if (thread_.joinable()) {
		std::uint64_t one = 1;
		(void)!write(wake_, &one, sizeof one);
		thread_.join();
	}
	if (wake_ >= 0) {
		close(wake_);
		wake_ = -1;
	}
}

std::vector<Datagram> ScriptedPortmapper::received() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return received_;
}

void ScriptedPortmapper::serve()
{
	pollfd fds[2] = {{sock_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
	for (;;) {
		if (poll(fds, 2, -1) < 0 && errno != EINTR)
			return;
		if (fds[1].revents)
			return;
		if (!(fds[0].revents & POLLIN))
			continue;
		Datagram d{};
		d.bytes.resize(65536);
		socklen_t len = sizeof d.from;
		ssize_t n = recvfrom(sock_.fd(), d.bytes.data(), d.bytes.size(), 0,
		                     reinterpret_cast<sockaddr *>(&d.from), &len);
		if (n < 0)
			continue;
		d.when = std::chrono::steady_clock::now();
		d.bytes.resize(static_cast<std::size_t>(n));
		d.call = decode_call(d.bytes);
		std::size_t index;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			index = received_.size();
			received_.push_back(d);
		}
		const int from = reply_host_ != INADDR_LOOPBACK ? reply_sock_.fd() : sock_.fd();
		for (const Bytes &reply : script_(d, index))
			sendto(from, reply.data(), reply.size(), 0,
			       reinterpret_cast<const sockaddr *>(&d.from), sizeof d.from);
	}
}

Script answer_port(std::uint32_t port)
{
	return [port](const Datagram &d, std::size_t) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		return {port_reply(d.call->xid, port)};
	};
}

Script answer_port_but_the_first(std::uint32_t port)
{
	return [port](const Datagram &d, std::size_t i) -> std::vector<Bytes> {
		if (!d.call || i == 0)
			return {};
		return {port_reply(d.call->xid, port)};
	};
}

Script answer_nothing()
{
	return [](const Datagram &, std::size_t) -> std::vector<Bytes> { return {}; };
}

} // namespace harness
