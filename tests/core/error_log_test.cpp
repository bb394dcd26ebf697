// The per-thread error record, the log-line convention and the append-and-sync history writer.
#include <sys/mount.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/error.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

TEST(ErrorRecord, FreshThreadIsEmptyAndThreadsAreIndependent) {
    VXLIB_ERR_SET(ERR_OPEN_FAILED);
    // This must stay directly below the macro call, because the expected line number is counted
    // back from here.
    int line = __LINE__ - 1;
    std::thread other([] {
        // The main thread has already recorded an error, so the empty values seen here show that
        // the record is not shared.
        EXPECT_EQ(VXLIBErrGet(), 0);
        EXPECT_EQ(VXLIBErrFileGet(), nullptr);
        EXPECT_EQ(VXLIBErrLineGet(), 0);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
    });
    // Joining first ensures the other thread has set its own error before the main thread's record
    // is checked for being unchanged.
    other.join();
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    // The record holds the bare file name, without the directories in front of it.
    EXPECT_STREQ(VXLIBErrFileGet(), "error_log_test.cpp");
    EXPECT_EQ(VXLIBErrLineGet(), line);
}

TEST(ErrorRecord, KeepsOnlyTheLastFailure) {
    VXLIBErrSet(ERR_OPEN_FAILED, "a.c", 1);
    VXLIBErrSet(ERR_KEY_NOT_FOUND, "b.c", 2);
    EXPECT_EQ(VXLIBErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_STREQ(VXLIBErrFileGet(), "b.c");
    EXPECT_EQ(VXLIBErrLineGet(), 2);
}

TEST(ErrorRecord, LogLinesCarryFileLineAndRecord) {
    // File and line are made up so that the two origins in the message differ: the prefix comes
    // from the log call, the brackets from this record.
    VXLIBErrSet(ERR_WRITE_FAILED, "file_set_key_value.cpp", 77);
    VXLIB_LOG("Failed to VXLIBFileSetKeyValue" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    int line = __LINE__ - 1;
    SyslogLine l = WaitForSyslog("Failed to VXLIBFileSetKeyValue");
    EXPECT_EQ(l.message, "error_log_test.cpp:" + std::to_string(line) +
                             " Failed to VXLIBFileSetKeyValue[0x0B00 file_set_key_value.cpp:77]");
    EXPECT_EQ(l.priority, LOG_ERR);
}

TEST(ErrorLogSet, AppendsTextLiterallyWithOneLineEnd) {
    // The percent signs must come out as written, which would not happen if the text were used as
    // a printf format.
    ASSERT_EQ(VXLIBErrorLogSet("/var/log/history", "first 100% %s done"), 0);
    ASSERT_EQ(VXLIBErrorLogSet("/var/log/history", "second"), 0);
    EXPECT_EQ(ReadFile("/var/log/history"), "first 100% %s done\nsecond\n");
}

TEST(ErrorLogSet, Failures) {
    struct Case {
        const char *path;
        const char *text;
        int code;
    } cases[] = {
        {"/var/log/missing-dir/history", "x", ERR_OPEN_FAILED},
        {"/var/log/history", nullptr, ERR_BAD_PARAMETER},
        {nullptr, "x", ERR_BAD_PARAMETER},
    };
    for (const auto &c : cases) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBErrorLogSet(c.path, c.text), -1);
        EXPECT_EQ(VXLIBErrGet(), c.code) << (c.path ? c.path : "(null)");
    }
}

TEST(ErrorLogSet, FullFileSystemIsAFailedWrite) {
    MakeDirs("/tmp/small");
    ASSERT_EQ(mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=4k"), 0);
    // The filler uses up the 4 KiB the mount allows. Creating the history file still works, so the
    // failure is reported for the write and not for the open.
    WriteFile("/tmp/small/filler", std::string(4096, 'x'));
    EXPECT_EQ(VXLIBErrorLogSet("/tmp/small/history", "does not fit"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
}
