// The drive compatibility database behind DiskCompatibilityGet (C++ only): the parsed files,
// kept while they stay the same, the model lookup with its pattern keys, and the timeline.
#pragma once

#include <json-c/json.h>

#include <string_view>

namespace vexodisk {

// Limits for a model key taken as a regular expression: longer keys, back-references,
// repetition counts above kPatternMaxRepeat and patterns whose compiled form would grow beyond
// kPatternMaxWeight nodes (nested counted repetitions multiply) are not used as patterns.
constexpr size_t kPatternMaxLength = 255;
constexpr unsigned kPatternMaxRepeat = 255;
constexpr unsigned long kPatternMaxWeight = 2000;

// What a pattern costs to compile and match against a model name (at most 63 characters):
// the matcher's states are sets of the compiled nodes, each worked out with the nodes it
// reaches, so the work grows with the square of the node count; every compilation adds a fixed
// part. A unit is about 1.5 us on an appliance's processor. A pattern costing more than
// kPatternMaxCost (some 100 ms) is not used, and one model lookup spends at most
// kPatternLookupBudget (some 0.25 s) on the patterns it tries: the patterns after that point are
// not used for that model. A lookup's result is kept per model, so a database costs at most
// that budget per distinct drive model of the unit, whatever it holds; and only the pattern
// being tried is compiled, so its memory stays that of one pattern.
constexpr unsigned long kPatternCompileCost = 64;
constexpr unsigned long kPatternMaxCost = 256 * 256 + kPatternCompileCost;
constexpr unsigned long kPatternLookupBudget = 160000;

// The cost of `pattern` in the units above, or 0 when it is outside the limits above or costs
// more than kPatternMaxCost (it may still be invalid syntax).
unsigned long PatternCost(std::string_view pattern);

// Whether `pattern` stays within the limits above: PatternCost is not 0.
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
