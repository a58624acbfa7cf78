// SPDX-License-Identifier: BSD-3-Clause
#include "process.hpp"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

// Everything is made before fork: the child of a process with threads may only
// call what is safe there, and allocating is not.
Started start_program(const char *program, const std::vector<std::string> &args,
                      const Environment &env, bool own_group, int in)
{
	std::vector<std::string> settings;
	for (const auto &[name, value] : env)
		settings.push_back(std::string(name) + "=" + value);
	std::vector<char *> envp; // ours replace the process's own of the same name
	for (char **e = environ; *e; ++e) {
		bool replaced = false;
		for (const auto &[name, value] : env)
			replaced = replaced || (std::strncmp(*e, name, std::strlen(name)) == 0 && (*e)[std::strlen(name)] == '=');
		if (!replaced)
			envp.push_back(*e);
	}
	for (std::string &setting : settings)
		envp.push_back(setting.data());
	envp.push_back(nullptr);
	std::vector<char *> argv{const_cast<char *>(program)};
	for (const std::string &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	int out[2], err[2];
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
		return {-1, -1, -1};
	pid_t pid = fork();
	if (pid == 0) {
		if (own_group)
			setpgid(0, 0);
		if (in >= 0)
			dup2(in, STDIN_FILENO);
		dup2(out[1], STDOUT_FILENO);
		dup2(err[1], STDERR_FILENO);
		execve(argv[0], argv.data(), envp.data());
		_exit(127);
	}
	if (own_group)
		setpgid(pid, pid); // either may come first; the other then fails harmlessly
	close(out[1]);
	close(err[1]);
	return {pid, out[0], err[0]};
}

// Collects what a started program printed, and how it ended.
Ran finish(Started started)
{
	if (started.pid < 0)
		return {-1, "", "could not start", 0, 0};
	Ran ran{-1, "", "", 0, 0};
	pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
	for (int open = 2; open > 0;) {
		poll(fds, 2, -1);
		for (pollfd &f : fds) {
			if (f.fd < 0 || !f.revents)
				continue;
			char buf[4096];
			ssize_t n = read(f.fd, buf, sizeof buf);
			if (n <= 0) {
				close(f.fd);
				f.fd = -1;
				--open;
			} else {
				(f.fd == started.out ? ran.out : ran.err).append(buf, static_cast<std::size_t>(n));
			}
		}
	}
	int status;
	rusage used{};
	wait4(started.pid, &status, 0, &used);
	ran.peak_kib = used.ru_maxrss;
	ran.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
	ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + ran.signal;
	return ran;
}

Ran run_program(const char *program, const std::vector<std::string> &args,
                const Environment &env)
{
	return finish(start_program(program, args, env));
}

::testing::AssertionResult binds_ours(const char *program, const char *arg, const Environment &env)
{
	Environment with = env;
	with.insert(with.end(), {{"LD_BIND_NOW", "1"}, {"LD_DEBUG", "bindings"}});
	const std::string text = run_program(program, {arg}, with).err;
	for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
		end = text.find('\n', at);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(at, end - at);
		if (line.find("`pmap_getport'") == std::string::npos)
			continue;
		if (line.find(" to ") != std::string::npos && line.find("libpmaplookup", line.find(" to ")) != std::string::npos)
			return ::testing::AssertionSuccess();
		return ::testing::AssertionFailure() << "the command binds elsewhere: " << line;
	}
	return ::testing::AssertionFailure() << "no binding of pmap_getport seen";
}

} // namespace harness
