// Every DAC command against its exact register sequence, status and resulting record, on the
// generic service built directly and, where the device service keeps the generic behaviour,
// through SIDE_entry as a host sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "DacTestEnv.h"

namespace mdac::dactest {
namespace {

using testbed::RdDir;

// Selects the environments a case runs in. AllParams turns Both into three runs, GenericOnly into
// one and EntryOnly into two, because the entry point is tested both compiled in and from the
// loaded library.
enum class Where { Both, GenericOnly, EntryOnly };

// One command with the registers before it and everything observable after it. DacCommand applies
// the presets, sends the record, then compares status, trace and record bytes.
struct CommandCase {
    const char* name;
    uint32_t code;
    // Register contents before the command, named by the symbolic units kD and kM. The extra true
    // in the GetStatus case presets a direct register, which is what RdDir expects to be read.
    std::vector<Preset> presets;
    Bytes in; // empty: the command is sent without a record
    // Accesses in order: reads with the value they return, writes with the value sent. Rate
    // commands read register 0 once for the clock source and again for the divider. In
    // SetRateDacMaster source 2 is 50 MHz, and 50e6 / 3e6 = 16.67 gives the 17 written to register
    // 4.
    std::vector<Expected> trace;
    // Status and side effects are separate results. Without a master SetClkMode still answers
    // STATUS_OK, while SetClkRate, SetRate and GetRate answer WARN_NOT_APPLICABLE after the same
    // kind of search through both units.
    StatusWord status;
    // A record can change although the command fails: GetOutRangeInVolts expects ERR_NOT_SUPPORTED
    // and yet the value goes from 9.0 to 0.5. Such rows must spell out the record, since an empty
    // one demands that the bytes sent come back unchanged.
    Bytes out; // empty: the record is left as it was
    Where where = Where::Both;
};

// Control register 0 bits used below.
constexpr uint32_t kMasterBit = 0x10;

// The table is a function-local static, so it is built on first use and its elements keep their
// addresses until the program ends. AllParams relies on this, because the test parameters hold
// pointers into the table.
const std::vector<CommandCase>& Cases() {
    // SetStartModeDacMaster shows the packing of register 5. Start(33, 1, 1, 0x3F, 3, 1) puts 33
    // cut to 5 bits, which is 1, into bits 0-4, the next two fields into bits 6 and 7, 0x3F cut to
    // 0x1F into bits 8-12, the low bit of 3 into bit 14 and the last field into bit 15. Bits 5 and
    // 13 and the upper half are kept from 0xFFFF2020, which makes 0xFFFFFFE1. In SetMasterMode2
    // bit 1 of the mode selects the MainUnit: 0x121 becomes 0x111, with bit 4 set and the enable
    // bit 5 cleared.
    static const std::vector<CommandCase> cases = {
        // Channel mask, register 16: bits 16-31 kept.
        {"SetChanMaskKeepsHighBits", DAC_CMD_SET_CHAN_MASK, {{kD, 16, 0xABCD0000}}, Word(0x12345),
         {Rd(kD, 16, 0xABCD0000), Wr(kD, 16, 0xABCD2345)}, STATUS_OK, {}},
        {"GetChanMaskLow16", DAC_CMD_GET_CHAN_MASK, {{kD, 16, 0xABCD2345}}, Word(0xFFFFFFFF),
         {Rd(kD, 16, 0xABCD2345)}, STATUS_OK, Word(0x2345)},

        // Per-channel commands: the channel bound comes first (unsigned), then the operation.
        {"SetGainChannelAtCount", DAC_CMD_SET_GAIN, {}, Chan(2.0, 2), {}, WARN_BAD_CHANNEL, {}},
        {"SetGainChannelAllOnes", DAC_CMD_SET_GAIN, {}, Chan(2.0, 0xFFFFFFFF), {},
         WARN_BAD_CHANNEL, {}},
        {"GetGainChannelHighBit", DAC_CMD_GET_GAIN, {}, Chan(2.0, 0x80000000), {},
         WARN_BAD_CHANNEL, {}},
        {"SetGainGenericUnsupported", DAC_CMD_SET_GAIN, {}, Chan(2.0, 1), {}, ERR_NOT_SUPPORTED, {},
         Where::GenericOnly},
        {"GetGainGenericOne", DAC_CMD_GET_GAIN, {}, Chan(7.0, 1), {}, ERR_NOT_SUPPORTED,
         Chan(1.0, 1), Where::GenericOnly},
        {"SetOutRangeUnsupported", DAC_CMD_SET_OUT_RANGE, {}, Chan(1.0, 0), {}, ERR_NOT_SUPPORTED,
         {}},
        {"GetOutRangeInVolts", DAC_CMD_GET_OUT_RANGE, {}, Chan(9.0, 1), {}, ERR_NOT_SUPPORTED,
         Chan(0.5, 1)},
        {"GetOutRangeBadChannel", DAC_CMD_GET_OUT_RANGE, {}, Chan(9.0, 2), {}, WARN_BAD_CHANNEL,
         {}},
        {"SetBiasReportsOk", DAC_CMD_SET_BIAS, {}, Chan(1.0, 0), {}, STATUS_OK, {}},
        {"GetBiasZeroReportsOk", DAC_CMD_GET_BIAS, {}, Chan(9.0, 1), {}, STATUS_OK, Chan(0.0, 1)},
        {"GetBiasBadChannel", DAC_CMD_GET_BIAS, {}, Chan(9.0, 5), {}, WARN_BAD_CHANNEL, {}},

        // Data format, register 18 bits 0-7.
        {"SetFormat0x1234", DAC_CMD_SET_FORMAT, {{kD, 18, 0xFFFFFF00}}, Word(0x1234),
         {Rd(kD, 18, 0xFFFFFF00), Wr(kD, 18, 0xFFFFFF34)}, STATUS_OK, {}},
        {"GetFormatLowByte", DAC_CMD_GET_FORMAT, {{kD, 18, 0xA5C}}, Word(0xFFFFFFFF),
         {Rd(kD, 18, 0xA5C)}, STATUS_OK, Word(0x5C)},

        // Master mode: MainUnit first (a new master starts disabled), then the DacUnit (reset
        // bit cleared).
        {"SetMasterMode0", DAC_CMD_SET_MASTER_MODE, {{kM, 0, 0x121}, {kD, 0, 0x211}}, Word(0),
         {Rd(kM, 0, 0x121), Wr(kM, 0, 0x121), Rd(kD, 0, 0x211), Wr(kD, 0, 0x200)}, STATUS_OK, {}},
        {"SetMasterMode0ClearsBit4", DAC_CMD_SET_MASTER_MODE, {{kM, 0, 0x131}, {kD, 0, 0x211}},
         Word(0), {Rd(kM, 0, 0x131), Wr(kM, 0, 0x121), Rd(kD, 0, 0x211), Wr(kD, 0, 0x200)},
         STATUS_OK, {}},
        {"SetMasterMode1", DAC_CMD_SET_MASTER_MODE, {{kM, 0, 0x121}, {kD, 0, 0x201}}, Word(1),
         {Rd(kM, 0, 0x121), Wr(kM, 0, 0x121), Rd(kD, 0, 0x201), Wr(kD, 0, 0x210)}, STATUS_OK, {}},
        {"SetMasterMode2", DAC_CMD_SET_MASTER_MODE, {{kM, 0, 0x121}, {kD, 0, 0x211}}, Word(2),
         {Rd(kM, 0, 0x121), Wr(kM, 0, 0x111), Rd(kD, 0, 0x211), Wr(kD, 0, 0x200)}, STATUS_OK, {}},
        {"SetMasterMode3", DAC_CMD_SET_MASTER_MODE, {{kM, 0, 0x121}, {kD, 0, 0x201}}, Word(3),
         {Rd(kM, 0, 0x121), Wr(kM, 0, 0x111), Rd(kD, 0, 0x201), Wr(kD, 0, 0x210)}, STATUS_OK, {}},
        {"GetMasterModeBoth", DAC_CMD_GET_MASTER_MODE, {{kD, 0, 0x10}, {kM, 0, 0x10}}, Word(0),
         {Rd(kD, 0, 0x10), Rd(kM, 0, 0x10)}, STATUS_OK, Word(3)},
        {"GetMasterModeNeither", DAC_CMD_GET_MASTER_MODE,
         {{kD, 0, 0xFFFFFFEF}, {kM, 0, 0xFFFFFFEF}}, Word(0xFFFFFFFF),
         {Rd(kD, 0, 0xFFFFFFEF), Rd(kM, 0, 0xFFFFFFEF)}, STATUS_OK, Word(0)},
        {"GetMasterModeDac", DAC_CMD_GET_MASTER_MODE, {{kD, 0, 0x10}}, Word(0),
         {Rd(kD, 0, 0x10), Rd(kM, 0, 0)}, STATUS_OK, Word(1)},
        {"GetMasterModeMain", DAC_CMD_GET_MASTER_MODE, {{kM, 0, 0x10}}, Word(0),
         {Rd(kD, 0, 0), Rd(kM, 0, 0x10)}, STATUS_OK, Word(2)},

        // Start mode in register 5 of the master; register 3 of the MainUnit follows.
        {"SetStartModeDacMaster", DAC_CMD_SET_START_MODE,
         {{kD, 0, kMasterBit}, {kD, 5, 0xFFFF2020}}, Start(33, 1, 1, 0x3F, 3, 1),
         {Rd(kD, 0, kMasterBit), Rd(kD, 5, 0xFFFF2020), Wr(kD, 5, 0xFFFFFFE1), Wr(kM, 3, 0)},
         STATUS_OK, {}},
        {"SetStartModeMainMaster", DAC_CMD_SET_START_MODE, {{kM, 0, kMasterBit}, {kM, 5, 0}},
         Start(1, 0, 1, 2, 0, 1),
         {Rd(kD, 0, 0), Rd(kM, 0, kMasterBit), Rd(kM, 5, 0), Wr(kM, 5, 0x8281), Wr(kM, 3, 7)},
         STATUS_OK, {}},
        {"SetStartModeNoMaster", DAC_CMD_SET_START_MODE, {}, Start(1, 1, 1, 1, 1, 1),
         {Rd(kD, 0, 0), Rd(kM, 0, 0)}, WARN_NOT_APPLICABLE, {}},
        {"GetStartModeAllBits", DAC_CMD_GET_START_MODE,
         {{kD, 0, kMasterBit}, {kD, 5, 0xFFFFFFFF}}, Zeros(24),
         {Rd(kD, 0, kMasterBit), Rd(kD, 5, 0xFFFFFFFF)}, STATUS_OK, Start(31, 1, 1, 31, 1, 1)},
        {"GetStartModeMainMaster", DAC_CMD_GET_START_MODE, {{kM, 0, kMasterBit}, {kM, 5, 0x4A1F}},
         Zeros(24), {Rd(kD, 0, 0), Rd(kM, 0, kMasterBit), Rd(kM, 5, 0x4A1F)}, STATUS_OK,
         Start(31, 0, 0, 10, 1, 0)},
        {"GetStartModeNoMaster", DAC_CMD_GET_START_MODE, {}, Start(9, 9, 9, 9, 9, 9),
         {Rd(kD, 0, 0), Rd(kM, 0, 0)}, WARN_NOT_APPLICABLE, {}},

        // Counters: enable bit in register 0 (bit 0 written as read), counter written whole.
        {"SetStartDelayEnable3", DAC_CMD_SET_START_DELAY, {{kD, 0, 0x1}}, Counter(3, 0x12345678),
         {Rd(kD, 0, 0x1), Wr(kD, 0, 0x101), Wr(kD, 6, 0x12345678)}, STATUS_OK, {}},
        {"SetStartDelayEnable2Disables", DAC_CMD_SET_START_DELAY, {{kD, 0, 0x7FF}}, Counter(2, 5),
         {Rd(kD, 0, 0x7FF), Wr(kD, 0, 0x6FF), Wr(kD, 6, 5)}, STATUS_OK, {}},
        {"SetOutputSample", DAC_CMD_SET_OUTPUT_SAMPLE, {}, Counter(1, 0xFFFFFFFF),
         {Rd(kD, 0, 0), Wr(kD, 0, 0x200), Wr(kD, 7, 0xFFFFFFFF)}, STATUS_OK, {}},
        {"SetSkipSampleDisable", DAC_CMD_SET_SKIP_SAMPLE, {{kD, 0, 0xFFFFFFFF}}, Counter(0, 9),
         {Rd(kD, 0, 0xFFFFFFFF), Wr(kD, 0, 0xFFFFFBFF), Wr(kD, 8, 9)}, STATUS_OK, {}},
        {"GetStartDelay", DAC_CMD_GET_START_DELAY, {{kD, 0, 0x100}, {kD, 6, 77}}, Counter(9, 9),
         {Rd(kD, 0, 0x100), Rd(kD, 6, 77)}, STATUS_OK, Counter(1, 77)},
        {"GetOutputSampleDisabled", DAC_CMD_GET_OUTPUT_SAMPLE,
         {{kD, 0, 0xFFFFFDFF}, {kD, 7, 3}}, Counter(9, 9), {Rd(kD, 0, 0xFFFFFDFF), Rd(kD, 7, 3)},
         STATUS_OK, Counter(0, 3)},
        {"GetSkipSample", DAC_CMD_GET_SKIP_SAMPLE, {{kD, 0, 0x400}, {kD, 8, 0x10000}},
         Counter(9, 9), {Rd(kD, 0, 0x400), Rd(kD, 8, 0x10000)}, STATUS_OK, Counter(1, 0x10000)},

        // Register 0 bit 7; setting it clears the reset bit.
        {"SetCtrlBit7", DAC_CMD_SET_CTRL_BIT7, {{kD, 0, 0x1}}, Word(1),
         {Rd(kD, 0, 0x1), Wr(kD, 0, 0x80)}, STATUS_OK, {}},
        {"SetCtrlBit7UsesBit0", DAC_CMD_SET_CTRL_BIT7, {{kD, 0, 0xFF}}, Word(2),
         {Rd(kD, 0, 0xFF), Wr(kD, 0, 0x7E)}, STATUS_OK, {}},
        {"GetCtrlBit7", DAC_CMD_GET_CTRL_BIT7, {{kD, 0, 0x80}}, Word(7), {Rd(kD, 0, 0x80)},
         STATUS_OK, Word(1)},
        {"GetCtrlBit7Clear", DAC_CMD_GET_CTRL_BIT7, {{kD, 0, 0xFF7F}}, Word(7),
         {Rd(kD, 0, 0xFF7F)}, STATUS_OK, Word(0)},

        // Register 9 fields.
        {"SetReg9Low", DAC_CMD_SET_REG9_LOW, {{kD, 9, 0xF0}}, Word(0x1F),
         {Rd(kD, 9, 0xF0), Wr(kD, 9, 0xFF)}, STATUS_OK, {}},
        {"SetReg9LowClears", DAC_CMD_SET_REG9_LOW, {{kD, 9, 0xFF}}, Word(0x10),
         {Rd(kD, 9, 0xFF), Wr(kD, 9, 0xF0)}, STATUS_OK, {}},
        {"GetReg9Low", DAC_CMD_GET_REG9_LOW, {{kD, 9, 0xAB}}, Word(0), {Rd(kD, 9, 0xAB)},
         STATUS_OK, Word(0xB)},
        {"SetReg9Bit7", DAC_CMD_SET_REG9_BIT7, {{kD, 9, 0x0F}}, Word(1),
         {Rd(kD, 9, 0x0F), Wr(kD, 9, 0x8F)}, STATUS_OK, {}},
        {"SetReg9Bit7UsesBit0", DAC_CMD_SET_REG9_BIT7, {{kD, 9, 0xFF}}, Word(0xFE),
         {Rd(kD, 9, 0xFF), Wr(kD, 9, 0x7F)}, STATUS_OK, {}},
        {"GetReg9Bit7", DAC_CMD_GET_REG9_BIT7, {{kD, 9, 0x80}}, Word(0), {Rd(kD, 9, 0x80)},
         STATUS_OK, Word(1)},

        // Code type, register 18 bits 8-11.
        {"SetCodeType0x1F", DAC_CMD_SET_CODE_TYPE, {{kD, 18, 0x12345678}}, Word(0x1F),
         {Rd(kD, 18, 0x12345678), Wr(kD, 18, 0x12345F78)}, STATUS_OK, {}},
        {"GetCodeType", DAC_CMD_GET_CODE_TYPE, {{kD, 18, 0xFFFFFA5C}}, Word(0),
         {Rd(kD, 18, 0xFFFFFA5C)}, STATUS_OK, Word(0xA)},

        // Configuration from the shared block.
        {"GetConfig", DAC_CMD_GET_CONFIG, {}, Zeros(28), {}, STATUS_OK,
         [] {
             // The expected record is built word by word; the seven words make up the 28 bytes
             // sent as zeros. The trace is empty because the answer takes no register access.
             Bytes b;
             for (uint32_t w : {16u, 1u, 25000000u, 600000000u, 500u, 8192u, 2u})
                 Put(b, w);
             return b;
         }()},

        // Operations the generic service does not carry out.
        {"AuxActionUnsupported", DAC_CMD_AUX_ACTION, {}, {}, {}, ERR_NOT_SUPPORTED, {}},
        {"SetSpecificUnsupported", DAC_CMD_SET_SPECIFIC, {}, Zeros(16), {}, ERR_NOT_SUPPORTED, {},
         Where::GenericOnly},
        {"GetSpecificUnsupported", DAC_CMD_GET_SPECIFIC, {}, Zeros(16), {}, ERR_NOT_SUPPORTED, {}},
        {"SetAuxParamsNothingDone", DAC_CMD_SET_AUX_PARAMS, {}, Counter(1, 2), {}, STATUS_OK, {}},
        {"GetAuxParamsNothingWritten", DAC_CMD_GET_AUX_PARAMS, {},
         [] {
             // The record holds two words and two doubles, each with a different non-zero value.
             // Since the expected record is left empty, a handler that wrote into any of them
             // would fail the case.
             Bytes b = Counter(5, 6);
             Put(b, 1.5);
             Put(b, 2.5);
             return b;
         }(),
         {}, STATUS_OK, {}},
        {"SetAuxBlockOk", DAC_CMD_SET_AUX_BLOCK, {}, Counter(1, 2), {}, STATUS_OK, {}},
        {"GetAuxBlockOk", DAC_CMD_GET_AUX_BLOCK, {}, Counter(1, 2), {}, STATUS_OK, {}},

        // FIFO reset: bit 1 pulsed with bit 0 clear.
        {"FifoReset", DAC_CMD_FIFO_RESET, {{kD, 0, 0x31}}, {},
         {Rd(kD, 0, 0x31), Wr(kD, 0, 0x32), Wr(kD, 0, 0x30)}, STATUS_OK, {}},
        {"FifoResetFromBit1", DAC_CMD_FIFO_RESET, {{kD, 0, 0x2}}, {},
         {Rd(kD, 0, 0x2), Wr(kD, 0, 0x2), Wr(kD, 0, 0x0)}, STATUS_OK, {}},

        // Enable: the DacUnit always, the MainUnit too when only it is master.
        {"EnableDacMaster", DAC_CMD_ENABLE, {{kD, 0, 0x10}, {kM, 0, 0x10}}, Word(1),
         {Rd(kD, 0, 0x10), Wr(kD, 0, 0x30)}, STATUS_OK, {}},
        {"EnableMainMaster", DAC_CMD_ENABLE, {{kD, 0, 0x1}, {kM, 0, 0x10}}, Word(1),
         {Rd(kD, 0, 0x1), Wr(kD, 0, 0x21), Rd(kM, 0, 0x10), Wr(kM, 0, 0x30)}, STATUS_OK, {}},
        {"DisableMainMaster", DAC_CMD_ENABLE, {{kD, 0, 0x21}, {kM, 0, 0x30}}, Word(2),
         {Rd(kD, 0, 0x21), Wr(kD, 0, 0x1), Rd(kM, 0, 0x30), Wr(kM, 0, 0x10)}, STATUS_OK, {}},
        {"EnableNoMaster", DAC_CMD_ENABLE, {{kM, 0, 0x20F}}, Word(3),
         {Rd(kD, 0, 0), Wr(kD, 0, 0x20), Rd(kM, 0, 0x20F)}, STATUS_OK, {}},

        // Status: direct register 0, whole.
        {"GetStatus", DAC_CMD_GET_STATUS, {{kD, 0, 0xDEADBEEF, true}}, Word(0),
         {RdDir(kD, 0, 0xDEADBEEF)}, STATUS_OK, Word(0xDEADBEEF)},

        // Main pulse: MainUnit register 9 bit 4 low, high, low.
        {"MainPulse", DAC_CMD_MAIN_PULSE, {{kM, 9, 0x35}}, {},
         {Rd(kM, 9, 0x35), Wr(kM, 9, 0x25), Wr(kM, 9, 0x35), Wr(kM, 9, 0x25)}, STATUS_OK, {}},
        {"MainPulseFromLow", DAC_CMD_MAIN_PULSE, {{kM, 9, 0x0F}}, {},
         {Rd(kM, 9, 0x0F), Wr(kM, 9, 0x0F), Wr(kM, 9, 0x1F), Wr(kM, 9, 0x0F)}, STATUS_OK, {}},

        // Clock mode and rates of the generic service (the device replaces the clock
        // operations).
        {"SetClkModeFixedSource", DAC_CMD_SET_CLK_MODE, {{kD, 0, kMasterBit}}, Clk(1, 5.0),
         {Rd(kD, 0, kMasterBit), Wr(kD, 3, 1)}, STATUS_OK, Clk(1, 60e6), Where::GenericOnly},
        {"SetClkModeNoMasterStillOk", DAC_CMD_SET_CLK_MODE, {}, Clk(3, 30000000.4),
         {Rd(kD, 0, 0), Rd(kM, 0, 0)}, STATUS_OK, {}, Where::GenericOnly},
        {"GetClkModeNoMaster", DAC_CMD_GET_CLK_MODE, {}, Clk(9, 1.0), {Rd(kD, 0, 0), Rd(kM, 0, 0)},
         STATUS_OK, Clk(4, 30e6), Where::GenericOnly},
        {"GetClkModeMainMaster", DAC_CMD_GET_CLK_MODE, {{kM, 0, kMasterBit}, {kM, 3, 2}},
         Clk(9, 1.0), {Rd(kD, 0, 0), Rd(kM, 0, kMasterBit), Rd(kM, 3, 2)}, STATUS_OK,
         Clk(2, 50e6), Where::GenericOnly},
        {"SetClkRateDacMaster", DAC_CMD_SET_CLK_RATE, {{kD, 0, kMasterBit}}, ClkRate(1, 0, 3e6),
         {Rd(kD, 0, kMasterBit), Wr(kD, 3, 1), Rd(kD, 0, kMasterBit), Wr(kD, 4, 20)}, STATUS_OK,
         ClkRate(1, 60e6, 3e6), Where::GenericOnly},
        {"SetClkRateNoMaster", DAC_CMD_SET_CLK_RATE, {}, ClkRate(5, 1e6, 1e3),
         {Rd(kD, 0, 0), Rd(kM, 0, 0), Rd(kD, 0, 0), Rd(kM, 0, 0)}, WARN_NOT_APPLICABLE, {},
         Where::GenericOnly},
        {"GetClkRateMainMaster", DAC_CMD_GET_CLK_RATE,
         {{kM, 0, kMasterBit}, {kM, 3, 1}, {kM, 4, 6}}, ClkRate(0, 0, 0),
         {Rd(kD, 0, 0), Rd(kM, 0, kMasterBit), Rd(kM, 3, 1), Rd(kD, 0, 0), Rd(kM, 0, kMasterBit),
          Rd(kM, 4, 6)},
         STATUS_OK, ClkRate(1, 60e6, 10e6), Where::GenericOnly},
        {"GetClkRateNoMaster", DAC_CMD_GET_CLK_RATE, {}, ClkRate(7, 7, 7),
         {Rd(kD, 0, 0), Rd(kM, 0, 0), Rd(kD, 0, 0), Rd(kM, 0, 0)}, WARN_NOT_APPLICABLE,
         ClkRate(4, 30e6, 7), Where::GenericOnly},
        {"SetRateNoMaster", DAC_CMD_SET_RATE, {}, F64(1e6),
         {Rd(kD, 0, 0), Rd(kM, 0, 0), Rd(kD, 0, 0), Rd(kM, 0, 0)}, WARN_NOT_APPLICABLE, {},
         Where::GenericOnly},
        {"GetRateNoMaster", DAC_CMD_GET_RATE, {}, F64(5), {Rd(kD, 0, 0), Rd(kM, 0, 0), Rd(kD, 0, 0),
         Rd(kM, 0, 0)}, WARN_NOT_APPLICABLE, {}, Where::GenericOnly},
        {"SetRateDacMaster", DAC_CMD_SET_RATE, {{kD, 0, kMasterBit}, {kD, 3, 2}}, F64(3e6),
         {Rd(kD, 0, kMasterBit), Rd(kD, 3, 2), Rd(kD, 0, kMasterBit), Wr(kD, 4, 17)}, STATUS_OK,
         F64(50e6 / 17), Where::GenericOnly},
        {"SetRateMainMaster", DAC_CMD_SET_RATE, {{kM, 0, kMasterBit}, {kM, 3, 0}}, F64(1e6),
         {Rd(kD, 0, 0), Rd(kM, 0, kMasterBit), Rd(kM, 3, 0), Rd(kD, 0, 0), Rd(kM, 0, kMasterBit),
          Wr(kM, 4, 67)},
         STATUS_OK, F64(66666667.0 / 67), Where::GenericOnly},
        {"GetRateDacMaster", DAC_CMD_GET_RATE, {{kD, 0, kMasterBit}, {kD, 3, 1}, {kD, 4, 7}},
         F64(0), {Rd(kD, 0, kMasterBit), Rd(kD, 3, 1), Rd(kD, 0, kMasterBit), Rd(kD, 4, 7)},
         STATUS_OK, F64(60e6 / 7), Where::GenericOnly},
        // A divider register reading 0 reports the clock itself, as divider 1 would.
        {"GetRateDividerZero", DAC_CMD_GET_RATE, {{kD, 0, kMasterBit}, {kD, 3, 0}, {kD, 4, 0}},
         F64(1), {Rd(kD, 0, kMasterBit), Rd(kD, 3, 0), Rd(kD, 0, kMasterBit), Rd(kD, 4, 0)},
         STATUS_OK, F64(66666667.0), Where::GenericOnly},

        // Through the device service: its clock is the device clock value (10 MHz by
        // default), its clock-source operations touch no register, and the rate itself is
        // the generic one.
        {"SetRateDeviceClock", DAC_CMD_SET_RATE, {{kD, 0, kMasterBit}}, F64(3e6),
         {Rd(kD, 0, kMasterBit), Wr(kD, 4, 3)}, STATUS_OK, F64(10e6 / 3), Where::EntryOnly},
        {"GetRateDeviceClockMainMaster", DAC_CMD_GET_RATE, {{kM, 0, kMasterBit}, {kM, 4, 4}},
         F64(0), {Rd(kD, 0, 0), Rd(kM, 0, kMasterBit), Rd(kM, 4, 4)}, STATUS_OK, F64(2.5e6),
         Where::EntryOnly},
    };
    return cases;
}

// Generic calls the generic service directly, Entry goes through the entry point linked into the
// test, and Library sends the same commands to the built driver library.
enum class EnvKind { Generic, Entry, Library };

// The built driver library, loaded once for the whole program.
const testbed::DriverLibrary* Library() {
    // The static is set once, so a failed load is not tried again: later calls return the same
    // null pointer and each Library test fails by itself in MakeEnv.
    static std::unique_ptr<testbed::DriverLibrary> lib = testbed::DriverLibrary::Load();
    // The static keeps ownership; callers get a borrowed pointer that stays valid until the
    // program ends.
    return lib.get();
}

// A test parameter small enough to copy freely. The case itself stays in the table returned by
// Cases().
struct Param {
    EnvKind env;
    const CommandCase* c;
};

std::vector<Param> AllParams() {
    std::vector<Param> out;
    // The reference matters: the address of c is stored, and with a loop copy each parameter would
    // point to a dead object.
    for (const CommandCase& c : Cases()) {
        if (c.where != Where::EntryOnly)
            out.push_back({EnvKind::Generic, &c});
        if (c.where != Where::GenericOnly) {
            out.push_back({EnvKind::Entry, &c});
            out.push_back({EnvKind::Library, &c});
        }
    }
    return out;
}

// Builds a fresh environment whose trace is empty. The result is null when the driver library
// could not be loaded, so callers have to check it before use.
std::unique_ptr<DacEnv> MakeEnv(EnvKind kind) {
    if (kind == EnvKind::Generic) {
        auto env = std::make_unique<GenericEnv>();
        uint32_t words[2] = {0, 0};
        // The generic service is queried before it gets commands, as in the clock tests. The trace
        // is then cleared so that the sequences compared later begin with the command itself.
        EXPECT_EQ(STATUS_OK, env->QueryAvailable(words));
        env->board.ClearTrace();
        return env;
    }
    if (kind == EnvKind::Library) {
        const testbed::DriverLibrary* lib = Library();
        // ASSERT_NE cannot be used in a function that returns a value. EXPECT_NE records the
        // reason for the failed load and carries on, which is why the null check has to follow.
        EXPECT_NE(nullptr, lib) << testbed::DriverLibrary::LastError();
        if (!lib)
            return nullptr;
        return std::make_unique<EntryEnv>(lib);
    }
    return std::make_unique<EntryEnv>();
}

// The names become part of the test names, where GoogleTest accepts just letters, digits and
// underscores. The default branch serves Library and gives every path a return value.
std::string EnvName(EnvKind kind) {
    switch (kind) {
    case EnvKind::Generic:
        return "Generic";
    case EnvKind::Entry:
        return "Entry";
    default:
        return "Library";
    }
}

class DacCommand : public ::testing::TestWithParam<Param> {};

TEST_P(DacCommand, RegisterSequenceStatusAndRecord) {
    const CommandCase& c = *GetParam().c;
    // A new environment for each case keeps register contents and service state from leaking into
    // the next one, so cases can run alone or in any order.
    std::unique_ptr<DacEnv> env = MakeEnv(GetParam().env);
    ASSERT_NE(nullptr, env);
    // If setting up left accesses behind, the trace comparison would blame the command for them;
    // this stops the test early with a clearer cause.
    ASSERT_EQ(0u, env->board.Trace().size());
    env->Apply(c.presets);

    Bytes record = c.in;
    // Sixteen guard bytes follow the record. A handler that takes the record for longer than it is
    // changes them, and the loop at the end reports the first byte hit.
    record.resize(c.in.size() + 16, kGuard);
    // The choice depends on c.in, because record itself is never empty once the guard is added.
    // Commands without a record get a null pointer.
    StatusWord status = env->Send(c.code, c.in.empty() ? nullptr : record.data());

    EXPECT_EQ(c.status, status) << std::hex << "code 0x" << c.code;
    // Resolve turns kD and kM into the unit numbers of this environment, so one table row serves
    // all three.
    testbed::ExpectTrace(env->board, env->Resolve(c.trace));
    // Commands that leave the record alone are compared with their own input, so an unwanted write
    // inside the record is caught too.
    Bytes expected = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(expected, Bytes(record.begin(), record.begin() + c.in.size()));
    for (size_t i = c.in.size(); i < record.size(); ++i)
        ASSERT_EQ(kGuard, record[i]) << "written past the record at byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Commands, DacCommand, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             // A case marked Both appears three times, and GoogleTest needs unique
                             // names. The prefix separates them, as in Generic_MainPulse,
                             // Entry_MainPulse and Library_MainPulse.
                             return EnvName(info.param.env) + "_" + info.param.c->name;
                         });

// Each environment in turn, for the tests below that need a few steps.
class DacCommandEveryWay : public ::testing::TestWithParam<EnvKind> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests below can use env
    // without checking it.
    void SetUp() override {
        env = MakeEnv(GetParam());
        ASSERT_NE(nullptr, env);
    }
    std::unique_ptr<DacEnv> env;
};

