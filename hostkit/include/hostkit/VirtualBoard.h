// Virtual carrier board: a register-level host for the driver. It hands the driver a
// HostCallback and a host context, keeps the registers of 16 units, records every access in a
// trace and can make chosen accesses fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <mdacvelmar/registers.h>
#include <mdacvelmar/side.h>

namespace mdac::testbed {

// One register access as the board saw it.
struct Access {
    uint32_t op;         // RegOp code as passed by the caller (unknown codes included)
    uint32_t slot;       // RegAccess.slot
    uint32_t unit;       // RegAccess.unit
    uint32_t reg;        // RegAccess.reg
    uint32_t val;        // RegAccess.val after the access (a failed read leaves it unchanged)
    const void* buf;     // RegAccess.buf (buffer writes; whatever the caller left otherwise)
    uint32_t bytes;      // RegAccess.bytes
    uint32_t before;     // register value before the access (0 for a unit outside 0-15)
    uint32_t status = 0; // what the callback returned
};

// Statuses the board returns for requests it cannot serve (fault injection uses the caller's).
constexpr uint32_t kStatusBadOp = 0xC00F0001u;      // operation code not one of the four
constexpr uint32_t kStatusBadUnit = 0xC00F0002u;    // unit number 16 or higher
constexpr uint32_t kStatusBadContext = 0xC00F0003u; // context or request pointer not usable
constexpr uint32_t kStatusTableFull = 0xC00F0004u;  // shared register table has no free entry
constexpr uint32_t kStatusFifoFull = 0xC00F0005u;   // timed playback: a sample write did not fit

// Bits of the DacUnit's status word (direct register 0) on the virtual board in timed playback.
// They are this board's own: the driver hands the word over whole and gives it no meaning, and
// a real carrier board defines its own bits.
constexpr uint32_t kPlayStatusPlaying = 1u << 0;  // started, not stopped, not ended
constexpr uint32_t kPlayStatusEmpty = 1u << 1;    // FIFO empty
constexpr uint32_t kPlayStatusFull = 1u << 2;     // no room for one more frame
constexpr uint32_t kPlayStatusDry = 1u << 3;      // inside an underrun: samples due, none there
constexpr uint32_t kPlayStatusOverflow = 1u << 4; // a write lost samples (since enable/reset)
constexpr uint32_t kPlayStatusEnded = 1u << 5;    // the output-sample count was reached
constexpr uint32_t kPlayStatusArmed = 1u << 6;    // enabled, waiting for the start pulse
constexpr uint32_t kPlayStatusUnderrunShift = 8;  // bits 8-15: underruns modulo 256
constexpr uint32_t kPlayStatusUnderrunMask = 0xFFu << 8;
constexpr uint32_t kPlayStatusLevelShift = 16; // bits 16-31: FIFO level in words (65535 at most)
constexpr uint32_t kPlayStatusLevelMask = 0xFFFFu << 16;

class VirtualBoard;

// The host context object: the driver reads the host's identification number at byte offset 48
// (SIDE_HOST_CONTEXT_ID_OFFSET); the callback finds its board through it.
struct HostContext {
    uint32_t magic;
    uint32_t reserved0;
    VirtualBoard* board;
    uint8_t reserved1[SIDE_HOST_CONTEXT_ID_OFFSET - 8 - sizeof(void*)];
    uint32_t hostId;
    uint32_t reserved2[3];
};
static_assert(offsetof(HostContext, hostId) == SIDE_HOST_CONTEXT_ID_OFFSET,
              "host id word at byte offset 48");

class RegisterFile; // where the register values live (process memory or a shared mapping)
struct PlayState;   // the output in time (VirtualBoardPlay.h)

// What the board's output did, read with Playing() (timed playback).
struct PlayReport {
    bool playing = false;    // started and not stopped or ended
    bool armed = false;      // enabled, waiting for the start pulse
    bool ended = false;      // the output-sample count was reached
    double rate = 0.0;       // frames per second: board clock / rate divider
    uint32_t fifoLevel = 0;  // words in the FIFO
    uint32_t fifoWords = 0;  // its capacity
    uint32_t frameWords = 1; // words per frame: the channels switched on, at least 1
    uint64_t played = 0;     // frames played since the output was enabled
    uint64_t skipped = 0;    // frames skipped since then
    uint64_t underruns = 0;  // since enable or FIFO reset
    uint64_t lostFrames = 0; // sample periods that found the FIFO dry, since then
    uint64_t overflowWords = 0;
    uint64_t playedTotal = 0;   // frames played since ClearPlayed
    uint64_t underrunTotal = 0; // underruns since ClearPlayed
};

class VirtualBoard {
public:
    // Units, their identification register and IDs, from the register map.
    static constexpr uint32_t kUnits = MDAC_UNIT_COUNT;
    static constexpr uint32_t kIdRegister =
        MDAC_REG_UNIT_ID;                                  // indirect, read-only for the callback
    static constexpr uint32_t kMainUnit = 2, kDacUnit = 5; // default map
    static constexpr uint32_t kMainUnitId = MDAC_MAIN_UNIT_ID, kDacUnitId = MDAC_DAC_UNIT_ID;

