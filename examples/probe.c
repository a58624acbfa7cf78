/* SPDX-License-Identifier: BSD-3-Clause */
/* A monitoring probe: is a program registered on a host? The host gets 2
 * seconds to answer, not the 60 that pmap_getport waits.
 *
 *   probe HOST PROGRAM VERSION
 *
 * Prints the UDP port; exits 0 when registered, 1 when not, 2 when the lookup
 * fails or the host gives no answer in time, 64 on bad input. */
#include <pmaplookup.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	struct sockaddr_in host = {0};
	const struct timeval two_seconds = {2, 0};
	u_short port;

	host.sin_family = AF_INET;
	if (argc != 4 || inet_pton(AF_INET, argv[1], &host.sin_addr) != 1) {
		fprintf(stderr, "usage: probe IPV4-ADDRESS PROGRAM VERSION\n");
		return 64;
	}
	port = pmap_getport_timed(&host, strtoul(argv[2], NULL, 0), strtoul(argv[3], NULL, 0),
	                          IPPROTO_UDP, &two_seconds);
	if (port == 0) {
		fprintf(stderr, "%s\n", clnt_spcreateerror(argv[1]));
		return rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED ? 1 : 2;
	}
	printf("%u\n", port);
	return 0;
}
