// The firmware update record, the fail list and the info lists: attempts counted per target,
// damaged entries refused, sections that do not convert left out, list surgery.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_section.h"
#include "core/sz_hash.h"
#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Owns one record and frees it at scope end. Pass info.p only to calls that leave ownership here:
// appending it to an FwList would make both destructors free it, and so would copying an Info.
struct Info {
    ENC_FW_UPDATE_INFO *p = VEXOEnclosureFwInfoAlloc();
    Info(unsigned long long unique, unsigned long long target) {
        p->unique = unique;
        p->fwTarVer = target;
    }
    ~Info() { VEXOEnclosureFwInfoListFree(p); }
};

// The caller owns the returned record until it is appended to a list, whose FwList destructor then
// frees it.
ENC_FW_UPDATE_INFO *New(unsigned long long unique) {
    ENC_FW_UPDATE_INFO *i = VEXOEnclosureFwInfoAlloc();
    i->unique = unique;
    return i;
}

// Both files sit at fixed paths shared by the tests, so SetUp removes them to make counts start
// from nothing, and clears the log so that WaitForSyslog can't match a message from an earlier
// test.
class FwRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        unlink(ENC_FW_UPDATE_RECORD);
        unlink(ENC_FW_FAIL_LIST);
        ClearSyslog();
    }
};

// The image progress of an attempt lives beside the counts: a section an older updater wrote
// has none, a new attempt starts it empty, each image is added, and the counts stay as they are.
TEST_F(FwRecord, ImageProgressBesideTheCounts) {
    // The section name is the unit's unique address in hexadecimal without prefix, so 0x5001 is
    // looked up as [5001].
    WriteFile(ENC_FW_UPDATE_RECORD,
              "[5001]\nupdate_times=2\nupdate_times_total=5\nupdate_target_version=209\n");
    ENC_FW_IMAGE_PROGRESS p;
    // The getter has three results: 1 for progress found, 0 for none, -1 for an entry that can't
    // be read.
    EXPECT_EQ(VEXOEnclosureFwImageProgressGet(0x5001, &p), 0);
    EXPECT_EQ(p.known, 0);

    Info info(0x5001, 0x209);
    // The recorded target 209 equals this one, so the attempt continues the stored counts: times
    // goes from 2 to 3 and the total from 5 to 6.
    ASSERT_EQ(VEXOEnclosureFwRecordUpdate(info.p), 0);
    ASSERT_EQ(VEXOEnclosureFwImageProgressGet(0x5001, &p), 1);
    EXPECT_EQ(p.target, 0x209u);
    EXPECT_STREQ(p.sent, "");
    EXPECT_EQ(p.complete, 0);
    EXPECT_EQ(p.reset, 0);
    EXPECT_EQ(p.runningKnown, 0);

    ASSERT_EQ(VEXOEnclosureFwImageRunningSet(0x5001, 0x208), 0);
    // The second and third arguments form the entry added to the sent list, here 5001:0. The last
    // one marks the set as complete, so it is 1 only with the second image.
    ASSERT_EQ(VEXOEnclosureFwImageSent(0x5001, 0x5001, 0, 0), 0);
    ASSERT_EQ(VEXOEnclosureFwImageSent(0x5001, 0x5001, 1, 1), 0);
    ASSERT_EQ(VEXOEnclosureFwImageResetSeen(0x5001), 0);
    ASSERT_EQ(VEXOEnclosureFwImageProgressGet(0x5001, &p), 1);
    EXPECT_STREQ(p.sent, "5001:0 5001:1");
    EXPECT_EQ(p.complete, 1);
    EXPECT_EQ(p.reset, 1);
    EXPECT_EQ(p.runningKnown, 1);
    EXPECT_EQ(p.running, 0x208u);
    ENC_FW_RECORD_ENTRY e{};
    ASSERT_EQ(VEXOEnclosureFwRecordGet("5001", &e), 1);
    // Still 3 and 6 after four progress calls, which shows that those calls rewrite the section
    // without counting another attempt.
    EXPECT_EQ(e.times, 3);
    EXPECT_EQ(e.total, 6);
    EXPECT_EQ(e.target, 0x209u);

    // the next attempt starts afresh; another unit's section is its own
    ASSERT_EQ(VEXOEnclosureFwRecordUpdate(info.p), 0);
    ASSERT_EQ(VEXOEnclosureFwImageProgressGet(0x5001, &p), 1);
    EXPECT_STREQ(p.sent, "");
    EXPECT_EQ(p.complete, 0);
    EXPECT_EQ(VEXOEnclosureFwImageProgressGet(0x5002, &p), 0);

    // a damaged progress entry is a failure, not an absent one
    WriteFile(ENC_FW_UPDATE_RECORD,
              "[5001]\nupdate_times=1\nupdate_times_total=1\nupdate_target_version=209\n"
              "update_images_target=209\nupdate_images_sent=\nupdate_images_complete=x\n"
              "update_reset=0\n");
    EXPECT_EQ(VEXOEnclosureFwImageProgressGet(0x5001, &p), -1);
}

