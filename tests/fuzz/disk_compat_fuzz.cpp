// Arbitrary bytes as a drive compatibility database and a drive: the parse, the model lookup
// with its pattern keys (hostile ones included), the firmware entry and the release timeline
// must neither crash, leak nor hang. Input lines: the model name, the firmware, a model key and
// the boundaries of a timeline (comma-separated), then a whole database. Both that database
// and a well-formed one made of the key and the boundaries are looked up, so that the pattern
// keys and the timeline get arbitrary bytes without the fuzzer having to find JSON first. The
// databases are written to a file under /tmp: run inside the appliance sandbox.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disk/disk_compatibility_internal.h"

namespace {

const std::string &DbPath() {
    static const std::string path = "/tmp/disk_compat_fuzz." + std::to_string(getpid()) + ".db";
    return path;
}

void WriteDb(const char *data, size_t size) {
    int fd = open(DbPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("disk_compat_fuzz: database file");
        std::abort();
    }
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) {
            std::perror("disk_compat_fuzz: write");
            std::abort();
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

// The next line of the input (without its line end), at most `max` bytes of it.
std::string Line(const std::string &in, size_t *pos, size_t max) {
    size_t end = in.find('\n', *pos);
    if (end == std::string::npos) {
        end = in.size();
    }
    std::string line = in.substr(*pos, end - *pos);
    *pos = end < in.size() ? end + 1 : end;
    line = line.substr(0, line.find('\0'));
    return line.substr(0, max);
}

// A JSON string holding `text` (control characters and non-ASCII bytes escaped).
std::string Quoted(const std::string &text) {
    std::string q = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            q += esc;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

void LookUp(const std::string &model, const std::string &firmware, bool houseBrand) {
    // A fresh parse every time: the cache would otherwise keep an earlier input whose file had
    // the same size within the same clock tick.
    vexodisk::DatabaseCacheClear();
    const int releases[][2] = {{0, 0}, {42962, 0}, {700, 12}, {-1, -1}, {2147483647, 5}};
    for (const auto &r : releases) {
        vexodisk::DatabaseAnswer(DbPath().c_str(), model.c_str(), firmware.c_str(), r[0], r[1],
                                 houseBrand);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    const std::string model = Line(in, &pos, 63);
    const std::string firmware = Line(in, &pos, 63);
    const std::string key = Line(in, &pos, 1024);
    const std::string bounds = Line(in, &pos, 1024);
    const bool houseBrand = (size & 1) != 0;

    WriteDb(in.data() + pos, in.size() - pos);
    LookUp(model, firmware, houseBrand);

    std::string qorVer, intervals = "{ \"compatibility\": \"support\" }";
    for (size_t start = 0; start <= bounds.size();) {
        size_t comma = bounds.find(',', start);
        if (comma == std::string::npos) {
            comma = bounds.size();
        }
        qorVer += (qorVer.empty() ? "" : ", ") + Quoted(bounds.substr(start, comma - start));
        intervals += ", { \"compatibility\": \"not_support\" }";
        start = comma + 1;
    }
    const std::string db = "{ \"disk_compatbility_info\": { " + Quoted(key) +
                           ": { \"default\": { \"qor_ver\": [" + qorVer +
                           "], \"compatibility_interval\": [" + intervals + "] } } } }";
    WriteDb(db.data(), db.size());
    LookUp(model, firmware, houseBrand);
    return 0;
}
