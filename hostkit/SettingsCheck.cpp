// The settings checker. It reads the file as the private-profile functions do (sections and
// keys compared without regard to case, blanks around names and values trimmed, one layer of
// matching quotes removed, the first of duplicate sections and keys the one read, at most 127
// characters of a value) and follows the driver's load key by key, from the driver's table of
// keys (mdacvelmar/settings.h), with the driver's parsing and its clocking arithmetic.
#include "hostkit/SettingsCheck.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include <mdacvelmar/settings.h>

#include "platform/ProfileCodec.h"

namespace mdac::hostkit {

namespace {

struct Row {
    const char* key;
    int reading;
    int reader;
    const char* defaultValue;
    unsigned bits;
};
#define MDAC_CHECK_ROW_(cpp, key, reading, reader, defaultValue, bits)                             \
    Row{key, reading, reader, defaultValue, bits},
constexpr Row kRows[] = {MDAC_SETTINGS_KEYS(MDAC_CHECK_ROW_)};
#undef MDAC_CHECK_ROW_

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1a;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a]))
        a++;
    while (b > a && IsBlank(s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SameName(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || i + n >= s.size() + (n == 0 ? 1 : 0))
            return false;
        for (size_t k = 1; k <= n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// The narrow text of the file and the name of its encoding.
std::string Decode(const std::string& bytes, std::string* encoding) {
    const bool le = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool be = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (le || be) {
        // The driver's own reading of UTF-16 files (the same code it loads them with).
        *encoding = le ? "UTF-16LE with byte-order mark" : "UTF-16BE with byte-order mark";
        return mdac::plat::DecodeProfileFile(bytes, mdac::plat::DetectProfileEncoding(bytes));
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *encoding = "UTF-8 with byte-order mark";
        return bytes.substr(3);
    }
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        *encoding = "ASCII";
    else if (IsUtf8(bytes))
        *encoding = "UTF-8";
    else
        *encoding = "8-bit text, not UTF-8 (read as bytes)";
    return bytes;
}

struct Entry {
    std::string name;  // trimmed
    std::string value; // as a read returns it (quotes removed, cut at 127 characters)
    bool cut = false;  // longer than a read returns
    unsigned line = 0;
};
struct Section {
    std::string name;
    unsigned line = 0; // 0: the lines before the first header
    std::vector<Entry> entries;
};

std::string ValueAsRead(std::string v, bool* cut) {
    v = v.substr(0, v.find('\0'));
    const bool quoted = v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
    if (quoted)
        v.erase(0, 1);
    size_t n = std::min<size_t>(v.size(), MDAC_SETTING_VALUE_CHARS);
    if (quoted && v.size() <= MDAC_SETTING_VALUE_CHARS + 1 && n > 0)
        n--;
    *cut = v.size() - (quoted ? 1 : 0) > MDAC_SETTING_VALUE_CHARS;
    return v.substr(0, n);
}

std::vector<Section> Parse(const std::string& text, std::string* lineEnds) {
    std::vector<Section> sections(1);
    bool crlf = false, lf = false, cr = false;
    size_t pos = 0;
    unsigned number = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            end++;
        const std::string line = Trim(text.substr(pos, end - pos));
        number++;
        if (end < text.size()) {
            if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
                crlf = true;
                end++;
            } else {
                (text[end] == '\r' ? cr : lf) = true;
            }
            end++;
        }
        pos = end;
        if (line.empty())
            continue;
        if (line[0] == '[' && line.rfind(']') != std::string::npos) {
            Section s;
            s.name = Trim(line.substr(1, line.rfind(']') - 1));
            s.line = number;
            sections.push_back(s);
        } else if (line.find('=') != std::string::npos) {
            Entry e;
            e.name = Trim(line.substr(0, line.find('=')));
            e.value = ValueAsRead(Trim(line.substr(line.find('=') + 1)), &e.cut);
            e.line = number;
            sections.back().entries.push_back(e);
        }
    }
    const int kinds = int(crlf) + int(lf) + int(cr);
    *lineEnds = kinds == 0 ? "none" : kinds > 1 ? "mixed" : crlf ? "CRLF" : lf ? "LF" : "CR";
    return sections;
}

// The optimal string alignment distance, without regard to case.
size_t Distance(const std::string& x, const std::string& y) {
    const std::string a = Lower(x), b = Lower(y);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string Format(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}
std::string Unsigned(uint64_t v) {
    return std::to_string(v);
}

// The checker's walk through the load.
class Walk {
public:
    Walk(SettingsCheck* c, const Section* s) : c_(c), s_(s) {}

    // The entry a load reads for the key, or null.
    const Entry* Find(const char* key) const {
        if (!s_)
            return nullptr;
        for (const Entry& e : s_->entries)
            if (SameName(e.name, key))
                return &e;
        return nullptr;
    }
    std::string Text(const Row& r) const {
        const Entry* e = Find(r.key);
        return e ? e->value : r.defaultValue;
    }
    void Issue(SettingsIssue::Kind kind, const Row& r, std::string message, bool note = false) {
        const Entry* e = Find(r.key);
        c_->issues.push_back(
            SettingsIssue{kind, e ? e->name : r.key, e ? e->line : 0, std::move(message), note});
    }
    // The messages of these name the key first, as the file spells it.
    void Replaced(const Row& r, const std::string& message, bool note = false) {
        if (const Entry* e = Find(r.key))
            Issue(SettingsIssue::Kind::Replaced, r, e->name + ": " + message, note);
    }
    void Missing(const Row& r, const std::string& message) {
        if (!Find(r.key))
            Issue(SettingsIssue::Kind::Missing, r, std::string(r.key) + " is " + message);
    }
    void Apply(const Row& r, const std::string& value) {
        c_->applied.push_back(AppliedSetting{r.key, value, Find(r.key) == nullptr});
    }

    // An integer as the driver parses it, with what a load changes in the text said.
    uint32_t Integer(const Row& r) {
        const std::string text = Text(r);
        const int base = r.reading == MDAC_SETTING_AUTO_BASE ? 0 : 10;
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, base);
        const auto low = static_cast<uint32_t>(static_cast<unsigned long long>(v));
        if (text.empty())
            Replaced(r, "the value is empty: a load applies 0, not the default " +
                            std::string(r.defaultValue));
        else if (end == text.c_str())
            Replaced(r, "\"" + text + "\" is no number" +
                            std::string(base == 10 ? " (read as a decimal number)" : "") +
                            ": a load applies 0");
        else if (*end)
            Replaced(r, "\"" + text + "\" reads as " + Unsigned(low) + ": the reading stops at \"" +
                            end + "\"" +
                            (base == 10 && (*end == 'x' || *end == 'X')
                                 ? " (this key is read as a decimal number)"
                                 : ""));
        else if (errno == ERANGE || v < 0 || v > 0xFFFFFFFFLL)
            Replaced(r, text + " is beyond 32 bits: a load applies " + Unsigned(low));
        if (r.bits < 32 && (low >> r.bits) != 0) {
            const uint32_t max = (1u << r.bits) - 1;
            Replaced(r, Unsigned(low) + " is out of range (0 to " + Unsigned(max) +
                            "): a load applies " + Unsigned(low & max));
            return low & max;
        }
        return low;
    }

    double Real(const Row& r) {
        const std::string text = Text(r);
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (text.empty())
            Replaced(r, "the value is empty: a load applies 0, not the default " +
                            std::string(r.defaultValue));
        else if (end == text.c_str())
            Replaced(r, "\"" + text + "\" is no number: a load applies 0");
        else if (*end)
            Replaced(r, "\"" + text + "\" reads as " + Format("%.2f", v) +
                            ": the reading stops at \"" + end + "\" (write the number in Hz)");
        return v;
    }

private:
    SettingsCheck* c_;
    const Section* s_;
};

const Row& RowOf(const char* key, int reader) {
    for (const Row& r : kRows)
        if (SameName(r.key, key) && r.reader == reader)
            return r;
    return kRows[0]; // not reached: every caller names a row of the table
}

bool IsExternal(uint32_t s) {
    return s == 3 || s == 4 || s == 12 || s == 13;
}

uint32_t RateDivider(double clock, double rate) {
    const double q = clock / rate;
    if (!std::isfinite(q))
        return 1;
    const double r = std::floor(q + 0.5);
    if (r < 1.0)
        return 1;
    return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

void Follow(SettingsCheck* c, const Section* s) {
    using K = SettingsIssue::Kind;
    Walk w(c, s);
    auto row = [](const char* k) -> const Row& { return RowOf(k, MDAC_SETTING_GENERIC); };
    for (const Row& r : kRows) {
        if (r.reading == MDAC_SETTING_SAVED && w.Find(r.key))
            w.Issue(K::NotLoaded, r,
                    w.Find(r.key)->name + ": saved for the record; a load does not read it", true);
    }
    const uint32_t master = w.Integer(row("MasterMode"));
    w.Apply(row("MasterMode"), Unsigned(master));
    const bool haveMaster = master != 0;
    const std::string noMaster = "not applied (MasterMode 0: no unit is master)";

    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%X", static_cast<unsigned>(w.Integer(row("ChannelMask"))));
    w.Apply(row("ChannelMask"), mask);
    for (const char* k : {"DataFormat", "CodeType"})
        w.Apply(row(k), Unsigned(w.Integer(row(k))));
    for (const char* k :
         {"StartBaseSource", "StartBaseInverting", "StartMode", "StopSource", "StopInverting"}) {
        const uint32_t v = w.Integer(row(k));
        w.Apply(row(k), haveMaster ? Unsigned(v) : noMaster);
        if (!haveMaster)
            w.Replaced(row(k), "not applied: MasterMode 0 leaves no unit master", true);
    }
    for (const char* k : {"StartDelayEnable", "StartDelayCounter"})
        w.Apply(row(k), Unsigned(w.Integer(row(k))));

    const uint32_t source = w.Integer(row("ClockSource"));
    w.Apply(row("ClockSource"), haveMaster ? Unsigned(source) : noMaster);
    const Row& base = row("BaseExternalClockValue");
    const double external = w.Real(base);
    if (IsExternal(source)) {
        const double r = std::floor(external + 0.5);
        const double stored = r > 0.0 ? std::min(r, 4294967295.0) : 0.0;
        if (stored != external)
            w.Replaced(base, "the external clock is kept in whole hertz up to 4294967295: a load "
                             "applies " +
                                 Format("%.0f", stored) + " Hz");
        w.Missing(base, "missing, and clock source " + Unsigned(source) +
                            " is external and a load uses the default " + base.defaultValue +
                            " Hz");
        w.Apply(base, Format("%.0f Hz", stored));
    } else {
        w.Replaced(base,
                   "not used: clock source " + Unsigned(source) +
                       " is not an external clock (3, 4, 12, 13)",
                   true);
    }

    const Row& dev = RowOf("ExternalClockValue", MDAC_SETTING_DEVICE);
    const double e = w.Real(dev);
    int64_t t = 0;
    if (!std::isnan(e))
        t = e >= 9223372036854775808.0   ? std::numeric_limits<int64_t>::max()
            : e < -9223372036854775808.0 ? std::numeric_limits<int64_t>::min()
                                         : static_cast<int64_t>(e);
    const auto deviceClock = static_cast<uint32_t>(static_cast<uint64_t>(t));
    if (static_cast<double>(deviceClock) != e)
        w.Replaced(dev, "the device clock is kept in whole hertz, 32 bits: a load applies " +
                            Unsigned(deviceClock) + " Hz");
    w.Apply(dev, Unsigned(deviceClock) + " Hz");

    const Row& rate = RowOf("SamplingRate", MDAC_SETTING_DEVICE);
    const double wanted = w.Real(rate);
    if (haveMaster) {
        const uint32_t divider = RateDivider(static_cast<double>(deviceClock), wanted);
        const double got = static_cast<double>(deviceClock) / static_cast<double>(divider);
        if (!(std::fabs(got - wanted) < 0.005))
            w.Replaced(rate, "the rate is the device clock divided by a whole number: a load "
                             "applies " +
                                 Format("%.2f", got) + " Hz (" + Unsigned(deviceClock) + " / " +
                                 Unsigned(divider) + ")");
        w.Apply(rate, Format("%.2f Hz", got) + " (divider " + Unsigned(divider) + ")");
    } else {
        w.Replaced(rate, "not applied: MasterMode 0 leaves no unit master", true);
        w.Apply(rate, noMaster);
    }

    // Keys a load reads that the section does not hold (each key once; the external clock's
    // default matters only for an external source, said above).
    if (s) {
        std::vector<std::string> told;
        for (const Row& r : kRows) {
            if (r.reading == MDAC_SETTING_SAVED || SameName(r.key, "BaseExternalClockValue"))
                continue;
            if (std::find_if(told.begin(), told.end(), [&](const std::string& k) {
                    return SameName(k, r.key);
                }) != told.end())
                continue;
            told.push_back(r.key);
            // The value a load takes is the device reader's where both read the key.
            const Row& used = SameName(r.key, "SamplingRate") ? rate : r;
            // Without a master the start keys, the clock source and the rate are not applied.
            const bool masterOnly =
                r.bits == 5 || SameName(r.key, "StartBaseInverting") ||
                SameName(r.key, "StartMode") || SameName(r.key, "StopInverting") ||
                SameName(r.key, "ClockSource") || SameName(r.key, "SamplingRate");
            if (!haveMaster && masterOnly)
                continue;
            w.Missing(used, std::string("missing: a load uses the default ") + used.defaultValue);
        }
    }
}

} // namespace

bool SettingsCheck::Exact() const {
    return std::all_of(issues.begin(), issues.end(), [](const SettingsIssue& i) { return i.note; });
}

std::string NearestSettingKey(const std::string& key) {
    std::string best;
    size_t bestDistance = std::numeric_limits<size_t>::max();
    for (const Row& r : kRows) {
        const size_t d = Distance(key, r.key);
        if (d < bestDistance) {
            bestDistance = d;
            best = r.key;
        }
    }
    const size_t allowed = std::max<size_t>(2, std::max(key.size(), best.size()) / 4);
    return bestDistance <= allowed ? best : std::string();
}

SettingsCheck CheckSettingsText(const std::string& bytes, const std::string& section) {
    using K = SettingsIssue::Kind;
    SettingsCheck c;
    c.section = section;
    c.fileFound = true;
    const std::vector<Section> sections = Parse(Decode(bytes, &c.encoding), &c.lineEnds);
    // The first section of the name is the one read: lines before any header are section "".
    const Section* found = nullptr;
    for (const Section& s : sections) {
        if ((s.line == 0 && !section.empty()) || !SameName(s.name, section))
            continue;
        if (!found) {
            found = &s;
            continue;
        }
        c.issues.push_back(SettingsIssue{K::DuplicateSection, s.name, s.line,
                                         "a second section [" + s.name +
                                             "]: a load reads only the first, on line " +
                                             std::to_string(found->line),
                                         false});
    }
    c.sectionFound = found != nullptr;
    if (!found) {
        c.issues.push_back(
            SettingsIssue{K::NoSection, section, 0,
                          "no section [" + section + "]: a load applies every default", false});
    } else {
        for (size_t i = 0; i < found->entries.size(); i++) {
            const Entry& e = found->entries[i];
            const auto first =
                std::find_if(found->entries.begin(), found->entries.begin() + i,
                             [&](const Entry& o) { return SameName(o.name, e.name); });
            if (first != found->entries.begin() + i) {
                c.issues.push_back(SettingsIssue{K::DuplicateKey, e.name, e.line,
                                                 "a second " + e.name +
                                                     ": a load reads only the first, on line " +
                                                     std::to_string(first->line),
                                                 false});
                continue;
            }
            const bool known = std::any_of(std::begin(kRows), std::end(kRows),
                                           [&](const Row& r) { return SameName(r.key, e.name); });
            if (!known) {
                const std::string near = NearestSettingKey(e.name);
                c.issues.push_back(SettingsIssue{
                    K::UnknownKey, e.name, e.line,
                    "no load reads " + e.name +
                        (near.empty() ? std::string() : " (did you mean " + near + "?)"),
                    false});
            } else if (e.cut) {
                c.issues.push_back(SettingsIssue{
                    K::Replaced, e.name, e.line,
                    "the value is longer than 127 characters: a load reads the first 127", false});
            }
        }
    }
    Follow(&c, found);
    std::stable_sort(c.issues.begin(), c.issues.end(),
                     [](const SettingsIssue& a, const SettingsIssue& b) {
                         return (a.line ? a.line : ~0u) < (b.line ? b.line : ~0u);
                     });
    return c;
}

SettingsCheck CheckSettingsFile(const std::string& path, const std::string& section) {
    using K = SettingsIssue::Kind;
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const bool exists = errno != ENOENT;
        SettingsCheck c;
        c.file = path;
        c.section = section;
        c.issues.push_back(SettingsIssue{exists ? K::Unreadable : K::NoFile, "", 0,
                                         exists ? "the file cannot be read"
                                                : "no such file: a load applies every default",
                                         false});
        Follow(&c, nullptr);
        return c;
    }
    std::string bytes;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    SettingsCheck c = CheckSettingsText(bytes, section);
    if (failed)
        c.issues.insert(
            c.issues.begin(),
            SettingsIssue{K::Unreadable, "", 0, "the file could not be read in full", false});
    c.file = path;
    return c;
}

