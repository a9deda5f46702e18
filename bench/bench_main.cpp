// The statically linked core: dispatch next to the driver's own named mutex, register accesses
// per command next to what its sequence requires, sample-data output by buffer size, and the
// module's lifecycle. Prints one table. (What a host gets through the shipped library, and
// several processes on one service, are measured by lib/lib_bench.cpp.)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/utsname.h>

#include <benchmark/benchmark.h>

#include "FastHost.h"
#include "hostkit/IdStream.h"
#include "platform/Platform.h"

using namespace mdac::bench;

namespace {

// ---- 1. dispatch, 3. sample data, 4. lifecycle (Google Benchmark) ------------------------

Module& Shared() {
    // Both statics are built on the first call, so the module is brought up only when a benchmark
    // first needs it, and the handler, entry and sample-data benchmarks then share it. The
    // register array is held by a plain pointer that is never freed, so it is still there when the
    // module is destroyed at exit.
    static Registers* regs = NewRegisters(false);
    static Module m(regs, UniqueName("BDISP"));
    // This runs on every call. The OR leaves the other bits of the register as the bring-up or an
    // earlier command set them.
    regs->ind[kDacUnit][0] |= 0x10; // DacUnit is master: GET_RATE reads its divider
    return m;
}

// Gives the denominator of the ratios in section 1. The mutex comes from the same platform layer
// as the driver's, under a name of its own, so nothing else in this process takes it and the loop
// times an uncontended lock. Creating and closing it stay outside the timed loop.
void BM_BareLock(benchmark::State& state) {
    mdac::plat::Mutex* mutex =
        mdac::plat::MutexCreate(("mutex_" + UniqueName("BLOCK") + "_-1").c_str());
    for (auto _ : state) {
        mdac::plat::MutexWait(mutex);
        mdac::plat::MutexRelease(mutex);
    }
    mdac::plat::MutexClose(mutex);
}
BENCHMARK(BM_BareLock);

// Calls the handler function found in the service's command list directly, without SIDE_entry. The
// difference between this time and that of EntryCall for the same code is therefore what the
// dispatch adds.
void HandlerCall(benchmark::State& state, uint32_t code) {
    Module& m = Shared();
    const mdac::CommandRecord* rec = m.Record(code);
    // Record returns null when no command in the list has this code. The error mark makes
    // Collector store -1 for the run instead of a time.
    if (!rec) {
        state.SkipWithError("command not registered");
        return;
    }
    uint8_t param[64] = {};
    *reinterpret_cast<double*>(param) = 1.0;
    uint32_t reply[2] = {0, 0};
    for (auto _ : state) {
        // DoNotOptimize forces the returned status to be produced, and ClobberMemory makes the
        // compiler assume that memory was read and changed. Together they keep the calls from
        // being merged or moved out of the loop.
        benchmark::DoNotOptimize(rec->handler(*m.Service(), m.Object(), reply, code, param));
        benchmark::ClobberMemory();
    }
}

// Sends the same command with the same parameter as HandlerCall, but through the entry point a
// host uses.
void EntryCall(benchmark::State& state, uint32_t code) {
    Module& m = Shared();
    uint8_t param[64] = {};
    *reinterpret_cast<double*>(param) = 1.0;
    for (auto _ : state) {
        // The control record is filled inside the loop because a host fills one for each command,
        // so that cost belongs to the figure. The handle must name kSlot, the slot under which
        // Module published the service.
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, code, param};
        benchmark::DoNotOptimize(SIDE_entry(m.Side(), nullptr, SIDECMD_CTRL, &ctrl));
        benchmark::ClobberMemory();
    }
}
// The registered names are the function and the capture name joined by a slash, such as
// HandlerCall/GET_CONFIG. main looks the times up by exactly these strings, so a name changed here
// must be changed there too.
BENCHMARK_CAPTURE(HandlerCall, GET_CONFIG, DAC_CMD_GET_CONFIG);
BENCHMARK_CAPTURE(EntryCall, GET_CONFIG, DAC_CMD_GET_CONFIG);
BENCHMARK_CAPTURE(HandlerCall, GET_RATE, DAC_CMD_GET_RATE);
BENCHMARK_CAPTURE(EntryCall, GET_RATE, DAC_CMD_GET_RATE);

