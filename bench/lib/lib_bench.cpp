// The driver as a host gets it: the shared library loaded at run time (dlopen / LoadLibraryA)
// and driven through its exports only, next to a bare lock and unlock of the same kind of
// mutex measured in the same run. Built for every configuration (x86_64, i686, win32) from the
// public headers alone; no benchmark library, so that the cross builds have it too.
//
//   lib_bench LIBRARY [--label=NAME] [--rounds=N] [--objects=N] [--contention_seconds=S]
//             [--procs=1,2,4,8,16] [--access_ns=N] [--no_open] [--no_contention]
//   lib_bench LIBRARY --calls=N
//
// --calls=N sends DAC_CMD_GET_CONFIG N times through SIDE_entry and prints nothing else: for
// counting the instructions of a command with callgrind (--toggle-collect=SIDE_entry), which
// do not vary from run to run as times do.
//
// Sections: 1. commands through the library; 2. opening and closing a service with other
// objects present (posix); 3. several processes on one service with a host whose register
// access takes about a microsecond, as a bus does (posix).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// ---- clock, library ---------------------------------------------------------------------

uint64_t NowNs() {
#ifdef _WIN32
    // The counter's frequency does not change while the system runs, so it is asked for once.
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    // The product is formed as a double because it would soon overflow a 64-bit integer: at 10
    // MHz, the count times 1e9 passes the signed limit after about 922 seconds.
    return static_cast<uint64_t>(static_cast<double>(c.QuadPart) * 1e9 /
                                 static_cast<double>(freq.QuadPart));
#else
    timespec ts;
    // The monotonic clock is not set back when the system time is changed, so the difference of
    // two readings is never negative.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

int ProcessId() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// Holds the library and its four exports as function pointers. Nothing closes the library again,
// so the pointers stay good until the process ends.
struct Driver {
    void* lib = nullptr;
    SIDE_initAuto_fn initAuto = nullptr;
    SIDE_initData_fn initData = nullptr;
    SIDE_entry_fn entry = nullptr;
    SIDE_propDlg_fn propDlg = nullptr;

    // Succeeds only when the library opens and all four exports are found. The rest of the program
    // calls through the pointers without testing them, so nothing may run after a failure.
    bool Load(const char* path) {
#ifdef _WIN32
        lib = reinterpret_cast<void*>(LoadLibraryA(path));
        auto sym = [&](const char* n) {
            return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), n));
        };
#else
        // RTLD_NOW binds the library's symbols during the load. An unresolved one therefore fails
        // here, and no timed call has to pay for binding.
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        auto sym = [&](const char* n) { return dlsym(lib, n); };
#endif
        // This test must come before the lookups, since dlsym does not treat a null handle as an
        // error on every system but may search the libraries already loaded.
        if (!lib)
            return false;
        initAuto = reinterpret_cast<SIDE_initAuto_fn>(sym("SIDE_initAuto"));
        initData = reinterpret_cast<SIDE_initData_fn>(sym("SIDE_initData"));
        entry = reinterpret_cast<SIDE_entry_fn>(sym("SIDE_entry"));
        propDlg = reinterpret_cast<SIDE_propDlg_fn>(sym("SIDE_propDlg"));
        return initAuto && initData && entry && propDlg;
    }
};
// Filled once by main before any section starts. Forked processes inherit the loaded library and
// these pointers, so they need no load of their own.
Driver g_driver;

// ---- the host: a register file, and a callback that answers at once or after a delay -------

constexpr uint32_t kMainUnit = 2, kDacUnit = 5, kSlot = 1;

// The callback wraps the register number to the size of the row, so that register 1025 of ind is
// register 1. A unit number of 16 or more is refused instead.
struct Registers {
    uint32_t ind[16][1024];
    uint32_t dir[16][16];
};

// Waits by reading the clock, not by sleeping, because a sleep of a microsecond can last many
// times longer and would give up the CPU. The wait ends at the first reading at or past the end,
// so it lasts at least ns.
void SpinNs(uint32_t ns) {
    const uint64_t end = NowNs() + ns;
    while (NowNs() < end) {
    }
}

