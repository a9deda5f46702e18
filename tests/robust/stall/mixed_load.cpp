// mdac_mixed_load: how long single processes wait under a mixed load on one service. A
// separately run measuring tool, not a test (timings depend on the machine and its load).
//
// N worker processes share one service on one board and one settings file. Each repeats, at
// random: a register command (DAC_CMD_SET_CHAN_MASK, which reads, changes and writes back),
// a save of the file (DAC_CMD_WRITE_INI), a load of it (DAC_CMD_READ_INI); now and then it
// closes its module and opens a new one. The supervisor kills a random worker with SIGKILL at a
// steady rate (at any moment: inside a command, a save, an open or a cleanup) and starts a new
// one in its place. Every call is timed, waiting included; the longest of each kind and a
// histogram are kept in memory shared with the supervisor, so a killed worker's figures stay.
//
//   mdac_mixed_load [processes=16] [seconds=20] [kills per second=5] [folder=.]
//                   [saves in 100 calls=10] [loads in 100 calls=10]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mdacvelmar/mdacvelmar.h>

#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"

namespace {

using mdac::testbed::PublishedModule;
using mdac::testbed::VirtualBoard;

enum Kind { kCommand, kSave, kLoad, kOpen, kClose, kKinds };
const char* const kKindNames[kKinds] = {"command", "save", "load", "open", "close"};
// Histogram bounds in microseconds: below 1 ms, 10 ms, 100 ms, 1 s, and above.
constexpr uint64_t kBounds[] = {1000, 10000, 100000, 1000000};
constexpr int kBuckets = 5;

struct Figures {
    std::atomic<uint64_t> count[kKinds];
    std::atomic<uint64_t> longestUs[kKinds];
    std::atomic<uint64_t> histogram[kKinds][kBuckets];
};

uint64_t NowUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void Record(Figures& f, Kind kind, uint64_t us) {
    f.count[kind].fetch_add(1, std::memory_order_relaxed);
    uint64_t seen = f.longestUs[kind].load(std::memory_order_relaxed);
    while (us > seen && !f.longestUs[kind].compare_exchange_weak(seen, us)) {
    }
    int b = 0;
    while (b < kBuckets - 1 && us >= kBounds[b])
        ++b;
    f.histogram[kind][b].fetch_add(1, std::memory_order_relaxed);
}

struct Worker {
    std::string boardName;
    std::string service;
    std::string file;
    unsigned saves; // in 100 calls
    unsigned loads;
};

StatusWord Ini(PublishedModule& m, uint32_t code, const std::string& file) {
    DacIniParam p{};
    std::snprintf(p.fileName, sizeof p.fileName, "%s", file.c_str());
    std::snprintf(p.section, sizeof p.section, "%s", "DAC");
    return m.Ctrl(code, &p);
}

[[noreturn]] void RunWorker(const Worker& w, Figures& f, unsigned seed) {
    std::mt19937 random(seed);
    auto board = VirtualBoard::OpenShared(w.boardName);
    if (!board)
        _exit(10);
    board->SetTracing(false);
    for (;;) {
        uint64_t t = NowUs();
        auto m = std::make_unique<PublishedModule>(
            mdac::testbed::DriverEntries{&SIDE_initData, &SIDE_initAuto, &SIDE_entry});
        m->CreateWithKeys({});
        m->Connect(board->InitParams("STALL"));
        m->Publish(w.service, 4);
        m->BringUp();
        Record(f, kOpen, NowUs() - t);
        const int calls = 50 + static_cast<int>(random() % 200);
        for (int i = 0; i < calls; ++i) {
            const unsigned pick = random() % 100;
            t = NowUs();
            if (pick >= w.saves + w.loads) {
                uint32_t mask = 1 + random() % 3;
                m->Ctrl(DAC_CMD_SET_CHAN_MASK, &mask);
                Record(f, kCommand, NowUs() - t);
            } else if (pick < w.saves) {
                Ini(*m, DAC_CMD_WRITE_INI, w.file);
                Record(f, kSave, NowUs() - t);
            } else {
                Ini(*m, DAC_CMD_READ_INI, w.file);
                Record(f, kLoad, NowUs() - t);
            }
        }
        t = NowUs();
        m.reset();
        Record(f, kClose, NowUs() - t);
    }
}

// The supervisor holds no object of the driver, so each worker starts with none.
pid_t StartWorker(const Worker& w, Figures& f, unsigned seed) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        RunWorker(w, f, seed);
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
    const double killRate = argc > 3 ? std::atof(argv[3]) : 5.0;
    const std::string folder = argc > 4 ? argv[4] : ".";
    const std::string tag = std::to_string(getpid());
    const unsigned saves = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 10;
    const unsigned loads = argc > 6 ? static_cast<unsigned>(std::atoi(argv[6])) : 10;
    Worker w{"stallboard_" + tag, "ST" + tag.substr(0, 10), folder + "/mixed_load_" + tag + ".ini",
             std::min(saves, 100u), std::min(loads, 100u - std::min(saves, 100u))};

    void* shared = mmap(nullptr, sizeof(Figures) * processes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto* figures = static_cast<Figures*>(shared); // zero-filled, as the atomics start
    std::vector<pid_t> pids(processes);
    unsigned seed = 1;
    for (int i = 0; i < processes; ++i)
        pids[i] = StartWorker(w, figures[i], seed++);
    std::mt19937 random(4711);
    int kills = 0;
    const uint64_t start = NowUs();
    const uint64_t end = start + static_cast<uint64_t>(seconds * 1e6);
    const uint64_t period = killRate > 0 ? static_cast<uint64_t>(1e6 / killRate) : end - start;
    for (uint64_t next = start + period; NowUs() < end; next += period) {
        while (NowUs() < next && NowUs() < end)
            usleep(2000);
        if (killRate <= 0 || NowUs() >= end)
            break;
        const int i = static_cast<int>(random() % processes);
        kill(pids[i], SIGKILL);
        waitpid(pids[i], nullptr, 0);
        ++kills;
        pids[i] = StartWorker(w, figures[i], seed++);
    }
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);

    std::printf("mdac_mixed_load: %d processes, %.0f s, %d random kills, %u%% saves, %u%% loads "
                "(%zu-bit)\n",
                processes, seconds, kills, w.saves, w.loads, sizeof(void*) * 8);
    std::printf("%-8s %10s %12s %12s   %s\n", "call", "count", "longest ms", "worst proc",
                "histogram <1ms <10ms <100ms <1s >=1s");
    uint64_t overall = 0;
    for (int k = 0; k < kKinds; ++k) {
        uint64_t count = 0, longest = 0, worst = 0;
        uint64_t histogram[kBuckets] = {};
        for (int i = 0; i < processes; ++i) {
            count += figures[i].count[k].load();
            const uint64_t l = figures[i].longestUs[k].load();
            if (l > longest) {
                longest = l;
                worst = static_cast<uint64_t>(i);
            }
            for (int b = 0; b < kBuckets; ++b)
                histogram[b] += figures[i].histogram[k][b].load();
        }
        overall = std::max(overall, longest);
        std::printf("%-8s %10" PRIu64 " %12.1f %12" PRIu64 "   ", kKindNames[k], count,
                    longest / 1000.0, worst);
        for (int b = 0; b < kBuckets; ++b)
            std::printf(" %" PRIu64, histogram[b]);
        std::printf("\n");
    }
    std::printf("longest wait of any process: %.1f ms\n", overall / 1000.0);
    std::remove(w.file.c_str());
    return 0;
}