INSTANTIATE_TEST_SUITE_P(Env, DacCommandEveryWay,
                         ::testing::Values(EnvKind::Generic, EnvKind::Entry, EnvKind::Library),
                         [](const ::testing::TestParamInfo<EnvKind>& info) {
                             return EnvName(info.param);
                         });

// The samples reach the host in one buffer write with the caller's own buffer: no copy.
TEST_P(DacCommandEveryWay, PutDataHandsOverTheCallersBuffer) {
    // The buffer is longer than the 200 bytes sent, so a handler that ignored the count would show
    // in the captured length.
    std::vector<uint8_t> samples(256);
    // Seven is odd, so i * 7 cut to a byte gives 256 different values, and shifted or repeated
    // data cannot match.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    // Needed for the content check at the end, which reads the bytes the board has kept.
    env->board.SetCaptureBuffers(true);
    DacDataBuf buf{samples.data(), 200};
    EXPECT_EQ(STATUS_OK, env->Send(DAC_CMD_PUT_DATA, &buf));
    // Buf adds the caller's address to the expected access; a handler passing on a copy with equal
    // bytes would still fail.
    testbed::ExpectTrace(env->board,
                         env->Resolve({testbed::WrBuf(kD, 1, 200).Buf(samples.data())}));
    ASSERT_EQ(1u, env->board.Buffers().size());
    EXPECT_EQ(Bytes(samples.begin(), samples.begin() + 200), env->board.Buffers()[0]);
}

