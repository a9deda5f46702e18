// Identification tag streams and init-data key lists as the builders lay them out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "hostkit/IdStream.h"

namespace mdac::testbed {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(IdStream, SmallStreamByteExact) {
    Bytes s =
        IdStreamBuilder().Carrier(0x11223344, 0x55667788).Identity(0xABCDEF01, 0x1234, 5).Build();
    // The length word counts the whole stream, itself included: 6 + 22 + 2 + 18 + 2 = 50, or 0x32.
    // A size word leaves out the tag and itself, so the 22-byte entry stores 18 and the 18-byte
    // one stores 14.
    const Bytes want = {
        0x01, 0x00, 0x02, 0x00, 0x32, 0x00,             // length entry: 50 bytes
        0x10, 0x06, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, // 0x0610, size 18
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, // refgen1, refgen2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             //
        0x00, 0x00,                                     // end of section 1
        0x80, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00,       // 0x0080, size 14
        0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0x05,       // pid, type, version
        0x00, 0x00, 0x00, 0x00,                         //
        0x00, 0x00,                                     // end of section 2
    };
    EXPECT_EQ(want, s);
}

TEST(IdStream, EmptyStreamIsLengthEntryAndTwoTerminators) {
    // With no entries, 6 bytes of length entry and two 2-byte terminators remain, which gives the
    // length word 10.
    EXPECT_EQ((Bytes{1, 0, 2, 0, 10, 0, 0, 0, 0, 0}), IdStreamBuilder().Build());
}

// Each recognised entry alone in its section: where it lands and where its fields are.
struct Field {
    // The offset counts from the first byte of the tag, so payload starts at 4. Width is 1, 2 or 4
    // bytes, the sizes that Le() reads.
    size_t offset, width;
    uint32_t value;
};
struct EntryCase {
    const char* name;
    std::function<void(IdStreamBuilder&)> add;
    int section;
    uint16_t tag;
    // Bytes of the whole entry, with the 2-byte tag and the 2-byte size word counted in.
    size_t length;
    std::vector<Field> fields; // offsets from the entry's tag
};

class IdStreamEntries : public ::testing::TestWithParam<EntryCase> {};

// A width other than 1 or 2 is read as four bytes. The one-byte case uses at(), so an offset past
// the end throws instead of reading stray memory.
uint32_t Le(const Bytes& b, size_t at, size_t width) {
    return width == 1 ? b.at(at) : width == 2 ? GetLe16(b, at) : GetLe32(b, at);
}

TEST_P(IdStreamEntries, FixedLengthAndFields) {
    const EntryCase& c = GetParam();
    IdStreamBuilder builder;
    c.add(builder);
    Bytes s = builder.Build();
    // Around the single entry stand the 6-byte length entry and two terminators of 2 bytes each.
    ASSERT_EQ(6 + c.length + 4, s.size());
    // A section 1 entry follows the length entry directly. A section 2 entry comes 2 bytes later,
    // behind the terminator of the empty section 1.
    size_t at = c.section == 1 ? 6 : 8;
    EXPECT_EQ(c.tag, GetLe16(s, at));
    EXPECT_EQ(c.length - 4, GetLe16(s, at + 2)) << "size word";
    // Both cases look at the terminator of section 1: behind the entry when the entry is in that
    // section, otherwise at offset 6, where the empty section ends at once.
    EXPECT_EQ(0, GetLe16(s, c.section == 1 ? at + c.length : 6)) << "terminator";
    // Marks the bytes that some field covers, so that the loop further down can require zero in
    // the rest. A builder that writes a value to the wrong place is then caught even if the listed
    // fields are right.
    std::vector<bool> listed(c.length, false);
    for (const Field& f : c.fields) {
        EXPECT_EQ(f.value, Le(s, at + f.offset, f.width)) << "bytes at " << f.offset;
        for (size_t k = 0; k < f.width; ++k)
            listed[f.offset + k] = true;
    }
    // Starts at 4 because the tag and the size word have been compared already.
    for (size_t k = 4; k < c.length; ++k) {
        if (!listed[k]) {
            EXPECT_EQ(0, s[at + k]) << "unlisted byte " << k;
        }
    }
}

// Lengths and offsets are written out by hand rather than taken from the builder, so a layout
// change there shows up here. For a new entry list each field that can be non-zero; an unlisted
// byte has to be 0.
const EntryCase kEntries[] = {
    {"Carrier",
     [](IdStreamBuilder& b) { b.Carrier(60000000, 50000000); },
     1,
     0x0610,
     22,
     {{8, 4, 60000000}, {12, 4, 50000000}}},
    {"Fifo", [](IdStreamBuilder& b) { b.Fifo(13, 4); }, 1, 0x0400, 9, {{6, 1, 13}, {7, 1, 4}}},
    {"Identity",
     [](IdStreamBuilder& b) { b.Identity(0xABCDEF01, 0x1234, 5); },
     2,
     0x0080,
     18,
     {{7, 4, 0xABCDEF01}, {11, 2, 0x1234}, {13, 1, 5}}},
    {"DacModule",
     [](IdStreamBuilder& b) { b.DacModule(10000000, 7, 2, 400000000); },
     2,
     0x008F,
     23,
     {{5, 4, 10000000}, {9, 1, 7}, {10, 1, 2}, {16, 4, 400000000}}},
    {"DacDescription",
     [](IdStreamBuilder& b) { b.DacDescription(16, 1, 25000000, 600000000, 500); },
     2,
     0x0310,
     18,
     {{6, 1, 16}, {7, 1, 1}, {8, 4, 25000000}, {12, 4, 600000000}, {16, 2, 500}}},
    {"DacDescriptionOtherTag",
     [](IdStreamBuilder& b) { b.DacDescription(14, 2, 1, 2, 3, 0x0300); },
     2,
     0x0300,
     18,
     {{6, 1, 14}, {7, 1, 2}, {8, 4, 1}, {12, 4, 2}, {16, 2, 3}}},
    {"Unknown1",
     [](IdStreamBuilder& b) {
         // The payload is copied as given from offset 4, so three bytes make an entry of 4 + 3 = 7
         // with size word 3.
         b.Unknown1(0x0777, {0xAA, 0xBB, 0xCC});
     },
     1,
     0x0777,
     7,
     {{4, 1, 0xAA}, {5, 1, 0xBB}, {6, 1, 0xCC}}},
    {"Unknown2", [](IdStreamBuilder& b) { b.Unknown2(0x0888, {}); }, 2, 0x0888, 4, {}},
};

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entries, IdStreamEntries, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader of the format: entries of recognised tags have fixed lengths, others size + 4;
// 0x0000 and 0xFFFF end a section; nothing is read at or beyond the length word.
std::vector<std::vector<uint16_t>> Walk(const Bytes& s) {
    // For these tags the walk ignores the stored size word, so a changed one does not move the
    // entries after it. The length entry 0x0001 is not listed and is stepped over by its size
    // word: 2 + 4 = 6.
    static const std::map<uint16_t, size_t> fixed = {
        {0x0610, 22}, {0x0400, 9}, {0x0080, 18}, {0x008F, 23}, {0x0310, 18}};
    std::vector<std::vector<uint16_t>> sections(2);
    // The end comes from the stored length word and not from s.size(). The position is shared by
    // both sections, so the second starts where the first stopped.
    size_t end = GetLe16(s, 4), at = 0;
    for (int sec = 0; sec < 2; ++sec) {
        // A section without a terminator runs on to the end and takes in the entries of the next
        // one, which is then left empty.
        while (at + 2 <= end) {
            uint16_t tag = GetLe16(s, at);
            if (tag == 0x0000 || tag == 0xFFFF) {
                at += 2;
                break;
            }
            sections[sec].push_back(tag);
            auto f = fixed.find(tag);
            // Either way the position grows by at least 4, so the loop ends even when a size word
            // is 0.
            at += f != fixed.end() ? f->second : GetLe16(s, at + 2) + 4u;
        }
    }
    return sections;
}

TEST(IdStream, FullStreamWalksAsTwoSectionsWithDacModuleAfterIdentity) {
    // The calls mix the two sections on purpose. Within a section the entries keep the order of
    // the calls, except that 0x008F moves behind 0x0080 although it was added first.
    Bytes s = IdStreamBuilder()
                  .DacModule(1, 2, 3, 4) // placed after the identity entry whatever the order
                  .Unknown1(0x0123, {1, 2, 3, 4, 5})
                  .Carrier(1, 2)
                  .Fifo(13, 4)
                  .DacDescription(16, 1, 2, 3, 4)
                  .Unknown2(0x0999, {7})
                  .Identity(1, 2, 3)
                  .Build();
    EXPECT_EQ(s.size(), GetLe16(s, 4));
    auto sections = Walk(s);
    EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x0123, 0x0610, 0x0400}), sections[0]);
    EXPECT_EQ((std::vector<uint16_t>{0x0310, 0x0999, 0x0080, 0x008F}), sections[1]);
    // The DAC module entry starts 18 bytes after the identity tag.
    for (size_t k = 0; k + 1 < s.size(); ++k)
        if (GetLe16(s, k) == 0x0080 && GetLe16(s, k + 2) == 14) {
            EXPECT_EQ(0x008F, GetLe16(s, k + 18));
            break;
        }
}

