/* SPDX-License-Identifier: BSD-3-Clause */
/* tcp_lookup PROGRAM VERSION PROTOCOL: pmap_getport_tcp at 127.0.0.1 with 2 s,
 * once its definition is shown to come from libpmaplookup. Prints where it
 * resolves, then the port. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <pmaplookup.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
	Dl_info info;
	if (argc != 4) {
		fprintf(stderr, "usage: tcp_lookup PROGRAM VERSION PROTOCOL\n");
		return 64;
	}
	if (!dladdr((void *)&pmap_getport_tcp, &info) || !info.dli_fname || !strstr(info.dli_fname, "libpmaplookup")) {
		fprintf(stderr, "not ours, not called: pmap_getport_tcp resolves to %s\n", info.dli_fname ? info.dli_fname : "?");
		return 1;
	}
	struct sockaddr_in host = {.sin_family = AF_INET};
	inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);
	const struct timeval two_seconds = {2, 0};
	u_short port = pmap_getport_tcp(&host, strtoul(argv[1], NULL, 0), strtoul(argv[2], NULL, 0),
	                                (u_int)strtoul(argv[3], NULL, 0), &two_seconds);
	printf("pmap_getport_tcp resolves to %s\n", info.dli_fname);
	if (port == 0) {
		clnt_pcreateerror("tcp_lookup");
		return 1;
	}
	printf("%u\n", port);
	return 0;
}
