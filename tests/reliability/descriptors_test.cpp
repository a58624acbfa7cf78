// SPDX-License-Identifier: BSD-3-Clause
// Many lookups in a row, of every outcome, leave no descriptor (and, under
// valgrind or LeakSanitizer, no memory) behind.
#include "fixture.hpp"
#include "responder.hpp"

#include <netinet/in.h>

namespace {

using harness::Bytes;

// LOOKUPS overrides the count, for the shorter run under valgrind.
int lookups()
{
	const char *n = std::getenv("LOOKUPS");
	return n ? std::atoi(n) : 10000;
}

using Descriptors = harness::PrivateNetwork;

TEST_F(Descriptors, ManyLookupsOfEveryOutcomeLeaveNoneOpen)
{
	// Success, not registered, an error reply and a denied reply in turn; every
	// fifth lookup goes to 127.0.0.2, where nothing listens, and is refused.
	harness::ScriptedPortmapper pm([](const harness::Datagram &d, std::size_t i) -> std::vector<Bytes> {
		if (!d.call)
			return {};
		switch (i % 4) {
		case 0: return {harness::port_reply(d.call->xid, 2049)};
		case 1: return {harness::port_reply(d.call->xid, 0)};
		case 2: return {harness::accepted_reply(d.call->xid, 5)};
		default: return {harness::denied_reply(d.call->xid, 1, {AUTH_TOOWEAK})};
		}
	});
	std::string why;
	ASSERT_TRUE(pm.start(&why)) << why;

	const int n = lookups();
	const int before = harness::open_descriptors();
	int outcomes[4] = {}; // found, not registered, call failed, refused
	for (int i = 0; i < n; ++i) {
		sockaddr_in address = harness::loopback(0, i % 5 == 4 ? INADDR_LOOPBACK + 1 : INADDR_LOOPBACK);
		u_short port = pmap_getport(&address, 100003, 3, IPPROTO_UDP);
		if (port == 2049)
			++outcomes[0];
		else if (port == 0 && rpc_createerr.cf_stat == RPC_PROGNOTREGISTERED)
			++outcomes[1];
		else if (port == 0 && rpc_createerr.cf_error.re_status == RPC_CANTRECV)
			++outcomes[3];
		else if (port == 0 && rpc_createerr.cf_stat == RPC_PMAPFAILURE)
			++outcomes[2];
		else
			ADD_FAILURE() << "lookup " << i << ": port " << port << ", cf_stat " << rpc_createerr.cf_stat;
	}
	const int after = harness::open_descriptors();
	pm.stop();

	std::printf("%d lookups: %d found, %d not registered, %d failed calls, %d refused; "
	            "descriptors open before %d, after %d\n",
	            n, outcomes[0], outcomes[1], outcomes[2], outcomes[3], before, after);
	EXPECT_EQ(after, before);
	for (int count : outcomes)
		EXPECT_GT(count, n / 10);
}

} // namespace
