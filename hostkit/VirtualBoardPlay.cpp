// The virtual board's output in time (timed playback). Nothing runs in the background: every
// access to the board first brings the output up to the present, from the time elapsed since
// the last one, the rate divider and the board clock. What the registers mean here is this
// board's choice, written down in docs/HOST-GUIDE.md ("The virtual board's output").
#include "hostkit/VirtualBoard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "VirtualBoardPlay.h"
#include "hostkit/RegisterFile.h"

namespace mdac::testbed {

namespace {

uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool Bit(uint32_t v, uint32_t mask) {
    return (v & mask) != 0;
}

// The block's spin lock, across processes. A holder that died (the lock held for two seconds)
// is taken over.
class PlayLock {
public:
    explicit PlayLock(PlayState* s) : p_(&s->lock) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            uint32_t expected = 0;
            if (__atomic_compare_exchange_n(p_, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                return;
            if (std::chrono::steady_clock::now() > until) {
                __atomic_store_n(p_, 1u, __ATOMIC_SEQ_CST);
                return;
            }
            std::this_thread::yield();
        }
    }
    ~PlayLock() { __atomic_store_n(p_, 0u, __ATOMIC_RELEASE); }
    PlayLock(const PlayLock&) = delete;
    PlayLock& operator=(const PlayLock&) = delete;

private:
    uint32_t* p_;
};

// The registers the output reads, found through the unit map (first unit answering each ID).
struct Units {
    uint32_t dac = VirtualBoard::kUnits, main = VirtualBoard::kUnits;
};

class Output {
public:
    Output(PlayState* s, RegisterFile* f) : s_(s), f_(f) {
        for (uint32_t u = 0; u < VirtualBoard::kUnits; ++u) {
            uint32_t id = Reg(u, MDAC_REG_UNIT_ID);
            if (id == VirtualBoard::kDacUnitId && units_.dac == VirtualBoard::kUnits)
                units_.dac = u;
            else if (id == VirtualBoard::kMainUnitId && units_.main == VirtualBoard::kUnits)
                units_.main = u;
        }
    }

    const Units& units() const { return units_; }

    uint32_t Reg(uint32_t unit, uint32_t reg) const {
        return unit < VirtualBoard::kUnits ? f_->Load(unit, RegKind::Indirect, reg) : 0;
    }
    uint32_t DacReg(uint32_t reg) const { return Reg(units_.dac, reg); }

    // Master unit: the DacUnit if its master bit is set, else the MainUnit if its is, else
    // the DacUnit (the board then takes the divider and start mode from the DacUnit).
    uint32_t Master() const {
        if (Bit(DacReg(MDAC_REG_CTRL), MDAC_CTRL_MASTER))
            return units_.dac;
        if (Bit(Reg(units_.main, MDAC_REG_CTRL), MDAC_CTRL_MASTER))
            return units_.main;
        return units_.dac;
    }

    double Clock() const { return s_->clockHz > 0 ? s_->clockHz : PlayState::kDefaultClockHz; }
    double Rate() const {
        uint32_t divider = Reg(Master(), MDAC_REG_RATE_DIVIDER);
        return Clock() / (divider ? divider : 1u);
    }
    uint32_t FrameWords() const {
        uint32_t mask = DacReg(MDAC_REG_CHAN_MASK) & 0xFFFFu;
        uint32_t n = 0;
        for (; mask; mask &= mask - 1)
            ++n;
        return n ? n : 1u;
    }
    uint32_t Capacity() const {
        uint32_t depth = DacReg(MDAC_REG_FIFO_DEPTH);
        return depth ? std::min(depth, PlayState::kMaxFifoWords) : PlayState::kDefaultFifoWords;
    }
    uint32_t WordBytes() const { return DacReg(MDAC_REG_FIFO_WIDTH) > 16 ? 4u : 2u; }
    // Bounded, so that counts spoilt in a shared mapping cannot make a long loop.
    uint64_t Level() const {
        return std::min<uint64_t>(s_->fifoIn - s_->fifoOut, PlayState::kMaxFifoWords);
    }
    // Reset (bit 0) or FIFO reset (bit 1) held: the FIFO stays empty.
    bool HeldEmpty() const {
        return (DacReg(MDAC_REG_CTRL) & (MDAC_CTRL_RESET | MDAC_CTRL_FIFO_RESET)) != 0;
    }

