// File-system records from the real mount table and statfs, free space, mounted paths, directory
// paths and the cluster node file, against mounts made inside the test's own namespace.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/fs.h"
#include "core/sz_list.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Builds real mounts and compares what the library reports about them with statvfs and the values
// given at mount time. MountTmpfs supplies cheap mounts of a known size, and MountImage, through
// AttachLoop, supplies ext file systems whose type code matters. ListOf and Items convert between
// C++ vectors and the library's lists. The directory tests then check mode, owner, errno and the
// position at which creation stopped, and the last test feeds the node file with varying content.
void MountTmpfs(const std::string &dir, const char *options = "size=16m", unsigned long flags = 0) {
    MakeDirs(dir);
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", flags, options), 0) << dir;
}

// The caller owns the result and frees it with VXLIBSzListFree. Pushing takes the list's address
// and may change the pointer, so only the final value is returned.
VXLIBSzList *ListOf(const std::vector<std::string> &items) {
    VXLIBSzList *list = VXLIBSzListAlloc(512);
    for (const auto &s : items) {
        VXLIBSzListPush(&list, s.c_str());
    }
    return list;
}

std::vector<std::string> Items(const VXLIBSzList *list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->count; ++i) {
        v.emplace_back(VXLIBSzListGet(list, i));
    }
    return v;
}

// A file-system image behind a loop device that goes away with the last user: `*fd` holds it
// until the caller has mounted it.
std::string AttachLoop(const std::string &image, int *fd) {
    *fd = -1;
    // An empty result means that no device could be set up, and then *fd stays -1.
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) {
        return "";
    }
    std::string dev;
    // The kernel only names a free number and does not reserve it. Another process may take it
    // before LOOP_SET_FD, in which case the next attempt asks for a new number.
    for (int attempt = 0; attempt < 10 && dev.empty(); ++attempt) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) {
            break;
        }
        std::string path = "/dev/loop" + std::to_string(n);
        // The node may be missing in this /dev, so it is created here. An existing one makes mknod
        // fail, which does no harm; the open below decides.
        mknod(path.c_str(), S_IFBLK | 0660, makedev(7, n));
        int loop = open(path.c_str(), O_RDWR | O_CLOEXEC);
        int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (loop >= 0 && file >= 0 && ioctl(loop, LOOP_SET_FD, file) == 0) {
            loop_info64 info = {};
            // With this flag the kernel releases the device on its last close. That is why the
            // descriptor goes to the caller open: closed here, the device would be gone before the
            // mount.
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            ioctl(loop, LOOP_SET_STATUS64, &info);
            dev = path;
            *fd = loop;
        } else if (loop >= 0) {
            close(loop);
        }
        // Closed on success too, because the loop device holds its own reference to the image.
        if (file >= 0) {
            close(file);
        }
    }
    close(ctl);
    return dev;
}

// Makes a 16 MiB image, formats it with the given command and mounts it through a loop device. The
// image is named after the type, so two calls with different types do not share a file.
void MountImage(const char *type, const std::vector<std::string> &mkfs, const std::string &dir) {
    std::string image = "/tmp/" + std::string(type) + ".img";
    ASSERT_EQ(RunProgram({"/usr/bin/truncate", "-s", "16M", image}).status, 0);
    std::vector<std::string> cmd = mkfs;
    cmd.push_back(image);
    RunResult r = RunProgram(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    int fd = -1;
    std::string dev = AttachLoop(image, &fd);
    ASSERT_FALSE(dev.empty()) << "no loop device";
    MakeDirs(dir);
    int rc = mount(dev.c_str(), dir.c_str(), type, 0, nullptr);
    // Saved at once, since close may overwrite errno before the message is built.
    int err = errno;
    // The mount itself now keeps the device in use. Closing ahead of the check also releases the
    // device when the mount failed.
    close(fd);
    ASSERT_EQ(rc, 0) << type << " " << dev << ": " << strerror(err);
}

}  // namespace

