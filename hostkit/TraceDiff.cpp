// Readable traces and their comparison with expected access sequences.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {

namespace {
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", static_cast<unsigned>(v));
    return b;
}

std::string Head(uint32_t op, uint32_t unit, uint32_t reg) {
    std::string s = OpName(op);
    // Pads the name to seven characters so that the columns line up; a longer one, such as
    // "op123456", is cut to fit.
    s.resize(7, ' ');
    return s + " unit " + std::to_string(unit) + " reg " + Hex(reg);
}
} // namespace

std::string OpName(uint32_t op) {
    switch (op) {
    case RegReadDir:
        return "RdDir";
    case RegReadInd:
        return "RdInd";
    case RegWriteDirBuf:
        return "WrBuf";
    case RegWriteInd:
        return "WrInd";
    default:
        return "op" + std::to_string(op);
    }
}

std::string FormatAccess(const Access& a) {
    std::string s = Head(a.op, a.unit, a.reg);
    // A buffer write is shown by size and address, never by content, and its val is left out.
    if (a.op == RegWriteDirBuf) {
        char b[32];
        std::snprintf(b, sizeof b, "%p", a.buf);
        s += " bytes " + std::to_string(a.bytes) + " buf " + b;
    } else {
        s += " val " + Hex(a.val);
    }
    if (a.op == RegWriteInd)
        s += " (was " + Hex(a.before) + ")";
    s += " slot " + std::to_string(a.slot);
    if (a.status != 0)
        s += " -> status " + Hex(a.status);
    return s;
}

void PrintTo(const Access& a, std::ostream* os) {
    *os << FormatAccess(a);
}

// op, unit and reg must agree; the other fields count only when they are set. An unset val accepts
// every value, whereas a val of 0 accepts only 0. The before value of an access plays no part.
bool Expected::Matches(const Access& a) const {
    return a.op == op && a.unit == unit && a.reg == reg && (!val || *val == a.val) &&
           (!bytes || *bytes == a.bytes) && (!slot || *slot == a.slot) && (!buf || *buf == a.buf) &&
           (!status || *status == a.status);
}

std::string FormatExpected(const Expected& e) {
    std::string s = Head(e.op, e.unit, e.reg);
    if (e.bytes)
        s += " bytes " + std::to_string(*e.bytes);
    if (e.buf) {
        char b[32];
        std::snprintf(b, sizeof b, "%p", *e.buf);
        s += std::string(" buf ") + b;
    }
    // The star marks a read whose value is left open. A write without a val prints nothing here.
    if (e.val)
        s += " val " + Hex(*e.val);
    else if (e.op == RegReadDir || e.op == RegReadInd)
        s += " val *";
    if (e.slot)
        s += " slot " + std::to_string(*e.slot);
    if (e.status)
        s += " -> status " + Hex(*e.status);
    return s;
}

void PrintTo(const Expected& e, std::ostream* os) {
    *os << FormatExpected(e);
}

Expected RdInd(uint32_t unit, uint32_t reg, uint32_t val) {
    Expected e = RdInd(unit, reg);
    e.val = val;
    return e;
}
Expected RdInd(uint32_t unit, uint32_t reg) {
    return AnyOp(RegReadInd, unit, reg);
}
Expected WrInd(uint32_t unit, uint32_t reg, uint32_t val) {
    Expected e = AnyOp(RegWriteInd, unit, reg);
    e.val = val;
    return e;
}
Expected RdDir(uint32_t unit, uint32_t reg, uint32_t val) {
    Expected e = RdDir(unit, reg);
    e.val = val;
    return e;
}
Expected RdDir(uint32_t unit, uint32_t reg) {
    return AnyOp(RegReadDir, unit, reg);
}
// Fixes only the size. The buffer address stays open unless the caller sets buf on the result.
Expected WrBuf(uint32_t unit, uint32_t reg, uint32_t bytes) {
    Expected e = AnyOp(RegWriteDirBuf, unit, reg);
    e.bytes = bytes;
    return e;
}
Expected AnyOp(uint32_t op, uint32_t unit, uint32_t reg) {
    Expected e;
    e.op = op;
    e.unit = unit;
    e.reg = reg;
    return e;
}