// Register-level handlers report success whatever the host answered.
TEST_P(DacCommandEveryWay, RegisterHandlersIgnoreAccessFailures) {
    // Setters, getters and multi-step commands are mixed on purpose in this table. SetRate has no
    // row, since the clock tests show that it does return host failures.
    struct {
        uint32_t code;
        Bytes record;
    } const cases[] = {
        {DAC_CMD_SET_FORMAT, Word(1)},
        {DAC_CMD_GET_FORMAT, Word(0)},
        {DAC_CMD_SET_MASTER_MODE, Word(3)},
        {DAC_CMD_GET_MASTER_MODE, Word(0)},
        {DAC_CMD_SET_START_DELAY, Counter(1, 2)},
        {DAC_CMD_GET_SKIP_SAMPLE, Counter(1, 2)},
        {DAC_CMD_SET_CTRL_BIT7, Word(1)},
        {DAC_CMD_FIFO_RESET, {}},
        {DAC_CMD_ENABLE, Word(1)},
        {DAC_CMD_GET_STATUS, Word(0)},
        {DAC_CMD_MAIN_PULSE, {}},
    };
    env->board.FailAll(0xC0001234u);
    for (const auto& c : cases) {
        // The table is const and the get commands may write into their record, so each command
        // works on a copy. An empty record is sent as a null pointer.
        Bytes record = c.record;
        EXPECT_EQ(STATUS_OK, env->Send(c.code, record.empty() ? nullptr : record.data()))
            << std::hex << c.code;
    }
}

