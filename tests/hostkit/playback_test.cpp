// The virtual board's timed playback: the FIFO drains at board clock / divider, the counters,
// the start pulse, underruns, a full FIFO, stop and FIFO reset, the status word, and a named
// board played by two openers. A stepped clock makes every count exact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "hostkit/IdStream.h"
#include "hostkit/Process.h"
#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"
#include "hostkit/VirtualBoardStream.h"

namespace mdac::testbed {
namespace {

constexpr uint32_t kDac = VirtualBoard::kDacUnit, kMain = VirtualBoard::kMainUnit;
constexpr uint64_t kMs = 1000000;

uint32_t Call(VirtualBoard& board, uint32_t op, uint32_t unit, uint32_t reg, uint32_t val = 0,
              const void* buf = nullptr, uint32_t bytes = 0) {
    RegAccess a{1, unit, reg, val, const_cast<void*>(buf), bytes};
    uint32_t s = board.Callback()(board.Context(), 0, op, &a);
    return op == RegReadDir || op == RegReadInd ? a.val : s;
}

// A timed board at 1 kHz (1 MHz clock, divider 1000) on a clock the test steps.
class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        board_.SetTimeSource([this] { return now_.load(); });
        board_.SetPlayback(VirtualBoard::Playback::Timed);
        board_.SetBoardClock(1e6);
        board_.Set(kDac, MDAC_REG_RATE_DIVIDER, 1000);
    }
    // Samples 1, 2, 3, ... as 16-bit words, written through the callback as the driver does.
    uint32_t Write(uint32_t n) {
        std::vector<uint16_t> w(n);
        for (auto& x : w)
            x = static_cast<uint16_t>(++next_);
        return Call(board_, RegWriteDirBuf, kDac, MDAC_DIR_DATA, 0, w.data(), n * 2);
    }
    void Ctrl(uint32_t bits) { Call(board_, RegWriteInd, kDac, MDAC_REG_CTRL, bits); }
    void Enable(uint32_t extra = 0) { Ctrl(MDAC_CTRL_ENABLE | extra); }
    void Step(uint64_t ms) { now_ += ms * kMs; }
    uint32_t Status() { return Call(board_, RegReadDir, kDac, MDAC_DIR_STATUS); }
    static std::vector<uint32_t> Range(uint32_t from, uint32_t n) {
        std::vector<uint32_t> v(n);
        std::iota(v.begin(), v.end(), from);
        return v;
    }

    VirtualBoard board_;
    std::atomic<uint64_t> now_{1000 * kMs};
    uint32_t next_ = 0;
};

TEST_F(Playback, DrainsAtTheRateInOrderAndStopsWithTheEnableBit) {
    ASSERT_EQ(0u, Write(100));
    Step(10);
    EXPECT_EQ(0u, board_.Playing().played) << "nothing plays before the enable";
    Enable();
    Step(30);
    PlayReport r = board_.Playing();
    EXPECT_TRUE(r.playing);
    EXPECT_DOUBLE_EQ(1000.0, r.rate);
    EXPECT_EQ(30u, r.played);
    EXPECT_EQ(70u, r.fifoLevel);
    EXPECT_EQ(Range(1, 30), board_.Played());
    uint32_t st = Status();
    EXPECT_EQ(70u, st >> kPlayStatusLevelShift);
    EXPECT_EQ(kPlayStatusPlaying, st & 0xFFFFu);

    Ctrl(0); // stop
    Step(50);
    r = board_.Playing();
    EXPECT_FALSE(r.playing);
    EXPECT_EQ(30u, r.played) << "stopping stops the drain";
    EXPECT_EQ(70u, r.fifoLevel);
}

TEST_F(Playback, AFrameIsOneWordPerChannelOn) {
    board_.Set(kDac, MDAC_REG_CHAN_MASK, 0x5);
    ASSERT_EQ(0u, Write(40));
    Enable();
    Step(7);
    PlayReport r = board_.Playing();
    EXPECT_EQ(2u, r.frameWords);
    EXPECT_EQ(7u, r.played);
    EXPECT_EQ(Range(1, 14), board_.Played());
}

