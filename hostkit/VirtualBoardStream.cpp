/*
 * Feeds sample frames to a DAC through a caller-supplied command function, paced by the FIFO level
 * the board reports. Start sets the counters, reads the rate and enables the output; Write then
 * polls the status, puts data into the free room and sleeps while there is too little. Each
 * successful poll also folds the board's small underrun counter into a running total with times,
 * which Start clears. A failed command is handed back with its name and status.
 */
#include "hostkit/VirtualBoardStream.h"

#include <algorithm>
#include <thread>

#include "hostkit/VirtualBoard.h"

namespace mdac::testbed {

// Zero sizes become 1 because Write divides by frameWords_.
BoardStream::BoardStream(Command command, uint32_t fifoWords, uint32_t frameWords)
    : command_(std::move(command)), fifoWords_(fifoWords ? fifoWords : 1u),
      frameWords_(frameWords ? frameWords : 1u) {}

BoardStream::Failure BoardStream::Do(uint32_t code, void* record, const char* name) {
    Failure f;
    StatusWord s = command_(code, record);
    if (MDAC_STATUS_IS_ERROR(s)) {
        f.command = name;
        f.status = s;
    }
    return f;
}

BoardStream::Failure BoardStream::Start(std::optional<uint32_t> outputSamples,
                                        std::optional<uint32_t> startDelay) {
    DacCounterParam out{outputSamples ? 1u : 0u, outputSamples.value_or(0)};
    if (Failure f = Do(DAC_CMD_SET_OUTPUT_SAMPLE, &out, "DAC_CMD_SET_OUTPUT_SAMPLE"))
        return f;
    DacCounterParam delay{startDelay ? 1u : 0u, startDelay.value_or(0)};
    if (Failure f = Do(DAC_CMD_SET_START_DELAY, &delay, "DAC_CMD_SET_START_DELAY"))
        return f;
    // Sent with enable 0 so that a skip count set earlier does not drop the first frames of this
    // run.
    DacCounterParam skip{0, 0};
    if (Failure f = Do(DAC_CMD_SET_SKIP_SAMPLE, &skip, "DAC_CMD_SET_SKIP_SAMPLE"))
        return f;
    // Cleared first because Rate keeps the old value when its read fails, which would leave the
    // previous run's rate in use.
    rate_ = 0;
    Rate();
    uint32_t on = 1;
    if (Failure f = Do(DAC_CMD_ENABLE, &on, "DAC_CMD_ENABLE"))
        return f;
    lastCount_ = 0; // the board counts from the enable
    underruns_ = 0;
    times_.clear();
    started_ = Clock::now();
    return {};
}

// The output is disabled before the FIFO is emptied; if disabling fails, the FIFO is left as it
// is.
BoardStream::Failure BoardStream::Stop() {
    uint32_t off = 0;
    if (Failure f = Do(DAC_CMD_ENABLE, &off, "DAC_CMD_ENABLE"))
        return f;
    return Reset();
}

BoardStream::Failure BoardStream::Reset() {
    return Do(DAC_CMD_FIFO_RESET, nullptr, "DAC_CMD_FIFO_RESET");
}

double BoardStream::Rate() {
    double r = 0;
    if (!MDAC_STATUS_IS_ERROR(command_(DAC_CMD_GET_RATE, &r)) && r > 0)
        rate_ = r;
    return rate_;
}

void BoardStream::Count(uint32_t status) {
    const uint32_t count = (status & kPlayStatusUnderrunMask) >> kPlayStatusUnderrunShift;
    // Survives one wrap: from 250 to 3 gives 9 new underruns. Polls must come before 256 more have
    // happened, or whole turns go uncounted.
    const uint32_t fresh = (count - lastCount_) & 0xFFu; // the board counts modulo 256
    lastCount_ = count;
    if (!fresh)
        return;
    underruns_ += fresh;
    const long long t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_).count();
    // All new underruns get the time of this poll, not of the event. At most 1024 times are held,
    // while underruns_ goes on counting.
    for (uint32_t i = 0; i < fresh && times_.size() < 1024; ++i)
        times_.push_back(t);
}

BoardStream::Look BoardStream::Poll() {
    Look l;
    const uint64_t before = underruns_;
    l.failed = Do(DAC_CMD_GET_STATUS, &l.status, "DAC_CMD_GET_STATUS");
    if (l.failed)
        return l;
    Count(l.status);
    l.newUnderruns = underruns_ - before;
    l.fifoLevel = l.status >> kPlayStatusLevelShift;
    l.ended = (l.status & kPlayStatusEnded) != 0;
    l.dry = (l.status & (kPlayStatusDry | kPlayStatusEmpty)) != 0;
    return l;
}

// Swapping empties the list, which makes room under the 1024 limit again.
std::vector<long long> BoardStream::TakeUnderrunTimes() {
    std::vector<long long> t;
    t.swap(times_);
    return t;
}

// May place only part of the frames: it returns after the first round that wrote something, so the
// caller continues from w.frames. On failure w.frames still holds what went in before.
BoardStream::Written BoardStream::Write(const uint16_t* words, size_t frames,
                                        std::chrono::microseconds timeout, size_t batch) {
    Written w;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::microseconds(0));
    // A batch of a quarter of the FIFO at most, so that the FIFO is refilled well before it
    // runs dry.
    batch = std::max<size_t>(1, std::min<size_t>(batch, fifoWords_ / frameWords_ / 4));
    for (;;) {
        Look l = Poll();
        if (l.failed) {
            w.failed = l.failed;
            return w;
        }
        size_t room = l.fifoLevel < fifoWords_ ? (fifoWords_ - l.fifoLevel) / frameWords_ : 0;
        // Whole batches (or what is left): a writer that keeps the FIFO full then wakes once
        // per batch, not once per few samples. When the time is up, whatever fits goes.
        const size_t want = std::min(frames - w.frames, batch);
        if (room >= want || (room && Clock::now() >= deadline)) {
            while (room && w.frames < frames) {
                const size_t n = std::min({frames - w.frames, room, batch});
                DacDataBuf data{const_cast<uint16_t*>(words + w.frames * frameWords_),
                                static_cast<uint32_t>(n * frameWords_ * sizeof(uint16_t))};
                if (Failure f = Do(DAC_CMD_PUT_DATA, &data, "DAC_CMD_PUT_DATA")) {
                    w.failed = f;
                    return w;
                }
                w.frames += n;
                room -= n;
            }
        }
        if (w.frames || frames == 0)
            return w;
        const auto now = Clock::now();
        if (now >= deadline)
            return w;
        // About as long as the output needs to make a batch's room, within the timeout.
        const double rate = rate_ > 0 ? rate_ : 1.0;
        // Reached only with room below want, so the subtraction cannot wrap. 1000 missing frames
        // at 1 MHz give 1000 us; an unknown rate ends at the 5 ms limit.
        const double us = std::clamp((want - room) / rate * 1e6, 50.0, 5000.0);
        std::this_thread::sleep_for(std::min<Clock::duration>(
            std::chrono::microseconds(static_cast<long long>(us)), deadline - now));
    }
}

} // namespace mdac::testbed
