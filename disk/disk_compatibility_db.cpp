// Compatibility databases as the lookups use them, kept while their files stay the same.
//
// A database is a few MB of JSON, of which a unit needs the entries of a handful of drive
// models: parsed whole, json-c builds some 25 MB of objects for a 1 MB file and spends most of
// the precheck's time on it. So the file is read once and walked for its structure only (the
// members of the top object and of "disk_compatbility_info", with the text range of every
// model's value), and json-c parses a model's value when a drive asks for it. The walk refuses
// what is not JSON in its structure (unbalanced brackets, unterminated strings, members
// without ":" or ",", nesting deeper than json-c allows); a fault inside a model's value shows
// when that value is parsed. As with json-c, a later member of the same name replaces the value
// of an earlier one and keeps its place, a trailing comma is accepted, and text after the top
// value is ignored.
#include <fcntl.h>
#include <regex.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "disk/disk_compatibility_internal.h"

namespace vexodisk {
namespace {

// The characters that make a key more than a literal text to search for.
constexpr const char *kPatternSpecials = ".[]()*+?{}|^$\\";
// json-c's default nesting limit.
constexpr int kMaxDepth = 32;
constexpr std::string_view kInfoKey = "disk_compatbility_info";

// Bytes the walk stops at inside a container: quotes, brackets and NUL; inside a string: the
// quote, the backslash and NUL. Everything else is passed over with one look-up.
struct ByteClasses {
    bool container[256] = {};
    bool string[256] = {};
    constexpr ByteClasses() {
        for (unsigned char c : {'"', '{', '}', '[', ']', '\0'}) {
            container[c] = true;
        }
        for (unsigned char c : {'"', '\\', '\0'}) {
            string[c] = true;
        }
    }
};
constexpr ByteClasses kClasses;

// One member of an object: its key (decoded) and the text range of its value.
struct Member {
    std::string key;
    size_t begin = 0, end = 0;
};

// The structural walk over the text.
class Walker {
  public:
    explicit Walker(std::string_view t) : t_(t) {}

    size_t Blank(size_t i) const {
        while (i < t_.size() && (t_[i] == ' ' || t_[i] == '\t' || t_[i] == '\n' || t_[i] == '\r')) {
            ++i;
        }
        return i;
    }

    // The end of the string starting at the quote at `i`, or npos when it does not end.
    size_t String(size_t i) const {
        for (++i; i < t_.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(t_[i]);
            if (!kClasses.string[c]) {
                continue;
            }
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                return i + 1;
            } else {
                return std::string_view::npos;  // NUL
            }
        }
        return std::string_view::npos;
    }

    // The end of the value starting at `i` (no blanks before it), at nesting level `depth`,
    // or npos.
    size_t Value(size_t i, int depth) const {
        if (i >= t_.size()) {
            return std::string_view::npos;
        }
        char c = t_[i];
        if (c == '"') {
            return String(i);
        }
        if (c == '{' || c == '[') {
            std::vector<char> open;
            for (; i < t_.size(); ++i) {
                c = t_[i];
                if (!kClasses.container[static_cast<unsigned char>(c)]) {
                    continue;
                }
                if (c == '"') {
                    i = String(i);
                    if (i == std::string_view::npos) {
                        return i;
                    }
                    --i;
                } else if (c == '{' || c == '[') {
                    if (depth + static_cast<int>(open.size()) >= kMaxDepth) {
                        return std::string_view::npos;
                    }
                    open.push_back(c == '{' ? '}' : ']');
                } else if (c == '}' || c == ']') {
                    if (open.empty() || open.back() != c) {
                        return std::string_view::npos;
                    }
                    open.pop_back();
                    if (open.empty()) {
                        return i + 1;
                    }
                } else if (c == '\0') {
                    return std::string_view::npos;
                }
            }
            return std::string_view::npos;
        }
        // a number or a literal: up to the next delimiter
        size_t end = i;
        while (end < t_.size() && std::strchr(",:}] \t\r\n\"{[", t_[end]) == nullptr &&
               t_[end] != '\0') {
            ++end;
        }
        return end > i ? end : std::string_view::npos;
    }

