// The typed host API (hostkit/Session.h, hostkit/Dac.h) on the shipped driver: sessions on a
// private board and on the caller's own register access, the read-back and truth rules of the
// typed calls, the sample path and the settings file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "ChildProcess.h"
#include "hostkit/Dac.h"

namespace mdac::hostkit {
namespace {

bool HasNote(const ResultBase& r, const std::string& part, Note::Kind kind = Note::Kind::Note) {
    for (const Note& n : r.notes)
        if (n.kind == kind && n.text.find(part) != std::string::npos)
            return true;
    return false;
}

class DacApi : public ::testing::Test {
protected:
    void SetUp() override {
        StatusWord st = STATUS_OK;
        ASSERT_EQ("", s.Open({}, &st));
        ASSERT_EQ(BoardKind::Private, s.Kind());
    }
    void BringUp() {
        ASSERT_TRUE(dac.QueryAvailable().Ok());
        ASSERT_EQ(MasterUnit::Dac, dac.SetMaster(MasterUnit::Dac).applied);
    }
    Session s;
    Dac dac{s};
};

TEST_F(DacApi, BeforeBringUpNothingIsReportedAsApplied) {
    Result<ChannelSet> r = dac.SetChannelMask(ChannelSet(3));
    EXPECT_TRUE(r.Error());
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(ChannelSet(3), r.asked);
    EXPECT_TRUE(r.noRegister);
    EXPECT_TRUE(HasNote(r, "run avail first"));
    EXPECT_TRUE(HasNote(r, "reached no register"));
}

TEST_F(DacApi, AvailabilityFindsTheUnitsAndTracesTheBringUp) {
    Result<Availability> r = dac.QueryAvailable();
    ASSERT_TRUE(r.Ok());
    EXPECT_TRUE(r.applied->available);
    EXPECT_EQ(uint32_t{DAC_SRV_ATTRIBUTES}, r.applied->attributes);
    EXPECT_FALSE(r.trace.empty());
    EXPECT_TRUE(s.Available());
    Result<UnitInfo> u = dac.Unit();
    ASSERT_TRUE(u.applied->dacUnit);
    EXPECT_EQ(static_cast<uint32_t>(s.UnitWithId(MDAC_DAC_UNIT_ID)), *u.applied->dacUnit);
}

TEST_F(DacApi, AWarningStatusIsNoSuccessAndSetsNothing) {
    ASSERT_TRUE(dac.QueryAvailable().Ok());
    Result<double> rate = dac.SetRate(1e6); // no master unit yet
    EXPECT_EQ(WARN_NOT_APPLICABLE, rate.status);
    EXPECT_FALSE(rate.Ok());
    EXPECT_TRUE(rate.Warned());
    EXPECT_FALSE(rate.applied);
    EXPECT_TRUE(HasNote(rate, "there is no master unit"));

    Result<double> gain = dac.SetGain(9, 3); // a channel the module lacks
    EXPECT_EQ(WARN_BAD_CHANNEL, gain.status);
    EXPECT_FALSE(gain.applied);
    EXPECT_EQ(3.0, gain.asked);
}

TEST_F(DacApi, SetsReportTheReadBackAndWhereItDiffersFromTheRequest) {
    BringUp();
    Result<double> rate = dac.SetRate(3e6); // 10 MHz clock: divider 3
    ASSERT_TRUE(rate.Ok());
    EXPECT_NEAR(10e6 / 3, *rate.applied, 1e-6);
    EXPECT_TRUE(HasNote(rate, "asked 3 MHz, nearest 3.3333 MHz"));
    EXPECT_TRUE(dac.SetRate(20e6).Warned()); // above the clock

    StartMode m;
    m.startSource = 33; // five bits
    Result<StartMode> sm = dac.SetStartMode(m);
    ASSERT_TRUE(sm.applied);
    EXPECT_EQ(1u, sm.applied->startSource);
    EXPECT_TRUE(HasNote(sm, "the field is narrower"));

    Result<ChannelSet> mask = dac.SetChannelMask(ChannelSet(7)); // channel 2 does not exist
    EXPECT_EQ(ChannelSet(7), mask.applied);
    EXPECT_TRUE(HasNote(mask, "they select nothing", Note::Kind::Warning));

    Result<ClockReading> clock = dac.SetClock(8e6, ClockSource::Reference1, 1e6);
    ASSERT_TRUE(clock.Ok());
    EXPECT_EQ(8e6, clock.applied->clockHz);
    EXPECT_EQ(1e6, clock.applied->rateHz);
    // The trace is the command's own (the read-modify-write of register 18); the read-back
    // that follows is not in it.
    Result<CodeType> ct = dac.SetCodeType(CodeType::OffsetBinary);
    EXPECT_EQ(CodeType::OffsetBinary, ct.applied);
    ASSERT_EQ(2u, ct.trace.size());
    EXPECT_EQ(static_cast<uint32_t>(RegReadInd), ct.trace[0].op);
    EXPECT_EQ(static_cast<uint32_t>(RegWriteInd), ct.trace[1].op);
}

TEST_F(DacApi, EnableIsReadFromTheBoardAndWarnsWithoutMaster) {
    ASSERT_TRUE(dac.QueryAvailable().Ok());
    Result<bool> on = dac.Enable(true);
    EXPECT_EQ(true, on.applied);
    EXPECT_TRUE(HasNote(on, "no master unit", Note::Kind::Warning));
    Result<bool> now = dac.Enabled();
    EXPECT_FALSE(now.hasStatus);
    EXPECT_EQ(true, now.applied);
}

TEST_F(DacApi, SamplesGoToTheBoardEncodedAfterTheModulesFormat) {
    BringUp();
    ASSERT_TRUE(dac.SetChannelMask(ChannelSet(1)).Ok());
    ASSERT_TRUE(dac.SetCodeType(CodeType::TwosComplement).Ok());
    Result<SampleFormat> f = dac.ModuleFormat();
    ASSERT_TRUE(f.applied);
    EXPECT_EQ(16u, f.applied->bits);
    Result<PutReport> put = dac.PutMillivolts({0, 250, -250, 600});
    ASSERT_TRUE(put.Ok());
    EXPECT_EQ(8u, put.applied->bytes);
    EXPECT_EQ(1u, put.applied->encoded->clipped);
    EXPECT_TRUE(put.Warned());
    ASSERT_TRUE(s.LastDataReached());
    std::vector<ChannelTrace> t = Decode(s.LastData(), *f.applied);
    ASSERT_EQ(1u, t.size());
    ASSERT_EQ(4u, t[0].points.size());
    EXPECT_NEAR(250, t[0].points[1].second, 0.01);
    EXPECT_NEAR(500, t[0].points[3].second, 0.01); // clamped to the range
    Result<PutReport> volts = dac.PutVolts({0.1});
    ASSERT_TRUE(volts.Ok());
    EXPECT_NEAR(100, Decode(s.LastData(), *f.applied)[0].points[0].second, 0.02);
}

TEST_F(DacApi, SettingsFileRoundTripAndRefusals) {
    BringUp();
    const std::string file = mdac::test::UniqueName("api") + ".ini";
    ASSERT_TRUE(dac.SetChannelMask(ChannelSet(2)).Ok());
    Result<IniPlace> saved = dac.Save(file);
    ASSERT_TRUE(saved.Ok()) << saved.hostError;
    EXPECT_EQ("./" + file, saved.applied->file);
    EXPECT_EQ(s.DefaultSection(), saved.applied->section);
    std::map<std::string, std::string> keys;
    for (auto& kv : ReadSettingsSection(saved.applied->file, s.DefaultSection()))
        keys.insert(kv);
    EXPECT_EQ("2", keys["ChannelMask"]);

    ASSERT_TRUE(dac.SetChannelMask(ChannelSet(1)).Ok());
    ASSERT_TRUE(dac.Load(file).Ok());
    EXPECT_EQ(ChannelSet(2), dac.ChannelMask().applied);

    Result<IniPlace> missing = dac.Load(file + ".none");
    EXPECT_FALSE(missing.hostError.empty());
    EXPECT_TRUE(missing.trace.empty());
    Result<IniPlace> defaults = dac.Load(file + ".none", "", true);
    EXPECT_TRUE(defaults.Ok());
    EXPECT_TRUE(HasNote(defaults, "applied its defaults"));
    std::remove(file.c_str());
    std::remove((file + ".~mdaclock").c_str()); // the lock file the settings functions leave
}

// The caller's own register access: a map of registers with the board's unit IDs.
class MapRegisters : public RegisterAccess {
public:
    uint32_t Read(uint32_t unit, uint32_t reg, bool direct, uint32_t* value) override {
        if (direct && failDirectReads.count(reg))
            return 0xC00F0099u;
        if (!direct && reg == MDAC_REG_UNIT_ID)
            *value = unit == 2 ? MDAC_MAIN_UNIT_ID : unit == 5 ? MDAC_DAC_UNIT_ID : 0;
        else
            *value = regs[{unit, reg, direct}];
        return 0;
    }
    uint32_t Write(uint32_t unit, uint32_t reg, uint32_t value) override {
        regs[{unit, reg, false}] = value;
        ++writes;
        return 0;
    }
    uint32_t WriteBuffer(uint32_t, uint32_t, const void*, uint32_t bytes) override {
        bufferBytes += bytes;
        return 0;
    }
    std::map<std::tuple<uint32_t, uint32_t, bool>, uint32_t> regs;
    std::set<uint32_t> failDirectReads;
    int writes = 0;
    uint32_t bufferBytes = 0;
};

TEST(DacApiCallerRegisters, EveryAccessGoesToTheCallerAndIsTraced) {
    MapRegisters regs;
    regs.regs[std::make_tuple(5u, uint32_t{MDAC_REG_FIFO_DEPTH}, false)] = 4096;
    regs.regs[std::make_tuple(5u, uint32_t{MDAC_REG_FIFO_WIDTH}, false)] = 16;
    SessionOptions o;
    o.registers = &regs;
    Session s;
    StatusWord st = STATUS_OK;
    ASSERT_EQ("", s.Open(o, &st));
    EXPECT_EQ(BoardKind::Callback, s.Kind());
    Dac dac(s);
    ASSERT_TRUE(dac.QueryAvailable().applied->available);
    EXPECT_GT(regs.writes, 0);
    Result<MasterUnit> m = dac.SetMaster(MasterUnit::Dac);
    EXPECT_EQ(MasterUnit::Dac, m.applied);
    const uint32_t dacControl = regs.regs[std::make_tuple(5u, 0u, false)];
    EXPECT_NE(0u, dacControl & MDAC_CTRL_MASTER);
    ASSERT_TRUE(dac.PutData({1, 2, 3, 4}).Ok());
    EXPECT_EQ(4u, regs.bufferBytes);

    // A read the caller fails is in the trace as the failed access it was; the driver goes on.
    regs.failDirectReads.insert(MDAC_DIR_STATUS);
    Result<uint32_t> status = dac.Status();
    ASSERT_EQ(1u, status.trace.size());
    EXPECT_EQ(0xC00F0099u, status.trace[0].status);

    // A fresh board keeps the caller's registers connected.
    bool wasRunning = true;
    ASSERT_EQ("", s.ResetBoard(&wasRunning));
    EXPECT_FALSE(wasRunning);
    EXPECT_EQ(BoardKind::Callback, s.Kind());
    const int before = regs.writes;
    ASSERT_TRUE(Dac(s).QueryAvailable().applied->available);
    EXPECT_GT(regs.writes, before);
}

TEST(DacApiAccessMode, AReadingHandleMaySetNothingAndTheNoteSaysWhy) {
    SessionOptions o;
    o.accessMode = 2;
    Session s;
    StatusWord st = STATUS_OK;
    ASSERT_EQ("", s.Open(o, &st));
    Dac dac(s);
    ASSERT_TRUE(dac.QueryAvailable().Ok());
    Result<ChannelSet> r = dac.SetChannelMask(ChannelSet(1));
    EXPECT_EQ(ERR_NOT_PERMITTED, r.status);
    EXPECT_TRUE(HasNote(r, "access mode 2 of the handle"));
    EXPECT_TRUE(r.noRegister);
    EXPECT_TRUE(dac.ChannelMask().Ok()); // reading is allowed
}

TEST(DacApiStatus, NamesMeaningsAndNotesComeFromTheOneList) {
#define ROW_(name, meaning, note)                                                                  \
    EXPECT_EQ(#name, StatusName(name));                                                            \
    EXPECT_EQ(meaning, StatusMeaning(name));                                                       \
    EXPECT_EQ(note, StatusNote(name));
    MDAC_STATUS_ROWS(ROW_)
#undef ROW_
    EXPECT_EQ("", StatusNote(0xC0001234u));
    EXPECT_EQ("UNKNOWN_WARNING", StatusName(0x40001234u));
    EXPECT_EQ("UNKNOWN_ERROR", StatusName(0xC0001234u));
    EXPECT_EQ("UNKNOWN_SUCCESS", StatusName(0x00001234u));
    EXPECT_EQ(Severity::Warning, SeverityOf(WARN_BAD_CHANNEL));
}

TEST(DacApiRows, EveryEnumValueHasItsRow) {
    EXPECT_STREQ("code-type", RowOf(WordSetting::CodeType).name);
    EXPECT_STREQ("master", RowOf(WordSetting::Master).name);
    EXPECT_STREQ("skip", RowOf(CounterKind::SkipSample).name);
    EXPECT_STREQ("relinquish", RowOf(PlainCommand::Relinquish).name);
    EXPECT_STREQ("set-count", RowOf(SubCommand::SetCount).name);
    EXPECT_STREQ("bias", RowOf(ChannelValue::Bias).name);
    EXPECT_EQ(MasterUnit::Both, ParseMasterUnit("both"));
    EXPECT_EQ(MasterUnit::Main, ParseMasterUnit("2"));
    EXPECT_FALSE(ParseMasterUnit("4"));
}

TEST(DacApiSamples, EncoderAndDecoderAgreeAtTheEndsOfTheRange) {
    struct Case {
        uint32_t codeType, bits;
        double mv;
        int64_t code;
    } const kCases[] = {
        {kCodeTwosComplement, 16, 0, 0},         {kCodeTwosComplement, 16, 500, 32767},
        {kCodeTwosComplement, 16, -500, -32767}, {kCodeOffsetBinary, 16, 0, 32768},
        {kCodeOffsetBinary, 16, -500, 1},        {kCodeOffsetBinary, 12, 500, 4095},
        {kCodeTwosComplement, 24, 250, 4194304},
    };
    for (const Case& c : kCases) {
        SampleFormat f;
        f.codeType = c.codeType;
        f.bits = c.bits;
        f.rangeMv = 500;
        Encoded e = Encode({c.mv}, f);
        EXPECT_EQ(c.code, e.minCode) << c.codeType << "/" << c.bits << "/" << c.mv;
        uint32_t w = 0;
        for (uint32_t b = 0; b < e.wordBytes; ++b)
            w |= static_cast<uint32_t>(e.bytes[b]) << (8 * b);
        EXPECT_NEAR(c.mv, CodeToMv(w, f), 500.0 / 2000) << c.codeType << "/" << c.bits;
    }
}

} // namespace
} // namespace mdac::hostkit
