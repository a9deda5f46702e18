// Streaming samples into the virtual board's timed output through the driver's commands: the
// counters and DAC_CMD_ENABLE to start, DAC_CMD_PUT_DATA no faster than the FIFO level of the
// status word (DAC_CMD_GET_STATUS; the virtual board's own bits, VirtualBoard.h) leaves room
// for, the board's underrun count read from the same word, DAC_CMD_ENABLE off and
// DAC_CMD_FIFO_RESET to stop. What the SoapySDR module, velmarctl's stream command and the
// Python package's stream call share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

namespace mdac::testbed {

class BoardStream {
public:
    // A service command of the host's session: code and record, the driver's status back.
    using Command = std::function<StatusWord(uint32_t code, void* record)>;
    using Clock = std::chrono::steady_clock;

    // fifoWords: the FIFO's depth in words (DacConfig.fifoSize / 2 for 16-bit words);
    // frameWords: words per frame, the channels the mask switches on.
    BoardStream(Command command, uint32_t fifoWords, uint32_t frameWords);

    // A failed command: its name and status ("DAC_CMD_PUT_DATA", ERR_...), nothing else done.
    struct Failure {
        const char* command = nullptr;
        StatusWord status = STATUS_OK;
        explicit operator bool() const { return command != nullptr; }
    };

    // Programs the output-sample and start-delay counters (off when not given) and the
    // skip-sample counter off, then enables the output. The underrun count starts at 0.
    Failure Start(std::optional<uint32_t> outputSamples, std::optional<uint32_t> startDelay);
    // Disables the output and empties the FIFO.
    Failure Stop();
    // Empties the FIFO (DAC_CMD_FIFO_RESET).
    Failure Reset();

    // Writes up to `frames` whole frames of 16-bit words (frameWords each), in batches of
    // `batch` frames at most (and a quarter of the FIFO at most): waits for room while the
    // output drains, up to `timeout`. Returns the frames handed over: fewer than asked when
    // the time ran out or the FIFO filled up after a first batch; 0 when there was no room
    // until the timeout.
    struct Written {
        size_t frames = 0;
        Failure failed;
    };
    Written Write(const uint16_t* words, size_t frames, std::chrono::microseconds timeout,
                  size_t batch = 4096);

    // The status word now (DAC_CMD_GET_STATUS), and the underruns it shows since the last
    // look (also counted by Write).
    struct Look {
        uint32_t status = 0;
        uint32_t fifoLevel = 0;
        uint64_t newUnderruns = 0;
        bool ended = false; // the output-sample count was reached
        bool dry = false;   // inside an underrun now, or empty and waiting
        Failure failed;
    };
    Look Poll();

    uint64_t Underruns() const { return underruns_; } // since Start
    // The times (since Start) at which new underruns were seen, oldest first, up to 1024.
    std::vector<long long> TakeUnderrunTimes();
    Clock::time_point Started() const { return started_; }
    // Samples per second as the driver reports it (DAC_CMD_GET_RATE); 0 when it does not.
    double Rate();
    uint32_t FifoWords() const { return fifoWords_; }
    uint32_t FrameWords() const { return frameWords_; }

private:
    Failure Do(uint32_t code, void* record, const char* name);
    void Count(uint32_t status);

    Command command_;
    uint32_t fifoWords_, frameWords_;
    uint32_t lastCount_ = 0;
    uint64_t underruns_ = 0;
    std::vector<long long> times_;
    Clock::time_point started_ = Clock::now();
    double rate_ = 0;
};

} // namespace mdac::testbed
