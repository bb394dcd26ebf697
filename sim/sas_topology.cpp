// Reads the SAS description (sas.conf) into a SasTopology; the sysfs writer is sas_tree.cpp.
#include "sim/sas_topology.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace {

// Splits a line into words; a word may hold blanks inside double quotes ("a b" or k="a b").
bool SplitWords(const std::string &line, std::vector<std::string> *words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        // A "#" ends the line where a word would begin; inside a word, as in a#b, it is an
        // ordinary character.
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        std::string word;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            // Quotes are dropped and may open in the middle of a word: unit="bay 2" gives the
            // single word unit=bay 2.
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
                break;
            } else {
                word += c;
            }
        }
        if (quoted) {
            return false;
        }
        words->push_back(word);
    }
    return true;
}

// strtoull would accept a leading minus and wrap the value around, so that is refused first.
bool ParseNumber(const std::string &text, uint64_t *out) {
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char *end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // would read as a failure here.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

// Takes 0 to `max`; a negative `max` would turn into a huge limit in the cast. Callers that need
// at least 1 test for 0 themselves.
bool ParseInt(const std::string &text, int max, int *out) {
    uint64_t v = 0;
    if (!ParseNumber(text, &v) || v > static_cast<uint64_t>(max)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

// "16-19" or "7" -> the phys in order.
bool ParsePhys(const std::string &text, std::vector<int> *out) {
    // "16-19" appends 16, 17, 18 and 19, "7-7" appends one phy, "19-16" is refused. The phys are
    // added to what `out` already holds.
    size_t dash = text.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos) {
        if (!ParseInt(text, 255, &first)) {
            return false;
        }
        last = first;
    } else if (!ParseInt(text.substr(0, dash), 255, &first) ||
               !ParseInt(text.substr(dash + 1), 255, &last) || last < first) {
        return false;
    }
    for (int p = first; p <= last; ++p) {
        out->push_back(p);
    }
    return true;
}

// "NODE:PHYS"
bool ParseEnd(const std::string &text, std::string *node, std::vector<int> *phys) {
    // "exp1:16-19" becomes node exp1 and phys 16 to 19. Whether the node exists is left to
    // CheckTopology, so a link or disk may stand above the node it names.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    *node = text.substr(0, colon);
    return ParsePhys(text.substr(colon + 1), phys);
}

// Names become parts of paths in the tree writer, such as block/NAME and by-name/NAME, where a "/"
// would add a folder level.
bool ValidName(const std::string &name) {
    if (name.empty() || name.size() > 32) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.';
    });
}