    // The members of the object starting at the "{" at `i`; false when it is not one.
    bool Members(size_t i, int depth, std::vector<Member> *out) const {
        if (depth >= kMaxDepth) {
            return false;
        }
        i = Blank(i + 1);
        if (i < t_.size() && t_[i] == '}') {
            return true;
        }
        for (;;) {
            if (i >= t_.size() || t_[i] != '"') {
                return false;
            }
            size_t keyEnd = String(i);
            if (keyEnd == std::string_view::npos) {
                return false;
            }
            Member m;
            if (!Decode(t_.substr(i, keyEnd - i), &m.key)) {
                return false;
            }
            i = Blank(keyEnd);
            if (i >= t_.size() || t_[i] != ':') {
                return false;
            }
            m.begin = Blank(i + 1);
            m.end = Value(m.begin, depth + 1);
            if (m.end == std::string_view::npos) {
                return false;
            }
            out->push_back(std::move(m));
            i = Blank(out->back().end);
            if (i < t_.size() && t_[i] == '}') {
                return true;
            }
            if (i >= t_.size() || t_[i] != ',') {
                return false;
            }
            i = Blank(i + 1);
            if (i < t_.size() && t_[i] == '}') {
                return true;  // json-c takes a trailing comma
            }
        }
    }

  private:
    // A quoted key as json-c keeps it: escapes decoded, cut at an embedded NUL.
    static bool Decode(std::string_view quoted, std::string *key) {
        std::string_view raw = quoted.substr(1, quoted.size() - 2);
        if (raw.find('\\') == std::string_view::npos) {
            key->assign(raw);
            return true;
        }
        std::string text(quoted);
        enum json_tokener_error err = json_tokener_success;
        json_object *s = json_tokener_parse_verbose(text.c_str(), &err);
        if (s == nullptr || err != json_tokener_success ||
            !json_object_is_type(s, json_type_string)) {
            json_object_put(s);
            return false;
        }
        key->assign(json_object_get_string(s));
        json_object_put(s);
        return true;
    }

    std::string_view t_;
};

bool ReadAll(const char *path, std::string *out) {
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kDatabaseMaxBytes) {
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    return vxlib::ReadFull(fd.Get(), out->data(), out->size()) == st.st_size;
}

}  // namespace

class Database {
    struct ModelKey {
        enum Kind { kUnchecked, kLiteral, kPattern, kUnusable };
        std::string key;
        size_t begin = 0, end = 0;  // the value's text
        Kind kind = kUnchecked;
        unsigned long cost = 0;  // of a pattern
        bool parsed = false;     // `entry` holds the parsed value (null for JSON null)
        json_object *entry = nullptr;
    };