TEST(FSInfo, RecordsOfMountedPaths) {
    MountTmpfs("/volume2", "size=64m,nr_inodes=1000");
    MountTmpfs("/volume3", "size=8m", MS_RDONLY);
    MakeDirs("/volume4");
    ASSERT_EQ(mount("ramfs", "/volume4", "ramfs", 0, nullptr), 0);  // an unsupported type
    MountTmpfs("/volume1/my share");                                // "\040" in the table
    WriteFile("/volume2/data", std::string(1 << 20, 'x'));

    VXLIBSzList *paths = ListOf(
        {"/volume1", "/volume2", "/volume3", "/volume4", "/volume5", "/volume1/my share", ""});
    FSInfo **records = nullptr;
    // Counts records, not paths. Of the seven entries, /volume4 has an unsupported type, /volume5
    // is not mounted and the empty string names nothing, which leaves 4.
    ASSERT_EQ(FSInfoGetAll(paths, &records), 4);
    struct Want {
        const char *path;
        int access;
        unsigned long long total;
    };
    const Want want[] = {
        {"/volume1", VEXO_FS_ACCESS_RW, 512ULL << 20},
        {"/volume2", VEXO_FS_ACCESS_RW, 64ULL << 20},
        {"/volume3", VEXO_FS_ACCESS_RO, 8ULL << 20},
        {nullptr, 0, 0},
        {nullptr, 0, 0},
        {"/volume1/my share", VEXO_FS_ACCESS_RW, 16ULL << 20},
        {nullptr, 0, 0},
    };
    // Records sit at the same index as their paths, with null where there is none, so a caller has
    // to test each slot before using it.
    for (int i = 0; i < paths->count; ++i) {
        const Want &w = want[i];
        SCOPED_TRACE(VXLIBSzListGet(paths, i));
        if (w.path == nullptr) {
            EXPECT_EQ(records[i], nullptr);
            continue;
        }
        ASSERT_NE(records[i], nullptr);
        struct statvfs sv;
        ASSERT_EQ(statvfs(w.path, &sv), 0);
        EXPECT_STREQ(records[i]->path, w.path);
        EXPECT_STREQ(records[i]->device, "tmpfs");
        // A tmpfs is reported with the ext3 code, so fsType alone does not tell the two apart.
        EXPECT_EQ(records[i]->fsType, VEXO_FS_EXT3);
        EXPECT_EQ(records[i]->access, w.access);
        EXPECT_EQ(records[i]->totalBytes, w.total);
        EXPECT_EQ(records[i]->availableBytes,
                  static_cast<unsigned long long>(sv.f_bsize) * sv.f_bavail);
        EXPECT_EQ(records[i]->freeInodes, sv.f_ffree);
        EXPECT_EQ(records[i]->totalInodes, sv.f_files);
    }
    EXPECT_EQ(records[1]->totalInodes, 1000u);
    // 1 MiB of the 64 MiB was filled above, so at most 63 MiB can be available.
    EXPECT_LE(records[1]->availableBytes, 63ULL << 20);
    // Needs the number of slots, not of records, because the array has null entries in between.
    FSInfoFreeAll(records, paths->count);
    VXLIBSzListFree(paths);
}

TEST(FSInfo, PathMountedTwiceIsReportedOnceAsInEffect) {
    MountTmpfs("/volume2", "size=8m");
    MountTmpfs("/volume2", "size=24m");  // stacked on top: this one is what the path reaches
    FSInfo *rec = nullptr;
    // The mount table has two lines for this path, but the answer is a single record, here with
    // the 24 MiB of the upper mount.
    ASSERT_EQ(VEXOFSInfoGet("/volume2", &rec), 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->totalBytes, 24ULL << 20);
    // A single record is released with plain free; arrays from FSInfoGetAll go through
    // FSInfoFreeAll.
    free(rec);

    // a read-only mount on top of a read-write one is read-only
    ASSERT_EQ(mount("tmpfs", "/volume2", "tmpfs", MS_RDONLY, "size=4m"), 0);
    ASSERT_EQ(VEXOFSInfoGet("/volume2", &rec), 1);
    EXPECT_EQ(rec->access, VEXO_FS_ACCESS_RO);
    EXPECT_EQ(rec->totalBytes, 4ULL << 20);
    free(rec);

    // the same path asked for twice gets a record in both slots
    VXLIBSzList *paths = ListOf({"/volume2", "/volume2"});
    FSInfo **records = nullptr;
    EXPECT_EQ(FSInfoGetAll(paths, &records), 2);
    FSInfoFreeAll(records, paths->count);
    VXLIBSzListFree(paths);
}

