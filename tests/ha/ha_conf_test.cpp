// The pair's configuration store: values by type through the run-time copy in /tmp, "local"
// and "remote" types resolved by this unit's host name, the pair's serial number with the
// kernel's as a fallback, and the raised priority of the storage web handlers.
#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_lock.h"
#include "core/serial.h"
#include "ha/ha.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kConfDir = "/usr/vexo/etc/packages/HighAvailability";
constexpr const char *kHandlerName = "vexoscgi_VEXO.Core.Storage.get";

// The pair's configuration: each key's value names the key, so a test sees which key was read.
std::string Conf(const std::string &extra = "") {
    return "host0=\"vexo-a\"\n"
           "host1=\"vexo-b\"\n"
           "drbd_ip0=\"v:drbd_ip0\"\n"
           "drbd_ip1=\"v:drbd_ip1\"\n"
           "ip0=\"v:ip0\"\n"
           "ip1=\"v:ip1\"\n"
           "mac0_2=\"v:mac0_2\"\n"
           "mac1_2=\"v:mac1_2\"\n"
           "ha_mac_3=\"v:ha_mac_3\"\n"
           "corosync_key=\"v:corosync_key\"\n"
           "ha_sn=\"2150HAPAIR0001\"\n"
           "ha_sn_custom=\"PAIR-CUSTOM-7\"\n" +
           extra;
}

std::string Get(int type, int index = 0, int size = HA_CONF_VALUE_SIZE) {
    std::string buf(static_cast<size_t>(size), 'X');
    if (HAConfGet(type, index, buf.data(), size) != 0) {
        return "<failed>";
    }
    return buf.c_str();
}

void SetHostName(const char *name) {
    ASSERT_EQ(sethostname(name, std::strlen(name)), 0);
}

class HaConf : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirs(kConfDir);
        WriteFile(HA_CONF_FILE, Conf());
        RemoveTree(HA_CONF_RUNTIME_FILE);
        RemoveTree(HA_HOSTNAME_ORIGINAL_TMP);
        RemoveTree(HA_HOSTNAME_ORIGINAL);
        MakeDirs(VXLIB_LOCK_DIR);
        SetHostName("vexo-a");
        ClearSyslog();
    }
};

TEST_F(HaConf, ValuesAreCopiedForLaterReads) {
    EXPECT_EQ(Get(HA_CONF_HOST1), "vexo-b");
    EXPECT_EQ(ReadFile(HA_CONF_RUNTIME_FILE), "host1=vexo-b\n");
    // later reads prefer the copy, even when the configuration has changed since
    WriteFile(HA_CONF_FILE, "host1=\"changed\"\n" + Conf());
    EXPECT_EQ(Get(HA_CONF_HOST1), "vexo-b");
    // a key not copied yet comes from the configuration and joins the copy
    EXPECT_EQ(Get(HA_CONF_IP0), "v:ip0");
    EXPECT_EQ(ReadFile(HA_CONF_RUNTIME_FILE), "host1=vexo-b\nip0=v:ip0\n");
    // the value is cut to the caller's buffer
    EXPECT_EQ(Get(HA_CONF_HOST1, 0, 4), "vex");
    // missing keys and a missing configuration are failures
    EXPECT_EQ(Get(HA_CONF_IS_HYBRID), "<failed>");
    RemoveTree(HA_CONF_FILE);
    RemoveTree(HA_CONF_RUNTIME_FILE);
    EXPECT_EQ(Get(HA_CONF_HOST1), "<failed>");
    char buf[8];
    EXPECT_EQ(HAConfGet(HA_CONF_HOST1, 0, nullptr, 8), -1);
    EXPECT_EQ(HAConfGet(HA_CONF_HOST1, 0, buf, 0), -1);
    SyslogLine l = WaitForSyslog("[HA-ERROR] ");
    EXPECT_EQ(l.priority, LOG_ERR);
    EXPECT_TRUE(
        std::regex_search(l.message, std::regex(std::string(R"(^\[HA-ERROR\] )") + kSourceLine)))
        << l.message;
}

TEST_F(HaConf, ClusterKeyIsNeverCopied) {
    EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "v:corosync_key");
    EXPECT_FALSE(FileExists(HA_CONF_RUNTIME_FILE));
    // not even a key that is in the copy is taken from there
    WriteFile(HA_CONF_RUNTIME_FILE, "corosync_key=forged\nhost0=vexo-a\n");
    EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "v:corosync_key");
    EXPECT_EQ(ReadFile(HA_CONF_RUNTIME_FILE), "corosync_key=forged\nhost0=vexo-a\n");
}

