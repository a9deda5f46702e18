// Builders for what the host hands the driver at creation: the identification tag stream read
// from the module's identification memory, and init-data key lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mdacvelmar/idstream.h>
#include <mdacvelmar/side.h>

namespace mdac::testbed {

// Tags and fixed entry lengths (tag and size word included) of the recognised entries: the
// driver's list (mdacvelmar/idstream.h) under the names the builder's users know.
namespace idtag {
constexpr uint16_t kLength = MDAC_ID_LENGTH_TAG; // leading entry: bytes 4-5 hold the length
constexpr uint16_t kCarrier = MDAC_ID_TAG_CARRIER_CLOCKS;
constexpr uint16_t kFifo = MDAC_ID_TAG_FIFO;
constexpr uint16_t kIdentity = MDAC_ID_TAG_IDENTITY;
constexpr uint16_t kDacModule = MDAC_ID_TAG_DAC_MODULE; // directly after kIdentity
constexpr uint16_t kDacDescription = MDAC_ID_TAG_DAC_DESCRIPTION;
constexpr uint16_t kTerminator = MDAC_ID_TERMINATOR; // MDAC_ID_TERMINATOR_ALT as well
constexpr size_t kCarrierLen = MDAC_ID_LEN_CARRIER_CLOCKS, kFifoLen = MDAC_ID_LEN_FIFO,
                 kIdentityLen = MDAC_ID_LEN_IDENTITY, kDacModuleLen = MDAC_ID_LEN_DAC_MODULE,
                 kDacDescriptionLen = MDAC_ID_LEN_DAC_DESCRIPTION,
                 kLengthEntryLen = MDAC_ID_LENGTH_ENTRY_LENGTH,
                 kTerminatorLen = MDAC_ID_TERMINATOR_LENGTH;
} // namespace idtag

// Builds a stream: leading length entry (tag 0x0001, size 2, the total length at bytes 4-5),
// section 1 entries, terminator, section 2 entries, terminator. Entries of a section keep the
// order of the calls, except that DacModule goes directly after the Identity entry when there
// is one. Each recognised entry's size word is its fixed length - 4.
class IdStreamBuilder {
public:
    IdStreamBuilder& Carrier(uint32_t refgen1, uint32_t refgen2);            // 0x0610 (section 1)
    IdStreamBuilder& Fifo(uint8_t n, uint8_t m);                             // 0x0400 (section 1)
    IdStreamBuilder& Unknown1(uint16_t tag, std::vector<uint8_t> payload);   // size = payload size
    IdStreamBuilder& Identity(uint32_t pid, uint16_t type, uint8_t version); // 0x0080 (section 2)
    IdStreamBuilder& DacModule(uint32_t pllRef, uint8_t freqTune, uint8_t chanCnt,
                               uint32_t pllFreq); // 0x008F right after 0x0080
    IdStreamBuilder& DacDescription(uint8_t bits, uint8_t encoding, uint32_t minRate,
                                    uint32_t maxRate, uint16_t outRange,
                                    uint16_t tag = idtag::kDacDescription);
    IdStreamBuilder& Unknown2(uint16_t tag, std::vector<uint8_t> payload);

    // Deliberately odd streams.
    IdStreamBuilder& Raw1(std::vector<uint8_t> bytes); // appended to section 1 as they stand
    IdStreamBuilder& Raw2(std::vector<uint8_t> bytes); // appended to section 2 as they stand
    // Bytes after the last terminator; they count in the length word.
    IdStreamBuilder& Trailer(std::vector<uint8_t> bytes);
    IdStreamBuilder& OmitTerminator1(bool omit = true); // section 2 entries follow directly
    IdStreamBuilder& OmitTerminator2(bool omit = true);
    IdStreamBuilder& TerminatorTag(uint16_t tag);       // 0x0000 (default) or e.g. 0xFFFF
    IdStreamBuilder& LengthWord(uint16_t length);       // instead of the true total length
    IdStreamBuilder& OmitLengthEntry(bool omit = true); // stream starts with section 1 entries
    IdStreamBuilder& SizeWord(uint16_t size); // size word of the entry added last, as given

    std::vector<uint8_t> Build() const;

    // One entry: tag, size word, payload (size word = payload size unless given).
    static std::vector<uint8_t> Entry(uint16_t tag, const std::vector<uint8_t>& payload,
                                      std::optional<uint16_t> sizeWord = std::nullopt);

private:
    enum class Placement { InOrder, Identity, AfterIdentity };
    struct Item {
        std::vector<uint8_t> bytes;
        Placement placement = Placement::InOrder;
    };
    std::vector<Item> s1_, s2_;
    int lastSection_ = 0; // section of the entry added last (0: none yet)
    std::vector<uint8_t> trailer_;
    bool noTerm1_ = false, noTerm2_ = false, noLength_ = false;
    uint16_t termTag_ = idtag::kTerminator;
    std::optional<uint16_t> lengthWord_;
};

// Little-endian helpers for reading and patching streams in tests.
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v);
uint16_t GetLe16(const std::vector<uint8_t>& b, size_t at);
uint32_t GetLe32(const std::vector<uint8_t>& b, size_t at);

// Init-data key lists: names and values are cut to fit their fields (31 and 259 characters)
// and always NUL-terminated; a null value gives an empty one. "#begin"/"#end" are ordinary
// names here.
std::vector<InitDataEntry> InitKeys(std::initializer_list<std::pair<const char*, const char*>> kv);
InitDataEntry InitKey(const char* name, const char* value);
// An entry whose name and value are copied as they stand: text of the field's size or longer
// fills the field without a terminating NUL (for tests of bounds).
InitDataEntry RawInitKey(const std::string& name, const std::string& value);

} // namespace mdac::testbed