    // Brings the output up to now.
    void Advance(uint64_t now) {
        if (s_->phase != kPhaseRunning || now <= s_->lastNs) {
            if (s_->phase != kPhaseRunning) {
                s_->lastNs = now;
                s_->carry = 0;
            }
            return;
        }
        double due = static_cast<double>(now - s_->lastNs) * 1e-9 * Rate() + s_->carry;
        s_->lastNs = now;
        due = std::min(due, 1e15);
        uint64_t n = static_cast<uint64_t>(due);
        s_->carry = due - static_cast<double>(n);
        if (n == 0)
            return;
        const uint32_t wpf = FrameWords();

        uint64_t d = std::min(n, s_->delayLeft);
        s_->delayLeft -= d;
        n -= d;

        uint64_t avail = Level() / wpf;
        uint64_t k = std::min({n, s_->skipLeft, avail});
        if (k) {
            s_->fifoOut += k * wpf;
            s_->skipLeft -= k;
            s_->skipped += k;
            n -= k;
            avail -= k;
            s_->flags = (s_->flags | kFlagStarted) & ~kFlagDry;
        }
        if (n && s_->skipLeft == 0) {
            uint64_t p = std::min(n, avail);
            if (s_->flags & kFlagCounting)
                p = std::min(p, s_->outputLeft);
            // Into the record of what was played while it has room; past it only the count.
            uint64_t words = p * wpf;
            uint64_t logged = std::min(
                words, PlayState::kPlayedLogWords -
                           std::min<uint64_t>(s_->loggedWords, PlayState::kPlayedLogWords));
            for (uint64_t w = 0; w < logged; ++w)
                s_->log[s_->loggedWords++] = s_->fifo[s_->fifoOut++ % PlayState::kMaxFifoWords];
            s_->fifoOut += words - logged;
            s_->played += p;
            s_->playedTotal += p;
            n -= p;
            if (p)
                s_->flags = (s_->flags | kFlagStarted) & ~kFlagDry;
            if (s_->flags & kFlagCounting) {
                s_->outputLeft -= p;
                if (s_->outputLeft == 0) {
                    s_->phase = kPhaseEnded;
                    s_->flags &= ~kFlagDry;
                    n = 0;
                }
            }
        }
        if (n) {
            // Samples were due and the FIFO had none: an underrun, once the output had started
            // (waiting for the first data after the start is not one).
            if ((s_->flags & kFlagStarted) && !(s_->flags & kFlagDry)) {
                ++s_->underruns;
                ++s_->underrunTotal;
                s_->flags |= kFlagDry;
            }
            if (s_->flags & kFlagStarted)
                s_->lostFrames += n;
            s_->carry = 0;
        }
    }

    // The output is (re)enabled: counters latched, counts cleared; the FIFO keeps its samples.
    void Enable(uint64_t now) {
        uint32_t ctrl = DacReg(MDAC_REG_CTRL);
        s_->played = s_->skipped = s_->underruns = s_->lostFrames = s_->overflowWords = 0;
        s_->delayLeft = Bit(ctrl, MDAC_CTRL_START_DELAY_EN) ? DacReg(MDAC_REG_START_DELAY) : 0;
        s_->skipLeft = Bit(ctrl, MDAC_CTRL_SKIP_SAMPLE_EN) ? DacReg(MDAC_REG_SKIP_SAMPLE) : 0;
        s_->outputLeft = DacReg(MDAC_REG_OUTPUT_SAMPLE);
        s_->flags = Bit(ctrl, MDAC_CTRL_OUTPUT_SAMPLE_EN) ? kFlagCounting : 0u;
        uint32_t startSource = Reg(Master(), MDAC_REG_START_MODE) & 0x1Fu;
        s_->phase = startSource == 0 ? kPhaseRunning : kPhaseArmed;
        if (s_->phase == kPhaseRunning && (s_->flags & kFlagCounting) && s_->outputLeft == 0)
            s_->phase = kPhaseEnded;
        s_->lastNs = now;
        s_->carry = 0;
    }

    void Start(uint64_t now) {
        if (s_->phase != kPhaseArmed)
            return;
        s_->phase =
            (s_->flags & kFlagCounting) && s_->outputLeft == 0 ? kPhaseEnded : kPhaseRunning;
        s_->lastNs = now;
        s_->carry = 0;
    }

    void EmptyFifo() {
        s_->fifoOut = s_->fifoIn;
        s_->underruns = s_->overflowWords = 0;
        s_->flags &= ~(kFlagDry | kFlagStarted | kFlagOverflow);
    }

