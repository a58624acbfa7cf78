/* SPDX-License-Identifier: BSD-3-Clause */
/* A program as a user would write it: it asks for a program's port and checks
 * the answer. Before it calls, it proves which pmap_getport it reached.
 *
 *   probe PROGRAM VERSION PROTOCOL EXPECTED_PORT
 *
 * It asks with pmap_getport, then with pmap_getport_timed given 2 seconds.
 * Exits 0 when both give the expected port, 1 when not, 3 without calling when
 * pmap_getport is not pmaplookup's, 4 outside a private network namespace. */
#include "ours.h" /* first: it asks for the GNU extensions */
#include "netns_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	char why[512];
	struct sockaddr_in address = {0};
	struct timeval total = {2, 0};
	u_short port, timed;

	if (argc != 5) {
		fprintf(stderr, "usage: probe PROGRAM VERSION PROTOCOL EXPECTED_PORT\n");
		return 64;
	}
	if (!pmaplookup_in_private_netns()) {
		fprintf(stderr, "probe: run it through netns-run, not in the machine's own network\n");
		return 4;
	}
	if (!pmaplookup_reaches_ours(why, sizeof why)) {
		printf("not ours, not called: %s\n", why);
		return 3;
	}
	printf("%s\n", why);
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	port = pmap_getport(&address, strtoul(argv[1], NULL, 0), strtoul(argv[2], NULL, 0),
	                    (u_int)strtoul(argv[3], NULL, 0));
	if (address.sin_port != 0)
		return 1;
	timed = pmap_getport_timed(&address, strtoul(argv[1], NULL, 0), strtoul(argv[2], NULL, 0),
	                           (u_int)strtoul(argv[3], NULL, 0), &total);
	printf("port %u, timed %u\n", port, timed);
	return port == strtoul(argv[4], NULL, 0) && timed == port && address.sin_port == 0 ? 0 : 1;
}