TEST_F(FwRecord, CountsAttemptsPerTarget) {
    // Filled with ones so that the zeros checked below prove the getter clears the entry when
    // there is no record.
    ENC_FW_RECORD_ENTRY e{1, 1, 1};
    EXPECT_EQ(VEXOEnclosureFwRecordGet("5001", &e), 0);
    EXPECT_EQ(e.times, 0);
    EXPECT_EQ(e.total, 0);
    EXPECT_EQ(e.target, 0u);

    Info info(0x5001, 0x412);
    // A changed target restarts times at 1 while the total keeps growing: two attempts at 412 give
    // 1/1 and 2/2, then two at 209 give 1/3 and 2/4.
    struct Step {
        unsigned long long target;
        int times, total;
    } steps[] = {{0x412, 1, 1}, {0x412, 2, 2}, {0x209, 1, 3}, {0x209, 2, 4}};
    for (const Step &s : steps) {
        info.p->fwTarVer = s.target;
        ASSERT_EQ(VEXOEnclosureFwRecordUpdate(info.p), 0);
        ASSERT_EQ(VEXOEnclosureFwRecordGet("5001", &e), 1);
        EXPECT_EQ(e.times, s.times);
        EXPECT_EQ(e.total, s.total);
        EXPECT_EQ(e.target, s.target);
    }
    // one section, target in lower-case hexadecimal without prefix
    std::string text = ReadFile(ENC_FW_UPDATE_RECORD);
    // The first and last match coincide only if the header isn't repeated; the successful reads
    // above already showed that it is present.
    EXPECT_EQ(text.find("[5001]"), text.rfind("[5001]"));
    EXPECT_NE(text.find("update_target_version=209\n"), std::string::npos) << text;

    // another unit keeps its own count
    Info other(0xabc, 0x412);
    ASSERT_EQ(VEXOEnclosureFwRecordUpdate(other.p), 0);
    ASSERT_EQ(VEXOEnclosureFwRecordGet("abc", &e), 1);
    EXPECT_EQ(e.total, 1);
    ASSERT_EQ(VEXOEnclosureFwRecordGet("5001", &e), 1);
    EXPECT_EQ(e.total, 4);
}

TEST_F(FwRecord, StateTellsAnEarlierAttemptAtTheSameTarget) {
    Info info(0x5001, 0x412);
    ASSERT_EQ(VEXOEnclosureFwRecordStateGet(info.p), 0);
    EXPECT_EQ(info.p->recordState, ENC_FW_RECORD_NONE);
    ASSERT_EQ(VEXOEnclosureFwRecordUpdate(info.p), 0);
    // The return value only tells whether the lookup worked. The answer is in recordState, found
    // by comparing the recorded target with fwTarVer.
    ASSERT_EQ(VEXOEnclosureFwRecordStateGet(info.p), 0);
    EXPECT_EQ(info.p->recordState, ENC_FW_RECORD_SAME);
    // Only the record in memory changes; the file still holds 412, so the earlier attempt no
    // longer counts as the same.
    info.p->fwTarVer = 0x209;
    ASSERT_EQ(VEXOEnclosureFwRecordStateGet(info.p), 0);
    EXPECT_EQ(info.p->recordState, ENC_FW_RECORD_NONE);
}