    uint32_t Status() const {
        uint64_t level = Level();
        uint32_t v = 0;
        if (s_->phase == kPhaseRunning)
            v |= kPlayStatusPlaying;
        if (s_->phase == kPhaseArmed)
            v |= kPlayStatusArmed;
        if (s_->phase == kPhaseEnded)
            v |= kPlayStatusEnded;
        if (level == 0)
            v |= kPlayStatusEmpty;
        if (level + FrameWords() > Capacity())
            v |= kPlayStatusFull;
        if (s_->phase == kPhaseRunning && (s_->flags & kFlagDry))
            v |= kPlayStatusDry;
        if (s_->flags & kFlagOverflow)
            v |= kPlayStatusOverflow;
        v |= static_cast<uint32_t>(s_->underruns & 0xFFu) << kPlayStatusUnderrunShift;
        v |= static_cast<uint32_t>(std::min<uint64_t>(level, 0xFFFFu)) << kPlayStatusLevelShift;
        return v;
    }

private:
    PlayState* s_;
    RegisterFile* f_;
    Units units_;
};

void FreePlay(PlayState* p) {
    std::free(p);
}

} // namespace

uint64_t VirtualBoard::Now() const {
    return now_ ? now_() : NowNs();
}

void VirtualBoard::SetTimeSource(std::function<uint64_t()> nowNs) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    now_ = std::move(nowNs);
}

bool VirtualBoard::Timed() const {
    return play_ && __atomic_load_n(&play_->mode, __ATOMIC_RELAXED) ==
                        static_cast<uint32_t>(Playback::Timed);
}

PlayState* VirtualBoard::Play() {
    if (!play_) {
        // calloc: the pages of the large block stay untouched until the output uses them.
        std::lock_guard<std::recursive_mutex> g(lock_);
        ownPlay_ = std::unique_ptr<PlayState, void (*)(PlayState*)>(
            static_cast<PlayState*>(std::calloc(1, sizeof(PlayState))), &FreePlay);
        play_ = ownPlay_.get();
    }
    return play_;
}

void VirtualBoard::SetPlayback(Playback mode) {
    if (!play_ && mode == Playback::Instant)
        return;
    if (!Play())
        return;
    PlayLock l(play_);
    if (play_->mode == static_cast<uint32_t>(mode))
        return;
    Output out(play_, file_.get());
    play_->mode = static_cast<uint32_t>(mode);
    play_->lastNs = Now();
    play_->carry = 0;
    play_->phase = kPhaseIdle;
    // A board switched to timed playback while enabled starts playing now.
    if (mode == Playback::Timed && Bit(out.DacReg(MDAC_REG_CTRL), MDAC_CTRL_ENABLE))
        out.Enable(play_->lastNs);
}

VirtualBoard::Playback VirtualBoard::GetPlayback() const {
    return Timed() ? Playback::Timed : Playback::Instant;
}

void VirtualBoard::SetBoardClock(double hz) {
    if (!Play())
        return;
    Playing();
    PlayLock l(play_);
    play_->clockHz = std::isfinite(hz) && hz > 0 ? hz : 0.0;
}

double VirtualBoard::BoardClock() const {
    return play_ && play_->clockHz > 0 ? play_->clockHz : PlayState::kDefaultClockHz;
}

void VirtualBoard::SetWriteWaitLimit(uint32_t ms) {
    if (!Play())
        return;
    PlayLock l(play_);
    play_->waitLimitMs = ms ? ms : 1u;
}

PlayReport VirtualBoard::Playing() {
    PlayReport r;
    if (!Timed())
        return r;
    PlayLock l(play_);
    Output out(play_, file_.get());
    out.Advance(Now());
    r.playing = play_->phase == kPhaseRunning;
    r.armed = play_->phase == kPhaseArmed;
    r.ended = play_->phase == kPhaseEnded;
    r.rate = out.Rate();
    r.fifoLevel = static_cast<uint32_t>(out.Level());
    r.fifoWords = out.Capacity();
    r.frameWords = out.FrameWords();
    r.played = play_->played;
    r.skipped = play_->skipped;
    r.underruns = play_->underruns;
    r.lostFrames = play_->lostFrames;
    r.overflowWords = play_->overflowWords;
    r.playedTotal = play_->playedTotal;
    r.underrunTotal = play_->underrunTotal;
    return r;
}