  public:
    Database(std::string path, const struct stat &st) : path_(std::move(path)), st_(st) {}
    ~Database() {
        for (ModelKey &k : keys_) {
            json_object_put(k.entry);
        }
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool Load() {
        if (!ReadAll(path_.c_str(), &text_)) {
            return false;
        }
        Walker w(text_);
        size_t top = w.Blank(0);
        if (top >= text_.size()) {
            return false;
        }
        if (text_[top] != '{') {
            return w.Value(top, 0) != std::string_view::npos;  // JSON, but not a database
        }
        std::vector<Member> members;
        if (!w.Members(top, 1, &members)) {
            return false;
        }
        const Member *info = nullptr;
        for (const Member &m : members) {
            if (m.key == kInfoKey) {
                info = &m;  // the last one, as json-c keeps it
            }
        }
        if (info == nullptr || text_[info->begin] != '{') {
            return true;
        }
        std::vector<Member> models;
        if (!w.Members(info->begin, 2, &models)) {
            return false;
        }
        hasInfo_ = true;
        for (Member &m : models) {
            auto [it, added] = index_.emplace(m.key, keys_.size());
            if (added) {
                keys_.emplace_back();
                keys_.back().key = std::move(m.key);
            }
            keys_[it->second].begin = m.begin;
            keys_[it->second].end = m.end;
        }
        return true;
    }

    bool Same(const std::string &path, const struct stat &st) const {
        return path == path_ && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino &&
               st.st_size == st_.st_size && st.st_mtim.tv_sec == st_.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == st_.st_mtim.tv_nsec;
    }

    bool HasInfo() const { return hasInfo_; }

    int ModelEntry(const char *model, json_object **entry) {
        ModelKey *found = nullptr;
        if (auto it = index_.find(model); it != index_.end()) {
            found = &keys_[it->second];
        } else if (auto seen = byModel_.find(model); seen != byModel_.end()) {
            found = seen->second == kNone ? nullptr : &keys_[seen->second];
        } else {
            size_t at = Search(model);
            byModel_.emplace(model, at);
            found = at == kNone ? nullptr : &keys_[at];
        }
        if (found == nullptr) {
            return 0;
        }
        if (!found->parsed) {
            std::string value = text_.substr(found->begin, found->end - found->begin);
            enum json_tokener_error err = json_tokener_success;
            found->entry = json_tokener_parse_verbose(value.c_str(), &err);
            if (err != json_tokener_success) {
                json_object_put(found->entry);
                found->entry = nullptr;
                return -1;
            }
            found->parsed = true;
        }
        *entry = found->entry;
        return 1;
    }

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // The first key, in the database's order, that matches `model`, or kNone. The patterns
    // tried spend at most kPatternLookupBudget; those after that point are passed over (the
    // literal keys are still compared).
    size_t Search(const char *model) {
        unsigned long spent = 0;
        bool overBudget = false;
        for (size_t i = 0; i < keys_.size(); ++i) {
            ModelKey &k = keys_[i];
            if (k.kind == ModelKey::kUnchecked) {
                Classify(&k);
            }
            if (k.kind == ModelKey::kLiteral) {
                // A key without special characters matches where it occurs, in any case.
                if (strcasestr(model, k.key.c_str()) != nullptr) {
                    return i;
                }
            } else if (k.kind == ModelKey::kPattern && !overBudget) {
                if (k.cost > kPatternLookupBudget - spent) {
                    VXLIB_LOG(
                        "Model patterns of %s over their budget for %s, not used from %.64s on",
                        path_.c_str(), model, k.key.c_str());
                    overBudget = true;
                    continue;
                }
                spent += k.cost;
                if (PatternMatches(&k, model)) {
                    return i;
                }
            }
        }
        return kNone;
    }

    // Compiles the pattern for this one match and frees it again: a database may hold many
    // patterns, and only the one being tried takes memory.
    bool PatternMatches(ModelKey *k, const char *model) {
        regex_t re;
        int rc = regcomp(&re, k->key.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
        if (rc != 0) {
            char why[128];
            regerror(rc, &re, why, sizeof why);
            regfree(&re);
            VXLIB_LOG("Invalid model pattern in %s: %.64s (%s)", path_.c_str(), k->key.c_str(),
                      why);
            k->kind = ModelKey::kUnusable;
            return false;
        }
        bool matches = regexec(&re, model, 0, nullptr, 0) == 0;
        regfree(&re);
        return matches;
    }

    void Classify(ModelKey *k) {
        const char *key = k->key.c_str();
        if (std::strpbrk(key, kPatternSpecials) == nullptr) {
            k->kind = ModelKey::kLiteral;
            return;
        }
        k->cost = PatternCost(k->key);
        if (k->cost == 0) {
            VXLIB_LOG("Model pattern of %s too long or complex, not used: %.64s", path_.c_str(),
                      key);
            k->kind = ModelKey::kUnusable;
            return;
        }
        k->kind = ModelKey::kPattern;
    }

    std::string path_;
    struct stat st_;
    std::string text_;
    bool hasInfo_ = false;
    std::vector<ModelKey> keys_;  // in the order of their first appearance
    std::unordered_map<std::string, size_t> index_;
    // The key each model looked up so far matched (kNone: none), for the models without a key
    // of their own.
    std::unordered_map<std::string, size_t> byModel_;
};

namespace {

// A unit uses a handful of databases (its own, an adapter card's, its expansion units').
constexpr size_t kCacheSize = 4;
std::vector<std::unique_ptr<Database>> &Cache() {
    static std::vector<std::unique_ptr<Database>> cache;
    return cache;
}

}  // namespace

Database *DatabaseGet(const char *path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kDatabaseMaxBytes) {
        return nullptr;
    }
    auto &cache = Cache();
    for (size_t i = 0; i < cache.size(); ++i) {
        if (cache[i]->Same(path, st)) {
            // most recently used first
            std::rotate(cache.begin(), cache.begin() + static_cast<long>(i),
                        cache.begin() + static_cast<long>(i) + 1);
            return cache.front().get();
        }
    }
    auto db = std::make_unique<Database>(path, st);
    if (!db->Load()) {
        return nullptr;
    }
    cache.insert(cache.begin(), std::move(db));
    if (cache.size() > kCacheSize) {
        cache.pop_back();
    }
    return cache.front().get();
}

bool DatabaseHasInfo(const Database *db) {
    return db != nullptr && db->HasInfo();
}

int DatabaseModelEntry(Database *db, const char *model, json_object **entry) {
    return db != nullptr ? db->ModelEntry(model, entry) : 0;
}

void DatabaseCacheClear() {
    Cache().clear();
}

}  // namespace vexodisk
