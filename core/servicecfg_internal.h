// Shared by the service document modules.
#pragma once

#include <json-c/json.h>

#include <cstddef>

namespace vexosvc {

// A service name becomes a file name in the document folders: it must not be empty, ".", "..",
// hold a "/", or be longer than a file name allows. Logs and sets ERR_BAD_PARAMETER when not.
bool NameIsValid(const char *name);

// The document path of `name` and `type`; false (ERR_BAD_PARAMETER) for an unknown type.
bool DocumentPath(const char *name, int type, char *buf, size_t size);

enum class ReadResult { kOk, kMissing, kUnreadable, kNotObject };

// Reads the JSON object held by the file at `path`. `*object` is set only with kOk. The whole
// file must be one JSON value: text after it, or a NUL byte, makes it kNotObject.
ReadResult ReadObject(const char *path, json_object **object);

}  // namespace vexosvc