// The key=value words after the first two of a statement.
bool ParseAttributes(const std::vector<std::string> &words, size_t from,
                     std::map<std::string, std::string> *out, std::string *bad) {
    for (size_t i = from; i < words.size(); ++i) {
        // The first "=" splits the word, so a value may hold further ones or be empty. A key given
        // twice keeps its last value.
        size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            *bad = words[i];
            return false;
        }
        (*out)[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return true;
}

// The description read so far, with the names and addresses it has taken.
struct Reader {
    SasTopology t;
    // Hosts, expanders and disks share one set, which lets CheckTopology and the tree writer find
    // a node by its name alone.
    std::set<std::string> names;
    std::set<uint64_t> addresses;

    // Tests and records in one step: a second call with the same address returns false. Zero is
    // refused without being recorded.
    bool NewAddress(uint64_t a) { return a != 0 && addresses.insert(a).second; }
    // Sees the expanders read so far, so a duplicate must stand below the one whose address it
    // repeats.
    bool KnownExpander(uint64_t a) const {
        return std::any_of(t.expanders.begin(), t.expanders.end(),
                           [&](const SasExpander &x) { return x.address == a; });
    }
};

// One statement: its words and the key=value settings after its name, each taken once.
struct Statement {
    const std::vector<std::string> &words;
    std::map<std::string, std::string> attr;

    const std::string &Name() const { return words[1]; }
    // Taking a setting removes it, so what is left after the parser ran is what it does not know.
    // When the key is absent `*value` stays as it was, which keeps a field's default.
    bool Take(const char *key, std::string *value) {
        auto it = attr.find(key);
        if (it == attr.end()) {
            return false;
        }
        *value = it->second;
        attr.erase(it);
        return true;
    }
};

// A statement's parser: false with `*what` saying what is wrong with it.
using StatementParser = bool (*)(Statement &s, Reader &r, std::string *what);

bool Fail(std::string *what, const std::string &text) {
    *what = text;
    return false;
}

// "link host6:0-3 exp1:16-19" pairs 0 with 16 up to 3 with 19 and puts eight entries into the map.
bool ParseLink(Statement &s, Reader &r, std::string *what) {
    SasPhyRef a, b;
    std::vector<int> pa, pb;
    if (s.words.size() != 3 || !ParseEnd(s.words[1], &a.node, &pa) ||
        !ParseEnd(s.words[2], &b.node, &pb) || pa.size() != pb.size()) {
        return Fail(what, "link NODE:PHYS NODE:PHYS (as many phys on both sides)");
    }
    for (size_t i = 0; i < pa.size(); ++i) {
        a.phy = pa[i];
        b.phy = pb[i];
        // The last test catches a phy cabled to itself, which the map cannot show yet; two
        // different phys of one node pass.
        if (r.t.links.count(a) != 0 || r.t.links.count(b) != 0 ||
            (a.node == b.node && a.phy == b.phy)) {
            return Fail(what, "a phy is cabled twice");
        }
        // Both directions are stored, so a lookup from either end finds the other; AttachedTo
        // relies on it.
        r.t.links[a] = b;
        r.t.links[b] = a;
    }
    return true;
}

bool ParseHost(Statement &s, Reader &r, std::string *what) {
    SasHost h;
    std::string v;
    h.name = s.Name();
    // sscanf is content with a prefix, so "host6x" reads as 6. Building the name again and
    // comparing refuses that, and "host06" too.
    if (std::sscanf(h.name.c_str(), "host%d", &h.number) != 1 ||
        h.name != "host" + std::to_string(h.number)) {
        return Fail(what, "a host is named hostN");
    }
    if (!s.Take("board", &h.board) || !s.Take("address", &v) || !ParseNumber(v, &h.address) ||
        !r.NewAddress(h.address)) {
        return Fail(what, "host NAME board=TEXT address=HEX (a new nonzero address)");
    }
    // Without phys= the default of 8 stays. ParseInt lets 0 through, hence the separate test.
    if (s.Take("phys", &v) && (!ParseInt(v, 64, &h.phys) || h.phys == 0)) {
        return Fail(what, "phys=1..64");
    }
    s.Take("fw", &h.firmware);
    r.t.hosts.push_back(h);
    return true;
}

bool ParseExpander(Statement &s, Reader &r, std::string *what) {
    SasExpander x;
    std::string v;
    x.name = s.Name();
    // duplicate=yes: the expander reports the address of one described before it
    x.duplicate = s.Take("duplicate", &v) && v == "yes";
    // `duplicate` has to be settled before this point, as it decides whether the address must be a
    // known or a new one.
    if (!s.Take("address", &v) || !ParseNumber(v, &x.address) ||
        !(x.duplicate ? r.KnownExpander(x.address) : r.NewAddress(x.address)) ||
        !s.Take("vendor", &x.vendor) || !s.Take("product", &x.product) ||
        !s.Take("rev", &x.revision) || !s.Take("serial", &x.serial)) {
        return Fail(what,
                    "expander NAME address=HEX vendor=TEXT product=TEXT rev=TEXT serial=TEXT");
    }
    if (s.Take("phys", &v) && (!ParseInt(v, 254, &x.phys) || x.phys == 0)) {
        return Fail(what, "phys=1..254");
    }
    if (s.Take("slots", &v) && !ParseInt(v, 200, &x.slots)) {
        return Fail(what, "slots=0..200");
    }
    // The default goes in first and ses= may replace it: address 0x5003 gives 0x5002.
    x.sesAddress = x.address - 1;
    if (s.Take("ses", &v) && !ParseNumber(v, &x.sesAddress)) {
        return Fail(what, "ses=HEX");
    }
    // A duplicate skips this test, because its SES address may equal that of the expander it
    // repeats. For others the address joins the common set and must not be 0.
    if (!x.duplicate && !r.NewAddress(x.sesAddress)) {
        return Fail(what, "the SES device's address is taken (give ses=HEX)");
    }
    if (s.Take("vacant", &v) && !ParsePhys(v, &x.vacant)) {
        return Fail(what, "vacant=PHYS");
    }
    s.Take("unit", &x.unit);
    if (s.Take("board", &v) && (!ParseInt(v, 2, &x.board) || x.board == 0)) {
        return Fail(what, "board=1..2");
    }
    // The first three limits are the widths to which AddEndDevice pads these texts; padding does
    // not shorten a longer one.
    if (x.vendor.size() > 8 || x.product.size() > 16 || x.revision.size() > 4 ||
        x.serial.size() > 64) {
        return Fail(what, "vendor, product, rev and serial fit 8, 16, 4 and 64 characters");
    }
    r.t.expanders.push_back(x);
    return true;
}

bool ParseDisk(Statement &s, Reader &r, std::string *what) {
    SasDisk d;
    std::string v;
    d.name = s.Name();
    std::vector<int> phy;
    // A range such as exp1:0-3 is refused here, since a disk sits on a single phy.
    if (!s.Take("at", &v) || !ParseEnd(v, &d.node, &phy) || phy.size() != 1 ||
        !s.Take("address", &v) || !ParseNumber(v, &d.address) || !r.NewAddress(d.address)) {
        return Fail(what, "disk NAME at=NODE:PHY address=HEX (a new nonzero address)");
    }
    d.phy = phy[0];
    // Without slot= the field stays -1 and matches no slot. The expander's own slot count is
    // compared in CheckTopology, once all expanders are known.
    if (s.Take("slot", &v) && !ParseInt(v, 199, &d.slot)) {
        return Fail(what, "slot=0..199");
    }
    r.t.disks.push_back(d);
    return true;
}

// The statements of sas.conf. A named one ("KIND NAME key=value...") takes a new name and only
// the settings its parser knows; a link names the two ends it joins instead.
constexpr struct {
    const char *kind;
    bool named;
    StatementParser parse;
} kStatements[] = {
    {"link", false, ParseLink},
    {"host", true, ParseHost},
    {"expander", true, ParseExpander},
    {"disk", true, ParseDisk},
};

// Reads one statement of `words` into `r`; false with `*what` when it is wrong.
bool ReadStatement(const std::vector<std::string> &words, Reader &r, std::string *what) {
    const std::string &kind = words[0];
    const auto *entry = std::find_if(std::begin(kStatements), std::end(kStatements),
                                     [&](const auto &e) { return kind == e.kind; });
    bool known = entry != std::end(kStatements);
    Statement s{words, {}};
    // A link leaves here because its second word, NODE:PHYS, holds a colon and would fail as a
    // name.
    if (known && !entry->named) {
        return entry->parse(s, r, what);
    }
    // The insert both tests and claims the name. The size test comes first because it guards
    // words[1].
    if (words.size() < 2 || !ValidName(words[1]) || !r.names.insert(words[1]).second) {
        return Fail(what, "a statement needs a new name of letters, digits, '_' or '.'");
    }
    std::string bad;
    if (!ParseAttributes(words, 2, &s.attr, &bad)) {
        return Fail(what, "not key=value: " + bad);
    }
    if (!known) {
        return Fail(what, "unknown statement " + kind);
    }
    if (!entry->parse(s, r, what)) {
        return false;
    }
    // The map is sorted, so with several leftovers the message names the first in key order.
    if (!s.attr.empty()) {
        return Fail(what, "unknown setting " + s.attr.begin()->first);
    }
    return true;
}

// The checks of the whole description: every end names a node and a phy it has; a disk takes
// a phy of its own.
bool CheckTopology(const SasTopology &t, std::string *what) {
    // Disks are not entered, so a link or disk that gives a disk as its node fails the lookups
    // below.
    std::map<std::string, int> phyCount;
    for (const auto &h : t.hosts) {
        phyCount[h.name] = h.phys;
    }
    for (const auto &x : t.expanders) {
        phyCount[x.name] = x.phys;
    }
    for (const auto &[end, other] : t.links) {
        auto it = phyCount.find(end.node);
        if (it == phyCount.end() || end.phy >= it->second) {
            return Fail(what, "link end " + end.node + ":" + std::to_string(end.phy) +
                                  " is no phy of a host or expander");
        }
        (void)other;
    }
    for (const auto &d : t.disks) {
        auto it = phyCount.find(d.node);
        SasPhyRef at{d.node, d.phy};
        if (it == phyCount.end() || d.phy >= it->second || t.links.count(at) != 0) {
            return Fail(what, "disk " + d.name + " is not on a free phy of a host or expander");
        }
        for (const auto &x : t.expanders) {
            // The -1 of a disk without slot= passes; with slots=0 even slot 0 is refused.
            if (x.name == d.node && d.slot >= x.slots) {
                return Fail(what, "disk " + d.name + " names a slot beyond the expander's slots");
            }
        }
        for (const auto &o : t.disks) {
            if (&o != &d && o.node == d.node && o.phy == d.phy) {
                return Fail(what, "two disks on " + d.node + ":" + std::to_string(d.phy));
            }
        }
    }
    return true;
}

}  // namespace

// `*out` is assigned after the last check, so a failed load leaves the caller's topology as it
// was. Reading stops at the first wrong line.
bool LoadSasTopology(const std::string &path, SasTopology *out, std::string *err) {
    std::ifstream in(path);
    if (!in) {
        *err = "cannot read " + path;
        return false;
    }
    Reader r;
    std::string line, what;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<std::string> words;
        if (!SplitWords(line, &words)) {
            *err = "sas.conf:" + std::to_string(lineNo) + ": unbalanced quotes";
            return false;
        }
        if (!words.empty() && !ReadStatement(words, r, &what)) {
            *err = "sas.conf:" + std::to_string(lineNo) + ": " + what;
            return false;
        }
    }
    if (!CheckTopology(r.t, &what)) {
        *err = "sas.conf: " + what;  // the checks of the whole description name no line
        return false;
    }
    // The tree writer derives PCI slots and sg numbers from this order, so they follow the host
    // numbers and not the order of the lines.
    std::sort(r.t.hosts.begin(), r.t.hosts.end(),
              [](const SasHost &a, const SasHost &b) { return a.number < b.number; });
    *out = r.t;
    return true;
}
