// The identification tag-stream reader: sections, fixed lengths, the length word and its bound.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>

#include "hostkit/IdStream.h"
#include "module/IdStream.h"

namespace mdac {
namespace {

using testbed::IdStreamBuilder;
namespace idtag = testbed::idtag;

// The stream in a heap block of exactly its size, so that any read past the end is caught by
// valgrind or AddressSanitizer.
struct ExactStream {
    // Copies the bytes and keeps no link to the vector, so a temporary from Build() can be passed
    // in. Both members are set from `bytes`, not from each other, before the body uses them.
    explicit ExactStream(const std::vector<uint8_t>& bytes)
        : data(new uint8_t[bytes.size()]), size(bytes.size()) {
        std::memcpy(data.get(), bytes.data(), size);
    }
    std::unique_ptr<uint8_t[]> data;
    // Used for the copy alone. The scan functions get only the pointer, so they must find the end
    // from the stream's own length word.
    size_t size;
};

// One stream and what the scan must keep of it. An absent entry reads as all 0xFF bytes, so a
// missing identity is expected as 0xFFFFFFFF, 0xFFFF and 0xFF, and a missing carrier as tag
// 0xFFFF.
struct IdCase {
    const char* name;
    // A callable, so the stream is built inside the test that uses it and not while the table is
    // set up.
    std::function<std::vector<uint8_t>()> stream;
    uint32_t pid;
    uint16_t type;
    uint8_t version;
    uint16_t carrierTag;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of a dump of
// the object.
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> Identity(uint32_t pid, uint16_t type, uint8_t ver) {
    return IdStreamBuilder().Identity(pid, type, ver).Build();
}

// A stream whose declared length ends `cut` bytes before its real end.
std::vector<uint8_t> Shortened(std::vector<uint8_t> s, size_t cut) {
    // Only the length word at bytes 4-5 changes. The bytes past the new end stay in place, so a
    // scan that went too far would find real data there. `cut` must not exceed the stream's size,
    // and the result must fit in 16 bits.
    testbed::PutLe16(s, 4, static_cast<uint16_t>(s.size() - cut));
    return s;
}

const IdCase kIdCases[] = {
    {"IdentityAlone", [] { return Identity(0xABCDEF01, 0x1234, 5); }, 0xABCDEF01, 0x1234, 5,
     0xFFFF},
    {"CarrierAndIdentity", [] { return IdStreamBuilder().Carrier(1, 2).Identity(7, 8, 9).Build(); },
     7, 8, 9, idtag::kCarrier},
    {"LastIdentityCounts",
     [] { return IdStreamBuilder().Identity(1, 1, 1).Identity(2, 2, 2).Build(); }, 2, 2, 2, 0xFFFF},
    {"UnknownEntriesSkippedBySize",
     [] {
         // One unknown entry per section, with payloads of 3 and 7 bytes: the identity is reached
         // only if each is stepped over by its own size.
         return IdStreamBuilder()
             .Unknown1(0x1111, {1, 2, 3})
             .Unknown2(0x2222, {9, 9, 9, 9, 9, 9, 9})
             .Identity(3, 4, 5)
             .Build();
     },
     3, 4, 5, 0xFFFF},
    {"RecognisedEntryConsumedByFixedLength",
     [] {
         // A scan that trusted these size words would jump 200 bytes past the carrier and miss the
         // identity. Both entries are expected, so known tags must advance by their fixed length.
         return IdStreamBuilder().Carrier(1, 2).SizeWord(200).Identity(3, 4, 5).SizeWord(0).Build();
     },
     3, 4, 5, idtag::kCarrier},
    {"IdentityInSection1NotRecognised",
     [] {
         auto id = Identity(0x55, 0x66, 7);
         // The 18 identity bytes of a stream built for section 2, placed in section 1.
         std::vector<uint8_t> entry(id.begin() + idtag::kLengthEntryLen + idtag::kTerminatorLen,
                                    id.begin() + idtag::kLengthEntryLen + idtag::kTerminatorLen +
                                        idtag::kIdentityLen);
         // The entry is complete and well formed; only its section is wrong, so nothing may be
         // kept.
         return IdStreamBuilder().Raw1(entry).Build();
     },
     0xFFFFFFFF, 0xFFFF, 0xFF, 0xFFFF},
    {"FfffTerminator",
     [] { return IdStreamBuilder().Carrier(1, 2).Identity(3, 4, 5).TerminatorTag(0xFFFF).Build(); },
     3, 4, 5, idtag::kCarrier},
    {"Section1WithoutTerminatorLeavesSection2Empty",
     [] {
         // With no terminator to end section 1, the identity is still met as a section 1 entry,
         // where it does not count. The carrier before it does.
         return IdStreamBuilder()
             .Carrier(1, 2)
             .Identity(3, 4, 5)
             .OmitTerminator1()
             .OmitTerminator2()
             .Build();
     },
     0xFFFFFFFF, 0xFFFF, 0xFF, idtag::kCarrier},
    {"LengthWordEndsBeforeIdentity",
     [] {
         auto s = IdStreamBuilder().Carrier(1, 2).Identity(3, 4, 5).Build();
         // Takes off the identity and the closing terminator, so the declared end falls exactly
         // where the identity would begin.
         return Shortened(s, idtag::kIdentityLen + idtag::kTerminatorLen);
     },
     0xFFFFFFFF, 0xFFFF, 0xFF, idtag::kCarrier},
    // The identity entry would run one byte past the declared end: it is absent, and the bytes
    // past the end (which hold a complete entry) are never read.
    {"IdentityRunningPastEndIsAbsent",
     [] {
         // Without the closing terminator the identity is the last entry, so a cut of 1 lands
         // inside it; otherwise only the terminator would lose a byte.
         auto s = IdStreamBuilder().Identity(3, 4, 5).OmitTerminator2().Build();
         return Shortened(s, 1);
     },
     0xFFFFFFFF, 0xFFFF, 0xFF, 0xFFFF},
    {"TruncatedLaterOccurrenceKeepsEarlierOne",
     [] {
         // The second identity keeps 14 of its 18 bytes, offsets 0 to 13, which still cover every
         // field the test reads (7 to 13). It must be dropped whole all the same, leaving 1, 2, 3
         // from the first.
         auto s = IdStreamBuilder().Identity(1, 2, 3).Identity(4, 5, 6).OmitTerminator2().Build();
         return Shortened(s, 4);
     },
     1, 2, 3, 0xFFFF},
    {"CarrierRunningPastEndIsAbsent",
     [] {
         return Shortened(
             IdStreamBuilder().Carrier(1, 2).OmitTerminator1().OmitTerminator2().Build(), 1);
     },
     0xFFFFFFFF, 0xFFFF, 0xFF, 0xFFFF},
    {"TrailerIgnored",
     [] {
         return IdStreamBuilder().Identity(3, 4, 5).Trailer({0x80, 0, 14, 0, 1, 2, 3}).Build();
     },
     3, 4, 5, 0xFFFF},
    // Without the leading length entry, bytes 4-5 of the first entry are the length word: here
    // the carrier's zero payload, so nothing is read.
    {"WithoutLengthEntryBytes4And5StillDecide",
     [] { return IdStreamBuilder().Carrier(1, 2).Identity(3, 4, 5).OmitLengthEntry().Build(); },
     0xFFFFFFFF, 0xFFFF, 0xFF, 0xFFFF},
    {"LengthWordBelowSix", [] { return IdStreamBuilder().Identity(3, 4, 5).LengthWord(5).Build(); },
     0xFFFFFFFF, 0xFFFF, 0xFF, 0xFFFF},
};

class IdentificationScan : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdentificationScan, KeepsIdentityAndCarrier) {
    ExactStream s(GetParam().stream());
    const IdentificationEntries e = ScanIdentification(s.data.get());
    EXPECT_EQ(e.identity.U32(7), GetParam().pid);
    EXPECT_EQ(e.identity.U16(11), GetParam().type);
    EXPECT_EQ(e.identity.U8(13), GetParam().version);
    EXPECT_EQ(e.carrier.Tag(), GetParam().carrierTag);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores. These tests run as Streams/IdentificationScan, apart from the plain
// tests of the same name below.
INSTANTIATE_TEST_SUITE_P(Streams, IdentificationScan, ::testing::ValuesIn(kIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentificationScan, NullStreamGivesAbsentEntries) {
    const IdentificationEntries e = ScanIdentification(nullptr);
    // Checks each byte and not just the tag, because callers read fields of an absent entry and
    // rely on the 0xFF filling.
    for (uint8_t b : e.identity.bytes)
        EXPECT_EQ(b, 0xFF);
    for (uint8_t b : e.carrier.bytes)
        EXPECT_EQ(b, 0xFF);
}

TEST(IdentificationScan, CarrierFieldOffsets) {
    ExactStream s(IdStreamBuilder().Carrier(0x11223344, 0x55667788).Build());
    const IdentificationEntries e = ScanIdentification(s.data.get());
    // The eight payload bytes all differ, so a wrong offset, swapped fields or the wrong byte
    // order would show.
    EXPECT_EQ(e.carrier.U32(8), 0x11223344u);
    EXPECT_EQ(e.carrier.U32(12), 0x55667788u);
}

// --- DAC scan ---

TEST(DacScan, KeepsFifoDacModuleAndDescription) {
    // The module entry comes straight after the identity, the one place where it is looked for;
    // the next test puts something in between.
    ExactStream s(IdStreamBuilder()
                      .Fifo(13, 4)
                      .Identity(1, 2, 3)
                      .DacModule(0x01020304, 7, 3, 0x0A0B0C0D)
                      .DacDescription(12, 2, 1000, 2000, 1500)
                      .Build());
    const DacEntries e = ScanDac(s.data.get());
    EXPECT_EQ(e.fifo.Tag(), tag::kFifo);
    EXPECT_EQ(e.fifo.U8(6), 13);
    EXPECT_EQ(e.fifo.U8(7), 4);
    EXPECT_EQ(e.dacModule.Tag(), tag::kDacModule);
    EXPECT_EQ(e.dacModule.U32(5), 0x01020304u);
    EXPECT_EQ(e.dacModule.U8(9), 7);
    EXPECT_EQ(e.dacModule.U8(10), 3);
    EXPECT_EQ(e.dacModule.U32(16), 0x0A0B0C0Du);
    EXPECT_EQ(e.description.Tag(), tag::kDacDescription);
    EXPECT_EQ(e.description.U8(6), 12);
    EXPECT_EQ(e.description.U8(7), 2);
    EXPECT_EQ(e.description.U32(8), 1000u);
    EXPECT_EQ(e.description.U32(12), 2000u);
    EXPECT_EQ(e.description.U16(16), 1500);
}

TEST(DacScan, DacModuleNotDirectlyAfterIdentityIsNotFound) {
    auto dacModule = IdStreamBuilder::Entry(idtag::kDacModule, std::vector<uint8_t>(19, 0));
    dacModule[10] = 4;
    ExactStream s(
        IdStreamBuilder().Identity(1, 2, 3).Unknown2(0x1234, {0, 0}).Raw2(dacModule).Build());
    const DacEntries e = ScanDac(s.data.get());
    // Asks only that the module's tag is not reported. What the entry holds instead, when
    // something else follows the identity, is left open.
    EXPECT_NE(e.dacModule.Tag(), tag::kDacModule);
}

TEST(DacScan, DacModuleRunningPastEndIsAbsent) {
    auto bytes =
        IdStreamBuilder().Identity(1, 2, 3).DacModule(1, 2, 3, 4).OmitTerminator2().Build();
    // The module is the last entry here, so a cut of 1 takes its final byte and the whole entry
    // must count as absent.
    ExactStream s(Shortened(bytes, 1));
    EXPECT_EQ(ScanDac(s.data.get()).dacModule.Tag(), 0xFFFF);
}

TEST(DacScan, OtherDescriptionTagsAreNotKept) {
    // The last argument replaces the description's usual tag; the payload is built the same way,
    // so the tag alone decides.
    ExactStream s(IdStreamBuilder().DacDescription(12, 2, 1, 2, 3, 0x0300).Build());
    EXPECT_EQ(ScanDac(s.data.get()).description.Tag(), 0xFFFF);
}

TEST(DacScan, NullStreamGivesAbsentEntries) {
    const DacEntries e = ScanDac(nullptr);
    EXPECT_EQ(e.fifo.Tag(), 0xFFFF);
    EXPECT_EQ(e.dacModule.Tag(), 0xFFFF);
    EXPECT_EQ(e.description.Tag(), 0xFFFF);
}

// --- FIFO formula: 2^n words of 2^(m+2) bits, in bytes ---

struct FifoCase {
    const char* name;
    uint8_t n, m;
    uint32_t bytes;
};
void PrintTo(const FifoCase& c, std::ostream* os) {
    *os << c.name;
}

// The formula comes to 2^(n+m-1) bytes: 13 and 4 give 2^16 = 65536. An m of 0 gives 0 whatever n
// is, and so does a sum of 32 or more, as 31 and 1 would need 2^31. The sum counts, not either
// input alone: 0 and 30 still give 2^29.
const FifoCase kFifoCases[] = {
    {"N13M4", 13, 4, 65536},
    {"MZeroGivesZero", 13, 0, 0},
    {"N0M1OneByte", 0, 1, 1},
    {"N0M2", 0, 2, 2},
    {"LargestThatFits", 29, 2, 1u << 30},
    {"N30M1", 30, 1, 1u << 30},
    {"TwoGibDoesNotFit", 31, 1, 0},
    {"M29", 0, 29, 1u << 28},
    {"M30", 0, 30, 1u << 29},
    {"SumTooLarge", 16, 16, 0},
    {"Largest", 255, 255, 0},
    {"M255N0", 0, 255, 0},
};

class FifoFormula : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoFormula, Size) {
    EXPECT_EQ(FifoSizeFromEntry(GetParam().n, GetParam().m), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FifoFormula, ::testing::ValuesIn(kFifoCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mdac
