// Shared by the key and signature parsers: the lines of a minisign file and base64 fields; and
// the read loop of the package check.
#ifndef VEXO_LIB_SIGN_SIGN_INTERNAL_H
#define VEXO_LIB_SIGN_SIGN_INTERNAL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace vexosign {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kUntrustedMax = 1024;

// Splits `text` into at most `max` lines. Every line but the last must end with "\n"; a "\r"
// before the "\n" is dropped; the last line may lack its "\n". Nothing may follow the last
// line but line ends. Returns the number of lines, or -1 when there are more than `max` or a
// line holds a NUL byte.
int SplitLines(std::string_view text, std::string_view *lines, int max);

// Decodes standard base64 (with padding) that must give exactly `len` bytes. true on success.
bool DecodeExact(std::string_view b64, unsigned char *out, size_t len);

// Encodes `len` bytes as standard base64 with padding into `out` (`size` bytes, terminated).
bool Encode(const unsigned char *in, size_t len, char *out, size_t size);

// read(2), again after a signal. Unlike VXLIBProcRead it leaves a failure's errno in place:
// the package check reports it (an I/O error is a read error, not a changed file).
inline ssize_t ReadSome(int fd, void *buf, size_t size) {
    for (;;) {
        ssize_t r = read(fd, buf, size);
        if (r >= 0 || errno != EINTR) {
            return r;
        }
    }
}

}  // namespace vexosign

#endif
