// A module created through the exports, connected to a virtual board and published, as a host
// does it; shared by the robustness tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

#include "VirtualBoard.h"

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

struct Published {
    testbed::VirtualBoard* board;
    SideModule* module = nullptr;
    std::string service;
    StatusWord publishStatus = ERR_FAILED; // what SIDECMD_SETSRVLIST returned

    // keys: init-data pairs; the module gets the board's callback and the service the name.
    Published(testbed::VirtualBoard* b, const std::string& name,
              std::vector<std::pair<std::string, std::string>> keys = {}, bool bringUp = true)
        : board(b), service(name) {
        std::vector<InitDataEntry> list(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            std::memset(&list[i], 0, sizeof list[i]);
            std::snprintf(list[i].name, sizeof list[i].name, "%s", keys[i].first.c_str());
            std::snprintf(list[i].value, sizeof list[i].value, "%s", keys[i].second.c_str());
        }
        SIDE_initData(&module, nullptr, list.empty() ? nullptr : list.data(),
                      static_cast<int32_t>(list.size()));
        if (!module)
            return;
        SideInitParams init = board->InitParams("ROBUST");
        SIDE_entry(module, nullptr, SIDECMD_INIT, &init);
        SrvListEntry e{};
        std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
        e.slotNumber = kSlot;
        SrvListParams srv{1, 0, &e};
        publishStatus = SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &srv);
        if (bringUp) {
            uint32_t avail[2] = {0, 0};
            Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
        }
    }
    ~Published() {
        if (module)
            SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // DAC_CMD_WRITE_INI / DAC_CMD_READ_INI with a file and a section.
    StatusWord Ini(uint32_t code, const std::string& file, const std::string& section) {
        DacIniParam p{};
        std::snprintf(p.fileName, sizeof p.fileName, "%s", file.c_str());
        std::snprintf(p.section, sizeof p.section, "%s", section.c_str());
        return Ctrl(code, &p);
    }

    StatusWord Ctrl(uint32_t code, void* params, uint32_t mode = 0) {
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, mode), 0, code, params};
        return SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
    }
};

} // namespace mdac::robust
