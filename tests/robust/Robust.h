// A module created through the exports, connected to a virtual board and published, as a host
// does it; shared by the robustness tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "TraceMatchers.h"
#include "hostkit/IdStream.h"
#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::robust {

constexpr uint32_t kSlot = 4;

// Service names hold 15 characters: a short prefix and the process id in hex.
inline std::string ShortName(const char* prefix) {
    static unsigned counter = 0;
#ifdef _WIN32
    unsigned long pid = 0; // names only need to differ between runs on one machine
    pid = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&counter)) & 0xFFFFF;
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%lX%X", prefix, pid & 0xFFFFFF, ++counter & 0xF);
    return buf;
}

// True when one line of the log holds every part given.
inline bool Logged(const testbed::LogCapture& log, const std::string& a, const std::string& b,
                   const std::string& c = "") {
    for (const std::string& line : log.Lines())
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos &&
            line.find(c) != std::string::npos)
            return true;
    return false;
}

// The whole log, one line a line, for failure messages.
// The whole content of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string AllLines(const testbed::LogCapture& log) {
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "\n";
    return all;
}

struct Published : testbed::PublishedModule {
    testbed::VirtualBoard* board;
    std::string service;
    StatusWord publishStatus = ERR_FAILED; // what SIDECMD_SETSRVLIST returned

    // keys: init-data pairs; the module gets the board's callback and the service the name.
    Published(testbed::VirtualBoard* b, const std::string& name,
              std::vector<std::pair<std::string, std::string>> keys = {}, bool bringUp = true)
        : PublishedModule({&SIDE_initData, &SIDE_initAuto, &SIDE_entry}), board(b), service(name) {
        std::vector<InitDataEntry> list;
        for (const auto& [key, value] : keys)
            list.push_back(testbed::InitKey(key.c_str(), value.c_str()));
        CreateWithKeys(list);
        if (!Module())
            return;
        Connect(board->InitParams("ROBUST"));
        publishStatus = Publish(name, kSlot);
        if (bringUp)
            BringUp();
    }

    // DAC_CMD_WRITE_INI / DAC_CMD_READ_INI with a file and a section.
    StatusWord Ini(uint32_t code, const std::string& file, const std::string& section) {
        DacIniParam p{};
        std::snprintf(p.fileName, sizeof p.fileName, "%s", file.c_str());
        std::snprintf(p.section, sizeof p.section, "%s", section.c_str());
        return Ctrl(code, &p);
    }
};

// A watchdog, not a timing measure: true when the child ends within `seconds` (its exit code in
// code); a child still running then is killed and reported as hung (false).
inline bool EndsWithin(test::ChildProcess& child, int seconds, int* code = nullptr) {
    for (int i = 0; i < seconds * 100 && child.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (child.Running()) {
        child.Kill();
        return false;
    }
    const int c = child.Wait();
    if (code)
        *code = c;
    return true;
}

inline bool FileExists(const std::string& path) {
    return std::ifstream(path).good();
}

// Waits up to `seconds` for a file to appear (a marker another process writes).
inline bool AppearsWithin(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (FileExists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace mdac::robust
