/*
 * Turns header text into words and suffixes, and finds the table row that a header names. The
 * constructor compiles each row's pattern into nodes once, and compiled_ runs parallel to rows_ by
 * index. ParseHeader only checks spelling; Resolve then tries the words below the current path and
 * after that from the root, with MatchRow deciding whether a row fits. A successful Match points
 * into the table's own rows, so it must not outlive the table, and it carries the suffix values
 * and the path for a following relative header.
 */
#include "scpi/Table.h"

#include <stdexcept>

#include "scpi/Errors.h"

namespace mdac::scpi {

namespace {

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "OUTP2" is the word OUTP with suffix 2; -1 where no suffix is given, -2 when it is too long.
void SplitSuffix(const std::string& m, std::string* word, int* suffix) {
    std::size_t e = m.size();
    // Only digits at the end count, so A1B2 splits into the word A1B and suffix 2.
    while (e > 0 && IsDigit(m[e - 1])) {
        --e;
    }
    *word = m.substr(0, e);
    if (e == m.size()) {
        *suffix = -1;
        return;
    }
    // Six digits at most keep the value within 999999, so std::stoi cannot overflow a 32-bit int.
    if (m.size() - e > 6) {
        *suffix = -2;
        return;
    }
    *suffix = std::stoi(m.substr(e));
}

// Rebuilds the header for error texts from its parsed parts, so a suffix typed as 02 shows as 2.
std::string Spelled(const Header& h) {
    std::string s = h.absolute ? ":" : "";
    for (std::size_t i = 0; i < h.words.size(); ++i) {
        s += (i ? ":" : "") + h.words[i];
        if (h.suffixes[i] >= 0) {
            s += std::to_string(h.suffixes[i]);
        }
    }
    return s + (h.query ? "?" : "");
}

} // namespace

// Resets out first, then fills it as it goes, so after a failure it may hold the leading words and
// should not be used.
Problem ParseHeader(const std::string& text, Header* out) {
    *out = Header{};
    std::string t = text;
    if (t.empty()) {
        return Problem{kSyntaxError, "empty header"};
    }
    if (t.back() == '?') {
        out->query = true;
        t.pop_back();
    }
    if (!t.empty() && t[0] == '*') {
        out->common = true;
        const std::string name = t.substr(1);
        if (name.empty() || name.size() > 12) {
            return Problem{name.empty() ? kSyntaxError : kMnemonicTooLong, text.substr(0, 20)};
        }
        for (char c : name) {
            if (!IsAlpha(c)) {
                return Problem{kSyntaxError, "'" + text.substr(0, 20) + "' is no common command"};
            }
        }
        // The star stays in the word, as it does in the compiled pattern, so the two compare
        // equal. Suffix and raw entries are added as well because the three vectors must stay the
        // same length.
        out->words.push_back(t);
        out->suffixes.push_back(-1);
        out->raws.push_back(t);
        return {};
    }
    std::size_t i = 0;
    if (!t.empty() && t[0] == ':') {
        out->absolute = true;
        i = 1;
    }
    for (;;) {
        std::size_t e = t.find(':', i);
        if (e == std::string::npos) {
            e = t.size();
        }
        const std::string m = t.substr(i, e - i);
        // Catches a doubled colon, a trailing one as in SYST:, and a header that is only a colon
        // or a question mark.
        if (m.empty()) {
            return Problem{kSyntaxError, "empty mnemonic in '" + text.substr(0, 40) + "'"};
        }
        if (!IsAlpha(m[0])) {
            return Problem{kSyntaxError,
                           "a mnemonic starts with a letter: '" + m.substr(0, 20) + "'"};
        }
        for (char c : m) {
            if (!IsAlpha(c) && !IsDigit(c) && c != '_') {
                return Problem{c == ',' || c == '"' ? kHeaderSeparatorError : kInvalidCharacter,
                               "'" + text.substr(0, 40) + "'"};
            }
        }
        std::string word;
        int suffix = -1;
        SplitSuffix(m, &word, &suffix);
        // The limit of 12 applies to the word without its numeric suffix.
        if (word.size() > 12) {
            return Problem{kMnemonicTooLong, word.substr(0, 20)};
        }
        if (suffix == -2) {
            return Problem{kHeaderSuffixOutOfRange, m.substr(0, 20)};
        }
        out->words.push_back(word);
        out->suffixes.push_back(suffix);
        // The raw spelling is kept because a name may itself end in digits, which SplitSuffix has
        // just cut off.
        out->raws.push_back(m);
        if (e == t.size()) {
            break;
        }
        i = e + 1;
    }
    return {};
}

// A malformed pattern throws std::invalid_argument, so a table that has been constructed holds
// only patterns that compiled.
Table::Table(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (const Row& r : rows_) {
        Compiled c;
        const std::string p = r.pattern == nullptr ? "" : r.pattern;
        std::size_t i = 0;
        if (p.empty()) {
            throw std::invalid_argument("empty pattern");
        }
        if (p[0] == '*') {
            Node n;
            // Mnemonic::Of leaves the star out of the short form, so the long form is used for
            // both.
            n.name.shortForm = n.name.longForm = Mnemonic::Of(p.c_str()).longForm;
            c.nodes.push_back(n);
            compiled_.push_back(c);
            continue;
        }
        while (i < p.size()) {
            Node n;
            // Brackets enclose a single word with its colon. SYSTem:ERRor[:NEXT] gives three
            // nodes, of which the last is optional.
            if (p[i] == '[') {
                n.optional = true;
                ++i;
            }
            if (i < p.size() && p[i] == ':') {
                ++i;
            }
            std::string name;
            while (i < p.size() && (IsAlpha(p[i]) || IsDigit(p[i]) || p[i] == '_')) {
                name += p[i++];
            }
            if (i < p.size() && p[i] == '#') {
                n.suffix = true;
                ++i;
            }
            if (n.optional) {
                if (i >= p.size() || p[i] != ']') {
                    throw std::invalid_argument(std::string("unclosed '[' in ") + p);
                }
                ++i;
            }
            // After a node only a colon, an opening bracket or the end may follow. A trailing
            // colon fails too, as the next round finds an empty name.
            if (name.empty() || (i < p.size() && p[i] != ':' && p[i] != '[')) {
                throw std::invalid_argument(std::string("bad pattern ") + p);
            }
            n.name = Mnemonic::Of(name.c_str());
            c.nodes.push_back(n);
        }
        compiled_.push_back(c);
    }
}

// Matches pattern node ni against header word wi by recursion, and succeeds only when both lists
// are used up. For SYST:ERR against SYSTem:ERRor[:NEXT], the first two nodes bind words 0 and 1,
// and the third is skipped with bound -1.
bool Table::MatchRow(const Compiled& c, const std::vector<std::string>& words,
                     const std::vector<std::string>& raws, std::size_t ni, std::size_t wi,
                     std::vector<int>* bound) const {
    if (ni == c.nodes.size()) {
        return wi == words.size();
    }
    const Node& n = c.nodes[ni];
    // The raw form is tried only for nodes without a suffix mark, where digits can belong to the
    // name.
    if (wi < words.size() &&
        (n.name.Matches(words[wi]) || (!n.suffix && n.name.Matches(raws[wi])))) {
        (*bound)[ni] = static_cast<int>(wi);
        if (MatchRow(c, words, raws, ni + 1, wi + 1, bound)) {
            return true;
        }
    }
    // Reached also when the word fitted but the rest did not; the node is then skipped and the
    // same word is offered to the next one.
    if (n.optional) {
        (*bound)[ni] = -1;
        return MatchRow(c, words, raws, ni + 1, wi, bound);
    }
    return false;
}

Problem Table::Resolve(const Header& h, const std::vector<PathNode>& current, Match* out) const {
    struct Candidate {
        std::vector<std::string> words;
        std::vector<int> suffixes;
        std::vector<std::string> raws;
    };
    std::vector<Candidate> tries;
    // Star commands and headers with a leading colon ignore the current path. With path STAT, OPER
    // the header ENAB is first tried as STAT:OPER:ENAB.
    if (!h.common && !h.absolute && !current.empty()) {
        Candidate rel;
        for (const PathNode& p : current) {
            rel.words.push_back(p.word);
            rel.suffixes.push_back(p.suffix);
            rel.raws.push_back(p.suffix >= 0 ? p.word + std::to_string(p.suffix) : p.word);
        }
        rel.words.insert(rel.words.end(), h.words.begin(), h.words.end());
        rel.suffixes.insert(rel.suffixes.end(), h.suffixes.begin(), h.suffixes.end());
        rel.raws.insert(rel.raws.end(), h.raws.begin(), h.raws.end());
        tries.push_back(std::move(rel));
    }
    tries.push_back(Candidate{h.words, h.suffixes, h.raws});

    Problem found{kUndefinedHeader, Spelled(h)};
    for (const Candidate& cand : tries) {
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const Row& row = rows_[r];
            const Compiled& c = compiled_[r];
            // The first character is there to read, since the constructor rejects null and empty
            // patterns.
            if (h.common != (row.pattern[0] == '*')) {
                continue;
            }
            std::vector<int> bound(c.nodes.size(), -1);
            if (!MatchRow(c, cand.words, cand.raws, 0, 0, &bound)) {
                continue;
            }
            const bool hasForm =
                h.query ? static_cast<bool>(row.query) : (row.command || row.block);
            if (!hasForm) {
                found = Problem{kUndefinedHeader,
                                Spelled(h) + (h.query ? " has no query form" : " is a query only")};
                // The search goes on, so the command and the query of one header may stand in
                // separate rows.
                continue;
            }
            Match m;
            m.row = &row;
            bool suffixOk = true;
            std::size_t k = 0;
            for (std::size_t ni = 0; ni < c.nodes.size(); ++ni) {
                const Node& n = c.nodes[ni];
                // For a skipped node this cast gives a meaningless huge index; the checks on bound
                // below keep it from being used.
                const std::size_t wi = static_cast<std::size_t>(bound[ni]);
                int given = bound[ni] >= 0 ? cand.suffixes[wi] : -1;
                if (!n.suffix && bound[ni] >= 0 && n.name.Matches(cand.raws[wi])) {
                    given = -1; // the digits are part of the name
                }
                // A missing suffix means 1, so OUTP and OUTP1 select the same thing. This holds
                // for skipped optional nodes too.
                int value = given < 0 ? 1 : given;
                if (n.suffix) {
                    if (value < 1 || value > row.maxSuffix) {
                        suffixOk = false;
                    }
                    if (k < kMaxSuffixes) {
                        m.suffix[k++] = value;
                    }
                } else if (given >= 0) {
                    // A number was given on a node that takes none, as in SYST2:ERR.
                    suffixOk = false;
                }
                // The path is every node but the last, including skipped optional ones. STAT:OPER
                // matches STATus:OPERation[:EVENt] and leaves STAT, OPER, so a following ENAB can
                // resolve beneath it.
                if (ni + 1 < c.nodes.size()) {
                    m.path.push_back(PathNode{n.name.shortForm, n.suffix ? value : -1});
                }
            }
            if (!suffixOk) {
                found = Problem{kHeaderSuffixOutOfRange, Spelled(h)};
                continue;
            }
            *out = std::move(m);
            return {};
        }
        // Stops before the root is tried, so a bad suffix on a relative header cannot end up
        // selecting a different command there.
        if (found.code == kHeaderSuffixOutOfRange) {
            break;
        }
    }
    return found;
}

} // namespace mdac::scpi
