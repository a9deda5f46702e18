// The property blocks the services make for the dialog: every filled offset of the generic
// PropBlock, the title and its bounds, the device's DevPropBlock with its own clock values.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PropDialogFixture.h"
#include "TestPeer.h"

namespace mdac::test {
namespace {

using testbed::OnRegister;
using testbed::RdInd;
using testbed::Writes;

// Registers with every field of the block set to something recognisable; bits outside each
// field are set too, so a field that takes more than its bits shows.
void LoadRegisters(testbed::VirtualBoard& board, bool dacMaster, bool mainMaster) {
    // DacUnit control: start-delay and skip-sample enables on, output-sample enable off.
    board.Set(kDac, reg::kCtrl, (dacMaster ? 0x10u : 0u) | 0x0500u | 0xFFFF0000u);
    board.Set(kMain, reg::kCtrl, (mainMaster ? 0x10u : 0u) | 0x20u);
    board.Set(kDac, reg::kChanMask, 0xABCD1234u);
    board.Set(kDac, reg::kFormat, 0xFFFFFA5Cu); // format 0x5C, code type 0xA
    // Start mode: source 0x15, inverted, start mode 1, stop source 0x0B, stop inverted, flag15,
    // plus bits 5, 13 and 16-31 that belong to no field.
    const uint32_t startMode = 0x15u | 0x40u | 0x80u | (0x0Bu << 8) | 0x4000u | 0x8000u;
    const uint32_t unit = dacMaster ? kDac : kMain;
    board.Set(unit, reg::kClkSource, 2);
    board.Set(unit, reg::kRateDivider, 25);
    board.Set(unit, reg::kStartMode, startMode | 0x20u | 0x2000u | 0xFFFF0000u);
    board.Set(kDac, reg::kStartDelay, 0x12345678u);
    board.Set(kDac, reg::kOutputSample, 0x00009ABCu);
    board.Set(kDac, reg::kSkipSample, 0xFFFF0001u);
}

struct Field {
    const char* name;
    size_t offset;
    size_t width; // bytes; 8 for doubles
    double expected;
};

void ExpectFields(const void* block, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        SCOPED_TRACE(std::string(f.name) + " at offset " + std::to_string(f.offset));
        switch (f.width) {
        case 1:
            EXPECT_EQ(static_cast<uint32_t>(f.expected), At<uint8_t>(block, f.offset));
            break;
        case 2:
            EXPECT_EQ(static_cast<uint32_t>(f.expected), At<uint16_t>(block, f.offset));
            break;
        case 4:
            EXPECT_EQ(static_cast<uint32_t>(f.expected), At<uint32_t>(block, f.offset));
            break;
        case 8:
            EXPECT_DOUBLE_EQ(f.expected, At<double>(block, f.offset));
            break;
        default:
            ADD_FAILURE() << "bad width";
        }
    }
}

// What the generic block holds with LoadRegisters(board, dacMaster, mainMaster = true) on
// KnownBlock(): clock source 2 (reference generator 2, 50 MHz), divider 25.
std::vector<Field> GenericFields(uint32_t masterBits) {
    return {
        {"size", 0, 2, 182},
        {"sample width", 66, 1, 14},
        {"code type (GetCodeType)", 67, 1, 0xA},
        {"FIFO size", 68, 4, 8192},
        {"channel count", 72, 1, 2},
        {"channel mask", 73, 4, 0x1234},
        {"master bits", 77, 4, static_cast<double>(masterBits)},
        {"sampling rate", 81, 8, 2000000.0},
        {"minimum rate", 89, 4, 25000},
        {"maximum rate", 93, 4, 600000000},
        {"clock frequency", 97, 8, 50000000.0},
        {"clock source", 105, 4, 2},
        {"frequency of source 0", 109, 4, 66666667},
        {"frequency of source 1", 113, 4, 60000000},
        {"frequency of source 2", 117, 4, 50000000},
        {"generic clock frequency", 121, 8, 50000000.0},
        {"data format", 161, 1, 0x5C},
        {"start-delay counter", 162, 2, 0x5678},
        {"output-sample counter", 164, 2, 0x9ABC},
        {"skip-sample counter", 166, 2, 0x0001},
        {"start-delay enable", 168, 1, 1},
        {"output-sample enable", 169, 1, 0},
        {"skip-sample enable", 170, 1, 1},
        {"startBaseSource", 171, 4, 0x15},
        {"startBaseInverting", 175, 1, 1},
        {"stopSource", 176, 4, 0x0B},
        {"stopInverting", 180, 1, 1},
        {"startMode", 181, 1, 1},
    };
}

using GenericBlock = ServiceFixture<CDacSrv>;
using DeviceBlock = ServiceFixture<CDacVelmarSrv>;

struct BlockDeleter {
    CDacSrv* srv;
    void operator()(void* b) const { srv->FreePropBlock(b); }
};
using BlockPtr = std::unique_ptr<void, BlockDeleter>;

TEST_F(GenericBlock, EveryFilledOffsetWithEitherUnitAsMaster) {
    for (bool dacMaster : {true, false}) {
        SCOPED_TRACE(dacMaster ? "DacUnit master" : "MainUnit master");
        LoadRegisters(board_, dacMaster, true);
        board_.ClearTrace();
        BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
        ASSERT_NE(nullptr, block.get());
        ExpectFields(block.get(), GenericFields(dacMaster ? 3u : 2u));
        EXPECT_STREQ("DACVELMAR (CMODULE_0000)", static_cast<const char*>(block.get()) + 2);
        // Bytes the block does not use are handed out cleared, not as heap garbage.
        for (size_t i = 129; i < 161; ++i)
            EXPECT_EQ(0u, At<uint8_t>(block.get(), i)) << "byte " << i;
        // Making the block only reads the hardware; each counter enable comes from a fresh read
        // of the control register, right before its counter.
        EXPECT_TRUE(Writes(board_.TraceCopy()).empty()) << testbed::DumpTrace(board_.TraceCopy());
        ExpectTraceContains(board_, {RdInd(kDac, reg::kCtrl), RdInd(kDac, reg::kStartDelay),
                                     RdInd(kDac, reg::kCtrl), RdInd(kDac, reg::kOutputSample),
                                     RdInd(kDac, reg::kCtrl), RdInd(kDac, reg::kSkipSample)});
    }
}

TEST_F(GenericBlock, StartsWithItsSize) {
    BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
    ASSERT_NE(nullptr, block.get());
    const uint8_t* bytes = static_cast<const uint8_t*>(block.get());
    EXPECT_EQ(0xB6, bytes[0]);
    EXPECT_EQ(0x00, bytes[1]);
}

// Without a master unit the generic clock source is 4 (an external clock number, whose
// frequency is the block's external clock) and GetRate delivers nothing: the block reports a
// rate of 0 Hz and no start conditions.
TEST_F(GenericBlock, WithoutMasterRateIsZero) {
    LoadRegisters(board_, false, false);
    BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
    ASSERT_NE(nullptr, block.get());
    ExpectFields(block.get(), {
                                  {"master bits", 77, 4, 0},
                                  {"sampling rate", 81, 8, 0.0},
                                  {"clock frequency", 97, 8, 30000000.0},
                                  {"clock source", 105, 4, 4},
                                  {"generic clock frequency", 121, 8, 30000000.0},
                                  {"startBaseSource", 171, 4, 0},
                                  {"startBaseInverting", 175, 1, 0},
                                  {"stopSource", 176, 4, 0},
                                  {"stopInverting", 180, 1, 0},
                                  {"startMode", 181, 1, 0},
                              });
}

// A service without its shared area still makes a block: the shared fields are 0, the
// hardware fields are read as usual.
TEST_F(GenericBlock, WithoutSharedBlockDescriptionIsZero) {
    LoadRegisters(board_, true, false);
    RefuseSharedArea();
    BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
    ASSERT_NE(nullptr, block.get());
    ExpectFields(block.get(), {
                                  {"size", 0, 2, 182},
                                  {"sample width", 66, 1, 0},
                                  {"FIFO size", 68, 4, 0},
                                  {"channel count", 72, 1, 0},
                                  {"minimum rate", 89, 4, 0},
                                  {"maximum rate", 93, 4, 0},
                                  {"clock frequency", 97, 8, 0.0},
                                  {"frequency of source 0", 109, 4, 0},
                                  {"channel mask", 73, 4, 0x1234},
                                  {"data format", 161, 1, 0x5C},
                              });
}

struct TitleCase {
    const char* label;
    std::string service; // copied into the 16-byte name field, without terminator if it fills it
    std::string module;  // likewise into the 32-byte object name
    std::string expected;
};
void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.label;
}