    VirtualBoard(); // private register file, default unit map
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    // Register file in the named shared mapping: every process opening the same name drives one
    // board (registers and unit map); trace, faults and capture stay per process. The first
    // opener sets the default unit map. Null when the mapping cannot be had.
    static std::unique_ptr<VirtualBoard> OpenShared(const std::string& name);
    bool IsShared() const;

    // Unit map: the identification register 0x100 of each unit (0 for units without one).
    void SetUnitId(uint32_t unit, uint32_t id);
    uint32_t UnitId(uint32_t unit) const;
    void ClearUnitIds(); // every unit answers 0
    void SetDefaultUnitMap();
    std::string DescribeUnitMap() const; // one line per unit with a nonzero ID

    // Register contents, not traced and never failed. Unset registers read 0. Set on
    // register 0x100 sets the unit's ID. Units outside 0-15 read 0 and are ignored.
    uint32_t Get(uint32_t unit, uint32_t reg) const; // indirect
    void Set(uint32_t unit, uint32_t reg, uint32_t v);
    uint32_t GetDirect(uint32_t unit, uint32_t reg) const;
    void SetDirect(uint32_t unit, uint32_t reg, uint32_t v);

    // The accesses made through the callback since the last ClearTrace (this process only).
    const std::vector<Access>& Trace() const;
    std::vector<Access> TraceCopy() const; // safe while other threads still call
    void ClearTrace();
    size_t AccessCount() const; // accesses since construction, ClearTrace does not reset it
    void SetTracing(bool on);   // off: accesses are served but not recorded (long benchmarks)

    // Fault injection: the chosen access returns status and is not performed; a failed read
    // leaves val as the caller set it. Faults stay until ClearFaults (FailNth: until it fired).
    void FailNth(size_t n, uint32_t status); // the n-th access from now (0-based)
    void FailWhen(std::function<bool(const Access&)> pred, uint32_t status);
    void FailAll(uint32_t status);
    void ClearFaults();

    // Called after every access (outside the board's lock), e.g. to change registers the way
    // hardware would or to widen a race window. Null removes it.
    void OnAccess(std::function<void(const Access&)> hook);

    // Buffer writes (RegWriteDirBuf): with copy on, each performed buffer write stores a copy of
    // its data in Buffers(); with copy off the board never reads the buffer.
    void SetCaptureBuffers(bool copy);
    const std::vector<std::vector<uint8_t>>& Buffers() const;
    void ClearBuffers();
    // The captured buffers, handed over without a copy; the board keeps none.
    std::vector<std::vector<uint8_t>> TakeBuffers();

    // Playback of the sample data written to the DacUnit's direct register 1.
    // Instant (what a new board does): every write is taken at once and nothing plays; the
    // status register is plain storage. Timed: the board plays in time (docs/HOST-GUIDE.md,
    // "The virtual board's output"): a FIFO that the enabled output drains at board clock /
    // rate divider against the monotonic clock, with the start pulse, the start-delay,
    // skip-sample and output-sample counters, underruns, and the status bits above. On a named
    // board the choice, the FIFO and what was played are the board's, seen by every process.
    enum class Playback : uint32_t { Instant = 0, Timed = 1 };
    void SetPlayback(Playback mode);
    Playback GetPlayback() const;
    // The oscillator the rate divider divides (10 MHz unless set, as the driver's device clock).
    void SetBoardClock(double hz);
    double BoardClock() const;
    // Longest wait of a sample write into a full FIFO while the output plays (2000 ms unless
    // set); what still does not fit is dropped and the write answers kStatusFifoFull.
    void SetWriteWaitLimit(uint32_t ms);
    // Where "now" comes from for this process's view of the output, in nanoseconds (the
    // monotonic clock unless set; tests step a clock of their own). Null restores it. The
    // longest wait of a write is measured on the monotonic clock whatever is set.
    void SetTimeSource(std::function<uint64_t()> nowNs);
    // The output brought up to now.
    PlayReport Playing();
    // The status word as the driver reads it (timed playback; raw register otherwise).
    uint32_t PlayStatus();
    // Words played in order (interleaved frames), the first 2^20 since ClearPlayed.
    std::vector<uint32_t> Played();
    void ClearPlayed();

