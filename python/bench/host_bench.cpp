// The C++ side of the velmar benchmark: the same work as the Python package's, from a C++ host
// on the host library's session (the driver loaded through its exports, a private virtual board).
// Prints one line of named numbers ("samples N write_s S command_s S"): the median seconds of a
// 1M-sample write (encoding after the module's code type and DAC_CMD_PUT_DATA, as put-data
// does) and of one register-free command.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hostkit/Samples.h"
#include "hostkit/Session.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double Median(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    mdac::hostkit::SessionOptions opt;
    if (argc > 1)
        opt.lib = argv[1];
    const uint32_t frames = argc > 2 ? static_cast<uint32_t>(std::stoul(argv[2])) : 500000u;
    mdac::hostkit::Session s;
    StatusWord st = STATUS_OK;
    std::string err = s.Open(opt, &st);
    if (!err.empty()) {
        std::fprintf(stderr, "host_bench: %s\n", err.c_str());
        return 1;
    }
    uint32_t rec[2] = {0, 0};
    uint32_t mask = 3, master = 1;
    s.Ctrl(SRV_CMD_QUERY_AVAILABLE, rec);
    s.Ctrl(DAC_CMD_SET_MASTER_MODE, &master);
    s.Ctrl(DAC_CMD_SET_CHAN_MASK, &mask);
    s.Board().SetTracing(false);

    // Two channels interleaved: 2 x frames samples in mV.
    std::vector<double> a = mdac::hostkit::Generate(mdac::hostkit::Wave::Sine, frames, 200, 0, 5);
    std::vector<double> b = mdac::hostkit::Generate(mdac::hostkit::Wave::Ramp, frames, 100, 0, 5);
    std::vector<double> mv;
    mv.reserve(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        mv.push_back(a[i]);
        mv.push_back(b[i]);
    }
    uint32_t codeType = 0;
    DacConfig cfg{};
    double write = Median(15, [&] {
        s.Ctrl(DAC_CMD_GET_CONFIG, &cfg);
        s.Ctrl(DAC_CMD_GET_CODE_TYPE, &codeType);
        mdac::hostkit::Encoded e = mdac::hostkit::Encode(mv, codeType, cfg.bits, cfg.outRange);
        DacDataBuf buf{};
        buf.data = e.bytes.data();
        buf.bytes = static_cast<uint32_t>(e.bytes.size());
        s.Board().ClearBuffers();
        s.Ctrl(DAC_CMD_PUT_DATA, &buf);
        s.SetLastData(s.Board().Buffers().back(), true);
        s.Board().ClearBuffers();
    });
    const int kCalls = 100000;
    DacClkParam clk{0, 0.0};
    double command = Median(7,
                            [&] {
                                for (int i = 0; i < kCalls; ++i)
                                    s.Ctrl(DAC_CMD_GET_CLK_MODE, &clk);
                            }) /
                     kCalls;
    std::printf("samples %u write_s %.9g command_s %.9g\n", 2 * frames, write, command);
    return 0;
}