// Gives an empty string when both sequences agree entry by entry, and a report otherwise. The
// plain pass comes first so that equal traces never pay for the table.
std::string DiffTrace(const std::vector<Access>& actual, const std::vector<Expected>& expected) {
    const size_t n = expected.size(), m = actual.size();
    bool same = n == m;
    for (size_t i = 0; same && i < n; ++i)
        same = expected[i].Matches(actual[i]);
    if (same)
        return {};

    std::ostringstream out;
    out << "expected " << n << " accesses, got " << m << " ('-' expected only, '+' actual only)\n";
    // The table needs about n * m cells of four bytes, so this limit holds it near 16 MB; 2000 by
    // 2000 still uses it. Beyond that, one missing access shifts all later positions, and those
    // show as differences unless they happen to match.
    if (n * m > 4000000) {
        // Too long for the table below: position by position.
        for (size_t k = 0; k < std::max(n, m); ++k) {
            if (k < n && k < m && expected[k].Matches(actual[k]))
                continue;
            if (k < n)
                out << "  - [" << k << "] " << FormatExpected(expected[k]) << "\n";
            if (k < m)
                out << "  + [" << k << "] " << FormatAccess(actual[k]) << "\n";
        }
        return out.str();
    }
    // Longest common subsequence, so that one missing or extra access shows as one line.
    std::vector<std::vector<uint32_t>> len(n + 1, std::vector<uint32_t>(m + 1, 0));
    // len[i][j] is the greatest number of matches between expected from i on and actual from j on.
    // Working backwards means the three neighbours a cell reads are already filled, and the extra
    // row and column of zeros stand for a side that is used up.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            len[i][j] = expected[i].Matches(actual[j]) ? len[i + 1][j + 1] + 1
                                                       : std::max(len[i + 1][j], len[i][j + 1]);
    size_t i = 0, j = 0;
    // Walks the table forwards, and each pass advances i, j or both, so the loop ends. For
    // expected A B C and actual A C it prints A, then "- B" because len[2][1] is 1 and len[1][2]
    // is 0, then C.
    while (i < n || j < m) {
        if (i < n && j < m && expected[i].Matches(actual[j])) {
            out << "    [" << j << "] " << FormatAccess(actual[j]) << "\n";
            ++i;
            ++j;
        } else if (i < n && (j == m || len[i + 1][j] >= len[i][j + 1])) {
            // A tie comes here too, so a changed access shows as its '-' line followed by its '+'
            // line. The condition tests j == m first because column j + 1 would then lie outside
            // the row.
            out << "  - " << FormatExpected(expected[i]) << "\n";
            ++i;
        } else {
            out << "  + [" << j << "] " << FormatAccess(actual[j]) << "\n";
            ++j;
        }
    }
    return out.str();
}

// Looks for the expected accesses in order and lets others stand between them. Taking the earliest
// match is enough, since it leaves the longest remainder to search. Expected A B is found in A X
// B; in B A the search stops after A and reports B. An empty expected list is found in every
// trace.
std::string DiffTraceSubsequence(const std::vector<Access>& actual,
                                 const std::vector<Expected>& expected) {
    size_t i = 0;
    for (size_t j = 0; j < actual.size() && i < expected.size(); ++j)
        if (expected[i].Matches(actual[j]))
            ++i;
    if (i == expected.size())
        return {};
    std::ostringstream out;
    out << "found the first " << i << " of " << expected.size()
        << " expected accesses in order; missing from here on:\n";
    // Entries after the first missing one are listed as well, even if they occur somewhere in the
    // trace, because the search never got to them.
    for (size_t k = i; k < expected.size(); ++k)
        out << "  - " << FormatExpected(expected[k]) << "\n";
    out << "actual trace:\n" << DumpTrace(actual);
    return out.str();
}

std::string DumpTrace(const std::vector<Access>& trace) {
    std::string out;
    for (size_t j = 0; j < trace.size(); ++j)
        out += "    [" + std::to_string(j) + "] " + FormatAccess(trace[j]) + "\n";
    if (trace.empty())
        out = "    (no accesses)\n";
    return out;
}

// Goes by op alone, so writes that failed or were refused are kept too.
std::vector<Access> Writes(const std::vector<Access>& trace) {
    std::vector<Access> out;
    for (const Access& a : trace)
        if (a.op == RegWriteInd || a.op == RegWriteDirBuf)
            out.push_back(a);
    return out;
}

// The result is a new list: dumping or comparing it numbers the accesses by their place here, not
// in the full trace.
std::vector<Access> OnUnit(const std::vector<Access>& trace, uint32_t unit) {
    std::vector<Access> out;
    for (const Access& a : trace)
        if (a.unit == unit)
            out.push_back(a);
    return out;
}

// op is not looked at, so direct and indirect accesses to the same register number both come out.
std::vector<Access> OnRegister(const std::vector<Access>& trace, uint32_t unit, uint32_t reg) {
    std::vector<Access> out;
    for (const Access& a : trace)
        if (a.unit == unit && a.reg == reg)
            out.push_back(a);
    return out;
}

} // namespace mdac::testbed
