// Bulk key/value operations: reading many keys into a hash, rewriting many keys at once.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_keys.h"
#include "core/str.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace std::string_literals;

namespace {

// Exercises bulk reading and writing of key/value files by preparing a small input file, calling
// the library, and comparing the returned number with the resulting hash or file text. Hash and
// List own the library containers while a test runs, and Hash::Get copies the entries into an
// ordered map so that comparisons do not depend on slot positions. The read tests settle which
// lines split and which duplicate wins. The write tests also cover mode, owner and what is left in
// the caller's hashes. The failed-rewrite tests build their obstacle first, then share
// ExpectUntouched to show that nothing changed.
constexpr const char *kFile = "/etc/keys.conf";
using Items = std::map<std::string, std::string>;

// Frees its table in the destructor, so exactly one object may own it; helpers such as
// ExpectUntouched therefore take a Hash by reference.
struct Hash {
    VXLIBSzHash *h;
    Hash(std::initializer_list<std::pair<const char *, const char *>> pairs = {})
        : h(VXLIBSzHashAlloc(0)) {
        for (const auto &p : pairs) {
            // Passing the address of h lets the call replace the table pointer, so code must read
            // h again after a set instead of keeping an earlier copy.
            EXPECT_GE(VXLIBSzHashSetValue(&h, p.first, p.second), 0);
        }
    }
    ~Hash() { VXLIBSzHashFree(h); }
    Items Get() const {
        Items m;
        for (int i = 0; i < h->slotCount; ++i) {
            // A null key marks an unused slot, so the scan has to cover slotCount slots rather
            // than stop after itemCount entries.
            if (h->slots[i].key != nullptr) {
                m[h->slots[i].key] = h->slots[i].value;
            }
        }
        return m;
    }
};

struct List {
    VXLIBSzList *l = VXLIBSzListAlloc(0);
    explicit List(std::initializer_list<const char *> items = {}) {
        for (const char *s : items) {
            EXPECT_GE(VXLIBSzListPush(&l, s), 0);
        }
    }
    ~List() { VXLIBSzListFree(l); }
};

// Each line probes one parsing rule: comment marks in the first column, blanks around key and
// value, quotes, a leading delimiter, a missing delimiter, an empty value, a blank key, a repeated
// key, CRLF, and a last line without a line end.
const char kKeyFile[] =
    "# comment=1\n"
    ";semi=2\n"
    " a = 1 \n"
    "b=\"two words\"\n"
    "=c=3\n"
    "noval\n"
    "empty=\n"
    " =blank key\n"
    "a=again\n"
    "d:4\n"
    "url=http://host:80/\n"
    "crlf=v\r\n"
    "last=end";

}  // namespace

TEST(GetKeys, EveryPairAtTheDelimiters) {
    WriteFile(kFile, kKeyFile);
    Hash eq;
    // Eight lines yield a pair at "=", but a occurs twice, so the result 7 equals the distinct
    // keys in the hash and not the lines that split.
    EXPECT_EQ(VXLIBFileGetKeys(kFile, nullptr, &eq.h, "="), 7);
    EXPECT_EQ(eq.Get(), (Items{{"a", "again"},
                               {"b", "two words"},
                               {"c", "3"},
                               {"empty", ""},
                               {"url", "http://host:80/"},
                               {"crlf", "v"},
                               {"last", "end"}}));
    // Any delimiter ends the key; the value is the whole rest of the line.
    Hash colon({{"before", "x"}});
    // A wanted list with no items selects every key, just as a null list does.
    List empty;
    // With ":" added, d:4 splits too and the file supplies eight distinct keys; together with the
    // existing "before" the table then holds nine entries, the number returned.
    EXPECT_EQ(VXLIBFileGetKeys(kFile, empty.l, &colon.h, ":="), 9);
    EXPECT_EQ(colon.Get()["d"], "4");
    // The "=" comes before the first ":" in this line, so the key ends there and both colons stay
    // in the value.
    EXPECT_EQ(colon.Get()["url"], "http://host:80/");
    EXPECT_EQ(colon.Get()["before"], "x");
}

TEST(GetKeys, WantedKeysTakeTheirFirstLine) {
    WriteFile(kFile, kKeyFile);
    Hash hash;
    List wanted({"a", "last", "zz", "a"});
    // The repeated "a" in the list counts once and "zz" is not in the file, which leaves 2. The
    // value of a is "1", not "again": with a wanted list the first matching line wins, the reverse
    // of the unfiltered read.
    EXPECT_EQ(VXLIBFileGetKeys(kFile, wanted.l, &hash.h, "="), 2);
    EXPECT_EQ(hash.Get(), (Items{{"a", "1"}, {"last", "end"}}));
    EXPECT_EQ(wanted.l->count, 4) << "the caller's list is not consumed";
}