TEST_F(HaConf, CopyMadeByOthersIsNotUsed) {
    struct Case {
        const char *name;
        const char *setup;  // shell commands that plant the copy
    } cases[] = {
        {"a link", "echo host1=forged >/tmp/target; ln -s /tmp/target /tmp/.ha.conf"},
        {"another user's file", "echo host1=forged >/tmp/.ha.conf; chown 1234 /tmp/.ha.conf"},
        {"a second name of a file", "echo host1=forged >/tmp/target; ln /tmp/target /tmp/.ha.conf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree("/tmp/target");
        RemoveTree(HA_CONF_RUNTIME_FILE);
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", c.setup}).status, 0);
        EXPECT_EQ(Get(HA_CONF_HOST1), "vexo-b");
        // replaced by a copy of root's own; what the link or name led to is left alone
        struct stat st;
        ASSERT_EQ(lstat(HA_CONF_RUNTIME_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(ReadFile(HA_CONF_RUNTIME_FILE), "host1=vexo-b\n");
        if (FileExists("/tmp/target")) {
            EXPECT_EQ(ReadFile("/tmp/target"), "host1=forged\n");
        }
    }
}

TEST_F(HaConf, LocalAndRemoteTypesFollowTheHostName) {
    struct Case {
        int type;
        int index;
        const char *onHost0;  // the value read on the member named "host0"
        const char *onHost1;
    } cases[] = {
        {HA_CONF_LOCAL_DRBD_IP, 0, "v:drbd_ip0", "v:drbd_ip1"},
        {HA_CONF_REMOTE_DRBD_IP, 0, "v:drbd_ip1", "v:drbd_ip0"},
        {HA_CONF_LOCAL_HOST, 0, "vexo-a", "vexo-b"},
        {HA_CONF_REMOTE_HOST, 0, "vexo-b", "vexo-a"},
        {HA_CONF_LOCAL_IP, 0, "v:ip0", "v:ip1"},
        {HA_CONF_REMOTE_IP, 0, "v:ip1", "v:ip0"},
        {HA_CONF_LOCAL_MAC, 2, "v:mac0_2", "v:mac1_2"},
        {HA_CONF_REMOTE_MAC, 2, "v:mac1_2", "v:mac0_2"},
    };
    for (const char *host : {"vexo-a", "vexo-a.example.com", "vexo-b"}) {
        SetHostName(host);
        bool host0 = host[5] == 'a';
        EXPECT_EQ(HAHostDirection(), host0 ? 0 : 1) << host;
        for (const auto &c : cases) {
            EXPECT_EQ(Get(c.type, c.index), host0 ? c.onHost0 : c.onHost1)
                << host << " type " << c.type;
        }
    }
}

TEST_F(HaConf, SavedHostNameDecidesTheDirection) {
    SetHostName("renamed");
    EXPECT_EQ(HAHostDirection(), 1);
    WriteFile(HA_HOSTNAME_ORIGINAL_TMP, "vexo-a\n");
    EXPECT_EQ(HAHostDirection(), 0);
    char name[HA_HOSTNAME_SIZE];
    EXPECT_EQ(HAGetHostName(name), 1);
    EXPECT_STREQ(name, "vexo-a");

    // an empty /tmp copy gives way to the one in /var/lib/ha, and a foreign one is not trusted
    MakeDirs("/var/lib/ha");
    WriteFile(HA_HOSTNAME_ORIGINAL, "vexo-a\n");
    for (const char *setup : {": >/tmp/.ha.hostname.original",
                              "echo vexo-b >/tmp/.ha.hostname.original; "
                              "chown 1234 /tmp/.ha.hostname.original"}) {
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", setup}).status, 0);
        EXPECT_EQ(HAHostDirection(), 0) << setup;
    }
    RemoveTree(HA_HOSTNAME_ORIGINAL);
    EXPECT_EQ(HAHostDirection(), 1);
}

TEST_F(HaConf, HostNameFailures) {
    char name[HA_HOSTNAME_SIZE];
    EXPECT_EQ(HAGetHostName(nullptr), -1);
    EXPECT_TRUE(WaitForSyslog("Bad parameter.").priority == LOG_ERR);

    // the host-name lock held by another thread for longer than the 5 s the reader waits
    WriteFile("/sandbox/timewarp", "50");
    bool locked = false;
    bool release = false;
    std::thread holder([&] {
        __atomic_store_n(&locked,
                         VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0) == 0,
                         __ATOMIC_RELEASE);
        Eventually([&] { return __atomic_load_n(&release, __ATOMIC_ACQUIRE); });
        VXLIBFileUnlock(VXLIB_LOCK_HOST);
    });
    EXPECT_TRUE(Eventually([&] { return __atomic_load_n(&locked, __ATOMIC_ACQUIRE); }));
    EXPECT_EQ(HAGetHostName(name), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_EQ(HAHostDirection(), -1);
    __atomic_store_n(&release, true, __ATOMIC_RELEASE);
    holder.join();
    RemoveTree("/sandbox/timewarp");
    SyslogLine l = WaitForSyslog("Failed to get hostname.[0x0400 ");
    EXPECT_EQ(l.priority, LOG_ERR);
    EXPECT_TRUE(std::regex_search(
        l.message,
        std::regex(std::string(R"(Failed to get hostname\.\[0x0400 )") + kSourceLine + R"(\])")))
        << l.message;
    EXPECT_TRUE(WaitForSyslog("Failed to get host name").priority == LOG_ERR);

    // a virtual type without a direction
    RemoveTree(HA_CONF_RUNTIME_FILE);
    WriteFile(HA_CONF_FILE, "host1=\"vexo-b\"\n");
    ClearSyslog();
    EXPECT_EQ(Get(HA_CONF_REMOTE_HOST), "<failed>");
    EXPECT_TRUE(WaitForSyslog("Failed to get conf host0").priority == LOG_ERR);
    EXPECT_TRUE(WaitForSyslog("Failed to map virtual conf type 44 to real conf type").priority ==
                LOG_ERR);
    EXPECT_TRUE(WaitForSyslog("Failed to map conf type 44 to real conf type").priority == LOG_ERR);
}

TEST_F(HaConf, TypesAndKeys) {
    struct Case {
        int type;
        int index;
        const char *key;  // null: refused
    } cases[] = {
        {0, 0, "drbd_if"},   {12, 0, "corosync_key"}, {29, 7, "lan_num"}, {30, 0, "ha_if0"},
        {38, 3, "ha_mac_3"}, {40, 11, "mac1_11"},     {38, 12, nullptr},  {33, -1, nullptr},
        {41, 0, nullptr},    {-1, 0, nullptr},
    };
    for (const auto &c : cases) {
        char key[HA_CONF_KEY_SIZE] = "";
        EXPECT_EQ(HAConfKeyName(c.type, c.index, key), c.key != nullptr) << c.type;
        if (c.key != nullptr) {
            EXPECT_STREQ(key, c.key);
        }
    }
    int real = -1;
    EXPECT_TRUE(HAConfMapType(HA_CONF_SN, &real));
    EXPECT_EQ(real, HA_CONF_SN);
    EXPECT_FALSE(HAConfMapType(49, &real));

    EXPECT_EQ(Get(HA_CONF_HA_MAC, 3), "v:ha_mac_3");
    EXPECT_EQ(Get(HA_CONF_HA_MAC, 12), "<failed>");
    EXPECT_TRUE(WaitForSyslog("Failed to get the key of conf type 38, idx 12").priority == LOG_ERR);
    EXPECT_EQ(Get(49), "<failed>");
    EXPECT_TRUE(WaitForSyslog("Failed to map conf type 49 to real conf type").priority == LOG_ERR);
    std::string m = WaitForSyslog("Invalid argument").message;
    EXPECT_TRUE(std::regex_search(m, std::regex(std::string(R"(^\[HA-ERROR\] )") + kSourceLine)))
        << m;
}

TEST_F(HaConf, SerialNumber) {
    const std::string serial35(35, '7');
    struct Case {
        const char *name;
        int custom;
        const char *confKeys;  // the serial keys of the configuration
        std::string kernel;    // the kernel's entry, "-": none (the last case)
        int size;
        int result;
        std::string expected;
    } cases[] = {
        {"from the configuration", 0, "ha_sn=\"2150HAPAIR0001\"\n", "2150PDN123456\n", 36, 0,
         "2150HAPAIR0001"},
        {"custom, from the configuration", 1, "ha_sn_custom=\"PAIR-CUSTOM-7\"\n", "C1\n", 36, 0,
         "PAIR-CUSTOM-7"},
        {"kernel fallback", 0, "", "2150PDN123456\n", 36, 0, "2150PDN123456"},
        {"custom kernel fallback", 1, "ha_sn=\"x\"\n", "CUSTOM-9\n", 36, 0, "CUSTOM-9"},
        {"kernel serial too long", 0, "", serial35 + "\n", 20, -1, ""},
        {"configured serial too long", 0, "ha_sn=\"2150HAPAIR0001-2150HAPAIR0001\"\n", "x", 20, -1,
         ""},
        {"no serial anywhere", 0, "", "-", 36, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(HA_CONF_RUNTIME_FILE);
        WriteFile(HA_CONF_FILE, std::string("host0=\"vexo-a\"\n") + c.confKeys);
        const char *entry = c.custom == 1 ? VEXO_CUSTOM_SERIAL_FILE : VEXO_SERIAL_FILE;
        std::string saved = ReadFile(entry);
        if (c.kernel == "-") {
            ASSERT_EQ(
                RunProgram({"/bin/sh", "-c", std::string("umount ") + entry + " && rm " + entry})
                    .status,
                0);
        } else {
            WriteFile(entry, c.kernel);
        }
        std::string buf(static_cast<size_t>(c.size), 'X');
        EXPECT_EQ(HAGetSerialNumber(c.custom, buf.data(), c.size), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buf.c_str(), c.expected.c_str());
        } else if (c.kernel != "-") {
            // never a cut serial number: the buffer is cleared
            EXPECT_EQ(buf, std::string(static_cast<size_t>(c.size), '\0'));
            EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
        } else {
            EXPECT_TRUE(WaitForSyslog("Failed to get serial number").priority == LOG_ERR);
        }
        if (c.kernel != "-") {
            WriteFile(entry, saved);
        }
    }
    EXPECT_TRUE(WaitForSyslog("Failed to get HA serial number from conf.").priority == LOG_ERR);
    char buf[8];
    EXPECT_EQ(HAGetSerialNumber(0, nullptr, 8), -1);
    EXPECT_EQ(HAGetSerialNumber(0, buf, 0), -1);
}

// --- the storage web handlers ---

// Started again under a web handler's name (see the test below), the program reads the host
// direction and reports its priorities afterwards instead of running the tests.
int IoPriority(pid_t pid) {
    return static_cast<int>(syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, pid));
}

int OomScoreAdj(pid_t pid) {
    std::string text = ReadFile("/proc/" + std::to_string(pid) + "/oom_score_adj");
    return text.empty() ? -1 : std::stoi(text);
}

__attribute__((constructor)) void RunAsWebHandler() {
    if (std::strcmp(program_invocation_short_name, kHandlerName) != 0) {
        return;
    }
    int direction = HAHostDirection();
    std::printf("%d %d %d %d\n", direction, getpriority(PRIO_PROCESS, 0), OomScoreAdj(getpid()),
                IoPriority(0));
    std::fflush(stdout);
    _exit(0);
}

// The nice value of process `pid` (field 19 of its stat line).
int NiceOf(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // the fields after the command name, which may hold blanks
    size_t at = stat.rfind(')');
    if (at == std::string::npos) {
        return 99;
    }
    int field = 2;
    for (; field < 19 && at != std::string::npos; ++field) {
        at = stat.find(' ', at + 1);
    }
    return at == std::string::npos ? 99 : std::atoi(stat.c_str() + at + 1);
}

// Whether this machine lets root lower an out-of-memory adjustment (a container may withhold
// the capability): tried in a child of its own.
bool CanLowerOomScoreAdj() {
    return InChild([] {
               FILE *fp = std::fopen("/proc/self/oom_score_adj", "w");
               bool ok = fp != nullptr && std::fprintf(fp, "-900") > 0;
               ok = fp != nullptr && std::fclose(fp) == 0 && ok;
               return ok ? 0 : 1;
           }) == 0;
}

TEST_F(HaConf, StorageWebHandlerRunsRaisedWhileReading) {
    const bool lowerOom = CanLowerOomScoreAdj();
    WriteFile(HA_RUNNING_MARKER, "");
    // hold the host-name lock, so that the handler's read waits in the middle of the call
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Child handler([&] {
        dup2(out[1], 1);
        char *argv[] = {const_cast<char *>(kHandlerName), nullptr};
        execv("/proc/self/exe", argv);
        return 127;
    });
    close(out[1]);
    const pid_t pid = handler.pid();
    int before = IoPriority(pid);
    errno = 0;
    const int niceBefore = getpriority(PRIO_PROCESS, 0);  // what the handler inherited
    ASSERT_EQ(errno, 0);
    // raised in this order: nice value, input/output class, out-of-memory adjustment
    Eventually([&] { return NiceOf(pid) == -15 && IoPriority(pid) == 1 << 13; });
    EXPECT_EQ(NiceOf(pid), -15);
    EXPECT_EQ(IoPriority(pid), 1 << 13);  // real-time class, level 0
    if (lowerOom) {
        Eventually([&] { return OomScoreAdj(pid) == -900; });
        EXPECT_EQ(OomScoreAdj(pid), -900);
    }
    VXLIBFileUnlock(VXLIB_LOCK_HOST);

    char report[128] = "";
    ssize_t n = read(out[0], report, sizeof report - 1);
    close(out[0]);
    report[n > 0 ? n : 0] = '\0';
    handler.Wait();
    int direction = -2, nice = 99, oom = 99, io = 99;
    ASSERT_EQ(std::sscanf(report, "%d %d %d %d", &direction, &nice, &oom, &io), 4) << report;
    EXPECT_EQ(direction, 0);
    // all put back
    EXPECT_EQ(nice, niceBefore);
    EXPECT_EQ(oom, 0);
    EXPECT_EQ(io, before);
}

}  // namespace
