// SPDX-License-Identifier: BSD-3-Clause
#include "responder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {

// A socket bound to HOST's port 111, or -1 with errno.
static int bound6(int type, const in6_addr &host)
{
	const int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
	const int on = 1;
	sockaddr_in6 at{};
	at.sin6_family = AF_INET6;
	at.sin6_port = htons(111);
	at.sin6_addr = host;
	if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
	    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
	    bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
		const int error = errno;
		if (fd >= 0)
			close(fd);
		errno = error;
		return -1;
	}
	return fd;
}

bool ScriptedPortmapper::start(std::string *why)
{
	if (ipv6_) {
		sock6_ = bound6(SOCK_DGRAM, listen6_);
		if (sock6_ < 0) {
			*why = std::string("binding [") + text6(listen6_) + "]:111: " + std::strerror(errno);
			return false;
		}
		return thread_.start([this] { serve(); }, why);
	}
	if (!sock_.ok() || !sock_.bind_loopback(111, listen_host_)) {
		*why = std::string("binding port 111: ") + std::strerror(errno);
		return false;
	}
	if (reply_host_ != INADDR_LOOPBACK && (!reply_sock_.ok() || !reply_sock_.bind_loopback(111, reply_host_))) {
		*why = std::string("binding the reply address: ") + std::strerror(errno);
		return false;
	}
	if (strays_ && stray_port_ != 111 && (!stray_sock_.ok() || !stray_sock_.bind_loopback(stray_port_))) {
		*why = std::string("binding the strays' port: ") + std::strerror(errno);
		return false;
	}
	return thread_.start([this] { serve(); }, why);
}

bool ServingThread::start(std::function<void()> serve, std::string *why)
{
	wake_ = eventfd(0, EFD_CLOEXEC);
	if (wake_ < 0) {
		*why = std::string("eventfd: ") + std::strerror(errno);
		return false;
	}
	thread_ = std::thread(std::move(serve));
	return true;
}

void ServingThread::stop()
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

void ScriptedPortmapper::stop()
{
	thread_.stop();
	if (sock6_ >= 0)
		close(sock6_);
	sock6_ = -1;
}

std::vector<Datagram> ScriptedPortmapper::received() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return received_;
}

void ScriptedPortmapper::serve()
{
	const int listening = ipv6_ ? sock6_ : sock_.fd();
	pollfd fds[2] = {{listening, POLLIN, 0}, {thread_.wake(), POLLIN, 0}};
	for (;;) {
		if (poll(fds, 2, -1) < 0 && errno != EINTR)
			return;
		if (fds[1].revents)
			return;
		if (!(fds[0].revents & POLLIN))
			continue;
		Datagram d{};
		d.bytes.resize(65536);
		sockaddr_storage peer{};
		socklen_t len = sizeof peer;
		ssize_t n = recvfrom(listening, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr *>(&peer), &len);
		std::memcpy(ipv6_ ? static_cast<void *>(&d.from6) : static_cast<void *>(&d.from), &peer,
		            ipv6_ ? sizeof d.from6 : sizeof d.from);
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
		const int from = reply_host_ != INADDR_LOOPBACK ? reply_sock_.fd() : listening;
		const std::vector<Bytes> replies = script_(d, index);
		if (d.call && !replies.empty() && strays_) {
			const int stray_from = stray_port_ == 111 ? sock_.fd() : stray_sock_.fd();
			for (std::size_t i = 0; i < strays_; ++i) {
				const Bytes stray = port_answer(d.call->xid + 1 + static_cast<std::uint32_t>(i), *d.call, 1);
				sendto(stray_from, stray.data(), stray.size(), 0, reinterpret_cast<const sockaddr *>(&d.from),
				       sizeof d.from);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		for (const Bytes &reply : replies)
			sendto(from, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&peer), len);
	}
}

bool ScriptedTcpPortmapper::start(std::string *why)
{
	if (ipv6_) {
		listen_ = bound6(SOCK_STREAM, listen6_);
		if (listen_ < 0 || listen(listen_, SOMAXCONN) != 0) {
			*why = std::string("listening on TCP [") + text6(listen6_) + "]:111: " + std::strerror(errno);
			return false;
		}
		return thread_.start([this] { serve(); }, why);
	}
	listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	const int on = 1;
	const sockaddr_in at = loopback(111);
	if (listen_ < 0 || setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
	    bind(listen_, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || listen(listen_, SOMAXCONN) != 0) {
		*why = std::string("listening on TCP 127.0.0.1:111: ") + std::strerror(errno);
		return false;
	}
	return thread_.start([this] { serve(); }, why);
}

void ScriptedTcpPortmapper::stop()
{
	thread_.stop();
	if (listen_ >= 0)
		close(listen_);
	listen_ = -1;
	for (int fd : open_)
		close(fd);
	open_.clear();
}

std::size_t ScriptedTcpPortmapper::accepted() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return accepted_;
}

std::size_t ScriptedTcpPortmapper::held() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return open_.size();
}

