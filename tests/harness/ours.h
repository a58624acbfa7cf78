/* SPDX-License-Identifier: BSD-3-Clause */
/* Proof, before any call, that pmap_getport as this program reaches it is
 * pmaplookup's and not the RPC library's routine of the same name, and that
 * pmap_getport_timed comes from the same place. */
#ifndef PMAPLOOKUP_TESTS_OURS_H
#define PMAPLOOKUP_TESTS_OURS_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>

/* Weak, so that a program linked against the RPC library alone still links:
 * there it is reached only when pmaplookup is preloaded. */
#ifdef __cplusplus
extern "C"
#endif
u_short pmap_getport_timed(struct sockaddr_in *, u_long, u_long, u_int, const struct timeval *)
    __attribute__((weak));

/* Returns 1 when the reached definitions lie in libpmaplookup or in the program
 * itself (static archive), pmap_getport's is not libtirpc's, and both are in the
 * same file; else 0 with the reason in why. */
static inline int pmaplookup_reaches_ours(char *why, size_t len)
{
	/* dladdr takes code as a data address, as POSIX allows and ISO C does not. */
	void *reached = __extension__(void *)&pmap_getport;
	void *tirpc = dlopen("libtirpc.so.3", RTLD_LAZY | RTLD_NOLOAD);
	void *theirs = tirpc ? dlsym(tirpc, "pmap_getport") : NULL;
	Dl_info info;
	int ok;

	if (tirpc)
		dlclose(tirpc);
	if (!dladdr(reached, &info) || !info.dli_fname) {
		snprintf(why, len, "dladdr cannot place pmap_getport at %p", reached);
		return 0;
	}
	if (reached == theirs) {
		snprintf(why, len, "pmap_getport resolves to the RPC library (%s)", info.dli_fname);
		return 0;
	}
	Dl_info self;
	ok = strstr(info.dli_fname, "libpmaplookup") != NULL;
	if (!ok && dladdr(__extension__(void *)&pmaplookup_reaches_ours, &self))
		ok = strcmp(self.dli_fname, info.dli_fname) == 0; /* linked in from the archive */
	snprintf(why, len, "pmap_getport resolves to %s", info.dli_fname);
	if (!ok)
		return 0;
	Dl_info timed;
	if (!pmap_getport_timed || !dladdr(__extension__(void *)pmap_getport_timed, &timed) || !timed.dli_fname) {
		snprintf(why, len, "pmap_getport_timed is not reached");
		return 0;
	}
	if (strcmp(timed.dli_fname, info.dli_fname) != 0) {
		snprintf(why, len, "pmap_getport_timed resolves to %s, pmap_getport to %s", timed.dli_fname,
		         info.dli_fname);
		return 0;
	}
	snprintf(why, len, "pmap_getport and pmap_getport_timed resolve to %s", info.dli_fname);
	return 1;
}

#endif
