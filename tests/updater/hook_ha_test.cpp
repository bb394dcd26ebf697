// The high-availability hooks on a unit without a pair, and the stream and format helpers of the
// mitigation-setting hook. (The hooks at work on a pair: hook_ha_pair_test.)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ha/ha.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "updater/hook/pre_lib_ha.h"

using namespace vexotest;

namespace {

// Runs `hook` in a child process and tells whether that child waited for a program of its own
// (any child it reaped leaves its resource use behind) and what the hook returned.
struct HookRun {
    int result = -99;
    bool ranPrograms = true;
};

HookRun RunAlone(int (*hook)()) {
    int out[2];
    if (pipe(out) != 0) {
        return {};
    }
    InChild([&] {
        int result = hook();
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        int report[2] = {result, children.ru_maxrss != 0 || children.ru_utime.tv_usec != 0 ||
                                     children.ru_stime.tv_usec != 0};
        return write(out[1], report, sizeof report) == sizeof report ? 0 : 1;
    });
    close(out[1]);
    int report[2] = {-99, 1};
    HookRun run;
    if (read(out[0], report, sizeof report) == sizeof report) {
        run.result = report[0];
        run.ranPrograms = report[1] != 0;
    }
    close(out[0]);
    return run;
}

TEST(HaHooksWithoutPair, RunNoProgram) {
    // the unit could be a pair member, but the pair does not run
    MakeDirs(HA_TMP_DIR);
    WriteFile(HA_REMOTE_DISK_INFO, "disk info\n");
    WriteFile(HA_ROLE_ACTIVE_MARKER, "");
    struct Hook {
        const char *name;
        int (*hook)();
    } hooks[] = {
        {"SyncHAUpdtPreHandler", SyncHAUpdtPreHandler},
        {"SyncHALegacyHandlers", SyncHALegacyHandlers},
        {"CopyHARemoteDiskInfo", CopyHARemoteDiskInfo},
        {"SyncKPTISetting", SyncKPTISetting},
    };
    for (bool package : {false, true}) {
        if (package) {
            MakeDirs("/var/packages/HighAvailability");
            WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
        }
        for (const auto &h : hooks) {
            HookRun run = RunAlone(h.hook);
            EXPECT_EQ(run.result, 0) << h.name;
            EXPECT_FALSE(run.ranPrograms) << h.name;
        }
    }
    EXPECT_FALSE(FileExists(HA_HANDLER_COPY));
    EXPECT_FALSE(FileExists(HA_REMOTE_DISK_INFO_KEPT));
    EXPECT_TRUE(FileExists(HA_NOT_RUNNING_MARKER));

    // the check itself sees a program that ran
    HookRun control = RunAlone([] { return system("/bin/true"); });
    EXPECT_TRUE(control.ranPrograms);
}

// A stream over `size` bytes of text.
FILE *StreamOf(size_t size) {
    FILE *fp = tmpfile();
    for (size_t i = 0; i < size; ++i) {
        std::fputc('a' + static_cast<int>(i % 26), fp);
    }
    std::rewind(fp);
    return fp;
}

TEST(HaHookHelpers, ReadStreamAll) {
    for (size_t size : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
        FILE *fp = StreamOf(size);
        char *text = nullptr;
        EXPECT_EQ(ReadStreamAll(fp, &text), size + 1) << size;
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text).size(), size);
        EXPECT_EQ(text[size / 2], size ? 'a' + static_cast<int>(size / 2 % 26) : '\0');
        std::free(text);
        std::fclose(fp);
    }
    // bad arguments, and text already held, are refused
    FILE *fp = StreamOf(10);
    char held[] = "held";
    char *text = held;
    EXPECT_EQ(ReadStreamAll(fp, &text), 0u);
    EXPECT_EQ(text, held);
    EXPECT_EQ(ReadStreamAll(fp, nullptr), 0u);
    EXPECT_EQ(ReadStreamAll(nullptr, &text), 0u);
    EXPECT_TRUE(LoggedAtSourceLine("Bad parameters")) << SyslogDump();
    std::fclose(fp);
    // a stream that cannot be read
    FILE *writeOnly = std::fopen("/tmp/write-only", "w");
    text = nullptr;
    EXPECT_EQ(ReadStreamAll(writeOnly, &text), 0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(WaitForSyslog("Can't read from pipe").priority >= 0);
    std::fclose(writeOnly);
}

TEST(HaHookHelpers, FormatBounded) {
    char buf[HA_MESSAGE_SIZE];
    const std::string fits(HA_MESSAGE_SIZE - 1, 'x');
    EXPECT_EQ(FormatBounded(buf, "%s", fits.c_str()), HA_MESSAGE_SIZE - 1);
    EXPECT_EQ(std::string(buf), fits);
    EXPECT_EQ(FormatBounded(buf, "%sy", fits.c_str()), -1);
    EXPECT_EQ(FormatBounded(buf, "API_REQ %8d--exec", 4242), 22);
    EXPECT_STREQ(buf, "API_REQ     4242--exec");
}

}  // namespace