TEST_F(FwRecord, DamagedEntryIsAFailureNotAnAbsentRecord) {
    // Each section has a single defect: a missing entry, a non-number, a total beyond the int
    // limit of 2147483647, or a target whose valid start 41 must not be accepted without its
    // trailing z.
    struct Case {
        const char *section;
        const char *message;
    } cases[] = {
        {"update_times_total=1\nupdate_target_version=412\n",
         "Failed to get value of update_times"},
        {"update_times=1\nupdate_target_version=412\n",
         "Failed to get value of update_times_total"},
        {"update_times=x\nupdate_times_total=1\nupdate_target_version=412\n",
         "Failed to covert update_times to int"},
        {"update_times=1\nupdate_times_total=99999999999\nupdate_target_version=412\n",
         "Failed to covert update_times_total to int"},
        {"update_times=1\nupdate_times_total=1\nupdate_target_version=41z\n",
         "Failed to covert update_target_version to int"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        WriteFile(ENC_FW_UPDATE_RECORD, std::string("[5001]\n") + c.section);
        // Cleared for each case, so a message left by the previous one can't satisfy the check.
        ClearSyslog();
        ENC_FW_RECORD_ENTRY e;
        EXPECT_EQ(VEXOEnclosureFwRecordGet("5001", &e), -1);
        EXPECT_NE(WaitForSyslog(c.message).priority, -1) << SyslogDump();
        Info info(0x5001, 0x412);
        EXPECT_EQ(VEXOEnclosureFwRecordUpdate(info.p), -1);
        // Failing again after the refused update shows that the update didn't overwrite the
        // damaged section with a fresh count.
        EXPECT_EQ(VEXOEnclosureFwRecordStateGet(info.p), -1);
        EXPECT_EQ(info.p->recordState, ENC_FW_RECORD_UNKNOWN);
    }
    // another unit's section is no record of this one
    WriteFile(ENC_FW_UPDATE_RECORD, "[77]\nupdate_times=1\n");
    ENC_FW_RECORD_ENTRY e;
    EXPECT_EQ(VEXOEnclosureFwRecordGet("5001", &e), 0);
    EXPECT_EQ(VEXOEnclosureFwRecordGet(nullptr, &e), -1);
}

TEST_F(FwRecord, FailListReadsTheSectionsThatConvert) {
    FwList list;
    // A missing file is an empty list, not an error.
    ASSERT_EQ(VEXOEnclosureFwFailListGet(&list.head), 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(VEXOEnclosureFwFailListExist(), 0);

    // Of five sections two survive: 5002 lacks recordState, zz is not a hexadecimal address, and
    // the encID of 5003 is not a number. The overlong model name of 5004 doesn't disqualify it.
    WriteFile(ENC_FW_FAIL_LIST,
              std::string("[5001]\nencID=1\nmodelName=EU04\nfwTarVer=412\nrecordState=2\n"
                          "[5002]\nencID=2\nmodelName=EU04\nfwTarVer=209\n"  // no recordState
                          "[zz]\nencID=3\nmodelName=EU04\nfwTarVer=209\nrecordState=2\n"
                          "[5003]\nencID=x\nmodelName=EU04\nfwTarVer=209\nrecordState=2\n"
                          "[5004]\nencID=4\nmodelName=") +
                  std::string(80, 'x') + "\nfwTarVer=209\nrecordState=0\n");
    EXPECT_EQ(VEXOEnclosureFwFailListExist(), 1);
    ASSERT_EQ(VEXOEnclosureFwFailListGet(&list.head), 0);
    EXPECT_EQ(list.Uniques(), (std::vector<unsigned long long>{0x5001, 0x5004}));
    EXPECT_EQ(list.head->encID, 1);
    EXPECT_STREQ(list.head->modelName, "EU04");
    EXPECT_EQ(list.head->fwTarVer, 0x412u);
    EXPECT_EQ(list.head->recordState, 2);
    // The 80 characters are cut to 63, leaving room for the terminator.
    EXPECT_EQ(std::strlen(list.head->next->modelName), 63u);
    EXPECT_NE(WaitForSyslog("Failed to get value of recordState").priority, -1);

    FwList failed;
    // This getter is narrower than the one above: 5004 converts but has recordState 0, so only
    // 5001 with state 2 remains.
    ASSERT_EQ(VEXOEnclosureFwFailedListGet(&failed.head), 0);
    EXPECT_EQ(failed.Uniques(), (std::vector<unsigned long long>{0x5001}));
}

TEST_F(FwRecord, SectionFormRoundTrips) {
    // The address needs more than 32 bits, so a conversion that narrows it would show up in the
    // comparison below.
    Info info(0x5001234567890abcULL, 0x412);
    info.p->encID = 3;
    std::strcpy(info.p->modelName, "EU05");
    info.p->recordState = 2;
    VXLIBSzHash *hash = VEXOEnclosureFwInfoToHash(info.p);
    ASSERT_NE(hash, nullptr);
    EXPECT_STREQ(VXLIBSzHashGetValue(hash, "fwTarVer"), "412");
    EXPECT_STREQ(VXLIBSzHashGetValue(hash, "encID"), "3");
    // The address travels as the section name, from which the reader recovers unique.
    ASSERT_EQ(VXLIBFileAddSection(ENC_FW_FAIL_LIST, "5001234567890abc", hash, nullptr), 1);
    // The hash belongs to the caller. Freed before the read, it can't be what the returned record
    // relies on.
    VXLIBSzHashFree(hash);
    ENC_FW_UPDATE_INFO *back = VEXOEnclosureFwInfoFromSection("5001234567890abc", ENC_FW_FAIL_LIST);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->unique, info.p->unique);
    EXPECT_EQ(back->encID, 3);
    EXPECT_STREQ(back->modelName, "EU05");
    EXPECT_EQ(back->fwTarVer, 0x412u);
    EXPECT_EQ(back->recordState, 2);
    EXPECT_EQ(back->next, nullptr);
    VEXOEnclosureFwInfoListFree(back);
    EXPECT_EQ(VEXOEnclosureFwInfoFromSection("5001", "/var/no-such-list"), nullptr);
    EXPECT_EQ(VEXOEnclosureFwInfoToHash(nullptr), nullptr);
}

TEST_F(FwRecord, ListOperations) {
    FwList list;
    ENC_FW_UPDATE_INFO *a = New(1);
    ENC_FW_UPDATE_INFO *b = New(2);
    ENC_FW_UPDATE_INFO *c = New(3);
    EXPECT_EQ(a->recordState, ENC_FW_RECORD_UNKNOWN);
    // Append adds at the tail and takes the address of the head because the first call has to set
    // it.
    for (auto *i : {a, b, c}) {
        ASSERT_EQ(VEXOEnclosureFwInfoListAppend(&list.head, i), 0);
    }
    EXPECT_EQ(list.Uniques(), (std::vector<unsigned long long>{1, 2, 3}));
    ASSERT_EQ(VEXOEnclosureFwInfoListReverse(&list.head), 0);
    EXPECT_EQ(list.Uniques(), (std::vector<unsigned long long>{3, 2, 1}));

    // middle, then head; a record outside the list changes nothing
    ASSERT_EQ(VEXOEnclosureFwInfoListRemove(&list.head, b), 0);
    // Remove unlinks the record and clears its next pointer but doesn't free it, so b stays usable
    // below and has to be freed by hand.
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(list.Uniques(), (std::vector<unsigned long long>{3, 1}));
    // After the reversal c is the head, so this removal must move list.head to a.
    ASSERT_EQ(VEXOEnclosureFwInfoListRemove(&list.head, c), 0);
    EXPECT_EQ(list.Uniques(), (std::vector<unsigned long long>{1}));
    ASSERT_EQ(VEXOEnclosureFwInfoListRemove(&list.head, b), 0);
    EXPECT_EQ(list.Uniques(), (std::vector<unsigned long long>{1}));
    // Only the unlinked records are freed here; a is still in the list and goes with it.
    std::free(b);
    std::free(c);

    ENC_FW_UPDATE_INFO *empty = nullptr;
    // An empty list is refused with -1, unlike a record merely not found in a filled list, which
    // gives 0.
    EXPECT_EQ(VEXOEnclosureFwInfoListRemove(&empty, a), -1);
    EXPECT_EQ(VEXOEnclosureFwInfoListRemove(&list.head, nullptr), -1);
    EXPECT_EQ(VEXOEnclosureFwInfoListReverse(&empty), -1);
    EXPECT_EQ(VEXOEnclosureFwInfoListAppend(nullptr, a), -1);
    EXPECT_NE(WaitForSyslog("Error parameter for VEXOEnclosureListRemove()").priority, -1);
}

}  // namespace
