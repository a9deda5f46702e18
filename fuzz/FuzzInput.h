// Byte reader over a fuzzer input: every read takes bytes from the front and yields zeros once
// the input is used up, so any input is a valid program for the targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A fuzz target's own check: report the failed condition and abort, so that libFuzzer
// keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace mdac::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    size_t Remaining() const { return size_ - pos_; }

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    double F64() {
        uint64_t bits = static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Up to n bytes into out (the rest of out is left as it is); returns the number copied.
    size_t Bytes(void* out, size_t n) {
        size_t k = std::min(n, Remaining());
        if (k)
            std::memcpy(out, data_ + pos_, k);
        pos_ += k;
        return k;
    }
    // A length byte (bounded by maxLen) followed by that many bytes.
    std::string Text(size_t maxLen) {
        size_t len = std::min<size_t>(U8(), maxLen);
        std::string s(len, '\0');
        s.resize(Bytes(s.data(), len));
        return s;
    }
    // Everything not yet read.
    const uint8_t* Rest(size_t* n) {
        *n = Remaining();
        const uint8_t* p = data_ + pos_;
        pos_ = size_;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Copies text into a fixed NUL-terminated field.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace mdac::fuzz
