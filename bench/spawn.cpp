// SPDX-License-Identifier: BSD-3-Clause
#include "spawn.hpp"

#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

bool run_process(const char *const argv[], const char *expect, bool within)
{
	int out[2];
	if (pipe(out) != 0)
		return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	posix_spawn_file_actions_addclose(&actions, out[1]);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	pid_t pid;
	int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	std::string text;
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<std::size_t>(n));
	close(out[0]);
	int status = 0;
	if (spawned != 0 || waitpid(pid, &status, 0) != pid)
		return false;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
	       (!expect || (within ? text.find(expect) != std::string::npos : text == expect));
}

Spawned run_with_input(const char *const argv[], const char *input)
{
	int out[2];
	if (pipe(out) != 0)
		return {false, 0, 0, 0};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input ? input : "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	posix_spawn_file_actions_addclose(&actions, out[1]);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	const auto t0 = clock_type::now();
	pid_t pid;
	const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	long lines = 0;
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		lines += std::count(buf, buf + n, '\n');
	close(out[0]);
	int status = 0;
	rusage usage{};
	if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid)
		return {false, 0, 0, 0};
	const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
	return {WIFEXITED(status), lines, usage.ru_maxrss, seconds};
}

} // namespace bench
