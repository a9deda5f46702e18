#include "module/IdStream.h"

#include <cstring>

namespace mdac {

namespace {

// Entries the reader recognises, with the section they belong to and their fixed length.
struct Recognised {
    uint16_t tag;
    int section;
    uint32_t length;
};

// The identity entry as the DAC scan consumes it: the identity together with the DAC module
// entry that must follow it directly.
constexpr uint32_t kIdentityWithDacModule = tag::kIdentityLength + tag::kDacModuleLength;

#define MDAC_ID_RECOGNISED_ROW_(cpp, c, tagWord, section, length, name) {tagWord, section, length},
constexpr Recognised kIdentificationTable[] = {MDAC_ID_ENTRIES(MDAC_ID_RECOGNISED_ROW_)};
#define MDAC_ID_DAC_ROW_(cpp, c, tagWord, section, length, name)                                   \
    {tagWord, section, tagWord == tag::kIdentity ? kIdentityWithDacModule : length},
constexpr Recognised kDacTable[] = {MDAC_ID_ENTRIES(MDAC_ID_DAC_ROW_)};
#undef MDAC_ID_RECOGNISED_ROW_
#undef MDAC_ID_DAC_ROW_

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

const Recognised* Find(const Recognised* table, size_t n, uint16_t tagWord, int section) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].tag == tagWord && table[i].section == section)
            return &table[i];
    return nullptr;
}

// Walks both sections and hands every recognised entry that lies wholly inside the declared
// length to keep(entry, bytes). An entry that would run past the end counts as absent (an
// earlier occurrence of its tag stays kept) and ends the walk: nothing past the end is read.
template <size_t N, class Keep>
void Walk(const void* stream, const Recognised (&table)[N], Keep keep) {
    if (!stream)
        return;
    const uint8_t* s = static_cast<const uint8_t*>(stream);
    const uint32_t end = Read16(s + MDAC_ID_LENGTH_OFFSET);
    uint32_t pos = 0;
    for (int section = 1; section <= 2; ++section) {
        bool terminated = false;
        while (pos + 2 <= end) {
            const uint16_t tagWord = Read16(s + pos);
            if (tagWord == MDAC_ID_TERMINATOR || tagWord == MDAC_ID_TERMINATOR_ALT) {
                pos += MDAC_ID_TERMINATOR_LENGTH;
                terminated = true;
                break;
            }
            if (const Recognised* r = Find(table, N, tagWord, section)) {
                if (end - pos < r->length)
                    return;
                keep(*r, s + pos);
                pos += r->length;
                continue;
            }
            if (end - pos < 4)
                return;
            pos += 4u + Read16(s + pos + 2);
        }
        // A section 1 that runs to the end without a terminator leaves section 2 empty.
        if (!terminated)
            return;
    }
}

template <size_t N>
void Copy(TagEntry<N>& entry, const uint8_t* from) {
    std::memcpy(entry.bytes.data(), from, N);
}

} // namespace

IdentificationEntries ScanIdentification(const void* stream) {
    IdentificationEntries out;
    Walk(stream, kIdentificationTable, [&](const Recognised& r, const uint8_t* at) {
        if (r.tag == tag::kCarrierClocks)
            Copy(out.carrier, at);
        else if (r.tag == tag::kIdentity)
            Copy(out.identity, at);
    });
    return out;
}

DacEntries ScanDac(const void* stream) {
    DacEntries out;
    Walk(stream, kDacTable, [&](const Recognised& r, const uint8_t* at) {
        if (r.tag == tag::kFifo)
            Copy(out.fifo, at);
        else if (r.tag == tag::kIdentity)
            Copy(out.dacModule, at + tag::kIdentityLength);
        else if (r.tag == tag::kDacDescription)
            Copy(out.description, at);
    });
    return out;
}

uint32_t FifoSizeFromEntry(uint8_t n, uint8_t m) {
    // (1 << n) * ((1 << (m + 2)) / 8) == 2^(n + m - 1) for m >= 1.
    if (m == 0)
        return 0;
    const uint32_t exponent = static_cast<uint32_t>(n) + m - 1;
    if (exponent >= 31)
        return 0;
    return 1u << exponent;
}

} // namespace mdac