TEST(GetKeys, StopsReadingOnceAllWantedKeysAreFound) {
    // The writer of the pipe stays open: reading past the data would block for ever.
    ASSERT_EQ(mkfifo("/tmp/keys.fifo", 0600), 0);
    // O_RDWR lets the open succeed without a second process, and it keeps a write end alive so
    // that a reader which has drained the data waits instead of seeing end of file.
    int w = open("/tmp/keys.fifo", O_RDWR);
    ASSERT_GE(w, 0);
    // Both wanted keys are complete after the third line, so "b=late" must not replace the 1
    // already stored for b.
    const std::string data = "x=0\nb=1\na=2\nb=late\n";
    ASSERT_EQ(write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    Hash hash;
    List wanted({"a", "b"});
    // If the reader does block, SIGALRM ends the process after 20 seconds, turning a hang into a
    // failure; alarm(0) below cancels it.
    alarm(20);
    EXPECT_EQ(VXLIBFileGetKeys("/tmp/keys.fifo", wanted.l, &hash.h, "="), 2);
    alarm(0);
    EXPECT_EQ(hash.Get(), (Items{{"a", "2"}, {"b", "1"}}));
    close(w);
}

TEST(GetKeys, Errors) {
    Hash hash;
    VXLIBSzHash *none = nullptr;
    EXPECT_EQ(VXLIBFileGetKeys("/etc/missing.conf", nullptr, &hash.h, "="), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    WriteFile(kFile, kKeyFile);
    EXPECT_EQ(VXLIBFileGetKeys(nullptr, nullptr, &hash.h, "="), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileGetKeys(kFile, nullptr, nullptr, "="), -1);
    // Here the pointer argument is valid but the hash it points to is null, which is a separate
    // check from the null pointer above.
    EXPECT_EQ(VXLIBFileGetKeys(kFile, nullptr, &none, "="), -1);
    EXPECT_EQ(VXLIBFileGetKeys(kFile, nullptr, &hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    // No delimiter at all: no line splits.
    EXPECT_EQ(VXLIBFileGetKeys(kFile, nullptr, &hash.h, ""), 0);
}

// Uses VXLIBStrSepPair as the reference, so the expected outcome of each line is computed rather
// than written down. None of the lines has "#" or ";" in its first column, because skipping
// comments belongs to the file reader and not to the string splitter.
TEST(GetPair, SplitsLikeTheStringPairSplitter) {
    const std::string lines[] = {
        "k=v",   " k = v ",       "k=\"q w\"", "=v",           "k=",
        "k",     "k==v",          "\"\"=v",    " \" k \" = x", "k=a=b",
        " #k=1", "\x01\xff=\x80", "k\t=\t",    "k=v\r",        "\"k=v\"",
    };
    for (const std::string &line : lines) {
        // Only the file copy gets a line end; the splitter sees the bare line, so equal results
        // also show that the "\n" does not reach the value.
        WriteFile(kFile, line + "\n");
        Hash hash;
        int n = VXLIBFileGetPair(kFile, &hash.h);
        List list;
        if (VXLIBStrSepPair(line.c_str(), &list.l) == 0) {
            // Stops the test here on a wrong count, before items 0 and 1 are fetched.
            ASSERT_EQ(list.l->count, 2);
            EXPECT_EQ(n, 1) << line;
            EXPECT_EQ(hash.Get(), (Items{{VXLIBSzListGet(list.l, 0), VXLIBSzListGet(list.l, 1)}}))
                << line;
        } else {
            EXPECT_EQ(n, 0) << line;
        }
    }
}

TEST(GetPair, CommentsAndLaterLines) {
    WriteFile(kFile, "#a=1\n;b=2\na=1\nb = 2\na=3\r\nc=4");
    Hash hash({{"keep", "1"}});
    // Counts pairs read, not distinct keys: a=1, b=2, a=3 and c=4 give 4 although only three keys
    // are added. The later a wins, and "keep" survives because the hash is added to, not cleared.
    EXPECT_EQ(VXLIBFileGetPair(kFile, &hash.h), 4);
    EXPECT_EQ(hash.Get(), (Items{{"keep", "1"}, {"a", "3"}, {"b", "2"}, {"c", "4"}}));
    EXPECT_EQ(VXLIBFileGetPair("/etc/missing.conf", &hash.h), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(VXLIBFileGetPair(nullptr, &hash.h), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileGetPair(kFile, nullptr), -1);
}

TEST(SetKeys, ReplacesDeletesAndAppends) {
    struct Case {
        const char *name;
        std::string before;
        // Null selects the plain key=value form with a line end; otherwise the first %s takes the
        // key and the second the value.
        const char *format;
        // Lines replaced, deleted and appended are added up: the "deleted line" case has one
        // deletion, one replacement and two appends, hence 4.
        int rc;
        // Only the first line of a key is acted on, so "b=second" and "other=2" remain. Untouched
        // lines keep their exact bytes, and a missing final line end is supplied before anything
        // is appended. A bare "c" with no delimiter still matches key c and is replaced.
        std::string after;
    };
    // Hash {a, b, c} (slots 4, 5, 6), delete hash {other}.
    const Case cases[] = {
        {"one replaced, two appended", "# c\n b = old\n\n  ;x\nb=second\n", nullptr, 3,
         "# c\nb=2\n\n  ;x\nb=second\na=1\nc=3\n"},
        {"deleted line", "other=1\nother=2\nc=x\n", nullptr, 4, "other=2\nc=3\na=1\nb=2\n"},
        {"no final line end", "x=1", nullptr, 3, "x=1\na=1\nb=2\nc=3\n"},
        {"replaced last line without line end", "x=1\nb=0", nullptr, 3, "x=1\nb=2\na=1\nc=3\n"},
        {"deleted last line without line end", "x=1\nother=0", nullptr, 4, "x=1\na=1\nb=2\nc=3\n"},
        {"quoted format", "=b=x\n", "%s=\"%s\"\n", 3, "b=\"2\"\na=\"1\"\nc=\"3\"\n"},
        {"comment-looking keys stay", "\"#a\"=1\n", nullptr, 3, "\"#a\"=1\na=1\nb=2\nc=3\n"},
        {"bytes kept", "k\0=1\xff\nc\n"s, nullptr, 3, "k\0=1\xff\nc=3\na=1\nb=2\n"s},
    };
    for (const Case &c : cases) {
        WriteFile(kFile, c.before);
        // Inserted in the order c, b, a while the expected files append a, b, c, so the output
        // order follows the slots and not the insertions.
        Hash hash({{"c", "3"}, {"b", "2"}, {"a", "1"}});
        Hash del({{"other", ""}, {"gone", ""}});
        EXPECT_EQ(VXLIBFileSetKeys(kFile, hash.h, del.h, c.format), c.rc) << c.name;
        EXPECT_EQ(ReadFile(kFile), c.after) << c.name;
        // A successful call takes every written key out of the hash, so a caller that needs the
        // pairs again must keep its own copy.
        EXPECT_EQ(hash.h->itemCount, 0) << c.name;
        // The delete hash loses only the keys it found.
        bool found = c.before.find("other") != std::string::npos;
        EXPECT_EQ(VXLIBSzHashGetValue(del.h, "other") == nullptr, found) << c.name;
        EXPECT_NE(VXLIBSzHashGetValue(del.h, "gone"), nullptr) << c.name;
    }
}

TEST(SetKeys, NewFileAndKeptOwnership) {
    // Under this mask a plain 0644 creation would end up as 0600, so the 0644 expected below shows
    // that the mode does not depend on the umask.
    umask(077);
    Hash hash({{"k", "v"}});
    EXPECT_EQ(VXLIBFileSetKeys(kFile, hash.h, nullptr, nullptr), 1);
    EXPECT_EQ(ReadFile(kFile), "k=v\n");
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_gid, getgid());

    ASSERT_EQ(chown(kFile, 1234, 5678), 0);
    ASSERT_EQ(chmod(kFile, 0600), 0);
    // A second hash is needed because the first call emptied the other one.
    Hash again({{"k", "w"}});
    EXPECT_EQ(VXLIBFileSetKeys(kFile, again.h, nullptr, nullptr), 1);
    EXPECT_EQ(ReadFile(kFile), "k=w\n");
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

namespace {

// A directory of its own, so tests can mount over it and list its full contents. kPath is built
// from kDir, which therefore has to be defined first.
const std::string kDir = "/tmp/rw";
const std::string kPath = kDir + "/f.conf";
const std::string kOriginal = "a=old\nx=1\n";

// A failed rewrite leaves the file, its directory and the caller's hash as they were.
void ExpectUntouched(const Hash &hash) {
    EXPECT_EQ(ReadFile(kPath), kOriginal);
    // The -A option also lists names that begin with a dot, so a hidden temporary file would show
    // up here.
    EXPECT_EQ(RunProgram({"/bin/ls", "-A", kDir}).out, "f.conf\n") << "temporary file left";
    // Callers must pass a hash of two entries; a count of 2 means no key was consumed before the
    // failure.
    EXPECT_EQ(hash.h->itemCount, 2);
}

}  // namespace

TEST(SetKeys, FullFileSystem) {
    MakeDirs(kDir);
    // Mount before writing the file, since the new file system hides whatever the directory held.
    // Its 64k is 65536 bytes, so the 70000-byte value cannot fit.
    ASSERT_EQ(mount("tmpfs", kDir.c_str(), "tmpfs", 0, "size=64k"), 0);
    WriteFile(kPath, kOriginal);
    Hash hash({{"a", "new"}, {"big", std::string(70000, 'v').c_str()}});
    EXPECT_EQ(VXLIBFileSetKeys(kPath.c_str(), hash.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    ExpectUntouched(hash);
}

TEST(SetKeys, ReadOnlyLocation) {
    MakeDirs(kDir);
    WriteFile(kPath, kOriginal);
    ASSERT_EQ(mount(kDir.c_str(), kDir.c_str(), nullptr, MS_BIND, nullptr), 0);
    // Two steps are needed because the first bind mount ignores the read-only flag; the remount
    // applies it. A read-only mount also stops root, which permission bits would not.
    ASSERT_EQ(mount(nullptr, kDir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Hash hash({{"a", "new"}, {"b", "2"}});
    EXPECT_EQ(VXLIBFileSetKeys(kPath.c_str(), hash.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    ExpectUntouched(hash);
}

TEST(SetKeys, FailedRename) {
    MakeDirs(kDir);
    WriteFile(kPath, "");
    WriteFile("/tmp/over.conf", kOriginal);
    // The directory stays writable, so a temporary file can be written, but renaming onto a mount
    // point fails with EBUSY, the 16 in the log text below.
    ASSERT_EQ(mount("/tmp/over.conf", kPath.c_str(), nullptr, MS_BIND, nullptr), 0);
    Hash hash({{"a", "new"}, {"b", "2"}});
    EXPECT_EQ(VXLIBFileSetKeys(kPath.c_str(), hash.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_RENAME_FAILED);
    ExpectUntouched(hash);
    EXPECT_NE(WaitForSyslog("file set keys rename fail 16 [").priority, -1) << SyslogDump();
}

TEST(SetKeys, RefusedArguments) {
    MakeDirs(kDir);
    WriteFile(kPath.c_str(), kOriginal);
    Hash hash({{"a", "new"}, {"b", "2"}});
    EXPECT_EQ(VXLIBFileSetKeys(kPath.c_str(), hash.h, nullptr, "%s:%s\n"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    EXPECT_EQ(VXLIBFileSetKeys(nullptr, hash.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileSetKeys("", hash.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileSetPair("", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileSetKeys(kPath.c_str(), nullptr, hash.h, nullptr), -1);
    ExpectUntouched(hash);
    // Written out as is, this value would put a second line, root=1, into the file, so a value
    // with an embedded line end is refused.
    Hash injected({{"a", "x\nroot=1"}, {"b", "2"}});
    EXPECT_EQ(VXLIBFileSetKeys(kPath.c_str(), injected.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    ExpectUntouched(injected);
    MakeDirs("/etc/adir");
    EXPECT_EQ(VXLIBFileSetKeys("/etc/adir", hash.h, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
}

TEST(SetPair, ReplacesTheWholeFile) {
    WriteFile(kFile, "old=1\n[s]\n", 0640);
    ASSERT_EQ(chown(kFile, 1234, 5678), 0);
    Hash hash({{"abcd", "2"}, {"a", "1"}});
    // Returns 0 on success rather than a count, unlike VXLIBFileSetKeys.
    EXPECT_EQ(VXLIBFileSetPair(kFile, hash.h, "%s=\"%s\"\n"), 0);
    EXPECT_EQ(ReadFile(kFile), "a=\"1\"\nabcd=\"2\"\n");
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(hash.h->itemCount, 2) << "the hash is only read";

    Hash empty;
    // An empty hash is a valid request that leaves an empty file, not an error and not a removed
    // file.
    EXPECT_EQ(VXLIBFileSetPair(kFile, empty.h, nullptr), 0);
    EXPECT_EQ(ReadFile(kFile), "");
    unlink(kFile);
    EXPECT_EQ(VXLIBFileSetPair(kFile, hash.h, nullptr), 0);
    EXPECT_EQ(ReadFile(kFile), "a=1\nabcd=2\n");

    EXPECT_EQ(VXLIBFileSetPair(kFile, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileSetPair(kFile, hash.h, "%s%s\n"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    MakeDirs("/etc/adir");
    EXPECT_EQ(VXLIBFileSetPair("/etc/adir", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
}

TEST(SetPair, FullFileSystemLeavesFileAsItWas) {
    MakeDirs(kDir);
    ASSERT_EQ(mount("tmpfs", kDir.c_str(), "tmpfs", 0, "size=64k"), 0);
    WriteFile(kPath, kOriginal);
    Hash hash({{"a", "new"}, {"big", std::string(70000, 'v').c_str()}});
    EXPECT_EQ(VXLIBFileSetPair(kPath.c_str(), hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    ExpectUntouched(hash);
}
