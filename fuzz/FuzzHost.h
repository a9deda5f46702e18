// A published module over a virtual board, made afresh for every fuzzer input so that one
// input always runs the same way (the shared area of the service is created and removed with
// it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include <mdacvelmar/mdacvelmar.h>

#include "FuzzInput.h"
#include "hostkit/IdStream.h"
#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"

namespace mdac::fuzz {

constexpr uint32_t kSlot = 7;

struct FuzzModule : testbed::PublishedModule {
    std::unique_ptr<testbed::VirtualBoard> board{new testbed::VirtualBoard};
    SideInitParams init{};
    char serviceName[16] = {};

    // channels: the "daccnt" key (0 leaves the module without service).
    explicit FuzzModule(uint32_t channels = 2, bool bringUp = true)
        : PublishedModule({&SIDE_initData, &SIDE_initAuto, &SIDE_entry}) {
        const std::string count = std::to_string(channels);
        // A dialog library that does not exist: the dialog command then fails cleanly.
        int32_t type = CreateWithKeys(testbed::InitKeys(
            {{"daccnt", count.c_str()}, {"dlgtype", "./no-such-dialog-library"}}));
        FUZZ_CHECK(type >= 0 && Module() != nullptr);
        init = board->InitParams("FUZZHOST");
        Connect(init);
        std::snprintf(serviceName, sizeof serviceName, "FZ%X", static_cast<unsigned>(getpid()));
        Publish(serviceName, kSlot);
        if (bringUp)
            BringUp();
    }
    // The module goes before the board it reaches.
    ~FuzzModule() { Destroy(); }
};

} // namespace mdac::fuzz
