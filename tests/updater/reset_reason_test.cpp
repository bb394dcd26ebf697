// The clean-up of the package services' reason after a failed update, called directly and at
// the end of a failing update job.
#include <fcntl.h>
#include <json-c/json.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/servicecfg.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/updater_internal.h"

using namespace vexotest;

namespace {

// The tests put each service's own document in the first folder and expect every change in the
// second, where a document of the same name may or may not exist beforehand.
const std::string kBaseDir = VEXO_SERVICE_CFG_DIR;
const std::string kRuntimeDir = VEXO_SERVICE_CFG_RUNTIME_DIR;

// Call this before the reset runs, because the build number decides whether it does anything:
// these tests expect 7135 to be cleaned and 7136 to be skipped.
void SetBuild(const char *build) {
    WriteFile("/etc.defaults/VERSION",
              std::string("majorversion=\"7\"\nbuildnumber=\"") + build + "\"\n");
}

// The members are raw JSON text spliced in after the fixed ones, so they need their own quotes but
// no leading comma. An empty string adds no comma, which keeps the document valid.
void Service(const std::string &name, const std::string &members) {
    MakeDirs(kBaseDir);
    WriteFile(kBaseDir + "/" + name + ".cfg",
              R"({ "auto_start": "yes", "init_job_map": { "upstart": ["j"] })" +
                  (members.empty() ? "" : ", " + members) + " }");
}

// Gives "missing" for a file that cannot be parsed as well as for an absent one. Spacing in the
// file does not affect the result, but the order of members does.
std::string Compact(const std::string &path) {
    json_object *o = json_object_from_file(path.c_str());
    if (o == nullptr) {
        return "missing";
    }
    // The text belongs to the JSON object, so it is copied into the string before the object is
    // released.
    std::string s =
        json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(o);
    return s;
}

// The present flags are read first so that only the immutable bit changes. A failed open or read
// skips the write and gives false. With the bit set, even root can neither write the file nor
// rename another over it.
bool SetImmutable(const std::string &path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// Package services with and without the reason, a plain service that has it, and a package
// service whose run-time document cannot be replaced.
void MakeServices() {
    Service("pkgA", R"("is_package": "yes")");
    MakeDirs(kRuntimeDir);
    // The reason stands between two others, so the result also shows that its neighbours and their
    // order survive.
    WriteFile(kRuntimeDir + "/pkgA.cfg", R"({ "custom": ["a", "qor-upgrade", "b"] })");
    // Here the reason is only in the base document, so the reset has to create a run-time one.
    Service("pkgB", R"("is_package": "yes", "custom": ["qor-upgrade"])");
    Service("pkgC", R"("is_package": "yes", "custom": ["other"])");
    Service("plain", R"("custom": ["qor-upgrade"])");
    Service("pkgD", R"("is_package": "yes")");
    WriteFile(kRuntimeDir + "/pkgD.cfg", R"({ "custom": ["qor-upgrade"] })");
    // This has to follow the write above, which the flag would refuse.
    ASSERT_TRUE(SetImmutable(kRuntimeDir + "/pkgD.cfg", true));
}

}  // namespace

TEST(ResetReason, RemovedFromEveryPackageService) {
    SetBuild("7135");
    MakeServices();
    const std::string pkgBBase = ReadFile(kBaseDir + "/pkgB.cfg");
    ResetReasonAfterFailure();
    EXPECT_TRUE(WaitForSyslog("Start reset reason for v.7135 ").priority == LOG_ERR);
    EXPECT_EQ(Compact(kRuntimeDir + "/pkgA.cfg"), R"({"custom":["a","b"]})");
    EXPECT_EQ(Compact(kRuntimeDir + "/pkgB.cfg"), R"({"custom":[]})");
    EXPECT_EQ(ReadFile(kBaseDir + "/pkgB.cfg"), pkgBBase);
    EXPECT_FALSE(FileExists(kRuntimeDir + "/pkgC.cfg"));   // nothing to remove
    EXPECT_FALSE(FileExists(kRuntimeDir + "/plain.cfg"));  // not a package service
    // one service that fails does not stop the others
    EXPECT_TRUE(WaitForSyslog("Failed to reset pkgD [0x2800 ").priority == LOG_ERR) << SyslogDump();
    EXPECT_EQ(Compact(kRuntimeDir + "/pkgD.cfg"), R"({"custom":["qor-upgrade"]})");
    SetImmutable(kRuntimeDir + "/pkgD.cfg", false);
}

TEST(ResetReason, OtherBuildsAreLeftAlone) {
    SetBuild("7136");
    MakeServices();
    ResetReasonAfterFailure();
    EXPECT_TRUE(WaitForSyslog("No need to reset reason for v.7136 ").priority == LOG_ERR);
    EXPECT_EQ(Compact(kRuntimeDir + "/pkgA.cfg"), R"({"custom":["a","qor-upgrade","b"]})");
    // pkgB had no run-time document, so one appearing here would mean that the reset had run.
    EXPECT_FALSE(FileExists(kRuntimeDir + "/pkgB.cfg"));
}

TEST(ResetReason, NoServiceFolder) {
    RemoveTree("/usr/vexo/etc/vexoservice.d");
    // With another build the reset would stop at its build check and never get as far as listing
    // services.
    SetBuild("7135");
    ResetReasonAfterFailure();
    EXPECT_TRUE(WaitForSyslog("Failed to enum service [0x0900 ").priority == LOG_ERR)
        << SyslogDump();
}

TEST(ResetReason, AtTheEndOfAFailedUpdate) {
    SetBuild("7135");
    MakeServices();
    // a program path without a folder: the update directory cannot be entered, status 3
    RunResult r = Updater({}, {.argv0 = "updater"});
    EXPECT_EQ(r.status, 3);
    // The test never calls the reset itself, so these changes can only come from the failing job.
    EXPECT_EQ(Compact(kRuntimeDir + "/pkgA.cfg"), R"({"custom":["a","b"]})");
    EXPECT_EQ(Compact(kRuntimeDir + "/pkgB.cfg"), R"({"custom":[]})");
}
