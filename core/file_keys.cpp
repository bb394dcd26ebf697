// Bulk key/value operations: many keys of a plain key/value file read or written at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_key_value_internal.h"
#include "core/file_keys.h"
#include "core/file_section_internal.h"
#include "core/sz_hash.h"
#include "core/sz_hash_internal.h"
#include "core/sz_list.h"

namespace {

constexpr int kScratchListSize = 512;

bool IsComment(const vxlib::Line &line) {
    return line.text[0] == '#' || line.text[0] == ';';
}

// Splits at the first delimiter after the first non-empty field; both parts trimmed and cut in
// place. False for a line without a delimiter after its key, or with an empty key.
bool SplitAtDelimiter(const vxlib::Line &line, const bool *delim, vxlib::Pair *out) {
    const char *p = line.text;
    while (*p != '\0' && delim[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    const char *k = p;
    while (*p != '\0' && !delim[static_cast<unsigned char>(*p)]) {
        ++p;
    }
    return *p != '\0' &&
           vxlib::CutPair({k, static_cast<size_t>(p - k)}, std::string_view(p + 1), out);
}

// Index of `key` among the items of `list`, or -1.
int FindWanted(const VXLIBSzList *list, const char *key) {
    for (int i = 0; i < list->count; ++i) {
        if (std::strcmp(list->items[i], key) == 0) {
            return i;
        }
    }
    return -1;
}

// The key of a line as the setters see it: the first non-empty field at "=", trimmed.
std::string_view LineKey(std::string_view s) {
    size_t b = s.find_first_not_of('=');
    if (b == std::string_view::npos) {
        return {};
    }
    return vxlib::TrimView(s.substr(b, s.find('=', b) - b));
}

bool HashHasLineEnd(const VXLIBSzHash *hash) {
    for (int i = 0; hash != nullptr && i < hash->slotCount; ++i) {
        const VXLIBSzHashSlot &s = hash->slots[i];
        if (s.key != nullptr && (vxlib::HasLineEnd(s.key) || vxlib::HasLineEnd(s.value))) {
            return true;
        }
    }
    return false;
}

// The file to replace: its owner, group and mode, or those of a new file when it is missing.
// False with the error record set.
bool TargetStatus(const char *path, vxlib::Fd *fd, struct stat *st) {
    // An empty path names no file: its temporary file would land in the working directory.
    if (path[0] == '\0') {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    fd->Reset(open(path, O_RDONLY | O_CLOEXEC));
    if (!*fd) {
        if (errno != ENOENT) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            return false;
        }
        std::memset(st, 0, sizeof(*st));
        st->st_uid = getuid();
        st->st_gid = getgid();
        st->st_mode = 0644;
        return true;
    }
    if (fstat(fd->Get(), st) != 0) {
        VXLIB_ERR_SET(ERR_STAT_FAILED);
        return false;
    }
    if (S_ISDIR(st->st_mode)) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int VXLIBFileGetKeys(const char *path, const VXLIBSzList *wanted, VXLIBSzHash **hash,
                     const char *delimiters) {
    if (path == nullptr || hash == nullptr || *hash == nullptr || delimiters == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::SzListOwner scratch;
    if (wanted != nullptr) {
        scratch.Reset(VXLIBSzListAlloc(kScratchListSize));
        if (!scratch) {
            return -1;
        }
        if (VXLIBSzListOr(scratch.InOut(), wanted, 0) == nullptr) {
            VXLIB_LOG("VXLIBSzListOr() failed!! vexoerr=[0x%04X]", VXLIBErrGet());
            return -1;
        }
    }
    vxlib::LineReader reader;
    if (!reader.Open(path)) {
        return -1;
    }
    bool delim[256] = {};
    for (const char *d = delimiters; *d != '\0'; ++d) {
        delim[static_cast<unsigned char>(*d)] = true;
    }
    const bool all = !scratch || scratch->count == 0;
    vxlib::Line line;
    while (reader.Next(&line)) {
        vxlib::Pair pair;
        if (IsComment(line) || !SplitAtDelimiter(line, delim, &pair)) {
            continue;
        }
        if (!all) {
            int i = FindWanted(scratch.Get(), pair.key);
            if (i < 0) {
                continue;
            }
            VXLIBSzListRemove(scratch.Get(), i);
        }
        if (vxlib::SzHashSet(hash, pair.key, pair.klen, pair.value, pair.vlen) < 0) {
            return -1;
        }
        if (!all && scratch->count == 0) {
            break;
        }
    }
    return (*hash)->itemCount;
}

int VXLIBFileGetPair(const char *path, VXLIBSzHash **hash) {
    if (path == nullptr || hash == nullptr || *hash == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::LineReader reader;
    if (!reader.Open(path)) {
        return -1;
    }
    vxlib::Line line;
    while (reader.Next(&line)) {
        vxlib::Pair pair;
        if (!IsComment(line) && vxlib::SplitPair(line, &pair) &&
            vxlib::SzHashSet(hash, pair.key, pair.klen, pair.value, pair.vlen) < 0) {
            return -1;
        }
    }
    return (*hash)->itemCount;
}

int VXLIBFileSetKeys(const char *path, VXLIBSzHash *hash, VXLIBSzHash *deleteHash,
                     const char *format) {
    if (path == nullptr || hash == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!vxlib::FormatUsable(format)) {
        return -1;
    }
    if (HashHasLineEnd(hash)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::Fd in;
    struct stat st;
    if (!TargetStatus(path, &in, &st)) {
        return -1;
    }
    vxlib::FileReplace tmp;
    if (!tmp.Create(path, st.st_mode)) {
        return -1;
    }
    tmp.SetOwner(st.st_uid, st.st_gid);
    vxlib::OutFile &out = tmp.Out();

    // Keys are marked as used while copying and taken out of the hashes only once the new file
    // is in place, so that a failed rewrite leaves the caller's hashes as they were.
    std::vector<char> setUsed(static_cast<size_t>(hash->slotCount), 0);
    std::vector<char> delOwn;
    std::vector<char> *delUsed = &setUsed;
    if (deleteHash != nullptr && deleteHash != hash) {
        delOwn.assign(static_cast<size_t>(deleteHash->slotCount), 0);
        delUsed = &delOwn;
    }

    int count = 0;
    bool lastLineOpen = false;  // the last line written was copied and has no line end
    std::string key;
    std::string &buf = out.Buffer();
    if (in) {
        vxlib::LineReader reader;
        reader.Attach(in.Get());
        vxlib::Line line;
        while (out.Ok() && reader.Next(&line)) {
            std::string_view text = line.CStr();
            std::string_view trimmed = vxlib::TrimView(text);
            if (!trimmed.empty() && trimmed[0] != '#' && trimmed[0] != ';') {
                key.assign(LineKey(text));
                int slot;
                if (deleteHash != nullptr &&
                    (slot = vxlib::SzHashFindSlot(deleteHash, key.c_str())) >= 0 &&
                    !(*delUsed)[static_cast<size_t>(slot)]) {
                    (*delUsed)[static_cast<size_t>(slot)] = 1;
                    ++count;
                    lastLineOpen = false;
                    continue;
                }
                if ((slot = vxlib::SzHashFindSlot(hash, key.c_str())) >= 0 &&
                    !setUsed[static_cast<size_t>(slot)]) {
                    setUsed[static_cast<size_t>(slot)] = 1;
                    vxlib::AppendFormatted(&buf, format, key, hash->slots[slot].value);
                    out.Spill();
                    ++count;
                    lastLineOpen = false;
                    if (!out.Ok()) {
                        break;
                    }
                    continue;
                }
            }
            out.Write(line.Bytes());
            if (line.newline) {
                out.Write("\n");
            }
            lastLineOpen = !line.newline;
        }
        if (!out.Ok()) {
            VXLIB_LOG("VXLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", key.c_str(),
                      format != nullptr ? format : "%s=%s\\n");
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            return -1;
        }
        if (reader.Failed()) {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            return -1;
        }
    }

    for (int i = 0; i < hash->slotCount; ++i) {
        const VXLIBSzHashSlot &s = hash->slots[i];
        if (s.key == nullptr || setUsed[static_cast<size_t>(i)]) {
            continue;
        }
        // A last line without its line end must not run into the first appended line.
        if (lastLineOpen) {
            buf.push_back('\n');
            lastLineOpen = false;
        }
        vxlib::AppendFormatted(&buf, format, s.key, s.value);
        out.Spill();
        ++count;
    }

    if (!tmp.Commit()) {
        if (tmp.Failed() == vxlib::FileReplace::kRename) {
            VXLIB_LOG("file set keys rename fail %d [%m]", errno);
        }
        VXLIB_ERR_SET(tmp.Failed() == vxlib::FileReplace::kRename ? ERR_RENAME_FAILED
                                                                  : ERR_WRITE_FAILED);
        return -1;
    }

    if (deleteHash != nullptr && deleteHash != hash) {
        for (int i = 0; i < deleteHash->slotCount; ++i) {
            if (delOwn[static_cast<size_t>(i)] && deleteHash->slots[i].key != nullptr) {
                deleteHash->slots[i].key = nullptr;
                --deleteHash->itemCount;
            }
        }
    }
    // Every key of `hash` was either written in place, appended, or (when both hashes are the
    // same) deleted.
    for (int i = 0; i < hash->slotCount; ++i) {
        if (hash->slots[i].key != nullptr) {
            hash->slots[i].key = nullptr;
            --hash->itemCount;
        }
    }
    return count;
}

int VXLIBFileSetPair(const char *path, const VXLIBSzHash *hash, const char *format) {
    if (path == nullptr || hash == nullptr || !vxlib::FormatUsable(format)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string text;
    if (!vxlib::AppendSection(&text, nullptr, hash, format)) {
        return -1;
    }
    vxlib::Fd in;
    struct stat st;
    if (!TargetStatus(path, &in, &st)) {
        return -1;
    }
    vxlib::FileReplace tmp;
    if (!tmp.Create(path, st.st_mode)) {
        return -1;
    }
    tmp.SetOwner(st.st_uid, st.st_gid);
    tmp.Write(text);
    if (!tmp.Commit()) {
        VXLIB_ERR_SET(tmp.Failed() == vxlib::FileReplace::kRename ? ERR_RENAME_FAILED
                                                                  : ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // extern "C"
