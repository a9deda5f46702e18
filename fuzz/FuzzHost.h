// A published module over a virtual board, made afresh for every fuzzer input so that one
// input always runs the same way (the shared area of the service is created and removed with
// it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

#include <mdacvelmar/mdacvelmar.h>

#include "FuzzInput.h"
#include "VirtualBoard.h"

namespace mdac::fuzz {

constexpr uint32_t kSlot = 7;

struct PublishedModule {
    std::unique_ptr<testbed::VirtualBoard> board{new testbed::VirtualBoard};
    SideModule* module = nullptr;
    SideInitParams init{};
    char serviceName[16] = {};

    // channels: the "daccnt" key (0 leaves the module without service).
    explicit PublishedModule(uint32_t channels = 2, bool bringUp = true) {
        std::vector<InitDataEntry> keys(2);
        std::memset(keys.data(), 0, keys.size() * sizeof(InitDataEntry));
        std::snprintf(keys[0].name, sizeof keys[0].name, "daccnt");
        std::snprintf(keys[0].value, sizeof keys[0].value, "%u", channels);
        std::snprintf(keys[1].name, sizeof keys[1].name, "dlgtype");
        // A dialog library that does not exist: the dialog command then fails cleanly.
        std::snprintf(keys[1].value, sizeof keys[1].value, "./no-such-dialog-library");
        int32_t type = SIDE_initData(&module, nullptr, keys.data(), 2);
        FUZZ_CHECK(type >= 0 && module != nullptr);
        init = board->InitParams("FUZZHOST");
        SIDE_entry(module, nullptr, SIDECMD_INIT, &init);
        SrvListEntry entry{};
        std::snprintf(serviceName, sizeof serviceName, "FZ%X", static_cast<unsigned>(getpid()));
        std::memcpy(entry.name, serviceName, sizeof entry.name);
        entry.slotNumber = kSlot;
        SrvListParams list{1, 0, &entry};
        SIDE_entry(module, nullptr, SIDECMD_SETSRVLIST, &list);
        if (bringUp) {
            uint32_t avail[2] = {0, 0};
            Ctrl(SRV_CMD_QUERY_AVAILABLE, avail);
        }
    }
    ~PublishedModule() {
        if (module)
            SIDE_entry(module, nullptr, SIDECMD_CLEANUP, nullptr);
    }
    PublishedModule(const PublishedModule&) = delete;
    PublishedModule& operator=(const PublishedModule&) = delete;

    StatusWord Ctrl(uint32_t code, void* params, uint32_t mode = 0) {
        SideCtrlParams ctrl{SIDE_HANDLE(kSlot, mode), 0, code, params};
        return SIDE_entry(module, nullptr, SIDECMD_CTRL, &ctrl);
    }
};

} // namespace mdac::fuzz