std::vector<std::string> SettingsLoadWarnings(const SettingsCheck& c) {
    std::vector<std::string> out;
    for (const SettingsIssue& i : c.issues) {
        if (i.note || i.kind == SettingsIssue::Kind::NoFile ||
            i.kind == SettingsIssue::Kind::NoSection)
            continue;
        out.push_back((i.line ? c.file + ":" + std::to_string(i.line) + ": " : std::string()) +
                      i.message);
    }
    return out;
}

std::vector<SettingsDifference> DiffSettings(const SettingsCheck& a, const SettingsCheck& b) {
    std::vector<SettingsDifference> out;
    for (const AppliedSetting& x : a.applied) {
        for (const AppliedSetting& y : b.applied) {
            if (x.key == y.key && x.value != y.value)
                out.push_back(SettingsDifference{x.key, x.value, y.value});
        }
    }
    return out;
}

const char* SettingsIssueName(SettingsIssue::Kind kind) {
    switch (kind) {
    case SettingsIssue::Kind::NoFile:
        return "no-file";
    case SettingsIssue::Kind::Unreadable:
        return "unreadable";
    case SettingsIssue::Kind::NoSection:
        return "no-section";
    case SettingsIssue::Kind::DuplicateSection:
        return "duplicate-section";
    case SettingsIssue::Kind::UnknownKey:
        return "unknown-key";
    case SettingsIssue::Kind::DuplicateKey:
        return "duplicate-key";
    case SettingsIssue::Kind::Replaced:
        return "replaced";
    case SettingsIssue::Kind::Missing:
        return "missing";
    case SettingsIssue::Kind::NotLoaded:
        return "not-loaded";
    }
    return "?";
}

} // namespace mdac::hostkit
