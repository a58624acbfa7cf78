/* SPDX-License-Identifier: BSD-3-Clause */
/* register PROGRAM VERSION PROTOCOL PORT: a mapping for the port mapper at
 * 127.0.0.1 to answer, through the RPC library's registration call: version
 * 2's SET for a protocol number, version 3's (rpcb_set) for a netid such as
 * udp6 or tcp6, on the address of any host. */
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int set_netid(unsigned long program, unsigned long version, const char *netid, unsigned port)
{
	struct netconfig *nconf = getnetconfigent(netid);
	if (!nconf) {
		fprintf(stderr, "register: no netid %s\n", netid);
		return 1;
	}
	char uaddr[64];
	snprintf(uaddr, sizeof uaddr, "%s.%u.%u", strchr(netid, '6') ? "::" : "0.0.0.0", port >> 8, port & 255);
	struct netbuf *addr = uaddr2taddr(nconf, uaddr);
	const int ok = addr && rpcb_set((rpcprog_t)program, (rpcvers_t)version, nconf, addr);
	if (addr) {
		free(addr->buf);
		free(addr);
	}
	freenetconfigent(nconf);
	return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: register PROGRAM VERSION PROTOCOL|NETID PORT\n");
		return 64;
	}
	const unsigned long program = strtoul(argv[1], NULL, 0), version = strtoul(argv[2], NULL, 0);
	const unsigned port = (unsigned)strtoul(argv[4], NULL, 0);
	if (argv[3][0] < '0' || argv[3][0] > '9')
		return set_netid(program, version, argv[3], port);
	return pmap_set(program, version, (int)strtol(argv[3], NULL, 0), (unsigned short)port) ? 0 : 1;
}
