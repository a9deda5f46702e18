// Streaming benchmark: the highest sample rate the virtual board sustains for a whole trial
// (10 s unless --seconds says otherwise) with no underrun, through SoapySDR's writeStream
// (the velmar module) and through the driver's DAC_CMD_PUT_DATA from C++, side by side: at each
// rate of a ladder both paths run one trial in turn, on a named board each, 16-bit codes on one
// channel. A path leaves the ladder at its first trial with an underrun.
//   stream_bench [--seconds S] [--max-rate HZ]
// SOAPY_SDR_PLUGIN_PATH must name the folder of the built module.
#include <SoapySDR/Device.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "VelmarHost.h"
#include "hostkit/Process.h"

namespace {

using Clock = std::chrono::steady_clock;
using mdac::soapy::HostOptions;
using mdac::soapy::VelmarHost;
using mdac::testbed::PlayReport;
using mdac::testbed::VirtualBoard;

constexpr double kClockHz = 400e6;     // the external clock both paths set: rates 400 MHz / d
constexpr size_t kChunk = 4096;        // frames per write, the module's MTU
constexpr uint32_t kFifoWords = 65535; // the most the status word's level shows

struct Trial {
    bool ran = false;
    uint64_t underruns = 0, played = 0;
    double seconds = 0;
    double cpuSeconds = 0; // processor time of this process during the trial
};

// A named board with the benchmark's FIFO, made before the host opens it (which keeps it).
std::unique_ptr<VirtualBoard> MakeBoard(const std::string& name) {
    auto board = VirtualBoard::OpenShared("velmarctl_board_" + name);
    if (board) {
        board->Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_DEPTH, kFifoWords);
        board->Set(VirtualBoard::kDacUnit, MDAC_REG_FIFO_WIDTH, 16);
    }
    return board;
}

std::string BoardName(const char* path, int n) {
    char name[64];
    std::snprintf(name, sizeof name, "bench_%s_%u_%d", path,
                  static_cast<unsigned>(mdac::testbed::CurrentProcessId()), n);
    return name;
}

// What the board did during the trial.
Trial Finish(VirtualBoard& board, Clock::time_point start, std::clock_t cpuStart) {
    Trial t;
    t.cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    PlayReport r = board.Playing();
    t.ran = true;
    t.underruns = r.underrunTotal;
    t.played = r.playedTotal;
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return t;
}

// The driver's commands from C++: the FIFO level from DAC_CMD_GET_STATUS, then
// DAC_CMD_PUT_DATA for what fits, as the module does it.
Trial Direct(double rate, double seconds, int n) {
    HostOptions opt;
    opt.board = BoardName("direct", n);
    auto board = MakeBoard(opt.board);
    std::string error;
    auto host = VelmarHost::Open(opt, &error);
    if (!host) {
        std::fprintf(stderr, "direct: %s\n", error.c_str());
        return {};
    }
    DacClkParam clk{3, kClockHz};
    host->Ctrl(DAC_CMD_SET_CLK_MODE, &clk);
    host->Board().SetBoardClock(kClockHz);
    double r = rate;
    host->Ctrl(DAC_CMD_SET_RATE, &r);
    uint32_t mask = 1;
    host->Ctrl(DAC_CMD_SET_CHAN_MASK, &mask);
    host->Ctrl(DAC_CMD_FIFO_RESET, nullptr);
    const uint32_t cap = host->Config().fifoSize / 2;
    std::vector<uint16_t> codes(kChunk);
    for (size_t i = 0; i < kChunk; ++i)
        codes[i] = static_cast<uint16_t>(i * 16);
    board->ClearPlayed();
    uint32_t on = 1;
    host->Ctrl(DAC_CMD_ENABLE, &on);
    const std::clock_t cpu = std::clock();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        uint32_t status = 0;
        host->Ctrl(DAC_CMD_GET_STATUS, &status);
        uint32_t level = status >> mdac::testbed::kPlayStatusLevelShift;
        uint32_t room = level < cap ? cap - level : 0;
        if (room < kChunk) {
            // As the module waits: about as long as the output needs to make a chunk's room.
            const double us = (kChunk - room) / rate * 1e6;
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(us < 50 ? 50 : us)));
            continue;
        }
        while (room) {
            uint32_t k = std::min<uint32_t>(room, kChunk);
            DacDataBuf data{codes.data(), k * 2u};
            host->Ctrl(DAC_CMD_PUT_DATA, &data);
            room -= k;
        }
    }
    Trial t = Finish(*board, start, cpu);
    uint32_t off = 0;
    host->Ctrl(DAC_CMD_ENABLE, &off);
    return t;
}

