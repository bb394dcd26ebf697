// The volume table, the mounted-volume lists, the path parsers, the volume attribute and the
// cluster brick test, against real tmpfs volumes, a real volume table and real xattrs.
#include <sys/mount.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/fs.h"
#include "core/volume.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Tests the volume code against real state: the tests write a table, mount tmpfs volumes or set
// xattrs, then check the returned lists, the stored error and the syslog lines. The table list
// holds its rows in reverse file order, and the mounted-volume lists are built from it, with
// internal and expansion-unit volumes sorted by number. The path parsers turn a path into a number
// and kind or into a volume root. The caller frees table lists with VEXOVolumeTableFree and volume
// lists with VEXOVolumeListFree.
void WriteTable(const std::string &text) {
    MakeDirs("/run/vexostorage");
    WriteFile(VEXO_VOLUME_TABLE_FILE, text);
}

// An ASSERT in a helper returns from the helper only, so after a failed mount the calling test
// still runs on.
void MountTmpfs(const std::string &dir, const char *options = "size=64m") {
    MakeDirs(dir);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, options), 0) << dir;
}

// Copies the mount points into strings, so the result stays valid after the list is freed. A null
// list gives an empty vector, which lets tests compare empty results directly.
std::vector<std::string> MountPoints(const VEXOVolumeTab *list) {
    std::vector<std::string> v;
    for (; list != nullptr; list = list->next) {
        v.emplace_back(list->mountPoint);
    }
    return v;
}

std::vector<std::string> Paths(const VEXOVolumeInfo *list) {
    std::vector<std::string> v;
    for (; list != nullptr; list = list->next) {
        v.emplace_back(list->path);
    }
    return v;
}

// Stores the text without its NUL, so a reader cannot count on a terminator. Flags 0 means create
// or replace, which lets a test set the same path again.
void SetAttr(const char *path, const char *value) {
    ASSERT_EQ(setxattr(path, VEXO_VOLUME_ATTR_XATTR, value, strlen(value), 0), 0) << path;
}

}  // namespace

TEST(VolumeTable, RowsAndValues) {
    // Fields may be split by several spaces or a tab. The device that is too long has 135
    // characters, and the last row is accepted without a line end.
    WriteTable(
        "/dev/vg1/volume_1 /volume1 normal none loc-internal cnr-internal\n"
        "/dev/vg2/volume_2\t/volume2  crashed building loc-eunit cnr-eunit\n"
        "/dev/sdq1 /volumeUSB1/usbshare not_support none loc-usb cnr-cross\n"
        "/dev/sdr1 /volumeSATA1/satashare whatever none loc-esata whatever\n"
        "/dev/short /volume5 normal none loc-internal\n"                    // five fields
        "/dev/long /volume6 normal none loc-internal cnr-internal extra\n"  // seven
        "/dev/bad /volume7 normal none loc-moon cnr-internal\n"             // unknown location
        "/dev/" +
        std::string(130, 'x') + " /volume8 normal none loc-internal cnr-internal\n" +  // too long
        "\n"
        "/dev/last /volume9 normal none loc-internal cnr-internal");  // no line end
    // Starts as a junk pointer, so the call must set the list itself and not chain onto what the
    // caller passes in.
    VEXOVolumeTab *list = reinterpret_cast<VEXOVolumeTab *>(0x1);
    ASSERT_EQ(VEXOVolumeTableEnum(&list, nullptr), 0);
    // reverse file order, malformed rows left out
    EXPECT_EQ(MountPoints(list),
              (std::vector<std::string>{"/volume9", "/volumeSATA1/satashare",
                                        "/volumeUSB1/usbshare", "/volume2", "/volume1"}));
    struct Want {
        const char *device;
        int status, task, container, location;
    };
    // In list order, so the last row comes first. The sdr1 row shows how unknown words are taken:
    // its status reads as 1, like normal, its container as 8, and the row is kept. An unknown
    // location instead drops the row, as /dev/bad shows.
    const Want want[] = {
        {"/dev/last", 1, 1, 2, 1},         {"/dev/sdr1", 1, 1, 8, 8},
        {"/dev/sdq1", 3, 1, 1, 4},         {"/dev/vg2/volume_2", 2, 2, 4, 2},
        {"/dev/vg1/volume_1", 1, 1, 2, 1},
    };
    const VEXOVolumeTab *r = list;
    for (const Want &w : want) {
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->device, w.device);
        EXPECT_EQ(r->status, w.status) << w.device;
        EXPECT_EQ(r->task, w.task) << w.device;
        EXPECT_EQ(r->container, w.container) << w.device;
        EXPECT_EQ(r->location, w.location) << w.device;
        r = r->next;
    }
    VEXOVolumeTableFree(list);
    EXPECT_EQ(WaitForSyslog("Wrong volume table row format [/dev/short").priority, LOG_DEBUG);
    EXPECT_EQ(WaitForSyslog("Invalid location [loc-moon] in volumetab column").priority, LOG_DEBUG);
    // The call returned 0, yet the stored error reports the rejected rows. A caller must judge
    // success by the return value, not by the error code.
    EXPECT_EQ(VXLIBErrGet(), ERR_VOLUME_TABLE);
}