TEST(IdStream, DacModuleWithoutIdentityKeepsItsPlace) {
    Bytes s = IdStreamBuilder().Unknown2(0x0999, {}).DacModule(1, 2, 3, 4).Build();
    // With no identity entry to follow, the module entry stays in call order.
    EXPECT_EQ((std::vector<uint16_t>{0x0999, 0x008F}), Walk(s)[1]);
}

// Deliberately odd streams.
TEST(IdStream, OddStreams) {
    Bytes noTerm1 = IdStreamBuilder().Fifo(1, 1).Identity(1, 2, 3).OmitTerminator1().Build();
    // Length entry, FIFO entry, identity entry and the one terminator left: 35 bytes.
    EXPECT_EQ(6u + 9 + 18 + 2, noTerm1.size());
    EXPECT_EQ(0x0080, GetLe16(noTerm1, 15)); // right after the FIFO entry
    auto sections = Walk(noTerm1);
    // The remaining terminator closes section 1 at byte 35, which is also the end, so nothing is
    // left for section 2.
    EXPECT_EQ((std::vector<uint16_t>{0x0001, 0x0400, 0x0080}), sections[0]);
    EXPECT_TRUE(sections[1].empty());

    Bytes noTerms = IdStreamBuilder().Fifo(1, 1).OmitTerminator1().OmitTerminator2().Build();
    EXPECT_EQ(15u, noTerms.size());
    EXPECT_EQ(15u, GetLe16(noTerms, 4));

    // Only the stored number changes: all 28 bytes are still written although the word says 12.
    Bytes wrongLength = IdStreamBuilder().Identity(1, 2, 3).LengthWord(12).Build();
    EXPECT_EQ(12u, GetLe16(wrongLength, 4));
    EXPECT_EQ(6u + 2 + 18 + 2, wrongLength.size());

    // The replacement tag is used for both terminators.
    Bytes ffff = IdStreamBuilder().TerminatorTag(0xFFFF).Build();
    EXPECT_EQ((Bytes{1, 0, 2, 0, 10, 0, 0xFF, 0xFF, 0xFF, 0xFF}), ffff);

    Bytes sized = IdStreamBuilder().Carrier(1, 2).SizeWord(0x40).Build();
    // Offset 8 is the size word of the carrier entry, behind the 6-byte length entry and the
    // 2-byte tag.
    EXPECT_EQ(0x40, GetLe16(sized, 8));

    // Raw bytes go in without a tag or size, and the third argument of Entry() is stored as the
    // size word even though only two payload bytes follow. The trailer sits behind the last
    // terminator and still counts: 6 + 1 + 2 + 6 + 2 + 2 = 19.
    Bytes raw = IdStreamBuilder()
                    .Raw1({0xAB})
                    .Raw2(IdStreamBuilder::Entry(0x0080, {1, 2}, 14))
                    .Trailer({0xEE, 0xEE})
                    .Build();
    EXPECT_EQ((Bytes{1, 0, 2, 0, 19, 0, 0xAB, 0, 0, 0x80, 0, 14, 0, 1, 2, 0, 0, 0xEE, 0xEE}), raw);

    Bytes bare = IdStreamBuilder().OmitLengthEntry().Fifo(0, 0).Build();
    // Without the length entry the first real entry moves to offset 0.
    EXPECT_EQ(0x0400, GetLe16(bare, 0));
    EXPECT_EQ(9u + 2 + 2, bare.size());
}

