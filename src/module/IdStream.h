// Reader of the module's identification memory: a tagged byte stream in two sections.
//
// Layout: entries of a 16-bit tag and a 16-bit size, little-endian, unaligned. The word at
// bytes 4-5 of the stream is its whole length in bytes; nothing at or past that end is read.
// Section 1 runs to the first terminator (tag 0x0000 or 0xFFFF, 2 bytes), section 2 from there
// to the next terminator or the end. An entry the reader recognises is consumed with its fixed
// length whatever its size word says; any other entry occupies size + 4 bytes. When a tag
// occurs more than once in its section, the last occurrence counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mdac {

namespace tag {
constexpr uint16_t kCarrierClocks = 0x0610;  // section 1, 22 bytes: refgen1, refgen2
constexpr uint16_t kFifo = 0x0400;           // section 1, 9 bytes: FIFO n and m
constexpr uint16_t kIdentity = 0x0080;       // section 2, 18 bytes: pid, type code, version
constexpr uint16_t kDacModule = 0x008F;      // section 2, 23 bytes, right after kIdentity
constexpr uint16_t kDacDescription = 0x0310; // section 2, 18 bytes: sample format and rates
} // namespace tag

// One kept entry: its fixed-length bytes from the tag on, or all 0xFF when the stream has none
// (so an absent entry's tag word reads 0xFFFF).
template <size_t N>
struct TagEntry {
    std::array<uint8_t, N> bytes;

    TagEntry() { bytes.fill(0xFF); }
    uint8_t U8(size_t off) const { return bytes[off]; }
    uint16_t U16(size_t off) const {
        return static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8));
    }
    uint32_t U32(size_t off) const {
        return static_cast<uint32_t>(bytes[off]) | (static_cast<uint32_t>(bytes[off + 1]) << 8) |
               (static_cast<uint32_t>(bytes[off + 2]) << 16) |
               (static_cast<uint32_t>(bytes[off + 3]) << 24);
    }
    uint16_t Tag() const { return U16(0); }
};

// What identification needs: the carrier clocks (section 1) and the identity (section 2).
struct IdentificationEntries {
    TagEntry<22> carrier;
    TagEntry<18> identity;
};

// What the DAC configuration needs: the FIFO entry (section 1), the 23 bytes right after the
// identity entry (the DAC module entry when it follows directly) and the DAC description.
struct DacEntries {
    TagEntry<9> fifo;
    TagEntry<23> dacModule;
    TagEntry<18> description;
};

// stream may be null (no identification data): every entry is then absent.
IdentificationEntries ScanIdentification(const void* stream);
DacEntries ScanDac(const void* stream);

// FIFO size in bytes from the FIFO entry: 2^n words of 2^(m+2) bits, i.e. 2^(n+m-1) bytes, and 0
// for m = 0. A size that does not fit the signed 32-bit configuration field (n + m - 1 >= 31)
// gives 0, the value that makes the service measure the FIFO from the hardware at its first
// bring-up; no shift is ever wider than its operand.
uint32_t FifoSizeFromEntry(uint8_t n, uint8_t m);

} // namespace mdac