// FastHost accepts a buffer write without looking at the buffer, so the host's share of the time
// is the same for every size. Growth with the size can then only come from the driver's side of
// the call.
void BM_PutData(benchmark::State& state) {
    Module& m = Shared();
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5A);
    DacDataBuf data{buf.data(), static_cast<uint32_t>(buf.size())};
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.Ctrl(DAC_CMD_PUT_DATA, &data));
        benchmark::ClobberMemory();
    }
}
// Runs eight sizes, 1024, 4096 and so on up to 16777216. The loop of section 3 in main steps
// through the same sizes to rebuild the names, so the two ranges must stay alike.
BENCHMARK(BM_PutData)->RangeMultiplier(4)->Range(1 << 10, 1 << 24);

// Each iteration takes a new module through its whole life, in the order the calls need: create,
// connect, publish, first command, cleanup. The host, its registers and the id stream are made
// once outside the loop and are not part of the time.
void BM_Lifecycle(benchmark::State& state) {
    Registers* regs = NewRegisters(false);
    const std::vector<uint8_t> id = mdac::testbed::IdStreamBuilder()
                                        .Carrier(60000000, 50000000)
                                        .Fifo(10, 4)
                                        .Identity(0x51, 0x317, 1)
                                        .DacModule(10000000, 0, 2, 400000000)
                                        .DacDescription(16, 1, 25000000, 600000000, 500)
                                        .Build();
    const std::string name = UniqueName("BLIFE");
    FastHost host;
    host.regs = regs;
    for (auto _ : state) {
        SideModule* side = nullptr;
        SIDE_initAuto(&side, id.data(), nullptr, nullptr);
        SideInitParams init{&host, &FastHost::Callback, "BENCH"};
        SIDE_entry(side, nullptr, SIDECMD_INIT, &init);
        SrvListEntry e{};
        // The entry is zeroed above and at most one byte less than the field is copied, so the
        // name ends in a zero byte even when it is cut.
        std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
        e.slotNumber = kSlot;
        SrvListParams list{1, 0, &e};
        SIDE_entry(side, nullptr, SIDECMD_SETSRVLIST, &list);
        uint32_t avail[2] = {0, 0};
        // The first command to the service is what brings it up. Its handle has to carry the slot
        // number given in the list entry above.
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, SRV_CMD_QUERY_AVAILABLE, avail};
        SIDE_entry(side, nullptr, SIDECMD_CTRL, &ctrl);
        SIDE_entry(side, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    // The host points at these registers, so they may go only after the last iteration has cleaned
    // up its module.
    delete regs;
}
BENCHMARK(BM_Lifecycle);

// Takes the place of the library's console output: it only stores the times, and main prints them
// later in its own table.
class Collector : public benchmark::BenchmarkReporter {
public:
    // Returning false here would keep the library from running the benchmarks.
    bool ReportContext(const Context&) override { return true; }
    // Times are in nanoseconds, the library's default unit, which no registration here changes. A
    // failed run is stored as -1, and when a name is reported more than once the last run wins.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            ns[r.benchmark_name()] = r.error_occurred ? -1.0 : r.GetAdjustedRealTime();
    }
    std::map<std::string, double> ns;
};

// ---- 2. register accesses per command ------------------------------------------------------

struct CountCase {
    const char* name;
    uint32_t code;
    uint32_t required; // host calls its sequence requires (DacUnit master, published, brought up)
    std::vector<uint32_t> record; // words of the parameter record (zero-filled to 64 bytes)
    uint32_t subCmd = 0;          // sub-command of DAC_CMD_SET_SPECIFIC
};

