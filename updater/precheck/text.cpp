// The texts of the precheck: the strings dictionary of the package, the safe filling of its
// placeholders, and the reason file.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_tmp.h"
#include "updater/precheck/precheck.h"
#include "updater/precheck/internal.h"

namespace {

// The length of `text` cut to at most `max` bytes without splitting a UTF-8 character.
size_t CutLength(const char *text, size_t len, size_t max) {
    if (len <= max) {
        return len;
    }
    size_t end = max;
    // back over continuation bytes (10xxxxxx) to the start of the character that does not fit
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

extern "C" int UPDTTextFill(const char *text, const char *const values[], int count, char *out,
                            size_t size) {
    if (text == nullptr || out == nullptr || size == 0 || (values == nullptr && count > 0)) {
        return -1;
    }
    std::string result;
    int next = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < count && values[next] != nullptr) {
                result += values[next];
            }
            ++next;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            result += '%';
            ++p;
        } else {
            result += *p;
        }
        if (result.size() >= size) {
            break;  // the rest cannot fit anyway
        }
    }
    size_t len = CutLength(result.data(), result.size(), size - 1);
    std::memcpy(out, result.data(), len);
    out[len] = '\0';
    return static_cast<int>(len);
}

namespace updt {

std::string Cut(std::string text, size_t max) {
    text.resize(CutLength(text.data(), text.size(), max));
    return text;
}

std::string Fill(const std::string &text, std::initializer_list<const char *> values, size_t size) {
    std::string out(size, '\0');
    int len = UPDTTextFill(text.c_str(), values.begin(), static_cast<int>(values.size()),
                           out.data(), size);
    out.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return out;
}

std::string Precheck::Text(const TextKey &key) const {
    std::string buf(key.size, '\0');
    if (VXLIBFileGetKeyValue(dictPath.c_str(), key.key, buf.data(), static_cast<int>(key.size),
                             0) <= 0) {
        VXLIB_LOG("Failed to find key " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return "";
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

void ReasonFile::Remove() {
    // an empty folder in the way goes too; anything else is reported by the write that fails
    if (unlink(UPDT_REASON_FILE) != 0 && errno != ENOENT &&
        !(errno == EISDIR && rmdir(UPDT_REASON_FILE) == 0)) {
        VXLIB_LOG("Failed to remove %s, err=%m", UPDT_REASON_FILE);
    }
}

void ReasonFile::Set(const char *key, std::string_view value) {
    if (!created_) {
        // Whatever stands at the name now was not made by this run: a fresh file of our own.
        int fd = VXLIBTmpFileOpen(UPDT_REASON_FILE, VXLIB_TMP_FRESH, 0644);
        if (fd < 0) {
            VXLIB_LOG("Failed to set key value " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            return;
        }
        close(fd);
        created_ = true;
    }
    // One key a line: a line end in a value would start a key of its own.
    std::string text = Cut(std::string(value), kReasonMax);
    for (char &c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (VXLIBFileSetKeyValue(UPDT_REASON_FILE, key, text.c_str(), nullptr) != 1) {
        VXLIB_LOG("Failed to set key value " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    }
}

}  // namespace updt
