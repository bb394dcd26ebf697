// Arbitrary bytes as a section file and as a key/value file: the readers, the rewrites that
// parse the file, the header tests and the pair splitter must neither crash nor leak.
// The input is written to a file under /tmp: run inside the appliance sandbox.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/file_keys.h"
#include "core/file_section.h"
#include "core/str.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"

namespace {

const std::string &InputPath() {
    static const std::string path = "/tmp/kv_fuzz." + std::to_string(getpid()) + ".conf";
    return path;
}

void WriteInput(const uint8_t *data, size_t size) {
    int fd = open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("kv_fuzz: input file");
        std::abort();
    }
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) {
            std::perror("kv_fuzz: write");
            std::abort();
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

void SplitEveryLine(const std::string &text) {
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(begin, end - begin);
        VXLIBStrSepPair(line.c_str(), &list);
        begin = end + 1;
    }
    VXLIBSzListFree(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *path = InputPath().c_str();
    WriteInput(data, size);

    // The header tests on the raw bytes.
    const int len = static_cast<int>(size > 4096 ? 4096 : size);
    char name[64];
    VXLIBFileIsSectionLine(text.data(), len);
    VXLIBFileMatchSection(text.data(), len, "s");
    VXLIBFileSectionName(text.data(), len, name, sizeof name);

    // The pair splitter on the whole text (up to its first NUL) and on every line.
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    VXLIBStrSepPair(text.c_str(), &list);
    VXLIBSzListClear(list);
    SplitEveryLine(text);

    // Section readers, with the first section of the file (if any) and a fixed name.
    std::string section = "s";
    if (VXLIBFileEnumSection(path, &list) > 0) {
        section = VXLIBSzListGet(list, 0);
    }
    VXLIBSzHash *hash = VXLIBSzHashAlloc(0);
    VXLIBFileGetSection(path, section.c_str(), &hash);
    VXLIBFileGetSection(path, "s", &hash);
    char value[32];
    VXLIBFileGetSectionValue(path, section.c_str(), "k", value, sizeof value);

    // Bulk key/value readers: everything, and a wanted list taken from the file itself.
    VXLIBSzHash *pairs = VXLIBSzHashAlloc(0);
    VXLIBFileGetPair(path, &pairs);
    VXLIBSzListClear(list);
    VXLIBSzHashEnumKey(pairs, &list);
    VXLIBSzListPush(&list, "absent");
    VXLIBSzHash *keys = VXLIBSzHashAlloc(0);
    VXLIBFileGetKeys(path, list, &keys, "=: \t");
    VXLIBFileGetKeys(path, nullptr, &keys, "=");

    // The rewrites parse the file too: replace the section, then rewrite keys into the result.
    VXLIBFileSetSection(path, section.c_str(), nullptr, hash, nullptr);
    VXLIBFileModifySection(path, "s", nullptr, nullptr, 0, nullptr);
    VXLIBFileAddSection(path, "added", keys, "%s=\"%s\"\n");
    VXLIBFileSetKeys(path, pairs, keys, nullptr);

    VXLIBSzHashFree(keys);
    VXLIBSzHashFree(pairs);
    VXLIBSzHashFree(hash);
    VXLIBSzListFree(list);
    return 0;
}