// The FIFO reset holds each step for at least a millisecond.
TEST_P(DacCommandEveryWay, FifoResetWaitsBetweenAndAfterItsWrites) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> writes;
    // Timestamps are taken for the indirect writes alone; the read of register 0 that comes first
    // would otherwise shift the indexes.
    env->board.OnAccess([&](const testbed::Access& a) {
        if (a.op == RegWriteInd)
            writes.push_back(Clock::now());
    });
    Clock::time_point start = Clock::now();
    EXPECT_EQ(STATUS_OK, env->Send(DAC_CMD_FIFO_RESET, nullptr));
    Clock::time_point end = Clock::now();
    // The callback refers to the local vector, while the board lives on in the fixture, so it is
    // removed before the vector goes out of scope.
    env->board.OnAccess(nullptr);
    // Fatal on purpose, because the next lines index both elements.
    ASSERT_EQ(2u, writes.size());
    // The limit of 900 microseconds leaves a little slack below the millisecond. The first check
    // covers the time bit 1 stays set, the second the wait between clearing it and returning to
    // the caller, and the last the two together.
    EXPECT_GE(writes[1] - writes[0], std::chrono::microseconds(900));
    EXPECT_GE(end - writes[1], std::chrono::microseconds(900));
    EXPECT_GE(end - start, std::chrono::microseconds(1800));
}

