/* SPDX-License-Identifier: BSD-3-Clause */
/* The smallest use of pmap_getport: ask the port mapper at 127.0.0.1 for the
 * UDP port of a program.
 *
 *   getport PROGRAM VERSION */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	struct sockaddr_in host = {0};
	u_short port;

	if (argc != 3) {
		fprintf(stderr, "usage: getport PROGRAM VERSION\n");
		return 64;
	}
	host.sin_family = AF_INET;
	host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	port = pmap_getport(&host, strtoul(argv[1], NULL, 0), strtoul(argv[2], NULL, 0), IPPROTO_UDP);
	if (port == 0) {
		fprintf(stderr, "%s\n", clnt_spcreateerror("getport"));
		return rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED ? 1 : 2;
	}
	printf("%u\n", port);
	return 0;
}