TEST(VolumeTable, LongLineIsNotReadAsRows) {
    // A line longer than the line reader's buffer must not yield rows from its pieces.
    std::string row = "/dev/a /volume3 normal none loc-internal cnr-internal";
    // The row has 53 characters, so 970 spaces bring it to exactly 1023. A reader taking 1023
    // characters at a time would get a valid row as its first piece and another as its second, and
    // /volume3 would show up twice.
    std::string longLine = std::string(1023 - row.size(), ' ') + row + " " + row + "\n";
    WriteTable(longLine + "/dev/b /volume4 normal none loc-internal cnr-internal\n");
    VEXOVolumeTab *list = nullptr;
    ASSERT_EQ(VEXOVolumeTableEnum(&list, nullptr), 0);
    EXPECT_EQ(MountPoints(list), std::vector<std::string>{"/volume4"});
    VEXOVolumeTableFree(list);
}

TEST(VolumeTable, MissingTableAndBadArguments) {
    RemoveTree("/run/vexostorage/volumetab");
    VEXOVolumeTab *list = reinterpret_cast<VEXOVolumeTab *>(0x1);
    EXPECT_EQ(VEXOVolumeTableEnum(&list, nullptr), 0);
    EXPECT_EQ(list, nullptr);
    MakeDirs(VEXO_VOLUME_TABLE_FILE);  // not a regular file
    EXPECT_EQ(VEXOVolumeTableEnum(&list, nullptr), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VEXOVolumeTableEnum(nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(VolumeTable, FilterAnswers) {
    WriteTable(
        "/dev/1 /volume1 normal none loc-internal cnr-internal\n"
        "/dev/2 /volumeUSB2/usbshare normal none loc-usb cnr-internal\n"
        "/dev/3 /volume3 normal none loc-internal cnr-internal\n"
        "/dev/4 /volume4 normal none loc-internal cnr-internal\n");
    struct Case {
        int stopAt;  // answer KEEP_STOP for this row, ABORT for 99
        int rc;
        std::vector<std::string> kept;
    };
    // Rows are offered in file order while the list grows at its head. With 3, /volume1 is kept,
    // the USB row dropped and /volume3 kept as the last, so /volume4 is not reached and the list
    // reads 3, 1. With 99, /volume1 was already kept when /volume3 aborts, yet the list must come
    // back empty.
    const Case cases[] = {
        {0, 0, {"/volume4", "/volume3", "/volume1"}},
        {3, 0, {"/volume3", "/volume1"}},
        {99, -1, {}},
    };
    for (const Case &c : cases) {
        auto filter = [](const VEXOVolumeTab *rec, void *data) {
            int stopAt = *static_cast<int *>(data);
            if (rec->location != VEXO_VOLUME_LOCATION_INTERNAL) {
                return VEXO_VOLUME_FILTER_DROP;
            }
            if (stopAt == 99 && std::string(rec->mountPoint) == "/volume3") {
                return VEXO_VOLUME_FILTER_ABORT;
            }
            return std::string(rec->mountPoint) == "/volume" + std::to_string(stopAt)
                       ? VEXO_VOLUME_FILTER_KEEP_STOP
                       : VEXO_VOLUME_FILTER_KEEP;
        };
        int stopAt = c.stopAt;
        VEXOVolumeTabFilter f = {filter, &stopAt};
        VEXOVolumeTab *list = nullptr;
        EXPECT_EQ(VEXOVolumeTableEnum(&list, &f), c.rc) << c.stopAt;
        EXPECT_EQ(MountPoints(list), c.kept) << c.stopAt;
        VEXOVolumeTableFree(list);
    }
    int mask = VEXO_VOLUME_LOCATION_USB;
    // The USB row has container cnr-internal, so keeping it shows that this filter goes by
    // location.
    VEXOVolumeTabFilter usb = {VEXOVolumeTabLocationFilter, &mask};
    VEXOVolumeTab *list = nullptr;
    ASSERT_EQ(VEXOVolumeTableEnum(&list, &usb), 0);
    EXPECT_EQ(MountPoints(list), std::vector<std::string>{"/volumeUSB2/usbshare"});
    VEXOVolumeTableFree(list);
}

TEST(VolumePath, SimpleParser) {
    struct Case {
        const char *path;
        int rc, number, kind;
    };
    // Digits must run to the end of the first component: /volume12 gives 12, /volume1a gives no
    // volume. /volumeSATA may come without digits and then has number 0, while plain /volume is
    // refused. 99999999999 is beyond a 32-bit int and is refused, not wrapped.
    const Case cases[] = {
        {"/volume1/sub/dir", 1, 1, VEXO_VOLUME_KIND_INTERNAL},
        {"/volume1", 1, 1, VEXO_VOLUME_KIND_INTERNAL},
        {"/volume12", 1, 12, VEXO_VOLUME_KIND_INTERNAL},
        {"/volumeX2", 1, 2, VEXO_VOLUME_KIND_EUNIT},
        {"/volumeX2/share", 1, 2, VEXO_VOLUME_KIND_EUNIT},
        {"/volumeUSB3/usbshare", 1, 3, VEXO_VOLUME_KIND_USB},
        {"/volumeSATA1/satashare", 1, 1, VEXO_VOLUME_KIND_SATA},
        {"/volumeSATA/satashare", 1, 0, VEXO_VOLUME_KIND_SATA},
        {"/volumeGluster4", 1, 4, VEXO_VOLUME_KIND_GLUSTER},
        {"/volume1a", 0, 0, 0},
        {"/volumeXa", 0, 0, 0},
        {"/volume", 0, 0, 0},  // no volume number
        {"/volume/x", 0, 0, 0},
        {"/volume1.snap_2", 0, 0, 0},
        {"/volume99999999999", 0, 0, 0},
        {"/mnt/volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        VEXOVolumePath out = {-7, -7};
        EXPECT_EQ(VEXOVolumePathParse(c.path, &out), c.rc) << c.path;
        if (c.rc == 1) {
            EXPECT_EQ(out.number, c.number) << c.path;
            EXPECT_EQ(out.kind, c.kind) << c.path;
        }
    }
    VEXOVolumePath out;
    EXPECT_EQ(VEXOVolumePathParse(nullptr, &out), -1);
    EXPECT_EQ(VEXOVolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(WaitForSyslog("NOT supported volume path: /volume1a").priority, LOG_DEBUG);
}

TEST(VolumePath, RootParser) {
    struct Case {
        const char *path;
        const char *root;  // null: no volume
        int kind;
    };
    // Unlike the simple parser, this one returns 0 for success and -1 for no volume, and it
    // accepts snapshot names such as /volume2.snap_5. USB and SATA roots take in the share
    // directory, so /volumeUSB1/usbshare1-2/some/dir is cut after its second component. The root
    // is kept as written: /volume01 keeps its zero.
    const Case cases[] = {
        {"/volume1", "/volume1", VEXO_VOLUME_KIND_INTERNAL},
        {"/volume1/a/b", "/volume1", VEXO_VOLUME_KIND_INTERNAL},
        {"/volume01/a", "/volume01", VEXO_VOLUME_KIND_INTERNAL},
        {"/volume2.snap_5/x", "/volume2.snap_5", VEXO_VOLUME_KIND_INTERNAL},
        {"/volumeGluster3/b", "/volumeGluster3", VEXO_VOLUME_KIND_GLUSTER},
        {"/volumeX4/share", "/volumeX4", VEXO_VOLUME_KIND_EUNIT},
        {"/volumeUSB1/usbshare1-2/some/dir", "/volumeUSB1/usbshare1-2", VEXO_VOLUME_KIND_USB},
        {"/volumeUSB1/usbshare/dir", "/volumeUSB1/usbshare", VEXO_VOLUME_KIND_USB},
        {"/volumeUSB2/usbshare1-2x/d", "/volumeUSB2/usbshare1-2x", VEXO_VOLUME_KIND_USB},
        {"/volumeSATA1/satashare2-3/d", "/volumeSATA1/satashare2-3", VEXO_VOLUME_KIND_SATA},
        {"/volumeSATA1/satashare/d", "/volumeSATA1/satashare", VEXO_VOLUME_KIND_SATA},
        {"/volumeSATA/satashare4-5/d", "/volumeSATA/satashare4-5", VEXO_VOLUME_KIND_SATA},
        {"/volumeSATA/satashare/d", "/volumeSATA/satashare", VEXO_VOLUME_KIND_SATA},
        {"/volume1abc/d", nullptr, 0},  // another directory, not volume 1
        {"/volume-1", nullptr, 0},
        {"/volume 1", nullptr, 0},
        {"/volumeUSB1/other", nullptr, 0},
        {"/tmp", nullptr, 0},
    };
    for (const Case &c : cases) {
        VEXOVolumeRoot out = {"unchanged", -7};
        if (c.root == nullptr) {
            EXPECT_EQ(VEXOVolumeRootParse(c.path, &out), -1) << c.path;
            continue;
        }
        ASSERT_EQ(VEXOVolumeRootParse(c.path, &out), 0) << c.path;
        EXPECT_STREQ(out.root, c.root);
        EXPECT_EQ(out.kind, c.kind) << c.path;
    }
    // a share directory name that does not fit the root buffer
    VEXOVolumeRoot out;
    // 20 characters plus 120 make a root of 140. It must fail and not be cut, since a shortened
    // name would mean another directory.
    std::string longShare = "/volumeUSB1/usbshare" + std::string(120, 'a');
    EXPECT_EQ(VEXOVolumeRootParse(longShare.c_str(), &out), -1);
    EXPECT_EQ(VEXOVolumeRootParse(nullptr, &out), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(VolumeAttribute, ReadFromTheVolumeRoot) {
    MakeDirs("/volume1/share/dir");
    int attr = 0;
    EXPECT_EQ(VEXOVolumeAttributeGet("/volume1/share/dir", &attr), 0);
    EXPECT_EQ(attr, 1);  // no attribute stored

    SetAttr("/volume1", "6");
    // A reader that looked at the given path or its parent would not get 6; the path is first cut
    // down to /volume1.
    SetAttr("/volume1/share", "0");  // only the root counts
    EXPECT_EQ(VEXOVolumeAttributeGet("/volume1/share/dir", &attr), 0);
    EXPECT_EQ(attr, 6);

    SetAttr("/volume1", " 12junk");
    EXPECT_EQ(VEXOVolumeAttributeGet("/volume1", &attr), 0);
    EXPECT_EQ(attr, 12);

    // No digits, an empty value and a number beyond a 32-bit int fail, in contrast to a missing
    // attribute, which gives the default.
    for (const char *bad : {"abc", "", "99999999999"}) {
        SetAttr("/volume1", bad);
        attr = 0;
        EXPECT_EQ(VEXOVolumeAttributeGet("/volume1", &attr), -1) << bad;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    }
    EXPECT_TRUE(WaitForSyslog("Failed to read formatted data from string").priority == LOG_ERR);

    // a volume root that is not there: logged, the default stays
    EXPECT_EQ(VEXOVolumeAttributeGet("/volume7/x", &attr), 0);
    // attr was reset to 0 in the loop, so 1 shows that the default was stored. For the caller a
    // missing root is a success, not an error.
    EXPECT_EQ(attr, 1);
    EXPECT_EQ(WaitForSyslog("Failed to get xattr[user.vexo.vol.attr] on path[/volume7]").priority,
              LOG_INFO);

    // other kinds of volume carry no attribute
    MakeDirs("/volumeUSB1/usbshare");
    // This value fails on an internal volume, as the loop above shows, so a successful call means
    // it was not used.
    SetAttr("/volumeUSB1/usbshare", "abc");
    EXPECT_EQ(VEXOVolumeAttributeGet("/volumeUSB1/usbshare", &attr), 0);
    EXPECT_EQ(attr, 1);
    EXPECT_EQ(
        WaitForSyslog("Device location[4] of path[/volumeUSB1/usbshare] is not internal").priority,
        LOG_INFO);

    EXPECT_EQ(VEXOVolumeAttributeGet(nullptr, &attr), -1);
    EXPECT_EQ(VEXOVolumeAttributeGet("/volume1", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(VolumeGluster, BricksCountOnlyOnStorageNodes) {
    MakeDirs("/volume1/@brick");
    MakeDirs("/volume2/@bricks");  // a similar name is no brick
    MakeDirs("/volumeX1");
    WriteFile("/volumeX1/@brick", "");
    // not a node (no file): no volume is used
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volume1/a"), 0);

    // From here on the answer depends on the volume: the path is reduced to its root, where an
    // entry named exactly @brick gives 1. The path /volume1/a itself need not exist.
    WriteFile(VEXO_FS_CLUSTER_NODE_FILE, "yes\n");
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volume1/a"), 1);
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volume2"), 0);
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volume3"), 0);  // no such directory
    // expansion-unit volumes only on dual-head units
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volumeX1"), 0);
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/tmp"), 0);

    // An unknown word in the node file is an error and not a no. A caller using the result as a
    // plain truth value would take -1 for yes.
    WriteFile(VEXO_FS_CLUSTER_NODE_FILE, "perhaps\n");
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volume1"), -1);
    EXPECT_TRUE(WaitForSyslog("Failed to check storage node of glusterservice.").priority ==
                LOG_ERR);
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs(nullptr), -1);
}

TEST(VolumeGluster, ExpansionUnitOnDualHead) {
    // With this file in place /volumeX1 counts, where the test above expects 0. The node file is
    // also understood without a line end.
    WriteFile("/tmp/.dualhead", "");
    WriteFile(VEXO_FS_CLUSTER_NODE_FILE, "yes");
    MakeDirs("/volumeX1/@brick");
    EXPECT_EQ(VEXOVolumeIsUsedByGlusterfs("/volumeX1/x"), 1);
}

TEST(VolumeList, MountedVolumesSortedByNumber) {
    MountTmpfs("/volume2", "size=64m");
    MountTmpfs("/volumeX1", "size=32m");
    MountTmpfs("/volume4", "size=16m");
    // Remounting after the normal mount leaves /volume4 mounted but not writable.
    ASSERT_EQ(mount(nullptr, "/volume4", nullptr, MS_REMOUNT | MS_RDONLY, "size=16m"), 0);
    MountTmpfs("/volumeUSB1/usbshare", "size=8m");
    // /volume3 has a row but no mount here and gives the unmounted record. /volume1 is not mounted
    // by this test either, yet it is expected to be mounted with 512 MiB, so a volume of that size
    // must be there beforehand.
    WriteTable(
        "/dev/vg1/volume_1 /volume1 normal none loc-internal cnr-internal\n"
        "/dev/usb1 /volumeUSB1/usbshare normal none loc-usb cnr-cross\n"
        "/dev/vg4/volume_4 /volume4 normal none loc-internal cnr-internal\n"
        "/dev/vgx/volume_x1 /volumeX1 crashed none loc-eunit cnr-eunit\n"
        "/dev/vg3/volume_3 /volume3 normal none loc-internal cnr-internal\n"
        "/dev/vg2/volume_2 /volume2 normal none loc-internal cnr-internal\n");

    VXLIBErrSet(ERR_BAD_FORMAT, "x", 1);
    // Reversed, the internal and expansion-unit rows run 2, 3, X1, 4, 1. X1 and 1 share number 1,
    // and X1 is expected first, as it stands in that list; a sort that reorders equal numbers
    // would break this.
    VEXOVolumeInfo *list = VEXOVolumeMountVolInfoEnum(0, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_NONE);
    // /volumeX1 has number 1 too and comes after /volume1 in table-list (reverse file) order
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/volumeX1", "/volume1", "/volume2",
                                                     "/volume3", "/volume4"}));
    struct Want {
        int number, kind, container, fsType, mounted, writable;
        unsigned long long total;
        const char *device;
    };
    // Writable is 0 for two reasons: /volume4 is mounted read-only, while /volumeX1 is mounted
    // read-write but its row says crashed. The tmpfs mounts are expected to report VEXO_FS_EXT3;
    // without a mount fsType is -1 and the total 0. 32ULL << 20 is 33554432 bytes, the 32 MiB of
    // the mount option.
    const Want want[] = {
        {1, VEXO_VOLUME_KIND_EUNIT, 4, VEXO_FS_EXT3, 1, 0, 32ULL << 20, "/dev/vgx/volume_x1"},
        {1, VEXO_VOLUME_KIND_INTERNAL, 2, VEXO_FS_EXT3, 1, 1, 512ULL << 20, "/dev/vg1/volume_1"},
        {2, VEXO_VOLUME_KIND_INTERNAL, 2, VEXO_FS_EXT3, 1, 1, 64ULL << 20, "/dev/vg2/volume_2"},
        {3, VEXO_VOLUME_KIND_INTERNAL, 2, -1, 0, 0, 0, "/dev/vg3/volume_3"},
        {4, VEXO_VOLUME_KIND_INTERNAL, 2, VEXO_FS_EXT3, 1, 0, 16ULL << 20, "/dev/vg4/volume_4"},
    };
    const VEXOVolumeInfo *v = list;
    for (const Want &w : want) {
        ASSERT_NE(v, nullptr);
        SCOPED_TRACE(v->path);
        EXPECT_EQ(v->number, w.number);
        EXPECT_EQ(v->kind, w.kind);
        EXPECT_EQ(v->container, w.container);
        EXPECT_EQ(v->fsType, w.fsType);
        EXPECT_EQ(v->mounted, w.mounted);
        EXPECT_EQ(v->writable, w.writable);
        EXPECT_EQ(v->totalBytes, w.total);
        // For /volume3 the factor mounted is 0, so 0 is expected whatever the size call returns.
        EXPECT_EQ(v->availableBytes, VEXOFSAvailSizeGet(v->path) * w.mounted);
        EXPECT_STREQ(v->device, w.device);
        v = v->next;
    }
    VEXOVolumeListFree(list);

    // first only: the first row of the table list that passes, not the lowest number
    list = VEXOVolumeMountVolInfoEnum(1, 0);
    // The search stops before any sorting: /volume2 is the last row written and therefore heads
    // the reversed list.
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/volume2"});
    VEXOVolumeListFree(list);

    // the system's call: internal and expansion unit; then with USB appended at the end
    list = VEXOVolumeMountVolAllEnum(0, 3, 0);
    // The mask adds location values: 1 internal, 2 expansion unit, 4 USB, 8 eSATA. 3 therefore
    // gives the five volumes above, and 0xF also takes in /volumeUSB1.
    EXPECT_EQ(Paths(list).size(), 5u);
    VEXOVolumeListFree(list);
    list = VEXOVolumeMountVolAllEnum(0, 0xF, 0);
    std::vector<std::string> all = Paths(list);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.back(), "/volumeUSB1/usbshare");
    VEXOVolumeListFree(list);
    // a mask of one location gets only that location
    list = VEXOVolumeMountVolAllEnum(0, VEXO_VOLUME_LOCATION_EUNIT, 0);
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/volumeX1"});
    VEXOVolumeListFree(list);
    list = VEXOVolumeMountVolAllEnum(0, VEXO_VOLUME_LOCATION_USB, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind, VEXO_VOLUME_KIND_USB);
    EXPECT_EQ(list->number, 1);
    EXPECT_EQ(list->fsType, VEXO_FS_EXT3);
    EXPECT_EQ(list->next, nullptr);
    VEXOVolumeListFree(list);
}

TEST(VolumeList, HiddenVolumesAndFlags) {
    MountTmpfs("/volume2");
    MountTmpfs("/volume3");
    WriteTable(
        "/dev/1 /volume1 normal none loc-internal cnr-internal\n"
        "/dev/2 /volume2 normal none loc-internal cnr-internal\n"
        "/dev/3 /volume3 normal none loc-internal cnr-internal\n");
    SetAttr("/volume2", "3");  // excluded bit set
    SetAttr("/volume3", "not a number");
    WriteFile(VEXO_FS_CLUSTER_NODE_FILE, "yes");
    MakeDirs("/volume1/@brick");

    struct Case {
        int flags;
        std::vector<std::string> paths;
    };
    // /volume1 is hidden by its brick and /volume2 by its attribute, and each flag brings one of
    // them back. /volume3 is in no result, since neither flag covers an attribute that cannot be
    // read.
    const Case cases[] = {
        {0, {}},
        {VEXO_VOLUME_WITH_GLUSTER_BRICKS, {"/volume1"}},
        {VEXO_VOLUME_WITH_ATTR_EXCLUDED, {"/volume2"}},
        {VEXO_VOLUME_WITH_GLUSTER_BRICKS | VEXO_VOLUME_WITH_ATTR_EXCLUDED,
         {"/volume1", "/volume2"}},
    };
    for (const Case &c : cases) {
        VEXOVolumeInfo *list = VEXOVolumeMountVolInfoEnum(0, c.flags);
        EXPECT_EQ(Paths(list), c.paths) << c.flags;
        // The unreadable attribute on /volume3 is logged but does not fail the list, so the error
        // ends up clear.
        EXPECT_EQ(VXLIBErrGet(), ERR_NONE);
        VEXOVolumeListFree(list);
    }
    EXPECT_TRUE(WaitForSyslog("Failed to get volume attribute over [/volume3]").priority ==
                LOG_ERR);
}

TEST(VolumeList, FailuresAndEmptyTables) {
    RemoveTree("/run/vexostorage/volumetab");
    // no table: an empty answer, not a failure
    VXLIBErrSet(ERR_BAD_FORMAT, "x", 1);
    // Null alone is ambiguous, as it stands for no volumes and for a failure. The stored error
    // tells them apart: ERR_NONE here, ERR_VOLUME_INFO below.
    EXPECT_EQ(VEXOVolumeMountVolInfoEnum(0, 0), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_NONE);

    // an internal row whose mount point is no volume path fails the whole list
    WriteTable(
        "/dev/1 /volume1 normal none loc-internal cnr-internal\n"
        "/dev/9 /mnt/data normal none loc-internal cnr-internal\n");
    EXPECT_EQ(VEXOVolumeMountVolInfoEnum(0, 0), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_VOLUME_INFO);
    EXPECT_TRUE(WaitForSyslog("Failed to parse volume path: /mnt/data").priority == LOG_ERR);
    EXPECT_TRUE(WaitForSyslog("Fail to get vol info list by vol tab list").priority == LOG_ERR);

    // a broken external row keeps the internal volumes
    WriteTable(
        "/dev/1 /volume1 normal none loc-internal cnr-internal\n"
        "/dev/9 /media/usb normal none loc-usb cnr-cross\n");
    // Here a list comes back together with an error code, so a caller that checks only for null
    // would not notice that the USB part is missing.
    VEXOVolumeInfo *list = VEXOVolumeMountVolAllEnum(0, 0xF, 0);
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/volume1"});
    EXPECT_NE(VXLIBErrGet(), ERR_NONE);
    EXPECT_TRUE(WaitForSyslog("Fail to enum external volume").priority == LOG_ERR);
    VEXOVolumeListFree(list);

    // a mount point too long for a volume record is left out, not cut
    std::string longPath = "/volume1/" + std::string(40, 'a');
    // The long path has 49 characters. Its row is skipped on its own and, unlike the unparsable
    // mount point above, does not fail the list.
    WriteTable("/dev/1 /volume1 normal none loc-internal cnr-internal\n/dev/2 " + longPath +
               " normal none loc-internal cnr-internal\n");
    list = VEXOVolumeMountVolInfoEnum(0, 0);
    EXPECT_EQ(Paths(list), std::vector<std::string>{"/volume1"});
    VEXOVolumeListFree(list);
}
