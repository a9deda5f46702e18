// One host session: the driver loaded through its exports, one module object on one virtual
// carrier board, its DAC service published, commands sent through SIDECMD_CTRL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

#include "DynLib.h"
#include "VirtualBoard.h"

namespace velmarctl {

// Identity of the built-in identification image.
constexpr uint32_t kDefaultPid = 0x00002A17;
constexpr uint16_t kDefaultTypeCode = 0x0B17;
constexpr uint8_t kDefaultVersion = 0x02;

struct HostOptions {
    std::string lib;                 // empty: the library built beside the program
    std::string idFile;              // empty: the built-in image
    std::optional<uint32_t> pid;     // pid of the built-in image
    std::optional<uint32_t> hostId;  // host identification word: the pid of a module without one
    std::vector<InitDataEntry> keys; // init data; none: the module is made by SIDE_initAuto
    bool haveInitData = false;       // SIDE_initData even with an empty key list
    std::vector<std::pair<uint32_t, uint32_t>> units; // unit -> ID; used when unitsGiven
    bool unitsGiven = false;
    std::string serviceName = DAC_SRV_DEFAULT_NAME;
    uint32_t slot = 0;
    uint32_t accessMode = 0;
};

// The built-in identification image of an EKODACVelmar module: carrier clocks (0x0610), FIFO
// geometry (0x0400), identity (0x0080) and the DAC module entry (0x008F) with two channels.
std::vector<uint8_t> DefaultIdImage(uint32_t pid);

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads, creates, connects and publishes. On failure returns the reason (and the creation
    // status in *status when the driver refused the module).
    std::string Open(const HostOptions& opt, StatusWord* status);
    void Close();

    StatusWord Ctrl(uint32_t code, void* record); // SIDECMD_CTRL with the service's handle
    StatusWord Side(int32_t index, void* record); // any side command
    // Identity report of the image as SIDE_initAuto writes it (a second, unpublished object).
    std::string IdentityReport();

    mdac::testbed::VirtualBoard& Board() { return *board_; }
    std::vector<mdac::testbed::Access> TakeTrace();
    // Unit number that answers the ID, or -1.
    int UnitWithId(uint32_t id) const;
    uint32_t IdOfUnit(uint32_t unit) const;

    const HostOptions& Options() const { return opt_; }
    const std::string& LibraryPath() const { return libPath_; }
    int32_t CreationResult() const { return created_; }
    bool MadeByInitAuto() const { return !opt_.haveInitData; }
    const std::string& CreationReport() const { return report_; }
    // The identification image the module was made from (a file image with its padding).
    const std::vector<uint8_t>& Image() const { return image_; }
    size_t ImageFileSize() const { return imageFileSize_; }
    uint32_t Handle() const { return SIDE_HANDLE(opt_.slot, opt_.accessMode); }
    // Dialog libraries the driver loaded for us; released when the session ends.
    void KeepLibrary(void* handle) { dialogLibs_.push_back(handle); }

private:
    HostOptions opt_;
    std::string libPath_;
    DynLib zab_, driver_;
    SIDE_initData_fn initData_ = nullptr;
    SIDE_initAuto_fn initAuto_ = nullptr;
    SIDE_entry_fn entry_ = nullptr;
    std::unique_ptr<mdac::testbed::VirtualBoard> board_;
    std::vector<uint32_t> unitIds_ = std::vector<uint32_t>(16, 0);
    std::vector<uint8_t> image_;
    size_t imageFileSize_ = 0;
    SideModule* module_ = nullptr;
    int32_t created_ = 0;
    std::string report_;
    std::vector<void*> dialogLibs_;
};

} // namespace velmarctl