// Setting the start mode with the MainUnit as master leaves 7 in its register 3, which the
// clock source query then reports (generic clock source), and a 5-bit source reads back cut.
TEST(DacStartMode, MainMasterLeavesClockSource7) {
    // The generic service is required here: through the device service the clock-source operations
    // touch no register, so the 7 would not be seen.
    GenericEnv env;
    uint32_t words[2];
    ASSERT_EQ(STATUS_OK, env.QueryAvailable(words));
    env.board.Set(env.main, 0, kMasterBit);
    // Source 1 is put there first, so the 7 found afterwards can come from nothing but the start
    // mode command.
    env.board.Set(env.main, 3, 1);
    // 33 is binary 100001; the field keeps five bits, so 1 is stored and read back at the end.
    Bytes mode = Start(33, 0, 0, 0, 0, 0);
    ASSERT_EQ(STATUS_OK, env.Send(DAC_CMD_SET_START_MODE, mode.data()));
    EXPECT_EQ(7u, env.board.Get(env.main, 3));
    // Both fields start with other values than expected, so source 7 and frequency 0.0 must have
    // been written by the query.
    Bytes clk = Clk(0, 123.0);
    ASSERT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_CLK_MODE, clk.data()));
    EXPECT_EQ(Clk(7, 0.0), clk) << "source 7 has no known frequency";
    // Six words of 4 bytes, the size of a start mode record.
    Bytes back = Zeros(24);
    ASSERT_EQ(STATUS_OK, env.Send(DAC_CMD_GET_START_MODE, back.data()));
    EXPECT_EQ(Start(1, 0, 0, 0, 0, 0), back);
}

} // namespace
} // namespace mdac::dactest