// Host context: the host id word sits at byte offset 48, as the driver expects.
struct HostState {
    Registers* regs = nullptr;
    // With 0 the callback does not read the clock at all, so a fast host adds nothing but the
    // access itself.
    uint32_t accessNs = 0; // busy time of every register access
    uint64_t calls = 0;
};
// The state is a struct of its own so that its size can set the padding. With 8-byte pointers it
// takes 24 bytes and leaves 24 of padding; with 4-byte pointers it takes 16 and leaves 32. The
// assertion below catches a new field that would move the id word.
struct Host {
    HostState s;
    uint8_t pad[SIDE_HOST_CONTEXT_ID_OFFSET - sizeof(HostState)] = {};
    uint32_t hostId = 0x4242;

    // Counts and delays first and only then looks at the request, so that a refused access costs
    // as much as a served one. It returns 0 for an access carried out and 1 for an unknown
    // operation or a unit out of range.
    static uint32_t MDAC_CDECL Callback(void* ctx, uint32_t, uint32_t op, RegAccess* a) {
        Host* h = static_cast<Host*>(ctx);
        ++h->s.calls;
        if (h->s.accessNs)
            SpinNs(h->s.accessNs);
        if (a->unit >= 16)
            return 1;
        switch (op) {
        case RegReadInd:
            a->val = h->s.regs->ind[a->unit][a->reg & 1023];
            break;
        case RegWriteInd:
            h->s.regs->ind[a->unit][a->reg & 1023] = a->val;
            break;
        case RegReadDir:
            a->val = h->s.regs->dir[a->unit][a->reg & 15];
            break;
        case RegWriteDirBuf:
            break;
        default:
            return 1;
        }
        return 0;
    }
};
static_assert(offsetof(Host, hostId) == SIDE_HOST_CONTEXT_ID_OFFSET, "host id offset");