TEST_F(Playback, FollowsTheDividerOfTheMasterUnit) {
    board_.Set(kMain, MDAC_REG_CTRL, MDAC_CTRL_MASTER);
    board_.Set(kMain, MDAC_REG_RATE_DIVIDER, 500); // 2 kHz
    ASSERT_EQ(0u, Write(100));
    Enable();
    Step(10);
    EXPECT_EQ(20u, board_.Playing().played);
}

TEST_F(Playback, RunningDryWhilePlayingIsOneUnderrunUntilDataComesBack) {
    Enable();
    Step(50);
    EXPECT_EQ(0u, board_.Playing().underruns) << "waiting for the first data is no underrun";
    ASSERT_EQ(0u, Write(10));
    Step(25);
    PlayReport r = board_.Playing();
    EXPECT_EQ(10u, r.played);
    EXPECT_EQ(1u, r.underruns);
    EXPECT_EQ(15u, r.lostFrames);
    uint32_t st = Status();
    EXPECT_NE(0u, st & kPlayStatusDry);
    EXPECT_NE(0u, st & kPlayStatusEmpty);
    EXPECT_EQ(1u, (st & kPlayStatusUnderrunMask) >> kPlayStatusUnderrunShift);

    ASSERT_EQ(0u, Write(5)); // plays from the moment it arrives, not in the past
    Step(3);
    r = board_.Playing();
    EXPECT_EQ(13u, r.played);
    EXPECT_EQ(0u, Status() & kPlayStatusDry);
    Step(10);
    r = board_.Playing();
    EXPECT_EQ(15u, r.played);
    EXPECT_EQ(2u, r.underruns);
    EXPECT_EQ(Range(1, 15), board_.Played());
}

struct CounterCase {
    const char* name;
    uint32_t ctrlBits;
    uint32_t reg, value; // counter register and its value
    uint64_t played, skipped;
    uint32_t firstWord; // first word played
    bool ended;
};

void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaybackCounters : public Playback, public ::testing::WithParamInterface<CounterCase> {};

// 100 samples in the FIFO, 50 ms at 1 kHz.
TEST_P(PlaybackCounters, KeepTheirMeaning) {
    const CounterCase& c = GetParam();
    board_.Set(kDac, c.reg, c.value);
    ASSERT_EQ(0u, Write(100));
    Enable(c.ctrlBits);
    Step(50);
    PlayReport r = board_.Playing();
    EXPECT_EQ(c.played, r.played);
    EXPECT_EQ(c.skipped, r.skipped);
    EXPECT_EQ(c.ended, r.ended);
    EXPECT_EQ(c.ended, (Status() & kPlayStatusEnded) != 0);
    std::vector<uint32_t> played = board_.Played();
    ASSERT_EQ(c.played, played.size());
    if (!played.empty()) {
        EXPECT_EQ(c.firstWord, played.front());
    }
    Step(100);
    EXPECT_EQ(c.ended ? 0u : 1u, board_.Playing().underruns)
        << "an ended output does not run dry; one still playing does";
}

INSTANTIATE_TEST_SUITE_P(
    Board, PlaybackCounters,
    ::testing::Values(CounterCase{"StartDelay", MDAC_CTRL_START_DELAY_EN, MDAC_REG_START_DELAY, 30,
                                  20, 0, 1, false},
                      CounterCase{"StartDelayOff", 0, MDAC_REG_START_DELAY, 30, 50, 0, 1, false},
                      CounterCase{"SkipSample", MDAC_CTRL_SKIP_SAMPLE_EN, MDAC_REG_SKIP_SAMPLE, 10,
                                  40, 10, 11, false},
                      CounterCase{"OutputSample", MDAC_CTRL_OUTPUT_SAMPLE_EN,
                                  MDAC_REG_OUTPUT_SAMPLE, 25, 25, 0, 1, true},
                      CounterCase{"OutputSampleOff", 0, MDAC_REG_OUTPUT_SAMPLE, 25, 50, 0, 1,
                                  false},
                      CounterCase{"OutputSampleZero", MDAC_CTRL_OUTPUT_SAMPLE_EN,
                                  MDAC_REG_OUTPUT_SAMPLE, 0, 0, 0, 0, true}),
    [](const ::testing::TestParamInfo<CounterCase>& i) { return std::string(i.param.name); });

