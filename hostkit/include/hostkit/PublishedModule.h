// A module as a host makes it: created through SIDE_initData or SIDE_initAuto, connected to a
// board callback (SIDECMD_INIT), its service published under a name and slot number, and driven
// through SIDECMD_CTRL. Shared by the tests, the benchmarks, the fuzz targets and velmarctl,
// over the driver's exports, whether linked into the program or loaded as a library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

namespace mdac::testbed {

// The driver exports a module is made and driven with: those of a loaded DriverLibrary, or the
// functions of a driver linked into the program ({&SIDE_initData, &SIDE_initAuto, &SIDE_entry}).
struct DriverEntries {
    SIDE_initData_fn initData = nullptr;
    SIDE_initAuto_fn initAuto = nullptr;
    SIDE_entry_fn entry = nullptr;
};

class PublishedModule {
public:
    explicit PublishedModule(const DriverEntries& driver) : driver_(driver) {}
    ~PublishedModule() { Destroy(); }
    PublishedModule(const PublishedModule&) = delete;
    PublishedModule& operator=(const PublishedModule&) = delete;

    // Creation, replacing any module held. Returns what the driver returned; the module is
    // kept only when that is not negative and the driver wrote one.
    // keys: an init-data list (testbed::InitKeys makes one); empty passes a null list.
    int32_t CreateWithKeys(const std::vector<InitDataEntry>& keys, const void* idData = nullptr);
    int32_t CreateWithEntries(const InitDataEntry* keys, int32_t count,
                              const void* idData = nullptr);
    // report: null or 128 bytes for the identity report.
    int32_t CreateAuto(const void* idData = nullptr, char* report = nullptr);

    // SIDECMD_INIT: the host context and register callback (a board's InitParams).
    StatusWord Connect(const SideInitParams& init);
    // SIDECMD_SETSRVLIST with one entry: the service's name (cut to 15 characters) and slot.
    StatusWord Publish(const std::string& name, uint32_t slot);
    // The services the module offers (SIDECMD_GETSRVLIST, up to capacity entries), each named
    // name and given slot firstSlot + i (SIDECMD_SETSRVLIST). *failedStep names the side
    // command that failed, if one did.
    StatusWord PublishOffered(const std::string& name, uint32_t firstSlot, uint32_t capacity,
                              const char** failedStep);
    // SRV_CMD_QUERY_AVAILABLE, which makes the driver find its units.
    StatusWord BringUp();
    // SIDECMD_CLEANUP when a module is held.
    void Destroy();

    SideModule* Module() const { return module_; }
    // Slot number Ctrl addresses: the one published last; UseSlot sets it without publishing.
    uint32_t Slot() const { return slot_; }
    void UseSlot(uint32_t slot) { slot_ = slot; }

    // Kept inline: the benchmarks measure dispatch through this call.
    StatusWord Ctrl(uint32_t code, void* params, uint32_t mode = 0) const {
        SideCtrlParams ctrl{SIDE_HANDLE(slot_, mode), 0, code, params};
        return driver_.entry(module_, nullptr, SIDECMD_CTRL, &ctrl);
    }
    StatusWord Side(int32_t index, void* record) const {
        return driver_.entry(module_, nullptr, index, record);
    }

private:
    int32_t Created(int32_t result, SideModule* made);

    DriverEntries driver_;
    SideModule* module_ = nullptr;
    uint32_t slot_ = 0;
};

} // namespace mdac::testbed