class Title : public GenericBlock, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(Title, ServiceNameThenModuleNameInParentheses) {
    const TitleCase& c = GetParam();
    TestPeer::SetName(*srv_, c.service.data(), c.service.size());
    TestPeer::SetName(module_, c.module.data(), c.module.size());

    BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
    ASSERT_NE(nullptr, block.get());
    const char* title = static_cast<const char*>(block.get()) + 2;
    size_t len = strnlen(title, 64);
    ASSERT_LT(len, 64u) << "title not terminated within its 64 bytes";
    EXPECT_EQ(c.expected, std::string(title, len));
    // The field after the title is untouched by it.
    EXPECT_EQ(14u, At<uint8_t>(block.get(), 66));
}

INSTANTIATE_TEST_SUITE_P(
    PropBlock, Title,
    ::testing::Values(
        TitleCase{"Default", "DACVELMAR", "CMODULE_0000", "DACVELMAR (CMODULE_0000)"},
        TitleCase{"LongestNames", std::string(15, 'S'), std::string(31, 'm'),
                  std::string(15, 'S') + " (" + std::string(31, 'm') + ")"},
        // Names that fill their fields without a terminator are read within the fields.
        TitleCase{"UnterminatedFields", std::string(16, 'S'), std::string(32, 'm'),
                  std::string(16, 'S') + " (" + std::string(32, 'm') + ")"},
        TitleCase{"EmptyServiceName", "", "CEKO_1234", " (CEKO_1234)"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.label; });

// The device block wraps a generic block: code type from the shared block, the device clock
// value at 97 and the rate it gives at 81, while 121 keeps the generic clock frequency.
TEST_F(DeviceBlock, WrapsGenericBlockWithDeviceClock) {
    LoadRegisters(board_, true, false);
    block_.deviceClock = 10000000;
    board_.ClearTrace();
    BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
    ASSERT_NE(nullptr, block.get());
    const PropBlock* prop = At<PropBlock*>(block.get(), 2);
    ASSERT_NE(nullptr, prop);
    EXPECT_EQ(0xB6, At<uint8_t>(prop, 0));
    EXPECT_EQ(0x00, At<uint8_t>(prop, 1));
    ExpectFields(prop, {
                           {"code type (shared block encoding)", 67, 1, 3},
                           {"sampling rate (device clock / 25)", 81, 8, 400000.0},
                           {"clock frequency (device clock)", 97, 8, 10000000.0},
                           {"clock source (generic, kept)", 105, 4, 2},
                           {"generic clock frequency", 121, 8, 50000000.0},
                           {"channel mask", 73, 4, 0x1234},
                           {"master bits", 77, 4, 1},
                           {"data format", 161, 1, 0x5C},
                       });
    EXPECT_STREQ("DACVELMAR (CMODULE_0000)", prop->title);
    EXPECT_TRUE(Writes(board_.TraceCopy()).empty()) << testbed::DumpTrace(board_.TraceCopy());
}

TEST_F(DeviceBlock, WithoutMasterKeepsZeroRate) {
    LoadRegisters(board_, false, false);
    BlockPtr block(srv_->MakePropBlock(&module_), BlockDeleter{srv_.get()});
    ASSERT_NE(nullptr, block.get());
    const PropBlock* prop = At<PropBlock*>(block.get(), 2);
    ASSERT_NE(nullptr, prop);
    ExpectFields(prop, {
                           {"sampling rate", 81, 8, 0.0},
                           {"clock frequency (device clock)", 97, 8, 10000000.0},
                           {"generic clock frequency (source 4)", 121, 8, 30000000.0},
                       });
}

TEST_F(DeviceBlock, FreeAcceptsNull) {
    srv_->FreePropBlock(nullptr);
    srv_->CDacSrv::FreePropBlock(nullptr);
}

} // namespace
} // namespace mdac::test