TEST_F(Playback, AllThreeCountersTogether) {
    board_.Set(kDac, MDAC_REG_START_DELAY, 5);
    board_.Set(kDac, MDAC_REG_SKIP_SAMPLE, 3);
    board_.Set(kDac, MDAC_REG_OUTPUT_SAMPLE, 4);
    ASSERT_EQ(0u, Write(20));
    Enable(MDAC_CTRL_START_DELAY_EN | MDAC_CTRL_SKIP_SAMPLE_EN | MDAC_CTRL_OUTPUT_SAMPLE_EN);
    Step(100);
    PlayReport r = board_.Playing();
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(Range(4, 4), board_.Played());
    EXPECT_EQ(13u, r.fifoLevel) << "the rest stays in the FIFO";
}

TEST_F(Playback, ANonZeroStartSourceWaitsForTheMainUnitPulse) {
    board_.Set(kDac, MDAC_REG_START_MODE, 1);
    ASSERT_EQ(0u, Write(50));
    Enable();
    Step(20);
    EXPECT_TRUE(board_.Playing().armed);
    EXPECT_EQ(kPlayStatusArmed, Status() & kPlayStatusArmed);
    EXPECT_EQ(0u, board_.Playing().played);
    // DAC_CMD_MAIN_PULSE: bit 4 of MainUnit register 9 low, high, low.
    for (uint32_t v : {0u, 0x10u, 0u})
        Call(board_, RegWriteInd, kMain, MDAC_REG_REG9, v);
    Step(20);
    EXPECT_EQ(20u, board_.Playing().played);
}

TEST_F(Playback, FifoResetEmptiesAndClearsTheCounts) {
    ASSERT_EQ(0u, Write(10));
    Enable();
    Step(20);
    ASSERT_EQ(1u, board_.Playing().underruns);
    ASSERT_EQ(0u, Write(30));
    // DAC_CMD_FIFO_RESET: bit 1 set (bit 0 cleared), then both cleared; the enable stays.
    Ctrl(MDAC_CTRL_ENABLE | MDAC_CTRL_FIFO_RESET);
    EXPECT_EQ(kStatusFifoFull, Write(5)) << "held in FIFO reset: nothing is taken";
    Ctrl(MDAC_CTRL_ENABLE);
    PlayReport r = board_.Playing();
    EXPECT_EQ(0u, r.fifoLevel);
    EXPECT_EQ(0u, r.underruns);
    EXPECT_EQ(0u, Status() & (kPlayStatusOverflow | kPlayStatusUnderrunMask));
    Step(30);
    EXPECT_EQ(0u, board_.Playing().underruns) << "no underrun before new data";
}

TEST_F(Playback, AWriteIntoAFullFifoThatDoesNotDrainReportsFull) {
    board_.Set(kDac, MDAC_REG_FIFO_DEPTH, 64);
    EXPECT_EQ(0u, Write(60));
    EXPECT_EQ(kStatusFifoFull, Write(10));
    PlayReport r = board_.Playing();
    EXPECT_EQ(64u, r.fifoLevel);
    EXPECT_EQ(6u, r.overflowWords);
    uint32_t st = Status();
    EXPECT_NE(0u, st & kPlayStatusFull);
    EXPECT_NE(0u, st & kPlayStatusOverflow);
    Enable();
    Step(64);
    EXPECT_EQ(Range(1, 64), board_.Played()) << "what was taken plays in order";
}

