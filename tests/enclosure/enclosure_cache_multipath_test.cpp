// The ordered list and its cache on a unit with multipath support (the flag is read once per
// process, so these cases have a program of their own): units reached from both ends of their
// chain, the head unit's adapter links, and the persistent copy of the cache.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"
#include "enclosure/enclosure_order.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

class MultipathOrder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { WriteCapabilities({{"support_multipath", "yes"}}); }
    void SetUp() override {
        SetHardware("HU10");
        ClearSyslog();
    }
};

TEST_F(MultipathOrder, ChainCabledBackToTheSecondAdapterIsValid) {
    LayOut(kDualPathConf);
    ENC_LIST *list = nullptr;
    int valid = 0;
    ASSERT_EQ(VEXOEnclosureEnumByValidLink(&list, &valid), 0) << SyslogDump();
    EXPECT_EQ(valid, 1);
    std::vector<const ENC_INFO *> infos;
    for (const ENC_LIST *n = list; n != nullptr; n = n->next) {
        infos.push_back(n->info);
    }
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0]->isInternal, 1);
    EXPECT_EQ(infos[1]->unique, 0x5001c45000b1003fULL);
    EXPECT_EQ(infos[2]->unique, 0x5001c45000b2003fULL);
    // the head's port, shared by both adapters, leads to an in port; the last unit's out port
    // goes back to the second adapter
    EXPECT_EQ(infos[0]->ports[0].linkValid, 1);
    EXPECT_EQ(infos[2]->ports[1].remoteAddress, 0x500605b000b20000ULL);
    EXPECT_EQ(infos[2]->ports[1].linkValid, 1);
    VEXOEnclosureListFree(list);
}

TEST_F(MultipathOrder, CacheAndItsPersistentCopy) {
    LayOut(kDualPathConf);
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0) << SyslogDump();
    const std::string file = ReadFile(ENC_LIST_CACHE_FILE);
    EXPECT_EQ(ReadFile(ENC_LIST_CACHE_VAR_FILE), file);
    EXPECT_FALSE(FileExists(ENC_LIST_CACHE_VAR_TMP_FILE));
    struct stat st;
    ASSERT_EQ(stat(ENC_LIST_CACHE_VAR_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // a cached merged record keeps its path count, not its paths
    ENC_LIST *list = nullptr;
    ASSERT_EQ(VEXOEnclosureListGetFromFile(&list, ENC_LIST_CACHE_VAR_FILE), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    const ENC_INFO *unit = list->next->info;
    EXPECT_EQ(unit->cached, 1);
    EXPECT_EQ(unit->isMultipath, 1);
    EXPECT_EQ(unit->pathCount, 2);
    EXPECT_EQ(unit->paths[0], nullptr);
    EXPECT_EQ(unit->paths[1], nullptr);
    VEXOEnclosureListFree(list);

    // the copy cannot be made: the cache in /run is still replaced, the update fails
    RemoveTree(ENC_LIST_CACHE_VAR_DIR);
    WriteFile("/var/lib/vexosas", "not a folder");
    std::remove(ENC_LIST_CACHE_FILE);
    EXPECT_EQ(VEXOEnclosureListCacheUpdate(), -1);
    EXPECT_NE(WaitForSyslog("VEXOEnclosureVarLibFolderCreate Fail").priority, -1);
    EXPECT_EQ(ReadFile(ENC_LIST_CACHE_FILE), file);
    std::remove("/var/lib/vexosas");

    // a link in place of the folder is not written through
    ASSERT_EQ(RunProgram({"/bin/sh", "-c",
                          "mkdir -p /tmp/elsewhere && ln -s /tmp/elsewhere /var/lib/vexosas"})
                  .status,
              0);
    ClearSyslog();
    EXPECT_EQ(VEXOEnclosureListCacheUpdate(), -1);
    EXPECT_NE(WaitForSyslog("VEXOEnclosureVarLibFolderCreate Fail").priority, -1);
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "ls -A /tmp/elsewhere"}).out, "");
    RunProgram({"/bin/sh", "-c", "rm -rf /var/lib/vexosas /tmp/elsewhere"});

    // a link at the copy's temporary name is replaced, never written through
    MakeDirs("/var/lib/vexosas");
    WriteFile("/tmp/victim", "someone's file\n");
    ASSERT_EQ(symlink("/tmp/victim", ENC_LIST_CACHE_VAR_TMP_FILE), 0);
    EXPECT_EQ(VEXOEnclosureListCacheUpdate(), 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/victim"), "someone's file\n");
    EXPECT_EQ(ReadFile(ENC_LIST_CACHE_VAR_FILE), file);
    EXPECT_FALSE(FileExists(ENC_LIST_CACHE_VAR_TMP_FILE));
}

}  // namespace