// Lays a double out as two parameter words in memory order and appends the words that follow it.
// On a little-endian machine F64(10.0, {1}) gives 0, 0x40240000, 1.
std::vector<uint32_t> F64(double d, std::vector<uint32_t> tail = {}) {
    uint32_t w[2];
    std::memcpy(w, &d, 8);
    std::vector<uint32_t> v{w[0], w[1]};
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// The list is static because each CountResult keeps a pointer into it. The rows run from top to
// bottom on one module, so what a command leaves in the module is there for the rows below it;
// keep this in mind when adding or moving a row.
const std::vector<CountCase>& CountCases() {
    static const std::vector<CountCase> cases = {
        {"QUERY_AVAILABLE (again)", SRV_CMD_QUERY_AVAILABLE, 9, {}},
        {"ACQUIRE", SRV_CMD_ACQUIRE, 0, {}},
        {"RELINQUISH", SRV_CMD_RELINQUISH, 2, {}},
        {"QUERY_UNIT", SRV_CMD_QUERY_UNIT, 0, {}},
        {"SET_CHAN_MASK", DAC_CMD_SET_CHAN_MASK, 2, {3}},
        {"GET_CHAN_MASK", DAC_CMD_GET_CHAN_MASK, 1, {}},
        {"SET_GAIN", DAC_CMD_SET_GAIN, 1, F64(10.0, {1})},
        {"GET_GAIN", DAC_CMD_GET_GAIN, 0, F64(0.0, {1})},
        {"SET_OUT_RANGE", DAC_CMD_SET_OUT_RANGE, 0, F64(1.0, {0})},
        {"GET_OUT_RANGE", DAC_CMD_GET_OUT_RANGE, 0, F64(0.0, {0})},
        {"SET_BIAS", DAC_CMD_SET_BIAS, 0, F64(1.0, {0})},
        {"GET_BIAS", DAC_CMD_GET_BIAS, 0, F64(0.0, {0})},
        {"SET_FORMAT", DAC_CMD_SET_FORMAT, 2, {1}},
        {"GET_FORMAT", DAC_CMD_GET_FORMAT, 1, {}},
        {"SET_RATE", DAC_CMD_SET_RATE, 2, F64(1e6)},
        {"GET_RATE", DAC_CMD_GET_RATE, 2, F64(0.0)},
        {"SET_CLK_MODE", DAC_CMD_SET_CLK_MODE, 0, {3, 0, 0x417D7840}},
        {"GET_CLK_MODE", DAC_CMD_GET_CLK_MODE, 0, {}},
        {"SET_CLK_RATE", DAC_CMD_SET_CLK_RATE, 2, {3, 0, 0x4197D784, 0, 0x412E8480}},
        {"GET_CLK_RATE", DAC_CMD_GET_CLK_RATE, 2, {}},
        {"SET_MASTER_MODE", DAC_CMD_SET_MASTER_MODE, 4, {1}},
        {"GET_MASTER_MODE", DAC_CMD_GET_MASTER_MODE, 2, {}},
        {"SET_START_MODE", DAC_CMD_SET_START_MODE, 4, {1, 0, 1, 2, 0, 0}},
        {"GET_START_MODE", DAC_CMD_GET_START_MODE, 2, {}},
        {"SET_START_DELAY", DAC_CMD_SET_START_DELAY, 3, {1, 100}},
        {"GET_START_DELAY", DAC_CMD_GET_START_DELAY, 2, {}},
        {"SET_OUTPUT_SAMPLE", DAC_CMD_SET_OUTPUT_SAMPLE, 3, {1, 100}},
        {"GET_OUTPUT_SAMPLE", DAC_CMD_GET_OUTPUT_SAMPLE, 2, {}},
        {"SET_SKIP_SAMPLE", DAC_CMD_SET_SKIP_SAMPLE, 3, {1, 100}},
        {"GET_SKIP_SAMPLE", DAC_CMD_GET_SKIP_SAMPLE, 2, {}},
        {"SET_CTRL_BIT7", DAC_CMD_SET_CTRL_BIT7, 2, {1}},
        {"GET_CTRL_BIT7", DAC_CMD_GET_CTRL_BIT7, 1, {}},
        {"SET_REG9_LOW", DAC_CMD_SET_REG9_LOW, 2, {5}},
        {"GET_REG9_LOW", DAC_CMD_GET_REG9_LOW, 1, {}},
        {"AUX_ACTION", DAC_CMD_AUX_ACTION, 0, {}},
        {"SET_CODE_TYPE", DAC_CMD_SET_CODE_TYPE, 2, {1}},
        {"GET_CODE_TYPE", DAC_CMD_GET_CODE_TYPE, 1, {}},
        {"GET_CONFIG", DAC_CMD_GET_CONFIG, 0, {}},
        {"WRITE_INI", DAC_CMD_WRITE_INI, 19, {}},
        {"READ_INI (no file)", DAC_CMD_READ_INI, 23, {}},
        {"SET_REG9_BIT7", DAC_CMD_SET_REG9_BIT7, 2, {1}},
        {"GET_REG9_BIT7", DAC_CMD_GET_REG9_BIT7, 1, {}},
        {"SPEC_SET_REG9_FIELDS", DAC_CMD_SET_SPECIFIC, 2, {}, SPEC_SET_REG9_FIELDS},
        {"SPEC_LOAD_TABLE", DAC_CMD_SET_SPECIFIC, 32, {}, SPEC_LOAD_TABLE},
        {"SPEC_TABLE_OFF", DAC_CMD_SET_SPECIFIC, 2, {}, SPEC_TABLE_OFF},
        {"SPEC_SET_REG9_BIT8", DAC_CMD_SET_SPECIFIC, 2, {}, SPEC_SET_REG9_BIT8},
        {"SPEC_SET_REG9_BIT0_INV", DAC_CMD_SET_SPECIFIC, 2, {}, SPEC_SET_REG9_BIT0_INV},
        {"SPEC_WRITE_CTRL_WORD", DAC_CMD_SET_SPECIFIC, 1, {}, SPEC_WRITE_CTRL_WORD},
        {"SPEC_SET_COUNT (N=5)", DAC_CMD_SET_SPECIFIC, 4, {}, SPEC_SET_COUNT},
        {"SPEC_SET_COUNT (N=0)", DAC_CMD_SET_SPECIFIC, 2, {0}, SPEC_SET_COUNT},
        {"sub-command 71", DAC_CMD_SET_SPECIFIC, 0, {}, 71},
        {"GET_SPECIFIC", DAC_CMD_GET_SPECIFIC, 0, {}},
        {"SET_AUX_PARAMS", DAC_CMD_SET_AUX_PARAMS, 0, {}},
        {"GET_AUX_PARAMS", DAC_CMD_GET_AUX_PARAMS, 0, {}},
        {"SET_AUX_BLOCK", DAC_CMD_SET_AUX_BLOCK, 0, {}},
        {"GET_AUX_BLOCK", DAC_CMD_GET_AUX_BLOCK, 0, {}},
        {"FIFO_RESET", DAC_CMD_FIFO_RESET, 3, {}},
        {"ENABLE", DAC_CMD_ENABLE, 2, {1}},
        {"GET_STATUS", DAC_CMD_GET_STATUS, 1, {}},
        {"PUT_DATA", DAC_CMD_PUT_DATA, 1, {}},
        {"MAIN_PULSE", DAC_CMD_MAIN_PULSE, 4, {}},
        {"GET_UNIT", DAC_CMD_GET_UNIT, 0, {}},
    };
    return cases;
}

struct CountResult {
    const CountCase* c;
    uint64_t made;
    StatusWord status;
};

// Counts with the call counter of FastHost::Callback. The module is created without bring-up so
// that the accesses of the first QUERY_AVAILABLE can be reported apart, through firstBringUp; the
// row of the same command in the list then measures a repeated call.
std::vector<CountResult> CountAccesses(uint64_t* firstBringUp) {
    Registers* regs = NewRegisters(false);
    Module m(regs, UniqueName("BCNT"), false);
    // Drops the calls that connecting and publishing may have made, so that only the bring-up is
    // counted.
    m.host.calls = 0;
    uint32_t avail[2] = {0, 0};
    m.Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
    *firstBringUp = m.host.calls;

    // The process id in the name keeps two runs in the same directory from writing to one file.
    // The file is removed after the last case.
    const std::string ini = "./bench-settings-" + std::to_string(getpid()) + ".ini";
    std::vector<CountResult> out;
    for (const CountCase& c : CountCases()) {
        // Put back before every case, because rows such as SET_MASTER_MODE may change what later
        // commands find here. These writes go straight to the array and so are not counted.
        regs->ind[kDacUnit][0] = 0x10; // DacUnit master, MainUnit not
        regs->ind[kMainUnit][0] = 0;
        regs->ind[kDacUnit][4] = 2;
        // Every command gets 600 zeroed bytes, room for 150 words, with the words of its row at
        // the front. The longest row has six words, and an empty one leaves the buffer all zeros.
        std::vector<uint8_t> rec(600, 0);
        std::memcpy(rec.data(), c.record.data(), c.record.size() * 4);
        uint32_t args[15] = {1, 5, 1};
        // For this sub-command the first argument is the count N: a row without a record gets 5,
        // and the row with the record {0} gets 0.
        if (c.subCmd == SPEC_SET_COUNT)
            args[0] = c.record.empty() ? 5 : c.record[0];
        SpecParams subCmd{c.subCmd, args};
        std::vector<uint8_t> samples(1024);
        DacDataBuf data{samples.data(), 1024};
        DacIniParam iniRec{};
        std::snprintf(iniRec.section, sizeof iniRec.section, "DAC");
        void* params = rec.data();
        if (c.code == DAC_CMD_SET_SPECIFIC)
            params = &subCmd;
        else if (c.code == DAC_CMD_PUT_DATA)
            params = &data;
        else if (c.code == DAC_CMD_WRITE_INI || c.code == DAC_CMD_READ_INI) {
            // WRITE_INI gets the file of this run, while READ_INI is pointed at a name that should
            // not exist, so its row measures the case without a file.
            std::snprintf(iniRec.fileName, sizeof iniRec.fileName, "%s",
                          c.code == DAC_CMD_WRITE_INI ? ini.c_str() : "./no-such-settings.ini");
            params = &iniRec;
        }
        // Zeroed directly before the command, so that the count read after it belongs to this
        // command alone.
        m.host.calls = 0;
        StatusWord s = m.Ctrl(c.code, params);
        out.push_back({&c, m.host.calls, s});
    }
    std::remove(ini.c_str());
    return out;
}

// ---- the table --------------------------------------------------------------------------

std::string Machine() {
    // Stays as the answer when /proc/cpuinfo cannot be read or has no model name line.
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it, so only the name itself is kept.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    // Zeroed first, so that the two names used below are empty strings if uname fails.
    utsname u{};
    uname(&u);
    return cpu + ", " + std::to_string(std::thread::hardware_concurrency()) + " CPUs, " +
           u.sysname + " " + u.release;
}

void Rule() {
    std::printf("%s\n", std::string(78, '-').c_str());
}

} // namespace