TEST_F(Playback, AWriteIntoAFullFifoWaitsWhileTheOutputDrains) {
    board_.Set(kDac, MDAC_REG_FIFO_DEPTH, 64);
    // Each reading of the clock lets 1 ms pass: the writer waits for room as the output plays.
    board_.SetTimeSource([this] { return now_ += kMs; });
    Enable();
    EXPECT_EQ(0u, Write(300));
    PlayReport r = board_.Playing();
    EXPECT_EQ(0u, r.overflowWords);
    EXPECT_EQ(300u, r.played + r.fifoLevel);
}

TEST_F(Playback, AWriteWaitsNoLongerThanItsLimit) {
    board_.Set(kDac, MDAC_REG_FIFO_DEPTH, 16);
    board_.SetWriteWaitLimit(20); // the stepped clock stands still: no room comes
    Enable();
    ASSERT_EQ(0u, Write(16));
    EXPECT_EQ(kStatusFifoFull, Write(4));
    EXPECT_EQ(4u, board_.Playing().overflowWords);
}

// The driver's own commands on a timed board: rate, output-sample counter, sample data,
// enable, status and FIFO reset.
TEST_F(Playback, TheDriversCommandsPlayTheOutput) {
    PublishedModule m({&SIDE_initData, &SIDE_initAuto, &SIDE_entry});
    ASSERT_LE(0, m.CreateWithKeys({}));
    ASSERT_EQ(0u, m.Connect(board_.InitParams("PLAY")));
    char name[16];
    std::snprintf(name, sizeof name, "PLAY%u", static_cast<unsigned>(CurrentProcessId()));
    ASSERT_EQ(0u, m.Publish(name, 7));
    ASSERT_EQ(0u, m.BringUp());
    board_.SetBoardClock(10e6); // the driver's device clock unless told otherwise
    uint32_t master = 1;        // the DacUnit
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_SET_MASTER_MODE, &master));
    double rate = 1000;
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_SET_RATE, &rate));
    DacCounterParam count{1, 25};
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_SET_OUTPUT_SAMPLE, &count));
    std::vector<uint16_t> samples(100);
    std::iota(samples.begin(), samples.end(), uint16_t{1});
    DacDataBuf data{samples.data(), 200};
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_PUT_DATA, &data));
    uint32_t on = 1;
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_ENABLE, &on));
    Step(50);
    uint32_t status = 0;
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_GET_STATUS, &status));
    EXPECT_EQ(kPlayStatusEnded, status & 0xFFu);
    EXPECT_EQ(75u, status >> kPlayStatusLevelShift);
    EXPECT_EQ(Range(1, 25), board_.Played());
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_FIFO_RESET, nullptr));
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_GET_STATUS, &status));
    EXPECT_EQ(0u, status >> kPlayStatusLevelShift);
    uint32_t off = 0;
    EXPECT_EQ(0u, m.Ctrl(DAC_CMD_ENABLE, &off));
}

// The stream helper of the host kit over the driver: room from the status word, underruns,
// the output-sample count, a full FIFO.
TEST_F(Playback, ABoardStreamWritesWhatFitsAndCountsUnderruns) {
    PublishedModule m({&SIDE_initData, &SIDE_initAuto, &SIDE_entry});
    ASSERT_LE(0, m.CreateWithKeys({}));
    ASSERT_EQ(0u, m.Connect(board_.InitParams("PLAY")));
    char name[16];
    std::snprintf(name, sizeof name, "STRM%u", static_cast<unsigned>(CurrentProcessId()));
    ASSERT_EQ(0u, m.Publish(name, 7));
    ASSERT_EQ(0u, m.BringUp());
    board_.Set(kDac, MDAC_REG_FIFO_DEPTH, 100);
    uint32_t master = 1;
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_SET_MASTER_MODE, &master));
    board_.SetBoardClock(10e6);
    double rate = 1000;
    ASSERT_EQ(0u, m.Ctrl(DAC_CMD_SET_RATE, &rate));
    BoardStream stream([&m](uint32_t code, void* rec) { return m.Ctrl(code, rec); }, 100, 1);
    ASSERT_FALSE(stream.Start(std::nullopt, std::nullopt));
    std::vector<uint16_t> w(150);
    std::iota(w.begin(), w.end(), uint16_t{1});
    const auto now = std::chrono::microseconds(0);
    BoardStream::Written r = stream.Write(w.data(), 150, now, 64);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(100u, r.frames) << "batches (a quarter of the FIFO) while they fit";
    EXPECT_EQ(0u, stream.Write(w.data(), 10, now).frames) << "full, and no time to wait";
    Step(120); // 100 played, then 20 periods dry
    EXPECT_EQ(1u, stream.Poll().newUnderruns);
    EXPECT_EQ(1u, stream.Underruns());
    EXPECT_EQ(1u, stream.TakeUnderrunTimes().size());
    EXPECT_EQ(Range(1, 100), board_.Played());
    ASSERT_FALSE(stream.Stop());
    ASSERT_FALSE(stream.Start(5u, std::nullopt));
    EXPECT_EQ(0u, stream.Underruns());
    EXPECT_EQ(10u, stream.Write(w.data(), 10, now).frames);
    Step(20);
    BoardStream::Look l = stream.Poll();
    EXPECT_TRUE(l.ended);
    EXPECT_EQ(0u, l.newUnderruns);
    EXPECT_EQ(5u, l.fifoLevel);
    ASSERT_FALSE(stream.Stop());
}

