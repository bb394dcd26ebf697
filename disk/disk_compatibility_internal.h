// The drive compatibility database behind DiskCompatibilityGet (C++ only): the parsed files,
// kept while they stay the same, the model lookup with its pattern keys, and the timeline.
#pragma once

#include <json-c/json.h>

#include <string_view>

namespace vexodisk {

// Limits for a model key taken as a regular expression: longer keys, back-references,
// repetition counts above kPatternMaxRepeat and patterns whose compiled form would grow beyond
// kPatternMaxWeight nodes (nested counted repetitions multiply) are not used as patterns.
// Model names are at most 63 characters, so a pattern within these limits matches in
// microseconds whatever it says.
constexpr size_t kPatternMaxLength = 255;
constexpr unsigned kPatternMaxRepeat = 255;
constexpr unsigned long kPatternMaxWeight = 2000;

// Whether `pattern` stays within the limits above (it may still be invalid syntax).
bool PatternWithinLimits(std::string_view pattern);

// A database larger than this is refused as not loadable.
constexpr long kDatabaseMaxBytes = 64L << 20;

class Database;

// The database at `path`, or null when the file cannot be loaded (not a regular file, larger
// than kDatabaseMaxBytes, not JSON in its structure). It stays valid until the next call.
Database *DatabaseGet(const char *path);

// Whether it has a "disk_compatbility_info" object.
bool DatabaseHasInfo(const Database *db);

// The entry of the model `model`: the member of the info object with exactly that key, else
// the first member whose key, as an extended regular expression ignoring case, matches
// somewhere in the name, parsed by json-c (and kept). 1 when found (`*entry` is null for a
// member whose value is null), 0 when there is none, -1 when its value is not JSON.
int DatabaseModelEntry(Database *db, const char *model, json_object **entry);

// Answers of the release timeline of a firmware entry (1, 2, 3), 0 when it cannot tell.
int Timeline(json_object *firmwareEntry, const char *release, const char *model);

// Steps of DiskCompatibilityGet once the database file `path` is chosen: the answer for the
// drive model `model` with firmware `firmware` in the release base.nano.
int DatabaseAnswer(const char *path, const char *model, const char *firmware, int base, int nano,
                   bool houseBrand);

// Forgets every parsed database (tests and fuzzing).
void DatabaseCacheClear();

}  // namespace vexodisk