// All measuring is done before the table is printed: first the timed benchmarks, then the access
// counts on a module of their own.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector col;
    benchmark::RunSpecifiedBenchmarks(&col);
    // Gives -1 for a benchmark that did not run, for instance because a filter on the command line
    // left it out. Ratios formed from such a value mean nothing.
    auto t = [&](const std::string& n) { return col.ns.count(n) ? col.ns[n] : -1.0; };

    uint64_t firstBringUp = 0;
    std::vector<CountResult> counts = CountAccesses(&firstBringUp);

    std::printf("\nmdacvelmar benchmarks on %s\n", Machine().c_str());
    Rule();
    std::printf("1. Dispatch in the static core (SIDE_entry, SIDECMD_CTRL; host callback returns "
                "at once)\n");
    const double lock = t("BM_BareLock");
    std::printf("   %-40s %10.1f ns   ratio %5.2f\n", "bare named-mutex lock + unlock", lock, 1.0);
    for (const char* cmd : {"GET_CONFIG", "GET_RATE"}) {
        double h = t(std::string("HandlerCall/") + cmd), e = t(std::string("EntryCall/") + cmd);
        std::printf("   %-40s %10.1f ns\n", (std::string("handler called plainly, ") + cmd).c_str(),
                    h);
        // Only GET_CONFIG is held against the limit of 1.5, because its sequence requires no
        // register access. GET_RATE requires two, so its time includes calls of the host.
        std::printf("   %-40s %10.1f ns   ratio %5.2f%s\n",
                    (std::string("SIDE_entry command, ") + cmd).c_str(), e, e / lock,
                    std::string(cmd) == "GET_CONFIG"
                        ? (e / lock <= 1.5 ? "  (at or under 1.5)" : "  (over 1.5)")
                        : "");
    }
    Rule();
    std::printf("2. Register accesses per command (DacUnit master; made / required)\n");
    std::printf("   %-28s %5s %5s      %-28s %5s %5s\n", "command", "made", "req", "command",
                "made", "req");
    std::vector<std::string> more;
    std::printf("   %-28s %5llu %5u\n", "QUERY_AVAILABLE (bring-up)",
                static_cast<unsigned long long>(firstBringUp), 44u);
    if (firstBringUp > 44)
        more.push_back("QUERY_AVAILABLE (bring-up)");
    // Two commands share a line: an even index leaves the line open and an odd one ends it.
    for (size_t i = 0; i < counts.size(); ++i) {
        const CountResult& r = counts[i];
        std::printf("   %-28s %5llu %5u%s", r.c->name, static_cast<unsigned long long>(r.made),
                    r.c->required,
                    r.made > r.c->required ? " MORE"
                                           : (r.made < r.c->required ? " less" : "     "));
        std::printf(i % 2 ? "\n" : " ");
        if (r.made > r.c->required)
            more.push_back(r.c->name);
    }
    // An odd number of commands leaves the last line open.
    if (counts.size() % 2)
        std::printf("\n");
    if (more.empty())
        std::printf("   no command makes more accesses than its sequence requires\n");
    else {
        std::printf("   more than their sequences require:");
        for (auto& n : more)
            std::printf(" %s", n.c_str());
        std::printf("\n");
    }
    Rule();
    std::printf("3. DAC_CMD_PUT_DATA per call (host accepts the buffer without copying)\n");
    // The smallest size is the base of all ratios, so its own ratio is 1.00. For example, 100 ns
    // at 1 KiB and 115 ns at 16 MiB give 1.15, which is within the 1.2 that still counts as no
    // growth.
    const double base = t("BM_PutData/1024");
    double worst = 0;
    for (long long size = 1 << 10; size <= (1 << 24); size *= 4) {
        double v = t("BM_PutData/" + std::to_string(size));
        worst = std::max(worst, v / base);
        std::printf("   %10lld bytes %10.1f ns   ratio to 1 KiB %5.2f\n", size, v, v / base);
    }
    std::printf("   %s\n",
                worst <= 1.2 ? "cost does not grow with the size" : "cost grows with the size");
    Rule();
    std::printf("4. Lifecycle: create, connect, publish, bring up, destroy: %.1f us\n",
                t("BM_Lifecycle") / 1000.0);
    Rule();
    return 0;
}