    // What a host hands the driver in SIDECMD_INIT.
    HostCallback Callback() const;
    void* Context();
    void SetHostId(uint32_t id); // the word at byte offset 48 of the context
    uint32_t HostId() const;
    SideInitParams InitParams(const char* name = "CMODULE_0000");

private:
    explicit VirtualBoard(std::unique_ptr<RegisterFile> file);
    static uint32_t MDAC_CDECL Dispatch(void* context, uint32_t zero, uint32_t op,
                                        RegAccess* access);
    uint32_t Serve(uint32_t op, RegAccess* access);
    // Timed playback (VirtualBoardPlay.cpp). Timed() is the one check on every access.
    bool Timed() const;
    PlayState* Play(); // the block, made for a private board on first use (null: no memory)
    void PlayRegisterWritten(uint32_t unit, uint32_t reg, uint32_t before, uint32_t after);
    uint32_t PlayWrite(const void* buf, uint32_t bytes);

    struct Fault {
        std::function<bool(const Access&)> pred; // null: matches by index
        size_t index;                            // absolute access number for FailNth
        uint32_t status;
    };

    mutable std::recursive_mutex lock_;
    std::unique_ptr<RegisterFile> file_;
    HostContext context_{};
    std::vector<Access> trace_;
    std::vector<Fault> faults_;
    std::function<void(const Access&)> hook_;
    bool capture_ = false;
    bool tracing_ = true;
    std::vector<std::vector<uint8_t>> buffers_;
    size_t accessCount_ = 0;
    uint64_t Now() const;
    PlayState* play_ = nullptr; // in the shared mapping, or ownPlay_
    std::function<uint64_t()> now_;
    std::unique_ptr<PlayState, void (*)(PlayState*)> ownPlay_{nullptr, nullptr};
};

// Readable form of one access: "RdInd slot 1 unit 5 reg 0x100 val 0xC".
std::string FormatAccess(const Access& a);
std::string OpName(uint32_t op);
void PrintTo(const Access& a, std::ostream* os); // for GoogleTest messages

// An expected access: op, unit and reg always compared; val, bytes, slot, buf and status only
// when given.
struct Expected {
    uint32_t op = 0;
    uint32_t unit = 0;
    uint32_t reg = 0;
    std::optional<uint32_t> val;
    std::optional<uint32_t> bytes;
    std::optional<uint32_t> slot;
    std::optional<const void*> buf;
    std::optional<uint32_t> status;

    Expected& Slot(uint32_t s) {
        slot = s;
        return *this;
    }
    Expected& Buf(const void* p) {
        buf = p;
        return *this;
    }
    Expected& Status(uint32_t s) {
        status = s;
        return *this;
    }
    Expected& AnyVal() {
        val.reset();
        return *this;
    }
    bool Matches(const Access& a) const;
};

std::string FormatExpected(const Expected& e);
void PrintTo(const Expected& e, std::ostream* os);

Expected RdInd(uint32_t unit, uint32_t reg, uint32_t val);
Expected RdInd(uint32_t unit, uint32_t reg); // any value
Expected WrInd(uint32_t unit, uint32_t reg, uint32_t val);
Expected RdDir(uint32_t unit, uint32_t reg, uint32_t val);
Expected RdDir(uint32_t unit, uint32_t reg); // any value
Expected WrBuf(uint32_t unit, uint32_t reg, uint32_t bytes);
Expected AnyOp(uint32_t op, uint32_t unit, uint32_t reg); // e.g. unknown operation codes

// Comparison of a trace with an expected sequence. Empty string: they match; otherwise a
// line diff ("  " common, "- " expected but missing, "+ " present but not expected).
std::string DiffTrace(const std::vector<Access>& actual, const std::vector<Expected>& expected);
// Same for an ordered subsequence: every expected access occurs in this order, others may lie
// between them.
std::string DiffTraceSubsequence(const std::vector<Access>& actual,
                                 const std::vector<Expected>& expected);
std::string DumpTrace(const std::vector<Access>& trace);

// Trace filters.
std::vector<Access> Writes(const std::vector<Access>& trace); // RegWriteInd and RegWriteDirBuf
std::vector<Access> OnUnit(const std::vector<Access>& trace, uint32_t unit);
std::vector<Access> OnRegister(const std::vector<Access>& trace, uint32_t unit, uint32_t reg);

} // namespace mdac::testbed
