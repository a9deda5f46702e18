// One host session: the driver loaded through its exports, one module object on one virtual
// carrier board (private to the run, or a named board shared with other processes), its DAC
// service published, commands sent through SIDECMD_CTRL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mdacvelmar/mdacvelmar.h>

#include "hostkit/HostLoader.h"
#include "hostkit/PublishedModule.h"
#include "hostkit/VirtualBoard.h"

namespace velmarctl {

// Identity of the built-in identification image (the pid is the run's or the board's own).
constexpr uint16_t kDefaultTypeCode = 0x0B17;
constexpr uint8_t kDefaultVersion = 0x02;

struct HostOptions {
    std::string lib;                 // empty: the library built or installed beside the program
    std::string idFile;              // empty: the built-in image
    std::optional<uint32_t> pid;     // pid of the built-in image (default: the run's or board's)
    std::optional<uint32_t> hostId;  // host identification word: the pid of a module without one
    std::vector<InitDataEntry> keys; // init data; none: the module is made by SIDE_initAuto
    bool haveInitData = false;       // SIDE_initData even with an empty key list
    std::vector<std::pair<uint32_t, uint32_t>> units; // unit -> ID; used when unitsGiven
    bool unitsGiven = false;
    std::optional<std::string> serviceName; // default: DACVELMAR on a board, else the run's own
    uint32_t slot = 0;
    uint32_t accessMode = 0;
    std::string board; // empty: a private board
    // Arguments that start the board's process (velmarctl with these options and board-serve).
    std::vector<std::string> serveArgs;
};

// The built-in identification image of an EKODACVelmar module: carrier clocks (0x0610), FIFO
// geometry (0x0400), identity (0x0080) and the DAC module entry (0x008F) with two channels.
std::vector<uint8_t> DefaultIdImage(uint32_t pid);
// What an identification image lacks that a module needs; one sentence each, empty when it
// has an identity entry and a DAC module entry where the reader looks for them.
std::vector<std::string> CheckIdImage(const std::vector<uint8_t>& file);

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads, creates, connects and publishes. On failure returns the reason; *status holds the
    // creation status when the driver refused the module, and LoadFailed() tells a driver that
    // could not be loaded at all.
    std::string Open(const HostOptions& opt, StatusWord* status);
    void Close();
    bool LoadFailed() const { return loadFailed_; }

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
    const std::string& ServiceName() const { return name_; }
    // Section that save and load use unless told: the service name given, else DACVELMAR.
    std::string DefaultSection() const;
    uint32_t ModulePid() const { return pid_; }
    const std::string& LibraryPath() const { return libPath_; }
    int32_t CreationResult() const { return created_; }
    bool MadeByInitAuto() const { return !opt_.haveInitData; }
    const std::string& CreationReport() const { return report_; }
    // Things the session noticed while opening (an identification image that lacks entries).
    const std::vector<std::string>& OpenWarnings() const { return warnings_; }
    // The identification image the module was made from (a file image with its padding).
    const std::vector<uint8_t>& Image() const { return image_; }
    size_t ImageFileSize() const { return imageFileSize_; }
    uint32_t Handle() const { return SIDE_HANDLE(opt_.slot, opt_.accessMode); }
    // Dialog libraries the driver loaded for us; released when the session ends.
    void KeepLibrary(void* handle) { dialogLibs_.push_back(handle); }

    // Whether an availability query of this session found the service available: until one
    // has, the driver knows no unit.
    bool Available() const { return available_; }
    void SetAvailable(bool on) { available_ = on; }
    // The last data a command handed to the board (the buffer the board received), and
    // whether any data command ran.
    void SetLastData(std::vector<uint8_t> bytes, bool reached) {
        lastData_ = std::move(bytes);
        lastDataReached_ = reached;
        haveData_ = true;
    }
    bool HaveData() const { return haveData_; }
    bool LastDataReached() const { return lastDataReached_; }
    const std::vector<uint8_t>& LastData() const { return lastData_; }

private:
    HostOptions opt_;
    std::string name_;
    uint32_t pid_ = 0;
    std::string libPath_;
    bool loadFailed_ = false;
    std::unique_ptr<mdac::testbed::Library> zab_;
    std::unique_ptr<mdac::testbed::DriverLibrary> driver_;
    std::unique_ptr<mdac::testbed::VirtualBoard> board_;
    std::vector<uint32_t> unitIds_ = std::vector<uint32_t>(16, 0);
    std::vector<uint8_t> image_;
    size_t imageFileSize_ = 0;
    std::vector<std::string> warnings_;
    std::unique_ptr<mdac::testbed::PublishedModule> module_;
    int32_t created_ = 0;
    std::string report_;
    std::vector<void*> dialogLibs_;
    bool available_ = false;
    bool haveData_ = false, lastDataReached_ = false;
    std::vector<uint8_t> lastData_;
};

} // namespace velmarctl