TEST(PlaybackInstant, IsWhatANewBoardDoes) {
    VirtualBoard board;
    EXPECT_EQ(VirtualBoard::Playback::Instant, board.GetPlayback());
    board.SetDirect(kDac, MDAC_DIR_STATUS, 0x1234);
    std::vector<uint16_t> w(100000, 7);
    EXPECT_EQ(0u, Call(board, RegWriteDirBuf, kDac, MDAC_DIR_DATA, 0, w.data(), 200000));
    EXPECT_EQ(0x1234u, Call(board, RegReadDir, kDac, MDAC_DIR_STATUS));
    EXPECT_EQ(0u, board.Playing().played);
    // Chosen back after timed playback: the status register is plain storage again.
    board.SetPlayback(VirtualBoard::Playback::Timed);
    EXPECT_NE(0x1234u, Call(board, RegReadDir, kDac, MDAC_DIR_STATUS));
    board.SetPlayback(VirtualBoard::Playback::Instant);
    EXPECT_EQ(0x1234u, Call(board, RegReadDir, kDac, MDAC_DIR_STATUS));
    EXPECT_EQ(0u, Call(board, RegWriteDirBuf, kDac, MDAC_DIR_DATA, 0, w.data(), 200000));
}

TEST(PlaybackShared, TwoOpenersOfANamedBoardPlayOneOutput) {
    char name[64];
    std::snprintf(name, sizeof name, "play_%u", static_cast<unsigned>(CurrentProcessId()));
    auto a = VirtualBoard::OpenShared(name);
    auto b = VirtualBoard::OpenShared(name);
    ASSERT_TRUE(a && b);
    std::atomic<uint64_t> now{5000 * kMs};
    a->SetTimeSource([&] { return now.load(); });
    b->SetTimeSource([&] { return now.load(); });
    a->SetPlayback(VirtualBoard::Playback::Timed);
    EXPECT_EQ(VirtualBoard::Playback::Timed, b->GetPlayback());
    a->SetBoardClock(1e6);
    a->Set(kDac, MDAC_REG_RATE_DIVIDER, 1000);
    std::vector<uint16_t> w{11, 12, 13, 14, 15, 16};
    ASSERT_EQ(0u, Call(*a, RegWriteDirBuf, kDac, MDAC_DIR_DATA, 0, w.data(), 12));
    Call(*b, RegWriteInd, kDac, MDAC_REG_CTRL, MDAC_CTRL_ENABLE);
    now += 4 * kMs;
    EXPECT_EQ(4u, a->Playing().played);
    EXPECT_EQ(2u, b->Playing().fifoLevel);
    EXPECT_EQ((std::vector<uint32_t>{11, 12, 13, 14}), b->Played());
    a->SetPlayback(VirtualBoard::Playback::Instant); // the next user of the name starts afresh
}

} // namespace
} // namespace mdac::testbed