std::vector<Datagram> ScriptedTcpPortmapper::received() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return received_;
}

std::size_t ScriptedTcpPortmapper::connected() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::size_t n = 0;
	for (int fd : open_) {
		pollfd p{fd, POLLRDHUP, 0};
		n += poll(&p, 1, 0) == 0;
	}
	return n;
}

void ScriptedTcpPortmapper::serve()
{
	pollfd fds[2] = {{listen_, POLLIN, 0}, {thread_.wake(), POLLIN, 0}};
	for (;;) {
		if (poll(fds, 2, -1) < 0 && errno != EINTR)
			return;
		if (fds[1].revents)
			return;
		if (!(fds[0].revents & POLLIN))
			continue;
		const int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
		if (conn < 0)
			continue;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			++accepted_;
		}
		if (!script_) {
			close(conn);
			continue;
		}
		{
			std::lock_guard<std::mutex> lock(mutex_);
			open_.push_back(conn);
		}
		answer(conn);
	}
}

// Reads the record (its fragments up to the last) within a second, then answers it.
void ScriptedTcpPortmapper::answer(int conn)
{
	Datagram d{};
	sockaddr_storage peer{};
	socklen_t len = sizeof peer;
	getpeername(conn, reinterpret_cast<sockaddr *>(&peer), &len);
	std::memcpy(ipv6_ ? static_cast<void *>(&d.from6) : static_cast<void *>(&d.from), &peer,
	            ipv6_ ? sizeof d.from6 : sizeof d.from);
	auto read_exactly = [conn](std::uint8_t *to, std::size_t n) {
		for (std::size_t got = 0; got < n;) {
			pollfd p{conn, POLLIN, 0};
			if (poll(&p, 1, 1000) <= 0)
				return false;
			const ssize_t r = read(conn, to + got, n - got);
			if (r <= 0)
				return false;
			got += static_cast<std::size_t>(r);
		}
		return true;
	};
	for (bool last = false; !last;) {
		std::uint8_t mark[4];
		if (!read_exactly(mark, sizeof mark))
			return;
		const std::uint32_t word = get_u32(Bytes(mark, mark + 4), 0);
		last = (word & 0x80000000u) != 0;
		const std::size_t at = d.bytes.size(), size = word & 0x7fffffffu;
		if (size > 65536)
			return;
		d.bytes.resize(at + size);
		if (!read_exactly(d.bytes.data() + at, size))
			return;
	}
	d.when = std::chrono::steady_clock::now();
	d.call = decode_call(d.bytes);
	{
		std::lock_guard<std::mutex> lock(mutex_);
		received_.push_back(d);
	}
	if (std::optional<Feed> reply = script_(d))
		feed(conn, *reply);
}

// Sends all n bytes as the client takes them; false once it no longer does, or
// the port mapper is stopping.
bool ScriptedTcpPortmapper::send_all(int conn, const std::uint8_t *bytes, std::size_t n) const
{
	while (n > 0) {
		pollfd fds[2] = {{conn, POLLOUT, 0}, {thread_.wake(), POLLIN, 0}};
		if (poll(fds, 2, -1) < 0 && errno != EINTR)
			return false;
		if (fds[1].revents)
			return false;
		const ssize_t sent = send(conn, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (sent < 0 && errno != EAGAIN)
			return false;
		if (sent > 0) {
			bytes += sent;
			n -= static_cast<std::size_t>(sent);
		}
	}
	return true;
}

void ScriptedTcpPortmapper::feed(int conn, const Feed &f)
{
	const std::size_t piece = f.piece ? f.piece : f.bytes.size();
	for (std::size_t at = 0; at < f.bytes.size(); at += piece) {
		pollfd wake{thread_.wake(), POLLIN, 0};
		if (at > 0 && poll(&wake, 1, static_cast<int>(f.every.count())) != 0)
			return;
		if (!send_all(conn, f.bytes.data() + at, std::min(piece, f.bytes.size() - at)))
			return;
	}
	while (!f.flood.empty() && send_all(conn, f.flood.data(), f.flood.size())) {
	}
	if (f.close_after) {
		std::lock_guard<std::mutex> lock(mutex_);
		open_.erase(std::find(open_.begin(), open_.end(), conn));
		close(conn);
	}
}

Script answer_port(std::uint32_t port)
{
	return [port](const Datagram &d, std::size_t) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		return {port_answer(d.call->xid, *d.call, port)};
	};
}

Script answer_port_but_the_first(std::uint32_t port)
{
	return [port](const Datagram &d, std::size_t i) -> std::vector<Bytes> {
		if (!d.call || i == 0)
			return {};
		return {port_answer(d.call->xid, *d.call, port)};
	};
}

Script answer_nothing()
{
	return [](const Datagram &, std::size_t) -> std::vector<Bytes> { return {}; };
}

} // namespace harness
