// GoogleTest helpers for the virtual board's access trace. Included by VirtualBoard.h when
// GoogleTest is available.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {

// The whole trace of board equals expected; on a mismatch the failure (reported at the
// caller's line) shows a line diff.
inline void ExpectTrace(const VirtualBoard& board, const std::vector<Expected>& expected,
                        const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    std::string diff = DiffTrace(board.TraceCopy(), expected);
    if (!diff.empty())
        ADD_FAILURE_AT(file, line) << "board trace differs from the expected accesses:\n" << diff;
}

// Only the writes (RegWriteInd, RegWriteDirBuf) of the trace equal expected.
inline void ExpectWrites(const VirtualBoard& board, const std::vector<Expected>& expected,
                         const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    std::string diff = DiffTrace(Writes(board.TraceCopy()), expected);
    if (!diff.empty())
        ADD_FAILURE_AT(file, line) << "board writes differ from the expected writes:\n" << diff;
}

// The expected accesses occur in this order in the trace, with any others between them.
inline void ExpectTraceContains(const VirtualBoard& board, const std::vector<Expected>& expected,
                                const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    std::string diff = DiffTraceSubsequence(board.TraceCopy(), expected);
    if (!diff.empty())
        ADD_FAILURE_AT(file, line) << "board trace lacks the expected accesses:\n" << diff;
}

namespace detail {
class TraceMatcherImpl : public ::testing::MatcherInterface<const std::vector<Access>&> {
public:
    TraceMatcherImpl(std::vector<Expected> expected, bool subsequence)
        : expected_(std::move(expected)), subsequence_(subsequence) {}

    bool MatchAndExplain(const std::vector<Access>& trace,
                         ::testing::MatchResultListener* listener) const override {
        std::string diff =
            subsequence_ ? DiffTraceSubsequence(trace, expected_) : DiffTrace(trace, expected_);
        if (diff.empty())
            return true;
        *listener << "\n" << diff;
        return false;
    }
    void DescribeTo(std::ostream* os) const override {
        *os << (subsequence_ ? "contains in order:" : "is the trace:");
        for (const Expected& e : expected_)
            *os << "\n    " << FormatExpected(e);
    }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "is not ";
        DescribeTo(os);
    }

private:
    std::vector<Expected> expected_;
    bool subsequence_;
};

class AccessMatcherImpl : public ::testing::MatcherInterface<const Access&> {
public:
    explicit AccessMatcherImpl(Expected e) : e_(std::move(e)) {}
    bool MatchAndExplain(const Access& a, ::testing::MatchResultListener* listener) const override {
        if (e_.Matches(a))
            return true;
        *listener << "is " << FormatAccess(a);
        return false;
    }
    void DescribeTo(std::ostream* os) const override { *os << "is " << FormatExpected(e_); }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "is not " << FormatExpected(e_);
    }

private:
    Expected e_;
};
} // namespace detail

// EXPECT_THAT(board.Trace(), TraceIs({RdInd(5, 0, 0x10), WrInd(5, 0, 0x11)}));
inline ::testing::Matcher<const std::vector<Access>&> TraceIs(std::vector<Expected> expected) {
    return ::testing::MakeMatcher(new detail::TraceMatcherImpl(std::move(expected), false));
}
// EXPECT_THAT(board.Trace(), TraceContains({WrInd(5, 4, 3)}));
inline ::testing::Matcher<const std::vector<Access>&>
TraceContains(std::vector<Expected> expected) {
    return ::testing::MakeMatcher(new detail::TraceMatcherImpl(std::move(expected), true));
}
// One access, e.g. EXPECT_THAT(board.Trace(), Contains(IsAccess(WrInd(5, 4, 3))));
inline ::testing::Matcher<const Access&> IsAccess(Expected e) {
    return ::testing::MakeMatcher(new detail::AccessMatcherImpl(std::move(e)));
}

} // namespace mdac::testbed
