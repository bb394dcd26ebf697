// The strings dictionary "texts/<lang>/strings" of every language: every key the precheck and
// its soft checks read (their table, updater/precheck/text_keys.h), within the buffer it is read
// into, with exactly the "%s" places the code fills and no other printf directive.
#include <algorithm>
#include <string>
#include <vector>

#include "core/file_key_value.h"
#include "sim/dir_entries.h"
#include "tools/package_build/check/check.h"
#include "updater/precheck/text_keys.h"

namespace package_build {

namespace {

constexpr size_t kLanguageMax = 7;  // the longest language code the updater's "-l" takes

// The directives of `text` other than "%s"; counts the "%s" places in `*places`. A "%%" is one
// only in a text the code fills ("%" then); elsewhere it is shown as it stands.
std::vector<std::string> Directives(const std::string &text, bool filled, int *places) {
    std::vector<std::string> other;
    *places = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        if (i + 1 == text.size()) {
            other.push_back("a lone \"%\"");
        } else if (text[i + 1] == 's') {
            ++*places;
            ++i;
        } else if (text[i + 1] == '%' && filled) {
            ++i;
        } else {
            size_t end = i + 1;
            while (end < text.size() &&
                   std::string("0123456789.-+ #$lhz").find(text[end]) != std::string::npos) {
                ++end;
            }
            other.push_back("\"" + text.substr(i, std::min(end + 1, text.size()) - i) + "\"");
            i = end;
        }
    }
    return other;
}

void CheckDictionary(const std::string &folder, const std::string &rel, Findings *f) {
    std::string path = folder + "/" + rel;
    if (!Exists(path)) {
        f->Add(rel, 0, "missing: the precheck in this language fails without it");
        return;
    }
    for (const updt::TextKey *k : updt::kTextKeys) {
        int line = KeyLine(path, k->key);
        int n = VXLIBFileGetKeyValue(path.c_str(), k->key, nullptr, 0, 0);
        if (n <= 0) {
            f->Add(rel, line, "%s is missing: the precheck shows an empty text", k->key);
            continue;
        }
        std::string text(static_cast<size_t>(n), '\0');
        VXLIBFileGetKeyValue(path.c_str(), k->key, text.data(), n, 0);
        text.resize(static_cast<size_t>(n - 1));
        if (static_cast<size_t>(n) > k->size) {
            f->Add(rel, line, "%s holds %zu bytes, more than the %zu the precheck reads", k->key,
                   text.size(), k->size - 1);
            continue;
        }
        int places = 0;
        for (const std::string &d : Directives(text, k->values > 0, &places)) {
            f->Add(rel, line, "%s holds %s, which the precheck does not fill", k->key, d.c_str());
        }
        if (places != k->values) {
            f->Add(rel, line, "%s holds %d \"%%s\", the precheck fills %d", k->key, places,
                   k->values);
        }
    }
}

}  // namespace

void CheckTexts(const Package &pkg, Findings *f) {
    std::vector<std::string> languages = DirEntries(pkg.folder + "/texts");
    std::sort(languages.begin(), languages.end());
    if (languages.empty()) {
        f->Add("texts", 0, "no strings dictionary: the precheck fails in every language");
        return;
    }
    for (const std::string &lang : languages) {
        std::string rel = "texts/" + lang + "/strings";
        if (lang.size() > kLanguageMax) {
            f->Add(rel, 0, "the language %s is longer than the %zu characters of \"-l\"",
                   lang.c_str(), kLanguageMax);
        }
        CheckDictionary(pkg.folder, rel, f);
    }
}

}  // namespace package_build