TEST(FSInfo, OneRecordAndBadArguments) {
    // Starts from a non-null value so that the null found after the call must have been stored by
    // it.
    FSInfo *rec = reinterpret_cast<FSInfo *>(0x1);
    EXPECT_EQ(VEXOFSInfoGet("/volume9", &rec), 0);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(VEXOFSInfoGet("/volume1/", &rec), 0);  // the table's spelling only
    // A 300-byte path simply matches nothing: 0, not an error.
    EXPECT_EQ(VEXOFSInfoGet(std::string(300, 'a').c_str(), &rec), 0);

    EXPECT_EQ(VEXOFSInfoGet(nullptr, &rec), -1);
    EXPECT_EQ(VEXOFSInfoGet("/volume1", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    FSInfo **records = nullptr;
    EXPECT_EQ(FSInfoGetAll(nullptr, &records), -1);
    EXPECT_TRUE(WaitForSyslog("null input found in FSInfoGetAll()").priority == LOG_ERR);
    VXLIBSzList *empty = VXLIBSzListAlloc(0);
    // An empty list is valid and gives 0, whereas a null list is refused with -1 and a log line.
    EXPECT_EQ(FSInfoGetAll(empty, &records), 0);
    FSInfoFreeAll(records, 0);
    VXLIBSzListFree(empty);
}

TEST(FSInfo, TypeCodesOfRealFileSystems) {
    MountImage("ext2", {"/usr/sbin/mkfs.ext2", "-q", "-F"}, "/volumeUSB1/usbshare");
    MountImage("ext4", {"/usr/sbin/mkfs.ext4", "-q", "-F"}, "/volume2");
    FSInfo *rec = nullptr;
    ASSERT_EQ(VEXOFSInfoGet("/volumeUSB1/usbshare", &rec), 1);
    EXPECT_EQ(rec->fsType, VEXO_FS_EXT3);  // by its magic
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix; the device number varies from run to run.
    EXPECT_EQ(std::string(rec->device).rfind("/dev/loop", 0), 0u) << rec->device;
    free(rec);
    ASSERT_EQ(VEXOFSInfoGet("/volume2", &rec), 1);
    EXPECT_EQ(rec->fsType, VEXO_FS_EXT4);  // by its name: the magic is the same as ext2's
    EXPECT_EQ(rec->access, VEXO_FS_ACCESS_RW);
    free(rec);
    // remounted read-only
    ASSERT_EQ(mount(nullptr, "/volume2", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_EQ(VEXOFSInfoGet("/volume2", &rec), 1);
    EXPECT_EQ(rec->access, VEXO_FS_ACCESS_RO);
    free(rec);
    // Unmounting drops the last user of each loop device, which lets the kernel release it.
    umount("/volumeUSB1/usbshare");
    umount("/volume2");
}

TEST(FSInfo, TypeCodeNamesComeFirst) {
    struct Case {
        const char *name;
        unsigned long magic;
        int code;
    };
    // The name decides where it is known: ext3 and ext4 share 0xEF53, and the FUSE types share
    // 0x65735546 and differ only by the part after the dot. Plain "fuse" has no such part and
    // stays unsupported. With a null name the magic alone must do, as in the exFAT case.
    const Case cases[] = {
        {"ext4", 0xEF53, VEXO_FS_EXT4},
        {"ext3", 0xEF53, VEXO_FS_EXT3},
        {"fuse.glusterfs", 0x65735546, VEXO_FS_GLUSTERFS},
        {"fuseblk.ntfs", 0x65735546, VEXO_FS_NTFS},
        {"fuse.vexodedup-fused", 0x65735546, VEXO_FS_DEDUP},
        {"fuse", 0x65735546, VEXO_FS_UNSUPPORTED},
        {"btrfs", 0x9123683E, VEXO_FS_BTRFS},
        {"cifs", 0xFF534D42, VEXO_FS_CIFS},
        {"ramfs", 0x858458F6, VEXO_FS_UNSUPPORTED},
        {nullptr, 0x2011BAB0, VEXO_FS_EXFAT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VEXOFSTypeCode(c.name, c.magic), c.code) << (c.name ? c.name : "null");
    }
}

TEST(FSAvailSize, StatfsOfAnyPath) {
    struct statvfs sv;
    ASSERT_EQ(statvfs("/volume1", &sv), 0);
    MakeDirs("/volume1/a/b");
    EXPECT_EQ(VEXOFSAvailSizeGet("/volume1/a/b"),
              static_cast<unsigned long long>(sv.f_bsize) * sv.f_bavail);
    // Failure gives 0, the same as a full file system, so a caller cannot tell the two apart by
    // the result.
    EXPECT_EQ(VEXOFSAvailSizeGet("/volume1/missing"), 0u);
    EXPECT_EQ(VEXOFSAvailSizeGet(nullptr), 0u);
    // The log line names its source file, so renaming fs_info.cpp in the library breaks this
    // check.
    EXPECT_NE(WaitForSyslog("bad parameter").message.find("fs_info.cpp("), std::string::npos);
}

TEST(FSPathEnum, PrefixAndAccess) {
    MountTmpfs("/volume2");
    MountTmpfs("/volume3", "size=8m", MS_RDONLY);
    MountTmpfs("/volume1/sub");
    struct Case {
        const char *prefix;
        int access;
        std::vector<std::string> paths;
    };
    // The prefix is compared as text: "/volume" fits "/volume1", and "/volume1" fits itself and
    // "/volume1/sub". Access 0 means no restriction, the same as both bits together. Paths are
    // expected in the order they were mounted, so changing the mounts above changes these lists.
    const Case cases[] = {
        {"/volume", VEXO_FS_PATH_RW, {"/volume1", "/volume2", "/volume1/sub"}},
        {"/volume", VEXO_FS_PATH_RO, {"/volume3"}},
        {"/volume", 0, {"/volume1", "/volume2", "/volume3", "/volume1/sub"}},
        {"/volume",
         VEXO_FS_PATH_RW | VEXO_FS_PATH_RO,
         {"/volume1", "/volume2", "/volume3", "/volume1/sub"}},
        {"/volume1", 0, {"/volume1", "/volume1/sub"}},
        {"/nothing", 0, {}},
    };
    for (const Case &c : cases) {
        VEXOFSPathFilter filter = {c.prefix, c.access};
        VXLIBSzList *list = VXLIBSzListAlloc(1024);
        // Returns 0 for success even when nothing matches; the number of paths has to be taken
        // from the list.
        ASSERT_EQ(VEXOFSPathEnum(&filter, &list), 0);
        EXPECT_EQ(Items(list), c.paths) << c.prefix << " " << c.access;
        VXLIBSzListFree(list);
    }
    // no filter: every mount, "/" and "/proc" among them
    VXLIBSzList *list = VXLIBSzListAlloc(1024);
    ASSERT_EQ(VEXOFSPathEnum(nullptr, &list), 0);
    std::vector<std::string> all = Items(list);
    EXPECT_NE(std::find(all.begin(), all.end(), "/proc"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "/volume3"), all.end());
    VXLIBSzListFree(list);

    VXLIBSzList *none = nullptr;
    EXPECT_EQ(VEXOFSPathEnum(nullptr, &none), -1);
    EXPECT_EQ(VEXOFSPathEnum(nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(FSMkdirP, CreatesEveryMissingLevel) {
    // Fixes the mask so the expected modes hold wherever the test runs: 0777 without 022 is 0755.
    mode_t old = umask(022);
    struct Case {
        const char *path;
        mode_t mode;
        mode_t want;
    };
    // An explicit mode must escape the mask: masked, 0707 would become 0705 and 01777 would become
    // 01755. The second path also has a doubled and a trailing slash, which must not count as
    // levels.
    const Case cases[] = {
        {"/volume1/a/b/c", static_cast<mode_t>(-1), 0755},  // the process's mask applies
        {"/volume1/exact//d/e/", 0707, 0707},               // the mode as given
        {"/volume1/sticky", 01777, 01777},
        {"/volume1", static_cast<mode_t>(-1), 0755},  // exists already
    };
    for (const Case &c : cases) {
        const char *stop = nullptr;
        ASSERT_EQ(VEXOFSMkdirP(c.path, &stop, 0, -1, -1, c.mode), 0) << c.path;
        // On success the stop position is the end of the caller's string, past a trailing slash as
        // well.
        EXPECT_EQ(stop, c.path + strlen(c.path));
        struct stat st;
        ASSERT_EQ(stat(c.path, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.want) << c.path;
    }
    struct stat st;
    // A level created on the way gets the same explicit mode as the last one.
    ASSERT_EQ(stat("/volume1/exact/d", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0707u);
    // umask returns the mask it replaces, so this line restores the old one and checks the current
    // one in a single call.
    EXPECT_EQ(umask(old), 022u);  // the mask is left as it was

    // relative paths work from the current directory
    ASSERT_EQ(chdir("/volume1"), 0);
    EXPECT_EQ(VEXOFSMkdirP("rel/x", nullptr, 0, -1, -1, -1), 0);
    EXPECT_EQ(stat("/volume1/rel/x", &st), 0);
}

TEST(FSMkdirP, Ownership) {
    // A group of -1 leaves the group as the kernel set it, while the user ID goes to both levels
    // created.
    EXPECT_EQ(VEXOFSMkdirP("/volume1/o1/o2", nullptr, 0, 1234, static_cast<gid_t>(-1), 0750), 0);
    for (const char *p : {"/volume1/o1", "/volume1/o1/o2"}) {
        struct stat st;
        ASSERT_EQ(stat(p, &st), 0);
        EXPECT_EQ(st.st_uid, 1234u) << p;
        EXPECT_EQ(st.st_gid, getegid()) << p;
        EXPECT_EQ(st.st_mode & 07777, 0750u);
    }
    // an existing directory keeps its owner
    MakeDirs("/volume1/mine");
    EXPECT_EQ(VEXOFSMkdirP("/volume1/mine/new", nullptr, 0, 55, 66, -1), 0);
    struct stat st;
    ASSERT_EQ(stat("/volume1/mine", &st), 0);
    // Only "new" was created by the call, so "mine" stays with user 0 although 55 and 66 were
    // asked for.
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(stat("/volume1/mine/new", &st), 0);
    EXPECT_EQ(st.st_uid, 55u);
    EXPECT_EQ(st.st_gid, 66u);
}

TEST(FSMkdirP, SomethingInTheWay) {
    WriteFile("/volume1/file", "x");
    MakeDirs("/volume1/d");
    ASSERT_EQ(symlink("/volume1/nowhere", "/volume1/dangling"), 0);
    ASSERT_EQ(symlink("/volume1/d", "/volume1/linkdir"), 0);
    struct Case {
        const char *path;
        int err, code;
        size_t stop;  // offset of the stop position
    };
    // With levels still to come the error is ENOTDIR; when the obstacle is the last level it is
    // EEXIST. The stop position is just behind the obstacle: "/volume1" has 8 bytes and "/file" 5,
    // which gives 13, and a trailing slash does not move it. "/dangling" has 9, which gives 17.
    const Case cases[] = {
        {"/volume1/file/sub", ENOTDIR, ERR_NOT_A_DIRECTORY, 13},
        {"/volume1/file", EEXIST, ERR_FILE_EXISTS, 13},
        {"/volume1/file/", EEXIST, ERR_FILE_EXISTS, 13},
        {"/volume1/dangling/x", ENOTDIR, ERR_NOT_A_DIRECTORY, 17},
    };
    for (const Case &c : cases) {
        const char *stop = nullptr;
        // Cleared so that the value checked below comes from this call. Callers get both errno and
        // the library's code, so the library must not disturb errno after the failure.
        errno = 0;
        EXPECT_EQ(VEXOFSMkdirP(c.path, &stop, 0, -1, -1, -1), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
        EXPECT_EQ(VXLIBErrGet(), c.code) << c.path;
        EXPECT_EQ(stop, c.path + c.stop) << c.path;
    }
    EXPECT_EQ(ReadFile("/volume1/file"), "x");  // nothing was removed

    // a link to a directory is a directory
    EXPECT_EQ(VEXOFSMkdirP("/volume1/linkdir/x", nullptr, 0, -1, -1, -1), 0);
    // The new folder shows up under the link's target, so the link was followed and not replaced.
    EXPECT_TRUE(FileExists("/volume1/d/x"));

    // replaced when asked: the file and the dangling link become directories
    EXPECT_EQ(VEXOFSMkdirP("/volume1/file/sub", nullptr, 1, -1, -1, -1), 0);
    EXPECT_EQ(VEXOFSMkdirP("/volume1/dangling", nullptr, 1, -1, -1, -1), 0);
    struct stat st;
    // lstat would report a link as a link, so this proves that real directories took the place of
    // the file and the dangling link.
    ASSERT_EQ(lstat("/volume1/file/sub", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(lstat("/volume1/dangling", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(FileExists("/volume1/nowhere"));  // the link's target was not created

    // creation failures: a read-only file system
    MountTmpfs("/volume1/ro", "size=1m", MS_RDONLY);
    const char *stop = nullptr;
    EXPECT_EQ(VEXOFSMkdirP("/volume1/ro/x/y", &stop, 1, -1, -1, -1), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_MKDIR_FAILED);
    EXPECT_EQ(errno, EROFS);
    // Creating "x" failed, so the position is just behind it and "/y" is the part not tried.
    // Permission to replace does not help here, as nothing is in the way.
    EXPECT_STREQ(stop, "/y");
}

TEST(FSMkdirP, BadArguments) {
    // The cast gives both list elements the type const char *, without which the loop's list type
    // could not be deduced.
    for (const char *p : {static_cast<const char *>(nullptr), ""}) {
        errno = 0;
        EXPECT_EQ(VEXOFSMkdirP(p, nullptr, 0, -1, -1, -1), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_TRUE(WaitForSyslog("Invaild Argument (").priority == LOG_ERR);
    // The root has no level to create, so this succeeds.
    EXPECT_EQ(VEXOFSMkdirP("/", nullptr, 0, -1, -1, -1), 0);
}

TEST(FSClusterNode, FileSaysNodeOrNot) {
    using namespace std::string_literals;
    EXPECT_EQ(VEXOFSClusterNodeCheck(), 0);  // no file: no cluster file-system service
    struct Case {
        std::string content;
        int want;
    };
    // Surrounding white space is ignored, but letter case is not, and anything other than the two
    // words is an error, including an empty file and bytes after a NUL. Forty blanks before "yes"
    // are refused although two before "no" are accepted, so leading space is not skipped without
    // limit.
    const Case cases[] = {
        {"yes", 1},      {"yes\n", 1}, {"  no \r\n", 0}, {"YES", -1},
        {"maybe\n", -1}, {"", -1},     {"yes\0no"s, -1}, {std::string(40, ' ') + "yes", -1},
    };
    for (const Case &c : cases) {
        WriteFile(VEXO_FS_CLUSTER_NODE_FILE, c.content);
        EXPECT_EQ(VEXOFSClusterNodeCheck(), c.want) << c.content;
    }
    // The file has to go first, or no directory could be made at its path. Reading a directory
    // fails, which must give -1 and not the 0 of a missing file.
    unlink(VEXO_FS_CLUSTER_NODE_FILE);
    MakeDirs(VEXO_FS_CLUSTER_NODE_FILE);  // unreadable
    EXPECT_EQ(VEXOFSClusterNodeCheck(), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_READ_FAILED);
}