// SoapySDR's writeStream into the velmar module.
Trial Soapy(double rate, double seconds, int n) {
    const std::string name = BoardName("soapy", n);
    auto board = MakeBoard(name);
    SoapySDR::Device* dev = nullptr;
    try {
        dev = SoapySDR::Device::make("driver=velmar,board=" + name);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soapy: %s\n", e.what());
        return {};
    }
    dev->setMasterClockRate(kClockHz);
    dev->setSampleRate(SOAPY_SDR_TX, 0, rate);
    SoapySDR::Stream* s = dev->setupStream(SOAPY_SDR_TX, SOAPY_SDR_CS16, {0});
    std::vector<int16_t> iq(2 * kChunk);
    for (size_t i = 0; i < kChunk; ++i)
        iq[2 * i] = static_cast<int16_t>(i * 16);
    board->ClearPlayed();
    dev->activateStream(s);
    const std::clock_t cpu = std::clock();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const void* buffs[] = {iq.data()};
    while (Clock::now() < end) {
        int flags = 0;
        dev->writeStream(s, buffs, kChunk, flags, 0, 100000);
    }
    Trial t = Finish(*board, start, cpu);
    dev->deactivateStream(s);
    dev->closeStream(s);
    SoapySDR::Device::unmake(dev);
    return t;
}

void Row(const char* path, double rate, const Trial& t) {
    std::printf("| %-7s | %12.0f | %12.0f | %9llu | %8.1f | %s |\n", path, rate,
                t.seconds > 0 ? static_cast<double>(t.played) / t.seconds : 0.0,
                static_cast<unsigned long long>(t.underruns),
                t.played ? t.cpuSeconds * 1e9 / static_cast<double>(t.played) : 0.0,
                t.underruns ? "underruns" : "sustained");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10, maxRate = kClockHz;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--max-rate"))
            maxRate = std::atof(argv[i + 1]);
    }
    SoapySDR::setLogLevel(SOAPY_SDR_WARNING); // no "U" for every underrun of a failing trial
    std::printf("Streaming, %g s per trial, one channel of 16-bit codes, FIFO %u words, "
                "clock %g MHz\n\n",
                seconds, kFifoWords, kClockHz / 1e6);
    std::printf("| path    |   rate (S/s) | played (S/s) | underruns | CPU ns/S | result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const unsigned dividers[] = {400, 267, 200, 133, 100, 80, 50, 40, 25,
                                 20,  16,  10,  8,   5,   4,  2,  1};
    double best[2] = {0, 0};
    bool out[2] = {false, false};
    int n = 0;
    for (unsigned d : dividers) {
        const double rate = kClockHz / d;
        if (rate > maxRate || (out[0] && out[1]))
            break;
        for (int p = 0; p < 2; ++p) {
            if (out[p])
                continue;
            Trial t = p == 0 ? Direct(rate, seconds, n) : Soapy(rate, seconds, n);
            ++n;
            if (!t.ran) {
                out[p] = true;
                continue;
            }
            Row(p == 0 ? "direct" : "soapy", rate, t);
            if (t.underruns == 0)
                best[p] = rate;
            else
                out[p] = true;
        }
    }
    std::printf("\nhighest rate without an underrun: direct %.0f S/s, SoapySDR %.0f S/s "
                "(SoapySDR / direct = %.2f)\n",
                best[0], best[1], best[0] > 0 ? best[1] / best[0] : 0.0);
    return 0;
}
