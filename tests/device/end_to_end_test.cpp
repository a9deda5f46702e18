// A whole host session through the built library's exports only: create the module from its
// identification data and init keys, connect it to the virtual board, publish and bring up the
// service, program it, write sample data, save and load the settings, and destroy it.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TraceMatchers.h"
#include "hostkit/HostLoader.h"
#include "hostkit/IdStream.h"
#include "hostkit/VirtualBoard.h"
#include "platform/Platform.h"

#include <mdacvelmar/dac.h>
#include <mdacvelmar/side.h>

namespace mdac::test {
namespace {

using testbed::RdInd;
using testbed::WrInd;

constexpr uint32_t kSlot = 2;
constexpr uint32_t kMain = testbed::VirtualBoard::kMainUnit;
constexpr uint32_t kDac = testbed::VirtualBoard::kDacUnit;
constexpr uint32_t kModuleType = 0x0D17;
constexpr const char* kSection = "Velmar";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = testbed::DriverLibrary::Load();
        ASSERT_TRUE(lib_) << testbed::DriverLibrary::LastError();
        // A pid of its own, so that no other test run shares this service's area and mutex.
        pid_ = static_cast<uint32_t>(std::hash<std::string>{}(UniqueName("e2e")) & 0x7FFFFFFFu);
        ini_ = "./" + UniqueName("e2e") + ".ini";
        std::remove(ini_.c_str());
    }
    void TearDown() override {
        if (module_)
            lib_->entry(module_, nullptr, SIDECMD_CLEANUP, nullptr);
        std::remove(ini_.c_str());
    }

    StatusWord Side(int32_t index, void* params) {
        return lib_->entry(module_, nullptr, index, params);
    }
    StatusWord Ctrl(uint32_t code, void* params, uint32_t mode = 0) {
        SideCtrlParams c{SIDE_HANDLE(kSlot, mode), 0, code, params};
        return Side(SIDECMD_CTRL, &c);
    }
    DacIniParam IniParam() const {
        DacIniParam p{};
        std::snprintf(p.fileName, sizeof p.fileName, "%s", ini_.c_str());
        std::snprintf(p.section, sizeof p.section, "%s", kSection);
        return p;
    }
    std::string IniValue(const char* key) const {
        char buf[128] = {};
        plat::ProfileRead(kSection, key, "<absent>", buf, sizeof buf, ini_.c_str());
        return buf;
    }

    testbed::VirtualBoard board_;
    std::unique_ptr<testbed::DriverLibrary> lib_;
    SideModule* module_ = nullptr;
    uint32_t pid_ = 0;
    std::string ini_;
};

