// The compatibility precheck as the installer runs it: the real program started from an
// unpacked package ("/volume1/upd@te/updater -p"), judged by its exit status, the reason file
// and the system log.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/precheck/ccc.h"

namespace prechecktest {

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr const char *kPkg = "/volume1/upd@te";
constexpr const char *kReason = "/tmp/customized_reason";
constexpr const char *kSysVersion = "/etc.defaults/VERSION";
constexpr const char *kCapabilities = "/etc.defaults/vexoinfo.conf";
constexpr const char *kSettings = "/etc/vexoinfo.conf";
constexpr const char *kPackageTool = "/usr/vexo/bin/vexopkg";
constexpr const char *kContainerTool = "/var/packages/Docker/target/tool/dqorctl";

// Every key the precheck reads; the test dictionary's text of a key is "T:<key>", with the
// placeholders of the keys that have them.
const std::map<std::string, std::string> &DictionaryTexts() {
    static const std::map<std::string, std::string> texts = [] {
        std::map<std::string, std::string> m;
        for (const char *key :
             {"vmm_incompatible_upgrade_suggest", "full_volume_desc", "ldap_with_vha_desc",
              "block_new_qor_dr_desc", "QOR7_not_support_dqor", "exp_fw_need_update_softcheck_desc",
              "incompatible_desc", "never_support_desc", "update_to_tabula3",
              "update_to_tabula3_and_replace_cloud", "fwupgrade_upgrade_qor_warning",
              "vmm_will_enter_incompatible_after_update_desc", "must_read_description_short"}) {
            m[key] = std::string("T:") + key;
        }
        m["not_enough_version"] = "T:not_enough_version %s";
        m["not_supported_pkg_for_vha"] = "T:not_supported_pkg_for_vha %s";
        m["update_to_new_reeldeck"] = "T:update_to_new_reeldeck %s %s";
        return m;
    }();
    return texts;
}

// Writes the dictionary of `lang`, leaving out the keys of `without`.
inline void WriteDictionary(const std::vector<std::string> &without = {},
                            const std::string &lang = "enu") {
    std::string text;
    for (const auto &[key, value] : DictionaryTexts()) {
        bool skip = false;
        for (const auto &w : without) {
            skip = skip || w == key;
        }
        if (!skip) {
            text += key + "=\"" + value + "\"\n";
        }
    }
    std::string dir = std::string(kPkg) + "/texts/" + lang;
    vexotest::MakeDirs(dir);
    vexotest::WriteFile(dir + "/strings", text);
}

// The package record: release 7.2 build 42962, its add-on packages taking `packageKiB`.
inline void WritePackageVersion(long long packageKiB = 1024) {
    vexotest::MakeDirs(kPkg);
    vexotest::WriteFile(std::string(kPkg) + "/VERSION",
                        "unique=\"vexo_x86_64_vs3600\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
                        "productversion=\"7.2.0\"\nbuildphase=\"GM\"\nbuildnumber=\"42962\"\n"
                        "extractsize=\"1000\"\npackageextractsize=\"" +
                            std::to_string(packageKiB) +
                            "\"\nindexdbextractsize=\"0\"\nvexohdpackimgextractsize=\"0\"\n");
}

// The running system's record.
inline void WriteSysVersion(int major, int minor, int build) {
    vexotest::WriteFile(kSysVersion, "majorversion=\"" + std::to_string(major) +
                                         "\"\nminorversion=\"" + std::to_string(minor) +
                                         "\"\nbuildphase=\"GM\"\nbuildnumber=\"" +
                                         std::to_string(build) + "\"\n");
}

// A unit without anything to warn about: no pair, no cluster, no packages, no drives.
inline void Reset() {
    for (const char *p :
         {kReason, "/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/ha_role_active",
          "/tmp/.systemdr.running", "/tmp/.systemdr.not.running", "/tmp/.skip_dr_upgrade_check",
          "/var/packages", CCC_SETTINGS_FILE, CCC_FORCE_INCOMPATIBLE_MARKER, CCC_TOOL, kPackageTool,
          "/var/lib/disk-compatibility", kPkg, "/usr/vexo/etc/vexoservice.d/ldap-server.cfg"}) {
        vexotest::RemoveTree(p);
    }
    vexotest::RunProgram({"/bin/sh", "-c", "rm -rf /sys/block/*"});
    umount2("/volume2", MNT_DETACH);
    vexotest::WriteFile("/run/vexostorage/volumetab",
                        "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
    vexotest::StandInReset();
    WriteSysVersion(7, 1, 42218);
    vexotest::WriteFile(kCapabilities,
                        "unique=\"vexo_x86_64_vs3600\"\nos_name=\"QOR\"\nupnpmodelname=\"VS3600\"\n"
                        "supportsas=\"no\"\nsupport_disk_compatibility=\"yes\"\n");
    vexotest::WriteFile(kSettings, "runsystemdr=\"no\"\n");
    WritePackageVersion();
    WriteDictionary();
    vexotest::ClearSyslog();
}

// The precheck ("-p") runs as the installer starts it, from the package directory.
inline const vexotest::UpdaterProgram kFromPackage{.argv0 = std::string(kPkg) + "/updater"};

// The reason file's lines as key and value, in file order.
inline Entries ReasonEntries() {
    Entries e;
    std::string text = vexotest::ReadFile(kReason);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        size_t eq = line.find('=');
        e.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
        if (end == std::string::npos) {
            break;
        }
    }
    return e;
}

inline Entries Blocked(const std::string &reason) {
    return {{"can_continue", "no"}, {"reason", reason}};
}

inline Entries Warned(const std::string &reason) {
    return {{"leading_note", "T:must_read_description_short"},
            {"can_continue", "yes"},
            {"reason", reason}};
}

using vexotest::Logged;

// Mounts a volume `path` listed in the volume table, whose space available to unprivileged
// users is exactly `available` bytes once `fill` (files below it) exists.
inline void MountVolume(const std::string &path, unsigned long long available,
                        const std::vector<std::pair<std::string, std::string>> &fill) {
    vexotest::MakeDirs(path);
    umount2(path.c_str(), MNT_DETACH);
    std::string size = "size=" + std::to_string(available + (64 << 10));
    ASSERT_EQ(mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()), 0) << path;
    for (const auto &[rel, content] : fill) {
        std::string file = path + "/" + rel;
        vexotest::MakeDirs(file.substr(0, file.rfind('/')));
        vexotest::WriteFile(file, content);
    }
    struct statvfs st;
    ASSERT_EQ(statvfs(path.c_str(), &st), 0);
    unsigned long long now = st.f_bavail * st.f_bsize;
    std::string exact = "size=" + std::to_string(available + (64 << 10) - (now - available));
    ASSERT_EQ(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT, exact.c_str()), 0);
    ASSERT_EQ(statvfs(path.c_str(), &st), 0);
    ASSERT_EQ(st.f_bavail * st.f_bsize, available) << path;
    std::string table = vexotest::ReadFile("/run/vexostorage/volumetab");
    if (table.find(" " + path + " ") == std::string::npos) {
        vexotest::WriteFile(
            "/run/vexostorage/volumetab",
            table + "/dev/md9 " + path + " normal none loc-internal cnr-internal\n");
    }
}

}  // namespace prechecktest