uint32_t VirtualBoard::PlayStatus() {
    if (!Timed()) {
        for (uint32_t u = 0; u < kUnits; ++u)
            if (UnitId(u) == kDacUnitId)
                return GetDirect(u, MDAC_DIR_STATUS);
        return 0;
    }
    PlayLock l(play_);
    Output out(play_, file_.get());
    out.Advance(Now());
    return out.Status();
}

std::vector<uint32_t> VirtualBoard::Played() {
    if (!play_)
        return {};
    Playing();
    PlayLock l(play_);
    uint64_t n = std::min<uint64_t>(play_->loggedWords, PlayState::kPlayedLogWords);
    return std::vector<uint32_t>(play_->log, play_->log + n);
}

void VirtualBoard::ClearPlayed() {
    if (!play_)
        return;
    Playing();
    PlayLock l(play_);
    play_->loggedWords = 0;
    play_->playedTotal = 0;
    play_->underrunTotal = 0;
}

void VirtualBoard::PlayRegisterWritten(uint32_t unit, uint32_t reg, uint32_t before,
                                       uint32_t after) {
    if (reg != MDAC_REG_CTRL && reg != MDAC_REG_REG9)
        return;
    PlayLock l(play_);
    Output out(play_, file_.get());
    const uint64_t now = Now();
    out.Advance(now);
    const uint32_t rising = after & ~before, falling = before & ~after;
    if (unit == out.units().dac && reg == MDAC_REG_CTRL) {
        // Set and released, a reset leaves the FIFO empty and its counts cleared.
        if ((rising | falling) & (MDAC_CTRL_RESET | MDAC_CTRL_FIFO_RESET))
            out.EmptyFifo();
        if (rising & MDAC_CTRL_RESET)
            play_->phase = kPhaseIdle;
        if ((rising & MDAC_CTRL_ENABLE) && !Bit(after, MDAC_CTRL_RESET))
            out.Enable(now);
        if (falling & MDAC_CTRL_ENABLE)
            play_->phase = kPhaseIdle;
    } else if (unit == out.units().main && reg == MDAC_REG_REG9 &&
               (rising & (1u << 4))) { // the MainUnit pulse: the start of an armed output
        out.Start(now);
    }
}

uint32_t VirtualBoard::PlayWrite(const void* buf, uint32_t bytes) {
    const auto* p = static_cast<const uint8_t*>(buf);
    uint64_t waitedFrom = 0;
    uint32_t done = 0; // bytes placed
    for (;;) {
        uint32_t wordBytes, limitMs;
        double rate;
        uint32_t missingWords;
        bool draining;
        {
            PlayLock l(play_);
            Output out(play_, file_.get());
            const uint64_t now = Now();
            out.Advance(now);
            wordBytes = out.WordBytes();
            const uint32_t total = p ? bytes / wordBytes : 0;
            uint32_t left = total - done / wordBytes;
            if (!out.HeldEmpty()) {
                uint64_t level = out.Level();
                uint64_t cap = out.Capacity();
                uint32_t room = level < cap ? static_cast<uint32_t>(cap - level) : 0u;
                uint32_t k = std::min(room, left);
                for (uint32_t i = 0; i < k; ++i, done += wordBytes) {
                    uint32_t w = 0;
                    std::memcpy(&w, p + done, wordBytes); // little-endian words
                    play_->fifo[play_->fifoIn++ % PlayState::kMaxFifoWords] = w;
                }
                left -= k;
            }
            if (left == 0)
                return 0;
            limitMs = play_->waitLimitMs ? play_->waitLimitMs : PlayState::kDefaultWaitMs;
            draining = play_->phase == kPhaseRunning && !out.HeldEmpty();
            const uint64_t real = NowNs();
            if (!waitedFrom)
                waitedFrom = real;
            if (!draining || real - waitedFrom >= uint64_t{limitMs} * 1000000u) {
                play_->overflowWords += left;
                play_->flags |= kFlagOverflow;
                return kStatusFifoFull;
            }
            rate = out.Rate();
            missingWords = left;
        }
        // Sleep about as long as the output needs to make room, in slices of at most 2 ms.
        double seconds = missingWords / (rate > 0 ? rate : 1.0);
        auto slice = std::chrono::microseconds(
            static_cast<int64_t>(std::clamp(seconds * 1e6, 50.0, 2000.0)));
        std::this_thread::sleep_for(slice);
    }
}

} // namespace mdac::testbed
