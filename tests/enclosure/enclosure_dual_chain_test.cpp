// Sandbox profile: sas-dual-chain
// The sandbox's head unit of model 5 with units on two chains: ordered chain after chain, and
// cached and read back in that order.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"
#include "enclosure/enclosure_order.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

const std::vector<unsigned long long> kOrder = {0x5001c45000c0003fULL, 0x5001c45000c1003fULL,
                                                0x5001c45000c2003fULL, 0x5001c45000c3003fULL};

TEST(DualChainProfile, OrderedAndCachedChainAfterChain) {
    ENC_LIST *list = nullptr;
    int valid = 0;
    ASSERT_EQ(VEXOEnclosureEnumByValidLink(&list, &valid), 0) << SyslogDump();
    EXPECT_EQ(ListUniques(list), kOrder);
    EXPECT_EQ(valid, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->info->modelId, 5);
    EXPECT_EQ(list->info->disks[0], 1);
    VEXOEnclosureListFree(list);

    ASSERT_EQ(VEXOEnclosureListCacheGet(&list), 0) << SyslogDump();
    EXPECT_EQ(ListUniques(list), kOrder);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->info->cached, 1);
    VEXOEnclosureListFree(list);
}

}  // namespace
