/* SPDX-License-Identifier: BSD-3-Clause */
/* Whether this process runs in a network namespace that the harness made,
 * where 127.0.0.1:111 is never the machine's own port mapper. The harness names
 * the namespace it made in PMAPLOOKUP_PRIVATE_NETNS ("device:inode");
 * programs that may be started by hand check it before they send anything. */
#ifndef PMAPLOOKUP_TESTS_NETNS_GUARD_H
#define PMAPLOOKUP_TESTS_NETNS_GUARD_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#define PMAPLOOKUP_NETNS_ENV "PMAPLOOKUP_PRIVATE_NETNS"

/* Writes this process's network namespace as "device:inode"; 0 on failure. */
static inline int pmaplookup_netns_id(char *out, size_t len)
{
	struct stat ns;
	if (stat("/proc/self/ns/net", &ns) != 0)
		return 0;
	snprintf(out, len, "%lu:%lu", (unsigned long)ns.st_dev, (unsigned long)ns.st_ino);
	return 1;
}

static inline int pmaplookup_in_private_netns(void)
{
	const char *made = getenv(PMAPLOOKUP_NETNS_ENV);
	char here[64];
	if (!made || !pmaplookup_netns_id(here, sizeof here))
		return 0;
	for (size_t i = 0; made[i] == here[i]; ++i)
		if (!here[i])
			return 1;
	return 0;
}

#endif
