/*
 * Assembles little-endian tagged byte streams and fills fixed-size init-data records from strings.
 * The builder calls queue finished entries in one of two section lists and return the builder, so
 * they can be chained; the last section used is remembered so that SizeWord can patch the newest
 * entry. Nothing is joined until Build, which writes the length entry, both sections with their
 * terminators and the trailer, then fills in the total length. Tags, size words, terminators and
 * the length can be overridden or left out, so malformed streams can be made too.
 */
#include "hostkit/IdStream.h"

#include <algorithm>
#include <cstring>

namespace mdac::testbed {

// Low byte first: 0x1234 is stored as 34 12. The vector grows when needed, so writing at its size
// appends.
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    PutLe16(b, at, static_cast<uint16_t>(v));
    PutLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Gives 0 when the two bytes are not both present, so a cut-off stream can be read without a
// check.
uint16_t GetLe16(const std::vector<uint8_t>& b, size_t at) {
    if (b.size() < at + 2)
        return 0;
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each half is read on its own, so if only the low half is present the upper one counts as 0.
uint32_t GetLe32(const std::vector<uint8_t>& b, size_t at) {
    return GetLe16(b, at) | (static_cast<uint32_t>(GetLe16(b, at + 2)) << 16);
}

namespace {
// A recognised entry of its fixed length, all payload bytes 0, size word = length - 4.
std::vector<uint8_t> Fixed(uint16_t tag, size_t length) {
    std::vector<uint8_t> b(length, 0);
    PutLe16(b, 0, tag);
    PutLe16(b, 2, static_cast<uint16_t>(length - 4));
    return b;
}
} // namespace

// A given sizeWord replaces only the stored number, not the payload, which allows an entry whose
// size word lies.
std::vector<uint8_t> IdStreamBuilder::Entry(uint16_t tag, const std::vector<uint8_t>& payload,
                                            std::optional<uint16_t> sizeWord) {
    // Made at its full length: no growth of a 4-byte vector (gcc 12 misreads that path in
    // optimised 32-bit builds as writing past the end).
    std::vector<uint8_t> b(4 + payload.size());
    PutLe16(b, 0, tag);
    PutLe16(b, 2, sizeWord ? *sizeWord : static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), b.begin() + 4);
    return b;
}

IdStreamBuilder& IdStreamBuilder::Carrier(uint32_t refgen1, uint32_t refgen2) {
    auto b = Fixed(idtag::kCarrier, idtag::kCarrierLen);
    PutLe32(b, 8, refgen1);
    PutLe32(b, 12, refgen2);
    s1_.push_back({std::move(b)});
    lastSection_ = 1;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::Fifo(uint8_t n, uint8_t m) {
    auto b = Fixed(idtag::kFifo, idtag::kFifoLen);
    b[6] = n;
    b[7] = m;
    s1_.push_back({std::move(b)});
    lastSection_ = 1;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::Unknown1(uint16_t tag, std::vector<uint8_t> payload) {
    s1_.push_back({Entry(tag, payload)});
    lastSection_ = 1;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::Identity(uint32_t pid, uint16_t type, uint8_t version) {
    auto b = Fixed(idtag::kIdentity, idtag::kIdentityLen);
    PutLe32(b, 7, pid);
    PutLe16(b, 11, type);
    b[13] = version;
    // The marks here and in DacModule let Build bring the two together whatever the call order.
    s2_.push_back({std::move(b), Placement::Identity});
    lastSection_ = 2;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::DacModule(uint32_t pllRef, uint8_t freqTune, uint8_t chanCnt,
                                            uint32_t pllFreq) {
    auto b = Fixed(idtag::kDacModule, idtag::kDacModuleLen);
    PutLe32(b, 5, pllRef);
    b[9] = freqTune;
    b[10] = chanCnt;
    PutLe32(b, 16, pllFreq);
    s2_.push_back({std::move(b), Placement::AfterIdentity});
    lastSection_ = 2;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::DacDescription(uint8_t bits, uint8_t encoding, uint32_t minRate,
                                                 uint32_t maxRate, uint16_t outRange,
                                                 uint16_t tag) {
    auto b = Fixed(tag, idtag::kDacDescriptionLen);
    b[6] = bits;
    b[7] = encoding;
    PutLe32(b, 8, minRate);
    PutLe32(b, 12, maxRate);
    PutLe16(b, 16, outRange);
    s2_.push_back({std::move(b)});
    lastSection_ = 2;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::Unknown2(uint16_t tag, std::vector<uint8_t> payload) {
    s2_.push_back({Entry(tag, payload)});
    lastSection_ = 2;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::Raw1(std::vector<uint8_t> bytes) {
    s1_.push_back({std::move(bytes)});
    lastSection_ = 1;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::Raw2(std::vector<uint8_t> bytes) {
    s2_.push_back({std::move(bytes)});
    lastSection_ = 2;
    return *this;
}

// Repeated calls add up. The bytes follow the second terminator and still count in the computed
// length.
IdStreamBuilder& IdStreamBuilder::Trailer(std::vector<uint8_t> bytes) {
    trailer_.insert(trailer_.end(), bytes.begin(), bytes.end());
    return *this;
}

IdStreamBuilder& IdStreamBuilder::OmitTerminator1(bool omit) {
    noTerm1_ = omit;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::OmitTerminator2(bool omit) {
    noTerm2_ = omit;
    return *this;
}

// One tag serves both section terminators.
IdStreamBuilder& IdStreamBuilder::TerminatorTag(uint16_t tag) {
    termTag_ = tag;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::LengthWord(uint16_t length) {
    lengthWord_ = length;
    return *this;
}

IdStreamBuilder& IdStreamBuilder::OmitLengthEntry(bool omit) {
    noLength_ = omit;
    return *this;
}

// Overwrites bytes 2-3 of the entry added last, and does nothing when no entry has been added. A
// raw item shorter than 4 bytes grows to 4.
IdStreamBuilder& IdStreamBuilder::SizeWord(uint16_t size) {
    std::vector<Item>* items = lastSection_ == 1 ? &s1_ : lastSection_ == 2 ? &s2_ : nullptr;
    if (items && !items->empty())
        PutLe16(items->back().bytes, 2, size);
    return *this;
}

std::vector<uint8_t> IdStreamBuilder::Build() const {
    std::vector<uint8_t> out;
    // Six bytes: tag, size word 2 and a zero length at bytes 4-5, patched once the full size is
    // known.
    if (!noLength_)
        out = Entry(idtag::kLength, {0, 0});
    for (const Item& it : s1_)
        out.insert(out.end(), it.bytes.begin(), it.bytes.end());
    if (!noTerm1_)
        PutLe16(out, out.size(), termTag_);

    // The DAC module entry belongs directly after the (last) identity entry.
    size_t lastIdentity = s2_.size();
    for (size_t i = 0; i < s2_.size(); ++i)
        if (s2_[i].placement == Placement::Identity)
            lastIdentity = i;
    // Module entries are skipped at their own place and written after the last identity. Added as
    // module, description, identity, they come out as description, identity, module.
    for (size_t i = 0; i < s2_.size(); ++i) {
        const Item& it = s2_[i];
        if (it.placement == Placement::AfterIdentity && lastIdentity < s2_.size())
            continue;
        out.insert(out.end(), it.bytes.begin(), it.bytes.end());
        if (i == lastIdentity)
            for (const Item& d : s2_)
                if (d.placement == Placement::AfterIdentity)
                    out.insert(out.end(), d.bytes.begin(), d.bytes.end());
    }
    if (!noTerm2_)
        PutLe16(out, out.size(), termTag_);
    out.insert(out.end(), trailer_.begin(), trailer_.end());
    // Runs last because the length covers everything, terminators and trailer included. An empty
    // builder gives 6 + 2 + 2 = 10.
    if (!noLength_)
        PutLe16(out, 4, lengthWord_ ? *lengthWord_ : static_cast<uint16_t>(out.size()));
    return out;
}

namespace {
// The whole field is cleared first, so no stale bytes remain behind the text. With terminate set
// the last byte stays zero: in a 4-byte field "ABCD" becomes "ABC", and without it all four
// characters are kept with no terminator.
void CopyField(char* field, size_t room, const char* text, size_t n, bool terminate) {
    std::memset(field, 0, room);
    if (!text)
        return;
    if (terminate && n > room - 1)
        n = room - 1;
    if (n > room)
        n = room;
    std::memcpy(field, text, n);
}
} // namespace

// A null name or value gives an empty field.
InitDataEntry InitKey(const char* name, const char* value) {
    InitDataEntry e;
    CopyField(e.name, sizeof e.name, name, name ? std::strlen(name) : 0, true);
    CopyField(e.value, sizeof e.value, value, value ? std::strlen(value) : 0, true);
    return e;
}

std::vector<InitDataEntry> InitKeys(std::initializer_list<std::pair<const char*, const char*>> kv) {
    std::vector<InitDataEntry> out;
    out.reserve(kv.size());
    for (const auto& p : kv)
        out.push_back(InitKey(p.first, p.second));
    return out;
}

// Takes the length from the string, so embedded zero bytes are copied, and a text as long as the
// field leaves it unterminated.
InitDataEntry RawInitKey(const std::string& name, const std::string& value) {
    InitDataEntry e;
    CopyField(e.name, sizeof e.name, name.data(), name.size(), false);
    CopyField(e.value, sizeof e.value, value.data(), value.size(), false);
    return e;
}

} // namespace mdac::testbed