TEST_F(EndToEnd, HostSession) {
    // Creation from the identification data and the host's init keys.
    const std::vector<uint8_t> id = testbed::IdStreamBuilder()
                                        .Carrier(60000000, 50000000)
                                        .Fifo(4, 3)
                                        .Identity(pid_, kModuleType, 2)
                                        .DacModule(10000000, 0, 2, 400000000)
                                        .Build();
    const std::string pidText = std::to_string(pid_);
    std::vector<InitDataEntry> keys = testbed::InitKeys(
        {{"pid", pidText.c_str()}, {"dacfifosize", "4096"}, {"extclk", "32000000"}});
    ASSERT_EQ(lib_->initData(&module_, id.data(), keys.data(), static_cast<int32_t>(keys.size())),
              static_cast<int32_t>(kModuleType));
    ASSERT_NE(module_, nullptr);

    SideInitParams init = board_.InitParams("CMODULE_0000");
    ASSERT_EQ(Side(SIDECMD_INIT, &init), STATUS_OK);

    SrvListEntry listed{};
    SrvListParams get{1, 0, &listed};
    ASSERT_EQ(Side(SIDECMD_GETSRVLIST, &get), STATUS_OK);
    ASSERT_EQ(+get.count, 1u);
    EXPECT_STREQ(listed.name, DAC_SRV_DEFAULT_NAME);
    EXPECT_EQ(+listed.attributes, DAC_SRV_ATTRIBUTES);

    SrvListEntry named{};
    std::strcpy(named.name, DAC_SRV_DEFAULT_NAME);
    named.slotNumber = kSlot;
    SrvListParams set{1, 0, &named};
    ASSERT_EQ(Side(SIDECMD_SETSRVLIST, &set), STATUS_OK);

    // Bring-up: the DacUnit is found by ID 12, then the reset sequence runs once.
    uint32_t avail[2] = {0, 0};
    ASSERT_EQ(Ctrl(SRV_CMD_QUERY_AVAILABLE, avail), STATUS_OK);
    EXPECT_EQ(avail[0], 1u);
    EXPECT_EQ(avail[1], DAC_SRV_ATTRIBUTES);
    testbed::ExpectTraceContains(board_,
                                 {RdInd(kDac, 0x100, 12).Slot(kSlot), WrInd(kDac, 0, 1).Slot(kSlot),
                                  WrInd(kDac, 0, 0), WrInd(kDac, 4, 2), WrInd(kMain, 4, 2)});
    uint32_t unitInfo = 0;
    ASSERT_EQ(Ctrl(DAC_CMD_GET_UNIT, &unitInfo), STATUS_OK);
    EXPECT_EQ(unitInfo & 0xFFFFu, kDac);

    // The shared block as the module built it: the device clock value starts at 10 MHz.
    DacClkParam clk{7, -1.0};
    EXPECT_EQ(Ctrl(DAC_CMD_GET_CLK_MODE, &clk), STATUS_OK);
    EXPECT_EQ(+clk.source, 7u) << "the device delivers no clock source";
    EXPECT_EQ(+clk.clock, 10000000.0);
    DacChanParam gain{-1.0, 0};
    EXPECT_EQ(Ctrl(DAC_CMD_GET_GAIN, &gain), STATUS_OK);
    EXPECT_EQ(+gain.value, 0.0) << "no gain was set yet";

    // Programming: master, clock, rate, start mode, mask, gain and a sub-command.
    uint32_t master = 1;
    ASSERT_EQ(Ctrl(DAC_CMD_SET_MASTER_MODE, &master), STATUS_OK);
    clk = DacClkParam{1, 75000000.6};
    EXPECT_EQ(Ctrl(DAC_CMD_SET_CLK_MODE, &clk), STATUS_OK);
    EXPECT_EQ(board_.Get(kDac, 3), 0u) << "no clock-source register is written";
    double rate = 25000000.0;
    EXPECT_EQ(Ctrl(DAC_CMD_SET_RATE, &rate), STATUS_OK);
    EXPECT_EQ(board_.Get(kDac, 4), 3u);
    EXPECT_EQ(rate, 25000000.0);
    DacStartMode start{3, 1, 1, 4, 0, 0};
    EXPECT_EQ(Ctrl(DAC_CMD_SET_START_MODE, &start), STATUS_OK);
    EXPECT_EQ(board_.Get(kDac, 5), 0x4C3u);
    uint32_t mask = 3;
    EXPECT_EQ(Ctrl(DAC_CMD_SET_CHAN_MASK, &mask), STATUS_OK);

    board_.ClearTrace();
    gain = DacChanParam{300.7, 1};
    EXPECT_EQ(Ctrl(DAC_CMD_SET_GAIN, &gain), STATUS_OK);
    testbed::ExpectTrace(board_, {WrInd(kMain, 14, 0x062C).Slot(kSlot)});
    gain = DacChanParam{-1.0, 1};
    EXPECT_EQ(Ctrl(DAC_CMD_GET_GAIN, &gain), STATUS_OK);
    EXPECT_EQ(+gain.value, 44.0);
    gain = DacChanParam{5.0, 2};
    EXPECT_EQ(Ctrl(DAC_CMD_SET_GAIN, &gain), WARN_BAD_CHANNEL) << "two channels";

    board_.ClearTrace();
    uint32_t count = 0x1000000;
    SpecParams subCmd{SPEC_SET_COUNT, &count};
    EXPECT_EQ(Ctrl(DAC_CMD_SET_SPECIFIC, &subCmd), STATUS_OK);
    testbed::ExpectWrites(board_,
                          {WrInd(kDac, 9, 0x80), WrInd(kDac, 10, 0xFFFF), WrInd(kDac, 11, 0xFF)});

    // Sample data goes out in one buffer write.
    board_.SetCaptureBuffers(true);
    std::vector<uint8_t> samples(256);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    DacDataBuf data{samples.data(), static_cast<uint32_t>(samples.size())};
    uint32_t on = 1;
    EXPECT_EQ(Ctrl(DAC_CMD_ENABLE, &on), STATUS_OK);
    EXPECT_EQ(Ctrl(DAC_CMD_PUT_DATA, &data), STATUS_OK);
    ASSERT_EQ(board_.Buffers().size(), 1u);
    EXPECT_EQ(board_.Buffers()[0], samples);

    // Save: allowed in access mode 2, which reads only.
    DacIniParam ini = IniParam();
    EXPECT_EQ(Ctrl(DAC_CMD_WRITE_INI, &ini, 2), STATUS_OK);
    EXPECT_EQ(IniValue("MasterMode"), "1");
    EXPECT_EQ(IniValue("ChannelMask"), "3");
    EXPECT_EQ(IniValue("ExternalClockValue"), "75000000.00");
    EXPECT_EQ(IniValue("SamplingRate"), "25000000.00");
    EXPECT_EQ(IniValue("StartBaseSource"), "3");
    EXPECT_EQ(IniValue("StopSource"), "4");

    // Change what the file holds, then load it back (not allowed in access mode 2).
    rate = 1000000.0;
    Ctrl(DAC_CMD_SET_RATE, &rate);
    mask = 0xFF;
    Ctrl(DAC_CMD_SET_CHAN_MASK, &mask);
    clk = DacClkParam{0, 1000.0};
    Ctrl(DAC_CMD_SET_CLK_MODE, &clk);
    start = DacStartMode{};
    Ctrl(DAC_CMD_SET_START_MODE, &start);
    EXPECT_EQ(Ctrl(DAC_CMD_READ_INI, &ini, 2), ERR_NOT_PERMITTED);
    EXPECT_EQ(board_.Get(kDac, 0x10) & 0xFFFFu, 0xFFu);
    EXPECT_EQ(Ctrl(DAC_CMD_READ_INI, &ini), STATUS_OK);
    EXPECT_EQ(board_.Get(kDac, 0x10) & 0xFFFFu, 3u);
    EXPECT_EQ(board_.Get(kDac, 4), 3u);
    EXPECT_EQ(board_.Get(kDac, 5), 0x4C3u);
    clk = DacClkParam{0, 0.0};
    EXPECT_EQ(Ctrl(DAC_CMD_GET_CLK_MODE, &clk), STATUS_OK);
    EXPECT_EQ(+clk.clock, 75000000.0);
    EXPECT_EQ(Ctrl(DAC_CMD_GET_RATE, &rate), STATUS_OK);
    EXPECT_EQ(rate, 25000000.0);

    // Release clears the channel mask but keeps the hardware brought up.
    EXPECT_EQ(Ctrl(SRV_CMD_RELINQUISH, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(board_.Get(kDac, 0x10) & 0xFFFFu, 0u);
    board_.ClearTrace();
    ASSERT_EQ(Ctrl(SRV_CMD_QUERY_AVAILABLE, avail), STATUS_OK);
    EXPECT_EQ(avail[0], 1u);
    EXPECT_TRUE(testbed::Writes(board_.Trace()).empty()) << "no second bring-up";

    EXPECT_EQ(Side(SIDECMD_CLEANUP, nullptr), STATUS_OK);
    module_ = nullptr;
}

} // namespace
} // namespace mdac::test
