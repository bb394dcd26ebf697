// Limits on model keys used as regular expressions: a database is outside input, and a key
// such as "(a{200}){200}" or one with back-references could make the matcher take minutes, one
// such as "(.{0,255}){7}Q1$" seconds and megabytes.
#include <cstdlib>
#include <string_view>

#include "disk/disk_compatibility_internal.h"

namespace {

constexpr int kMaxDepth = 32;

// A walk over an extended regular expression that adds up the nodes its compiled form needs:
// every atom counts one, a group its content, "+" doubles what it repeats and a counted
// repetition multiplies it (the compiler copies the repeated part that often). Fails at once
// when a limit is passed.
class Weigher {
  public:
    explicit Weigher(std::string_view p) : p_(p) {}

    // Whether the pattern stays within the limits; `*weight` is its node count.
    bool Run(unsigned long *weight) {
        while (ok_ && i_ < p_.size()) {
            Add(&total_, Alternation());
            if (i_ < p_.size() && p_[i_] == ')') {
                ++i_;  // a stray ")" is the compiler's business
            }
        }
        *weight = total_;
        return ok_;
    }

  private:
    void Add(unsigned long *sum, unsigned long w) {
        *sum += w;
        if (*sum > vexodisk::kPatternMaxWeight) {
            ok_ = false;
        }
    }

    unsigned long Alternation() {
        unsigned long w = Sequence();
        while (ok_ && i_ < p_.size() && p_[i_] == '|') {
            ++i_;
            Add(&w, Sequence());
        }
        return w;
    }

    unsigned long Sequence() {
        unsigned long total = 0;
        while (ok_ && i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
            unsigned long atom = Atom();
            while (ok_ && i_ < p_.size()) {
                char c = p_[i_];
                if (c == '*' || c == '?') {
                    ++i_;
                    Add(&atom, 1);
                } else if (c == '+') {
                    // compiled as the atom and a starred copy of it: "a++++" doubles each time
                    ++i_;
                    Add(&atom, atom + 1);
                } else if (c == '{') {
                    unsigned long times = 0;
                    if (!Interval(&times)) {
                        break;  // not an interval: "{" is the next atom
                    }
                    if (times > vexodisk::kPatternMaxRepeat) {
                        ok_ = false;
                        break;
                    }
                    atom = atom * (times == 0 ? 1 : times);
                    Add(&atom, 1);
                } else {
                    break;
                }
            }
            Add(&total, atom);
        }
        return total;
    }

    unsigned long Atom() {
        char c = p_[i_++];
        if (c == '(') {
            if (++depth_ > kMaxDepth) {
                ok_ = false;
                return 0;
            }
            unsigned long w = Alternation();
            if (i_ < p_.size() && p_[i_] == ')') {
                ++i_;
            }
            --depth_;
            return w + 1;
        }
        if (c == '[') {
            SkipBracket();
            return 1;
        }
        if (c == '\\' && i_ < p_.size()) {
            // back-references make matching exponential: no pattern of ours needs them
            if (p_[i_] >= '1' && p_[i_] <= '9') {
                ok_ = false;
            }
            ++i_;
        }
        return 1;
    }

    // "{m}", "{m,}", "{m,n}" or "{,n}" (read as "{0,n}") at i_: the largest count of copies it
    // asks for.
    bool Interval(unsigned long *times) {
        size_t j = i_ + 1;
        unsigned long m = 0, n = 0;
        bool digits = false, comma = false, nDigits = false;
        for (; j < p_.size() && p_[j] != '}'; ++j) {
            char c = p_[j];
            if (c >= '0' && c <= '9') {
                unsigned long &v = comma ? n : m;
                v = v * 10 + static_cast<unsigned long>(c - '0');
                if (v > 100000) {
                    v = 100000;  // far above every limit; keeps the sum from wrapping
                }
                (comma ? nDigits : digits) = true;
            } else if (c == ',' && !comma) {
                comma = true;
            } else {
                return false;
            }
        }
        if (j >= p_.size() || (!digits && !comma)) {
            return false;
        }
        i_ = j + 1;
        // "{m,}" is m copies and a star
        *times = comma && nDigits ? (n > m ? n : m) : m + (comma ? 1 : 0);
        return true;
    }

    void SkipBracket() {
        if (i_ < p_.size() && p_[i_] == '^') {
            ++i_;
        }
        if (i_ < p_.size() && p_[i_] == ']') {
            ++i_;
        }
        while (i_ < p_.size() && p_[i_] != ']') {
            if (p_[i_] == '[' && i_ + 1 < p_.size() &&
                (p_[i_ + 1] == ':' || p_[i_ + 1] == '=' || p_[i_ + 1] == '.')) {
                char kind = p_[i_ + 1];
                size_t close = i_ + 2;
                while (close + 1 < p_.size() && !(p_[close] == kind && p_[close + 1] == ']')) {
                    ++close;
                }
                i_ = close + 2;
            } else {
                ++i_;
            }
        }
        if (i_ < p_.size()) {
            ++i_;
        }
    }

    std::string_view p_;
    size_t i_ = 0;
    int depth_ = 0;
    bool ok_ = true;
    unsigned long total_ = 0;
};

}  // namespace

namespace vexodisk {

unsigned long PatternCost(std::string_view pattern) {
    if (pattern.size() > kPatternMaxLength) {
        return 0;
    }
    unsigned long weight = 0;
    if (!Weigher(pattern).Run(&weight)) {
        return 0;
    }
    unsigned long cost = weight * weight + kPatternCompileCost;
    return cost <= kPatternMaxCost ? cost : 0;
}

bool PatternWithinLimits(std::string_view pattern) {
    return PatternCost(pattern) != 0;
}

}  // namespace vexodisk
