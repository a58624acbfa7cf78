// SPDX-License-Identifier: BSD-3-Clause
// Every test program starts here: no test runs until the pmap_getport it
// reaches is proven to be ours.
#include "ours.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	char why[512];
	if (!pmaplookup_reaches_ours(why, sizeof why)) {
		(void)std::fprintf(stderr, "refusing to run: %s\n", why);
		return 1;
	}
	return RUN_ALL_TESTS();
}
