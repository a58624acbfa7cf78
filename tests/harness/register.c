/* SPDX-License-Identifier: BSD-3-Clause */
/* register PROGRAM VERSION PROTOCOL PORT: a mapping for the port mapper at
 * 127.0.0.1 to answer, through the RPC library's registration call. */
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: register PROGRAM VERSION PROTOCOL PORT\n");
		return 64;
	}
	return pmap_set(strtoul(argv[1], NULL, 0), strtoul(argv[2], NULL, 0),
	                (int)strtol(argv[3], NULL, 0), (unsigned short)strtoul(argv[4], NULL, 0))
	           ? 0 : 1;
}
