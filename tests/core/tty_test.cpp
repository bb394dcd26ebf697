// Raw serial-line setup, on a pseudo-terminal.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/tty.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

// Runs the raw-mode setup on a real pseudo-terminal and reads the result back through termios. The
// first test puts the line into the opposite state of what it expects, applies the setup and
// compares the two snapshots; the second shows that a bad descriptor and a plain file fail with
// different error codes.
TEST(TtySetRaw, RawNineSixHundredEightNOneKeepingInputAndOutputFlags) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);

    // Start from a cooked line with everything the raw setup must undo.
    termios before;
    ASSERT_EQ(tcgetattr(tty, &before), 0);
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    before.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    before.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    before.c_iflag = ICRNL | IXON;
    before.c_oflag = OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(tty, TCSANOW, &before), 0);
    // tcsetattr succeeds if it could make any of the requested changes, so the snapshot is reread.
    // The input and output flag checks below then compare with what the terminal really held.
    ASSERT_EQ(tcgetattr(tty, &before), 0);

    ASSERT_EQ(VXLIBTtySetRaw(tty), 0);
    termios after;
    ASSERT_EQ(tcgetattr(tty, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(after.c_lflag, 0u);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(tty);
    close(master);
}

TEST(TtySetRaw, Failures) {
    // Clears the stored error so the code read below must come from the call with -1.
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBTtySetRaw(-1), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    // Not a terminal: the settings cannot be applied, and the caller must learn it.
    WriteFile("/tmp/not-a-tty", "");
    int fd = open("/tmp/not-a-tty", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(VXLIBTtySetRaw(fd), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_SYSTEM_CALL);
    close(fd);
}
