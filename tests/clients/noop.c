/* SPDX-License-Identifier: BSD-3-Clause */
/* Links the RPC library and calls nothing: started with LD_DEBUG=bindings, it
 * shows where the library's own reference to pmap_getport binds, before any
 * client that may reach it runs. */
#include <rpc/rpc.h>

/* An address taken, not a call: it keeps the library on the link line. */
void *volatile keep_tirpc = __extension__(void *)&xdr_void;

int main(void) { return 0; }
