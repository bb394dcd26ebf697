/* Sleep events: something that happens after a given number of sleeps of one process, so that a
 * test can make a file appear exactly between two polls of a polling loop (for example at its
 * last check, or one check too late) without racing it in real time.
 *
 * /sandbox/sleep.rename holds one line "PID N FROM TO": when process PID has finished its N-th
 * sleep (counted from its start, over sleep, usleep, nanosleep and clock_nanosleep), FROM is
 * renamed to TO before the sleep returns. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "sim/preload/sim.h"

#define SLEEP_EVENT_FILE SIM_DIR "/sleep.rename"

/* The sleeps of this process so far. A child starts from 0: the count belongs to the process
 * whose id is stored with it. */
static pid_t gCountPid;
static uint64_t gCount;

/* The next blank-separated word of `*pos` (cut in place), or null. */
static char *NextWord(char **pos) {
    char *p = *pos;
    while (*p == ' ' || *p == '\t' || *p == '\n') {
        ++p;
    }
    if (*p == '\0') {
        return NULL;
    }
    char *word = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') {
        ++p;
    }
    if (*p != '\0') {
        *p++ = '\0';
    }
    *pos = p;
    return word;
}

void SimSleepEvent(void) {
    pid_t pid = getpid();
    if (gCountPid != pid) {
        gCountPid = pid;
        gCount = 0;
    }
    ++gCount;
    char text[1024];
    if (SimReadFile(SLEEP_EVENT_FILE, text, sizeof text) <= 0) {
        return;
    }
    char *pos = text;
    char *pidWord = NextWord(&pos);
    char *countWord = NextWord(&pos);
    char *from = NextWord(&pos);
    char *to = NextWord(&pos);
    uint64_t forPid = 0;
    uint64_t count = 0;
    if (to == NULL || !SimParseUnsigned(pidWord, 0x7fffffff, &forPid) ||
        !SimParseUnsigned(countWord, UINT64_MAX, &count) || (pid_t)forPid != pid ||
        count != gCount) {
        return;
    }
    int saved = errno;
    rename(from, to);
    errno = saved;
}
