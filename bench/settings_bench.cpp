// How long a load and a save of a large settings file take, and how much memory they need: a
// file of 63 MiB in three layouts (blank lines, short keys, long comment lines), with the
// driver's section at its end. Each case runs in a process of its own so that its peak memory
// is its own (the file is made by the parent). Prints one line per case; not a test (nothing is
// checked against a limit).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = 63u << 20;
const char* const kKeys[] = {
    "MasterMode",         "ChannelMask",         "ClockSource",        "DataFormat",
    "CodeType",           "StartBaseSource",     "StartBaseInverting", "StartMode",
    "StopSource",         "StopInverting",       "StartDelayEnable",   "StartDelayCounter",
    "OutputSampleEnable", "OutputSampleCounter", "SkipSampleEnable",   "SkipSampleCounter",
    "ExternalClockValue", "SamplingRate"};

std::string Layout(const std::string& kind) {
    std::string text;
    text.reserve(kSize + 4096);
    if (kind == "blank") {
        text.append(kSize, '\n');
    } else if (kind == "keys") {
        text += "[other]\r\n";
        for (unsigned i = 0; text.size() < kSize; i++)
            text += "k" + std::to_string(i) + "=" + std::to_string(i * 7u) + "\r\n";
    } else {
        const std::string line = "; " + std::string(200, 'c') + "\r\n";
        while (text.size() < kSize)
            text += line;
    }
    text += "[DAC]\r\n";
    for (const char* k : kKeys)
        text += std::string(k) + "=1\r\n";
    return text;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool WriteLayout(const std::string& kind, const std::string& file) {
    const std::string text = Layout(kind);
    FILE* f = std::fopen(file.c_str(), "wb");
    return f && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fclose(f) == 0;
}

int RunCase(const std::string& kind, const std::string& file) {
    auto t = Clock::now();
    mdac::plat::ProfileSession* load =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Load);
    if (!load)
        return 1;
    char buf[128];
    for (const char* k : kKeys)
        mdac::plat::ProfileSessionRead(load, "DAC", k, "0", buf, sizeof buf);
    mdac::plat::ProfileClose(load);
    const double loadTime = Seconds(t);

    t = Clock::now();
    mdac::plat::ProfileSession* save =
        mdac::plat::ProfileOpen(file.c_str(), mdac::plat::ProfileOpenMode::Save);
    if (!save)
        return 1;
    bool ok = true;
    for (const char* k : kKeys)
        ok = mdac::plat::ProfileSessionWrite(save, "DAC", k, "2") && ok;
    ok = ok && mdac::plat::ProfileSessionWrite(save, "DAC", "NewKey", "3");
    ok = ok && mdac::plat::ProfileSaveCommit(save);
    mdac::plat::ProfileClose(save);
    const double saveTime = Seconds(t);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%-6s 63 MiB: load %.3f s, save (%zu changed keys) %.3f s, peak memory %.0f MiB "
                "(%.1f x the file)\n",
                kind.c_str(), loadTime, sizeof kKeys / sizeof *kKeys + 1, saveTime,
                static_cast<double>(after.ru_maxrss) / 1024.0,
                static_cast<double>(after.ru_maxrss) * 1024.0 / static_cast<double>(kSize));
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    int failed = 0;
    for (const char* kind : {"blank", "keys", "long"}) {
        const std::string file =
            folder + "/settings_bench_" + std::to_string(getpid()) + "_" + kind + ".ini";
        if (!WriteLayout(kind, file)) {
            std::printf("%-6s cannot be written in %s\n", kind, folder.c_str());
            return 1;
        }
        pid_t pid = fork();
        if (pid == 0)
            _exit(RunCase(kind, file));
        int status = 0;
        waitpid(pid, &status, 0);
        unlink(file.c_str());
        unlink((file + ".~mdaclock").c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%-6s failed\n", kind);
            failed++;
        }
    }
    return failed ? 1 : 0;
}