TEST(IdStream, CopiesOfABuilderAreIndependent) {
    IdStreamBuilder base;
    base.Carrier(1, 2);
    IdStreamBuilder variant = base;
    variant.SizeWord(0x40).Fifo(1, 1);
    // The copy changed its own carrier entry, so the base still stores 22 - 4 = 18.
    EXPECT_EQ(18, GetLe16(base.Build(), 8));
    EXPECT_EQ(0x40, GetLe16(variant.Build(), 8));
    EXPECT_EQ(base.Build().size() + 9, variant.Build().size());
}

TEST(IdStream, LittleEndianHelpers) {
    Bytes b;
    // Writing past the end grows the vector: four bytes at offset 1 make five in all, and the
    // skipped byte 0 is filled with zero.
    PutLe32(b, 1, 0x01020304);
    EXPECT_EQ((Bytes{0, 4, 3, 2, 1}), b);
    EXPECT_EQ(0x0203u, GetLe16(b, 2));
    // Byte 4 exists and holds 1, but a word that is only partly there reads as 0, not 1.
    EXPECT_EQ(0u, GetLe16(b, 4)); // beyond the end
}

// Init-data key lists.
TEST(InitKeys, NamesAndValuesTerminatedAndCutToFit) {
    std::string longName(40, 'k'), longValue(300, 'v');
    // The long texts are cut to leave room for the terminator: 31 of 40 characters in a 32-byte
    // name, 259 of 300 in a 260-byte value. A null value is stored as an empty one.
    auto keys = InitKeys({{"pid", "0x10"},
                          {"#begin", ""},
                          {longName.c_str(), longValue.c_str()},
                          {"dlgtype", nullptr},
                          {"#end", ""}});
    ASSERT_EQ(5u, keys.size());
    EXPECT_STREQ("pid", keys[0].name);
    EXPECT_STREQ("0x10", keys[0].value);
    EXPECT_STREQ("#begin", keys[1].name);
    EXPECT_EQ(std::string(31, 'k'), std::string(keys[2].name));
    EXPECT_EQ(std::string(259, 'v'), std::string(keys[2].value));
    EXPECT_STREQ("", keys[3].value);
    EXPECT_STREQ("#end", keys[4].name);
    // The bytes after the text are zero, so a record compares and prints the same every time.
    for (size_t k = 4; k < sizeof keys[0].name; ++k)
        EXPECT_EQ(0, keys[0].name[k]);
    EXPECT_TRUE(InitKeys({}).empty());
}

TEST(InitKeys, RawKeyFillsItsFieldsWithoutTerminator) {
    InitDataEntry e = RawInitKey(std::string(32, 'n'), std::string(260, 'v'));
    // The fields are full and hold no terminator, so they are compared by length; a string compare
    // would run past them.
    EXPECT_EQ(0, std::memcmp(e.name, std::string(32, 'n').data(), 32));
    EXPECT_EQ(0, std::memcmp(e.value, std::string(260, 'v').data(), 260));
    InitDataEntry longer = RawInitKey(std::string(50, 'n'), "1");
    // The last byte of the name holds text, where InitKeys() would have put the terminator.
    EXPECT_EQ('n', longer.name[31]);
    EXPECT_STREQ("1", longer.value);
    InitDataEntry shortOne = RawInitKey("ver", "3");
    // Text shorter than the field still ends in a zero byte, so it can be read as a string.
    EXPECT_STREQ("ver", shortOne.name);
}

} // namespace
} // namespace mdac::testbed
