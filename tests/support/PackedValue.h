// Fields of the packed records, read by value for the test macros: EXPECT_EQ takes its
// arguments by reference, and a reference to a misaligned field is undefined behaviour (the
// sanitizer build stops on it). Val(record.field) copies the field first.
#pragma once

namespace mdac::test {

template <typename T>
T Val(T value) {
    return value;
}

} // namespace mdac::test
