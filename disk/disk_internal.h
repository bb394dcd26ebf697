// Helpers shared by the disk queries (C++ only).
#pragma once

#include <string>
#include <string_view>

namespace vexodisk {

// A plain device name: not empty, at most VEXO_DISK_NAME_MAX characters, no "/", not "." or
// "..". Sets ERR_BAD_PARAMETER when it is not.
bool ValidDeviceName(const char *dev);

// The first line of the sysfs attribute `path`, blanks around it removed, into `*out`. False
// when the file cannot be read (ERR_READ_FAILED) or the value is longer than `max`
// (ERR_BUFFER_TOO_SMALL).
bool ReadAttribute(const std::string &path, size_t max, std::string *out);

// Copies `value` into `buf` of `size` bytes. False with ERR_BUFFER_TOO_SMALL when it does not
// fit, ERR_BAD_PARAMETER for a null buffer.
bool CopyOut(std::string_view value, char *buf, int size);

// The resolved path of the drive's device ("/sys/block/<dev>/device"). False with
// ERR_FILE_NOT_FOUND when there is none.
bool DevicePath(const char *dev, std::string *out);

}  // namespace vexodisk
