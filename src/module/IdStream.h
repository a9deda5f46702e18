// Reader of the module's identification memory: a tagged byte stream in two sections, laid out
// as include/mdacvelmar/idstream.h describes; the entries it recognises, their tags, sections
// and lengths are that header's list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <mdacvelmar/idstream.h>

namespace mdac {

// The recognised entries' tags (tag::kIdentity, ...) and fixed lengths (tag::kIdentityLength).
namespace tag {
#define MDAC_ID_TAG_CONSTANT_(cpp, c, tagWord, section, length, name)                              \
    constexpr uint16_t cpp = tagWord;                                                              \
    constexpr size_t cpp##Length = length;
MDAC_ID_ENTRIES(MDAC_ID_TAG_CONSTANT_)
#undef MDAC_ID_TAG_CONSTANT_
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
    TagEntry<tag::kCarrierClocksLength> carrier;
    TagEntry<tag::kIdentityLength> identity;
};

// What the DAC configuration needs: the FIFO entry (section 1), the 23 bytes right after the
// identity entry (the DAC module entry when it follows directly) and the DAC description.
struct DacEntries {
    TagEntry<tag::kFifoLength> fifo;
    TagEntry<tag::kDacModuleLength> dacModule;
    TagEntry<tag::kDacDescriptionLength> description;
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
