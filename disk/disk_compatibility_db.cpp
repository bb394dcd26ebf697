// Parsed compatibility databases, kept while their files stay the same: the precheck asks
// about every drive of the unit, and most of them share one database of up to a few MB.
#include <regex.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "disk/disk_compatibility_internal.h"

namespace vexodisk {
namespace {

// The characters that make a key more than a literal text to search for.
constexpr const char *kPatternSpecials = ".[]()*+?{}|^$\\";

}  // namespace

class Database {
    struct ModelKey {
        enum Kind { kUnchecked, kLiteral, kPattern, kUnusable };
        const char *key = nullptr;  // owned by the parsed document
        json_object *entry = nullptr;
        Kind kind = kUnchecked;
        regex_t re{};
    };

  public:
    Database(std::string path, const struct stat &st) : path_(std::move(path)), st_(st) {}
    ~Database() {
        for (ModelKey &k : keys_) {
            if (k.kind == ModelKey::kPattern) {
                regfree(&k.re);
            }
        }
        if (root_ != nullptr) {
            json_object_put(root_);
        }
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool Load() {
        root_ = json_object_from_file(path_.c_str());
        if (root_ == nullptr) {
            return false;
        }
        json_object *info = nullptr;
        if (json_object_object_get_ex(root_, "disk_compatbility_info", &info) &&
            json_object_is_type(info, json_type_object)) {
            info_ = info;
            json_object_object_foreach(info_, key, value) {
                ModelKey k;
                k.key = key;
                k.entry = value;
                keys_.push_back(k);
            }
        }
        return true;
    }

    bool Same(const std::string &path, const struct stat &st) const {
        return path == path_ && st.st_dev == st_.st_dev && st.st_ino == st_.st_ino &&
               st.st_size == st_.st_size && st.st_mtim.tv_sec == st_.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == st_.st_mtim.tv_nsec;
    }

    json_object *Info() const { return info_; }

    bool ModelEntry(const char *model, json_object **entry) {
        if (info_ == nullptr) {
            return false;
        }
        if (json_object_object_get_ex(info_, model, entry)) {
            return true;
        }
        for (ModelKey &k : keys_) {
            if (Matches(&k, model)) {
                *entry = k.entry;
                return true;
            }
        }
        return false;
    }

  private:
    bool Matches(ModelKey *k, const char *model) {
        if (k->kind == ModelKey::kUnchecked) {
            Classify(k);
        }
        switch (k->kind) {
            case ModelKey::kLiteral:
                // A key without special characters matches where it occurs, in any case.
                return strcasestr(model, k->key) != nullptr;
            case ModelKey::kPattern:
                return regexec(&k->re, model, 0, nullptr, 0) == 0;
            default:
                return false;
        }
    }

    void Classify(ModelKey *k) {
        if (std::strpbrk(k->key, kPatternSpecials) == nullptr) {
            k->kind = ModelKey::kLiteral;
            return;
        }
        if (!PatternWithinLimits(k->key)) {
            VXLIB_LOG("Model pattern of %s too long or complex, not used: %.64s", path_.c_str(),
                      k->key);
            k->kind = ModelKey::kUnusable;
            return;
        }
        int rc = regcomp(&k->re, k->key, REG_EXTENDED | REG_ICASE | REG_NOSUB);
        if (rc != 0) {
            char why[128];
            regerror(rc, &k->re, why, sizeof why);
            VXLIB_LOG("Invalid model pattern in %s: %.64s (%s)", path_.c_str(), k->key, why);
            k->kind = ModelKey::kUnusable;
            return;
        }
        k->kind = ModelKey::kPattern;
    }

    std::string path_;
    struct stat st_;
    json_object *root_ = nullptr;
    json_object *info_ = nullptr;
    std::vector<ModelKey> keys_;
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

json_object *DatabaseInfo(const Database *db) {
    return db != nullptr ? db->Info() : nullptr;
}

bool DatabaseModelEntry(Database *db, const char *model, json_object **entry) {
    return db != nullptr && db->ModelEntry(model, entry);
}

void DatabaseCacheClear() {
    Cache().clear();
}

}  // namespace vexodisk
