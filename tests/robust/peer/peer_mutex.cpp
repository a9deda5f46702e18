// A process of the other word size for the robustness tests, built from the driver's own posix
// platform layer: "check NAME" opens the named mutex and says whether it could (exit 0) or why
// not (exit 3); "hold NAME MARKER" opens and takes it, creates MARKER and waits to be killed;
// "host MUTEX BOARD INDEX ITERATIONS HOLD_US" is a host of the lock tests (LockHost.h).
#include <cstdio>
#include <cstring>

#include <sched.h>
#include <unistd.h>

#include "LockHost.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    if (std::strcmp(argv[1], "host") == 0)
        return mdac::locktest::RunLockHost(argc - 2, argv + 2);
    mdac::plat::Failure why;
    mdac::plat::Mutex* m = mdac::plat::MutexCreate(argv[2], &why);
    if (!m) {
        std::printf("refused: %s\n", why.text);
        return 3;
    }
    if (std::strcmp(argv[1], "hold") == 0 && argc > 3) {
        if (mdac::plat::MutexWait(m) == mdac::plat::WaitResult::Failed)
            return 4;
        if (FILE* f = std::fopen(argv[3], "w"))
            std::fclose(f);
        for (;;)
            pause();
    }
    std::printf("opened\n");
    mdac::plat::MutexClose(m);
    return 0;
}
