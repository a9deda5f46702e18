// The virtual board's output in time: the FIFO, the counters and what was played, in one block
// that lives in process memory (a private board) or in the board's shared mapping (a named
// board), so every process driving a named board plays one output.
//
// The block holds plain fixed-width fields only, 64-bit ones first, so its layout is the same
// for 32-bit and 64-bit programs. One spin lock word guards it; a holder that died is taken
// over after two seconds, as the shared register table does.
#pragma once

#include <cstdint>

namespace mdac::testbed {

struct PlayState {
    static constexpr uint32_t kMaxFifoWords = 1u << 16;   // largest FIFO the board models
    static constexpr uint32_t kPlayedLogWords = 1u << 20; // played words kept for reading
    static constexpr uint32_t kDefaultFifoWords = 4096;   // DacUnit 0x104 reads 0
    static constexpr uint32_t kDefaultWaitMs = 2000;      // waitLimitMs reads 0
    static constexpr double kDefaultClockHz = 10000000.0; // clockHz reads 0

    // 64-bit fields.
    uint64_t lastNs;        // monotonic time up to which the output has been computed
    double carry;           // fraction of a sample period due but not yet played
    double clockHz;         // the oscillator behind the rate divider (0: default)
    uint64_t fifoIn;        // words ever written into the FIFO (ring index modulo kMaxFifoWords)
    uint64_t fifoOut;       // words ever taken out of it
    uint64_t played;        // frames played since the output was enabled
    uint64_t skipped;       // frames skipped since then
    uint64_t delayLeft;     // start-delay periods still to wait
    uint64_t skipLeft;      // frames still to skip
    uint64_t outputLeft;    // frames still to play when the output-sample counter is on
    uint64_t underruns;     // times the FIFO ran dry while playing, since enable or FIFO reset
    uint64_t lostFrames;    // sample periods that found the FIFO dry
    uint64_t overflowWords; // words a write could not place, since enable or FIFO reset
    uint64_t loggedWords;   // words in log (the first kPlayedLogWords since ClearPlayed)
    uint64_t playedTotal;   // frames played since ClearPlayed
    uint64_t underrunTotal; // underruns since ClearPlayed
    // 32-bit fields (an even number of them, so the arrays start at a multiple of 8).
    uint32_t lock;
    uint32_t mode;        // VirtualBoard::Playback
    uint32_t phase;       // kIdle, kArmed, kRunning, kEnded
    uint32_t flags;       // kFlag*
    uint32_t waitLimitMs; // longest wait of a write into a full FIFO (0: default)
    uint32_t reserved;
    uint32_t fifo[kMaxFifoWords];
    uint32_t log[kPlayedLogWords];
};

enum : uint32_t { kPhaseIdle = 0, kPhaseArmed = 1, kPhaseRunning = 2, kPhaseEnded = 3 };
enum : uint32_t {
    kFlagCounting = 1u << 0, // the output-sample counter was on at enable
    kFlagDry = 1u << 1,      // running dry now (inside an underrun)
    kFlagStarted = 1u << 2,  // a frame was played or skipped since the start or FIFO reset
    kFlagOverflow = 1u << 3, // a write lost words since enable or FIFO reset
};

static_assert(sizeof(double) == 8, "IEEE-754 doubles");
static_assert(sizeof(PlayState) % 8 == 0, "same size on 32-bit and 64-bit programs");

} // namespace mdac::testbed
