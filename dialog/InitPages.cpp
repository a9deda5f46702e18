// The library's one export. It recognises the block, runs the window of its platform and
// reports how the dialog ended; no exception leaves it.
#include <mutex>
#include <optional>

#include <mdacvelmar/propdlg.h>

#include "View.h"

#ifdef _WIN32
#define DLG_EXPORT
#else
#define DLG_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// One window at a time in a process: the toolkits keep per-process state. A second caller
// waits until the first window is closed, as clients of the service wait for its mutex.
std::mutex g_window;
} // namespace

extern "C" DLG_EXPORT int32_t MDAC_CDECL INFO_InitPages(void* module, void* entry, void* service,
                                                        uint32_t* value, void* block) {
    using namespace mdac::dlg;
    if (value)
        *value = 0;
    BlockKind kind = BlockKind::Generic;
    const PropBlock* prop = Recognise(block, &kind);
    if (!prop || !entry)
        return DLG_ERR_BAD_ARGUMENT;
    std::optional<Session> s;
    int32_t result = DLG_ERR_INTERNAL;
    try {
        std::lock_guard<std::mutex> lock(g_window);
        s.emplace(module, reinterpret_cast<SIDE_propDlg_fn>(entry), service, kind, block, *prop);
        result = RunView(*s);
    } catch (...) {
        result = DLG_ERR_INTERNAL;
    }
    // Also after a failure inside the window: what was applied stays applied.
    if (value && s)
        *value = s->Applies();
    return result;
}