// With shared set, the block is an anonymous shared mapping, which processes forked later see as
// one and the same register file. It must therefore be made before the fork. Otherwise the block
// is private to the process and comes from new.
Registers* NewRegisters(bool shared) {
    Registers* r = nullptr;
#ifndef _WIN32
    if (shared) {
        void* p = mmap(nullptr, sizeof(Registers), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null, so it is turned into null for
        // the test that follows.
        r = p == MAP_FAILED ? nullptr : static_cast<Registers*>(p);
    }
#else
    (void)shared;
#endif
    if (!r)
        r = new Registers;
    std::memset(r, 0, sizeof *r);
    r->ind[kMainUnit][MDAC_REG_UNIT_ID] = MDAC_MAIN_UNIT_ID;
    r->ind[kDacUnit][MDAC_REG_UNIT_ID] = MDAC_DAC_UNIT_ID;
    r->ind[kDacUnit][0] = 0x10; // DacUnit is the master: rate commands read its divider
    r->ind[kDacUnit][4] = 2;
    return r;
}

// A module created through the exports, connected, published under `service`, brought up.
struct Module {
    // The driver is given the address of this member when it is connected, so the Module must stay
    // where it is for as long as the side module lives.
    Host host;
    SideModule* side = nullptr;

    // The calls follow the order the driver needs: create, connect, publish, then a first command
    // that brings the service up. If creation fails, side stays null and the remaining steps are
    // skipped; callers can test it to see whether there is a module.
    Module(Registers* regs, const std::string& service, uint32_t accessNs = 0) {
        host.s.regs = regs;
        if (g_driver.initAuto(&side, nullptr, nullptr, nullptr) <= 0) {
            side = nullptr;
            return;
        }
        SideInitParams init{&host, &Host::Callback, "BENCH"};
        g_driver.entry(side, nullptr, SIDECMD_INIT, &init);
        SrvListEntry e{};
        // The entry is zeroed and one byte is held back, so the name always ends in a zero byte.
        std::strncpy(e.name, service.c_str(), sizeof e.name - 1);
        e.slotNumber = kSlot;
        SrvListParams list{1, 0, &e};
        g_driver.entry(side, nullptr, SIDECMD_SETSRVLIST, &list);
        uint32_t avail[2] = {0, 0};
        Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
        // Set last, so that the many accesses of the bring-up run without delay and only later
        // commands meet the slow host.
        host.s.accessNs = accessNs;
    }
    // The host member is destroyed after this body has run, so the driver can still reach its
    // callback during the cleanup.
    ~Module() {
        if (side)
            g_driver.entry(side, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    // A copy would clean up the same side module a second time, while the driver went on using the
    // host inside the original.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    StatusWord Ctrl(uint32_t code, void* params) {
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, code, params};
        return g_driver.entry(side, nullptr, SIDECMD_CTRL, &ctrl);
    }
};

// A service name of this run: 15 characters at most (the room a service name has).
std::string ServiceName(const char* base, int n = -1) {
    std::string s = base + std::to_string(ProcessId() % 100000);
    if (n >= 0)
        s += "_" + std::to_string(n);
    return s.substr(0, 15);
}

// ---- the bare lock of the same kind --------------------------------------------------------

#ifdef _WIN32
struct BareLock {
    HANDLE h = nullptr;
    BareLock() {
        h = CreateMutexA(nullptr, FALSE, ("mutex_" + ServiceName("BLOCK") + "_-1").c_str());
    }
    ~BareLock() {
        if (h)
            CloseHandle(h);
    }
    void LockUnlock() {
        WaitForSingleObject(h, INFINITE);
        ReleaseMutex(h);
    }
    static const char* Kind() { return "named Windows mutex (WaitForSingleObject + ReleaseMutex)"; }
};
#else
// The floor: the atomic operations of the driver's own lock alone, a 32-bit futex word in shared
// memory taken by one compare-and-swap (0 to an owner value) and given back by one atomic
// exchange, with a futex wake only when a waiter said it waits (never here). It has none of what
// the driver's lock must do (recursion, owners across processes, dead owners).
struct FutexFloor {
    uint32_t* word = nullptr;
    FutexFloor() {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
            word = static_cast<uint32_t*>(p);
    }
    ~FutexFloor() {
        if (word)
            munmap(word, 4096);
    }
    void LockUnlock() {
        uint32_t expected = 0;
        while (!__atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
            expected = 0;
        if (__atomic_exchange_n(word, 0u, __ATOMIC_RELEASE) & 0x80000000u)
            syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
    static const char* Kind() {
        return "futex word in shared memory alone (compare-and-swap + exchange)";
    }
};

// The bare lock: the system's own lock for processes with what the driver's lock must do
// (recursion, an owner's death told to the next), a process-shared, robust, recursive pthread
// mutex in shared memory. The driver's lock was one until it needed owners that mean the same
// in every PID namespace; it is still the lock a host would take without the driver.
struct BareLock {
    pthread_mutex_t* m = nullptr;
    BareLock() {
        void* p = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m = static_cast<pthread_mutex_t*>(p);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(m, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~BareLock() {
        if (m) {
            pthread_mutex_destroy(m);
            munmap(m, sizeof *m);
        }
    }
    void LockUnlock() {
        pthread_mutex_lock(m);
        pthread_mutex_unlock(m);
    }
    static const char* Kind() {
        return "process-shared robust recursive pthread mutex (lock + unlock)";
    }
};
#endif

// ---- 1. commands through the library ------------------------------------------------------

struct CommandCase {
    const char* name;
    uint32_t code;
    std::vector<uint32_t> record; // first words of the parameter record (600 bytes, zeros)
};

std::vector<uint32_t> F64(double d) {
    uint32_t w[2];
    std::memcpy(w, &d, 8);
    return {w[0], w[1]};
}

// Sorts a copy of its own, which matters because CommandSection later pairs the times by round and
// needs them in their first order. With an even number of values it takes the upper of the two in
// the middle: 1, 2, 3, 4 gives 3. An empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The work for --calls: one module, one zeroed record and a plain loop without any clock reading.
// It returns 1 when the module cannot be created or the last command did not end with STATUS_OK;
// the statuses before the last are not looked at.
int CallsOnly(long calls) {
    Registers* regs = NewRegisters(false);
    Module m(regs, ServiceName("BCNT"));
    if (!m.side)
        return 1;
    std::vector<uint8_t> record(600, 0);
    StatusWord last = STATUS_OK;
    for (long i = 0; i < calls; ++i) {
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, DAC_CMD_GET_CONFIG, record.data()};
        last = g_driver.entry(m.side, nullptr, SIDECMD_CTRL, &ctrl);
    }
    std::printf("%ld commands, last status 0x%08X\n", calls, static_cast<unsigned>(last));
    return last == STATUS_OK ? 0 : 1;
}

int CommandSection(const std::string& label, int rounds) {
    Registers* regs = NewRegisters(false);
    Module m(regs, ServiceName("BLIB"));
    if (!m.side) {
        std::printf("   the module could not be created\n");
        return 1;
    }
    BareLock lock;
    const std::vector<CommandCase> cases = {
        {"GET_CONFIG", DAC_CMD_GET_CONFIG, {}},        {"GET_CHAN_MASK", DAC_CMD_GET_CHAN_MASK, {}},
        {"SET_CHAN_MASK", DAC_CMD_SET_CHAN_MASK, {3}}, {"GET_RATE", DAC_CMD_GET_RATE, F64(0.0)},
        {"SET_RATE", DAC_CMD_SET_RATE, F64(1e6)},      {"GET_STATUS", DAC_CMD_GET_STATUS, {}},
    };
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint64_t> accesses;
    for (const CommandCase& c : cases) {
        records.emplace_back(600, 0);
        std::memcpy(records.back().data(), c.record.data(), c.record.size() * 4);
        std::vector<uint8_t> probe = records.back();
        const uint64_t before = m.host.s.calls;
        m.Ctrl(c.code, probe.data());
        accesses.push_back(m.host.s.calls - before);
    }
    // A direct call of the host's own callback, as the driver makes it for one access.
    RegAccess direct{kSlot, kDacUnit, 4, 0, nullptr, 0};
    HostCallback volatile callback = &Host::Callback;

    // Batches sized to about 2 ms; every round measures every case once, in turn, so that a
    // change in the machine's speed meets all of them alike.
    auto timeBatch = [](auto&& body, uint32_t n) {
        const uint64_t t0 = NowNs();
        for (uint32_t i = 0; i < n; ++i)
            body();
        return static_cast<double>(NowNs() - t0) / n;
    };
    auto batchSize = [&](auto&& body) {
        double once = timeBatch(body, 64);
        uint32_t n = static_cast<uint32_t>(2e6 / std::max(once, 1.0));
        return std::max<uint32_t>(n, 16);
    };
    volatile StatusWord sink = 0;
    auto lockBody = [&] { lock.LockUnlock(); };
#ifndef _WIN32
    FutexFloor floorLock;
    auto floorBody = [&] { floorLock.LockUnlock(); };
#endif
    auto callbackBody = [&] { sink = callback(&m.host, 0, RegReadInd, &direct); };
    // Each command through the export, as a host calls it: a function pointer it looked up.
    auto timeCommand = [&](size_t i, uint32_t count) {
        SideModule* side = m.side;
        const uint32_t code = cases[i].code;
        void* rec = records[i].data();
        const uint64_t t0 = NowNs();
        for (uint32_t k = 0; k < count; ++k) {
            SideCtrlParams ctrl{SIDE_HANDLE(kSlot, 0), 0, code, rec};
            sink = g_driver.entry(side, nullptr, SIDECMD_CTRL, &ctrl);
        }
        return static_cast<double>(NowNs() - t0) / count;
    };
    const uint32_t lockN = batchSize(lockBody), cbN = batchSize(callbackBody);
#ifndef _WIN32
    const uint32_t floorN = batchSize(floorBody);
    std::vector<double> floorT;
#endif
    std::vector<uint32_t> n;
    for (size_t i = 0; i < cases.size(); ++i) {
        double once = timeCommand(i, 64);
        n.push_back(std::max<uint32_t>(static_cast<uint32_t>(2e6 / std::max(once, 1.0)), 16));
    }
    std::vector<double> lockT, cbT;
    std::vector<std::vector<double>> t(cases.size());
    for (int r = 0; r < rounds; ++r) {
        lockT.push_back(timeBatch(lockBody, lockN));
        cbT.push_back(timeBatch(callbackBody, cbN));
#ifndef _WIN32
        floorT.push_back(timeBatch(floorBody, floorN));
#endif
        for (size_t i = 0; i < cases.size(); ++i)
            t[i].push_back(timeCommand(i, n[i]));
    }
    (void)sink;
    const double lockNs = Median(lockT), cbNs = Median(cbT), config = Median(t[0]);
    // The ratio of each round (command and lock measured side by side), then the median: a
    // round the machine slowed down as a whole leaves it unchanged.
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r)
        ratios.push_back(t[0][r] / lockT[r]);
    const double configRatio = Median(ratios);
    std::printf("1. Through the shared library (%s): SIDE_entry(SIDECMD_CTRL) from a host that\n"
                "   loaded it, the host's callback answering at once; medians of %d rounds\n",
                label.c_str(), rounds);
    std::printf("   bare lock: %s\n", BareLock::Kind());
    std::printf("   %-28s %10.1f ns   ratio %5.2f\n", "bare lock + unlock", lockNs, 1.0);
#ifndef _WIN32
    std::printf("   %-28s %10.1f ns   ratio %5.2f\n", "futex word alone", Median(floorT),
                Median(floorT) / lockNs);
    std::printf("   (%s)\n", FutexFloor::Kind());
#endif
    std::printf("   %-28s %10.1f ns\n", "host callback called directly", cbNs);
    std::printf("   %-28s %13s %11s %9s %14s\n", "command", "ns", "ratio", "accesses",
                "ns per access");
    for (size_t i = 0; i < cases.size(); ++i) {
        const double v = Median(t[i]);
        std::printf("   %-28s %10.1f ns %11.2f %9llu", cases[i].name, v, v / lockNs,
                    static_cast<unsigned long long>(accesses[i]));
        if (accesses[i])
            std::printf(" %14.1f", (v - config) / static_cast<double>(accesses[i]));
        std::printf("\n");
    }
    std::printf("   %s register-free command (GET_CONFIG) / bare lock: %.2f (%s 1.5;\n"
                "   median of the rounds' ratios, which ranged %.2f to %.2f)\n",
                label.c_str(), configRatio, configRatio <= 1.5 ? "at or under" : "OVER",
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
#ifndef _WIN32
    std::vector<double> floorRatios;
    for (int r = 0; r < rounds; ++r)
        floorRatios.push_back(t[0][r] / floorT[r]);
    std::printf("   %s register-free command / futex word alone: %.2f\n", label.c_str(),
                Median(floorRatios));
#endif
    std::printf("   (ns per access: the command's cost beyond GET_CONFIG for each register "
                "access it makes)\n");
    delete regs;
    return 0;
}

#ifndef _WIN32

// ---- 2. opening and closing a service among other objects ---------------------------------

void RaiseFileLimit() {
    // Lifts the soft limit on open files to the hard one, which needs no special rights. main
    // calls it before OpenSection forks, so the process that holds thousands of services inherits
    // the higher limit. If the limit cannot be read, it stays as it is.
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// Median cost of one open and close of a service: create the module, connect it, publish the
// service (which opens its mutex and shared area), destroy it.
double OpenCloseNs(Registers* regs, int n) {
    // The name is the same in every round, so the service is opened anew and given up again each
    // time. No command is sent to it, so the bring-up is not part of the figure.
    const std::string name = ServiceName("BOPEN");
    Host host;
    host.s.regs = regs;
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        const uint64_t t0 = NowNs();
        SideModule* side = nullptr;
        g_driver.initAuto(&side, nullptr, nullptr, nullptr);
        SideInitParams init{&host, &Host::Callback, "BENCH"};
        g_driver.entry(side, nullptr, SIDECMD_INIT, &init);
        SrvListEntry e{};
        std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
        e.slotNumber = kSlot;
        SrvListParams list{1, 0, &e};
        g_driver.entry(side, nullptr, SIDECMD_SETSRVLIST, &list);
        g_driver.entry(side, nullptr, SIDECMD_CLEANUP, nullptr);
        // The clock stops after the cleanup, so both opening and closing are counted. The host
        // outlives every module made in this loop.
        t.push_back(static_cast<double>(NowNs() - t0));
    }
    return Median(t);
}

// Another process holding `services` services (two objects each) open until told to stop.
struct Crowd {
    // Stays at -1 when the shared mapping fails and is also -1 after a failed fork. OpenSection
    // kills and waits only for a positive id, because kill with -1 would signal every process it
    // may reach.
    pid_t pid = -1;
    double openSeconds = 0;
    bool ok = false;
};

Crowd StartCrowd(int services) {
    // Lies in a shared mapping because after the fork an ordinary variable written by the child
    // would change only in the child. The fields are volatile so that the waiting parent reads
    // them again each time.
    struct Report {
        volatile int ready;
        volatile int ok;
        volatile double seconds;
    };
    auto* rep = static_cast<Report*>(
        mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    Crowd c;
    if (rep == MAP_FAILED)
        return c;
    std::memset(rep, 0, sizeof *rep);
    c.pid = fork();
    if (c.pid == 0) {
        Registers* regs = NewRegisters(false);
        std::vector<Module*> mods;
        const uint64_t t0 = NowNs();
        bool ok = true;
        for (int i = 0; i < services; ++i) {
            // These modules are never deleted, so their services stay open. The names carry the
            // child's own process id and therefore differ from the name the parent opens and
            // closes.
            mods.push_back(new Module(regs, ServiceName("BC", i)));
            ok = ok && mods.back()->side;
        }
        rep->seconds = static_cast<double>(NowNs() - t0) / 1e9;
        rep->ok = ok;
        // Written last: once the parent sees it, it goes on to read the other two fields.
        rep->ready = 1;
        pause(); // until killed: its objects stay behind, held by nobody, for the next opener
        _exit(0);
    }
    // The test of the id ends the wait when the fork failed, since no child would ever set the
    // flag.
    while (c.pid > 0 && !rep->ready)
        usleep(1000);
    c.openSeconds = rep->seconds;
    c.ok = rep->ok;
    munmap(rep, sizeof *rep);
    return c;
}

int CountObjects() {
    int n = 0;
    // Counts the directory entries whose names begin with mdacvelmar and a dot. When there are
    // none, grep prints 0 and reports failure, so the number is read and the exit status ignored.
    // If the command cannot be run, the count is 0.
    if (FILE* p = popen("ls /dev/shm 2>/dev/null | grep -c '^mdacvelmar\\.'", "r")) {
        if (std::fscanf(p, "%d", &n) != 1)
            n = 0;
        pclose(p);
    }
    return n;
}

// The lowest of a few batches' medians: a few milliseconds in which the machine was busy with
// something else move one batch, not the figure.
double OpenCloseBatchesNs(Registers* regs, int batches, int reps) {
    double best = 0;
    for (int b = 0; b < batches; ++b) {
        const double v = OpenCloseNs(regs, reps);
        // The first batch sets the value, so the starting 0 never wins as the minimum.
        best = b == 0 ? v : std::min(best, v);
    }
    return best;
}

// Times the same open and close twice, first with the objects found on the machine and then next
// to a process that holds many more. The number given is halved because each service makes two
// objects: 5000 objects are 2500 services.
void OpenSection(int objects) {
    Registers* regs = NewRegisters(false);
    const int batches = 5, reps = 100;
    OpenCloseNs(regs, 20); // warm-up
    // Taken after the warm-up and before the crowd starts, because the loop at the end uses it as
    // the level to get back to.
    const int before = CountObjects();
    const double none = OpenCloseBatchesNs(regs, batches, reps);
    Crowd crowd = StartCrowd(objects / 2);
    const int during = CountObjects();
    const double many = OpenCloseBatchesNs(regs, batches, reps);
    std::printf("2. Opening and closing a service (create, connect, publish, destroy): the lowest "
                "median\n   of %d batches of %d\n",
                batches, reps);
    std::printf("   %6d other objects in /dev/shm %12.1f us\n", before, none / 1000.0);
    std::printf("   %6d other objects in /dev/shm %12.1f us   ratio %5.2f (%s 1.5)\n", during,
                many / 1000.0, many / none, many / none <= 1.5 ? "at or under" : "OVER");
    std::printf("   opening the other %d services in one process took %.2f s%s\n", objects / 2,
                crowd.openSeconds, crowd.ok ? "" : " (some failed)");
    if (crowd.pid > 0) {
        // Killed: the objects it held are left to the stale-object sweep of later openers.
        kill(crowd.pid, SIGKILL);
        // Waits until the process has really ended, so that its hold on the objects is gone before
        // the clearing is timed.
        waitpid(crowd.pid, nullptr, 0);
    }
    const uint64_t t0 = NowNs();
    int opens = 0;
    // Opens in steps of 50 and counts again after each, so the number of opens is exact only to a
    // step and the time includes the counting. The upper bound ends the loop if the count never
    // falls back.
    while (CountObjects() > before && opens < 100000) {
        OpenCloseNs(regs, 50);
        opens += 50;
    }
    std::printf(
        "   after killing their holder: %d opens and closes (%.2f s) left no stale object\n", opens,
        static_cast<double>(NowNs() - t0) / 1e9);
    delete regs;
}

// ---- 3. contention -------------------------------------------------------------------------

constexpr int kMaxProcs = 64;
// 4096 steps of 250 ns reach to 1.024 ms. Index 4096, one past the last step, collects everything
// longer, which is why the arrays have one more element.
constexpr int kBuckets = 4096;
constexpr double kBucketNs = 250; // latency histogram: 0 to 1 ms in 250 ns steps, then overflow

// Shared between the parent and its children. The children count themselves in ready, and the
// parent then sets go and later stop. Each child writes only its own entry and the parent reads
// the entries after all children have ended, so they need no lock.
struct Arena {
    volatile int ready;
    volatile int go;
    volatile int stop;
    struct Child {
        uint64_t commands;
        uint64_t maxNs;
        uint32_t hist[kBuckets + 1];
    } child[kMaxProcs];
};

struct ContentionResult {
    int procs;
    // slowest and fastest are numbers of commands in the whole run, not times. The other fields
    // are a rate per second and latencies in nanoseconds.
    double perSecond, slowest, fastest, medianNs, p99Ns, maxNs;
};

// Forks the processes, lets them start together, stops them after the given time and merges their
// counts. The arena and the registers are mapped before the fork, since only then do all processes
// share them.
ContentionResult Contention(int procs, double seconds, uint32_t accessNs) {
    auto* arena = static_cast<Arena*>(
        mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    Registers* regs = NewRegisters(true);
    std::memset(arena, 0, sizeof *arena);
    // Must be built in the parent. The name contains the process id, so a child building it would
    // get a service of its own and there would be no contention.
    const std::string name = ServiceName("BCONT");
    std::vector<pid_t> kids;
    for (int i = 0; i < procs; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            Module m(regs, name, accessNs);
            Arena::Child& me = arena->child[i];
            uint32_t mask[16] = {3};
            // Reported only once the module is up, so setting up is not in the measured time. The
            // addition is atomic because several children may do it at the same moment.
            __atomic_add_fetch(&arena->ready, 1, __ATOMIC_SEQ_CST);
            // Spins without sleeping, so that the children begin within a very short time of each
            // other.
            while (!arena->go) {
            }
            while (!arena->stop) {
                const uint64_t t0 = NowNs();
                m.Ctrl(DAC_CMD_SET_CHAN_MASK, mask);
                // Includes the time spent waiting for the other processes, which is what this
                // section is about.
                const uint64_t d = NowNs() - t0;
                me.commands++;
                me.maxNs = std::max(me.maxNs, d);
                // A command of 2600 ns goes into step 10, while one of 2 ms would be step 8000 and
                // is put into the overflow element 4096.
                me.hist[std::min<uint64_t>(static_cast<uint64_t>(d / kBucketNs), kBuckets)]++;
            }
            // Leaves without running destructors or flushing stdio. The child has a copy of the
            // parent's output buffer, and a normal exit could print that text a second time.
            _exit(0);
        }
        kids.push_back(pid);
    }
    while (arena->ready < procs)
        usleep(1000);
    arena->go = 1;
    usleep(static_cast<useconds_t>(seconds * 1e6));
    arena->stop = 1;
    // A child finishes the command it is in before it sees stop. Only after these waits are the
    // numbers final.
    for (pid_t k : kids)
        waitpid(k, nullptr, 0);

    // The least count starts at a huge value so that the first child's count replaces it.
    ContentionResult r{procs, 0, 1e300, 0, 0, 0, 0};
    uint64_t total = 0;
    std::vector<uint64_t> hist(kBuckets + 1, 0);
    for (int i = 0; i < procs; ++i) {
        const auto& c = arena->child[i];
        total += c.commands;
        r.slowest = std::min(r.slowest, static_cast<double>(c.commands));
        r.fastest = std::max(r.fastest, static_cast<double>(c.commands));
        r.maxNs = std::max(r.maxNs, static_cast<double>(c.maxNs));
        for (int b = 0; b <= kBuckets; ++b)
            hist[b] += c.hist[b];
    }
    r.perSecond = static_cast<double>(total) / seconds;
    uint64_t seen = 0;
    for (int b = 0; b <= kBuckets; ++b) {
        seen += hist[b];
        // Takes the middle of the first step at which half of all commands are reached: step 10
        // gives 10.5 * 250 = 2625 ns. Even step 0 gives 125, so a value of zero reliably means not
        // found yet. A result of 1024125 ns stands for the overflow element, that is, 1.024 ms or
        // longer.
        if (!r.medianNs && seen * 2 >= total)
            r.medianNs = (b + 0.5) * kBucketNs;
        // Compared in whole numbers, so no rounding decides which step is the 99th percentile.
        if (!r.p99Ns && seen * 100 >= total * 99)
            r.p99Ns = (b + 0.5) * kBucketNs;
    }
    munmap(arena, sizeof(Arena));
    munmap(regs, sizeof(Registers));
    return r;
}

void ContentionSection(const std::vector<int>& procs, double seconds, uint32_t accessNs) {
    std::printf("3. Contention: processes sending DAC_CMD_SET_CHAN_MASK (2 register accesses) to\n"
                "   one service, back to back, %.1f s each; the host's register access busy-waits\n"
                "   %u ns, as a bus access takes\n",
                seconds, accessNs);
    std::printf("   %5s %12s %9s %16s %10s %10s %12s\n", "procs", "commands/s", "vs 1",
                "slowest/fastest", "median us", "p99 us", "longest us");
    double one = 0;
    for (int p : procs) {
        // The arena has room for 64 children, so larger counts are left out. Text in the list that
        // is not a number reads as 0 and is left out too.
        if (p < 1 || p > kMaxProcs)
            continue;
        ContentionResult c = Contention(p, seconds, accessNs);
        // The first count that runs becomes the base of the relative column, so the list should
        // begin with 1 for the column to compare with a single process.
        if (one == 0)
            one = c.perSecond;
        std::printf("   %5d %12.0f %9.2f %16.2f %10.1f %10.1f %12.1f\n", c.procs, c.perSecond,
                    c.perSecond / one, c.fastest > 0 ? c.slowest / c.fastest : 0,
                    c.medianNs / 1000.0, c.p99Ns / 1000.0, c.maxNs / 1000.0);
    }
    std::printf("   (slowest/fastest: commands of the slowest process over those of the fastest;\n"
                "    longest: the longest any one command took, waiting included)\n");
}

#endif // !_WIN32

void Rule() {
    std::printf("%s\n", std::string(78, '-').c_str());
}

} // namespace

// Returns 2 for a wrong command line, 1 when the library cannot be loaded or the commands cannot
// be run, and otherwise 0. A ratio over its limit is printed but does not change the exit code.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lib_bench LIBRARY [options]\n");
        return 2;
    }
    std::string label = sizeof(void*) == 8 ? "x86_64" : "i686";
#ifdef _WIN32
    label = "win32 under wine";
#endif
    int rounds = 21, objects = 5000;
    double seconds = 1.0;
    uint32_t accessNs = 1000;
    bool open = true, contention = true;
    long calls = 0;
    std::vector<int> procs = {1, 2, 4, 8, 16};
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Returns the text after the key, or null when the argument does not begin with it:
        // --rounds=5 with the key --rounds= gives 5. The key includes the equals sign, so an
        // option without one falls through to the unknown case. The result points into argv and
        // stays valid.
        auto value = [&](const char* key) -> const char* {
            size_t n = std::strlen(key);
            return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--label="))
            label = v;
        else if (const char* v = value("--calls="))
            calls = std::max(1L, std::atol(v));
        else if (const char* v = value("--rounds="))
            rounds = std::max(1, std::atoi(v));
        else if (const char* v = value("--objects="))
            objects = std::max(0, std::atoi(v));
        else if (const char* v = value("--contention_seconds="))
            seconds = std::atof(v);
        else if (const char* v = value("--access_ns="))
            accessNs = static_cast<uint32_t>(std::atoi(v));
        else if (const char* v = value("--procs=")) {
            // A list on the command line replaces the default counts instead of adding to them.
            procs.clear();
            for (const char* p = v; *p;) {
                // atoi stops at the comma by itself, and the inner loop then moves on to it. The
                // list 1,4,16 gives three counts, and a comma at the end adds none.
                procs.push_back(std::atoi(p));
                while (*p && *p != ',')
                    ++p;
                if (*p == ',')
                    ++p;
            }
        } else if (a == "--no_open")
            open = false;
        else if (a == "--no_contention")
            contention = false;
        else {
            std::fprintf(stderr, "lib_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Done after the options are read, so a mistyped option ends the program before the library's
    // code is loaded.
    if (!g_driver.Load(argv[1])) {
#ifdef _WIN32
        std::fprintf(stderr, "lib_bench: cannot load %s or its four exports (error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
#else
        std::fprintf(stderr, "lib_bench: cannot load %s or its four exports%s%s\n", argv[1],
                     dlerror() ? ": " : "", "");
#endif
        return 1;
    }
    // Leaves before anything of the table is printed, so that this mode shows only its one line.
    if (calls > 0)
        return CallsOnly(calls);
    Rule();
    int rc = CommandSection(label, rounds);
#ifndef _WIN32
    RaiseFileLimit();
    // With --objects=0 the section is skipped, just as with --no_open.
    if (open && objects > 0) {
        Rule();
        OpenSection(objects);
    }
    if (contention) {
        Rule();
        ContentionSection(procs, seconds, accessNs);
    }
#else
    (void)open;
    (void)contention;
    (void)objects;
    (void)seconds;
    (void)accessNs;
    (void)procs;
#endif
    Rule();
    return rc;
}
