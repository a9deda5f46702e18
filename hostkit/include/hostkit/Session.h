// One host session: the driver loaded through its four exports, one module object made from an
// identification image (and init keys), on one virtual carrier board, its DAC service published;
// commands go through SIDECMD_CTRL. The board is one of three kinds:
//  - private: a board of this session alone (SessionOptions::board empty);
//  - shared: a named board that other processes share (SessionOptions::board = name): its
//    registers live in a named shared table, and one board process per name keeps them and the
//    driver's service state (hostkit/SharedBoard.h starts it; EnsureBoardProcess before Open);
//  - the caller's own register access: SessionOptions::registers (a RegisterAccess the caller
//    owns), or ConnectRegisters after Open. Every access goes to it; the session's virtual board
//    keeps a copy of what passes, so that the trace and the read-backs still work.
// Typed commands on a session are in hostkit/Dac.h. A session is used by one thread at a time.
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

namespace mdac::hostkit {

// Identity of the built-in identification image (the pid is the run's or the board's own).
constexpr uint16_t kDefaultTypeCode = 0x0B17;
constexpr uint8_t kDefaultVersion = 0x02;

// The caller's own register access (the third kind of board). Read answers a read (direct: a
// direct register) with the value in *value; the writes take the value or the buffer. Each
// returns 0 when the access worked, else a status the driver sees as the callback's failure.
// Called on the thread that sends the command, from inside the driver.
class RegisterAccess {
public:
    virtual ~RegisterAccess() = default;
    virtual uint32_t Read(uint32_t unit, uint32_t reg, bool direct, uint32_t* value) = 0;
    virtual uint32_t Write(uint32_t unit, uint32_t reg, uint32_t value) = 0;
    // A buffer write to a direct register (the sample data of DAC_CMD_PUT_DATA).
    virtual uint32_t WriteBuffer(uint32_t unit, uint32_t reg, const void* data, uint32_t bytes) = 0;
};

enum class BoardKind { Private, Shared, Callback };

struct SessionOptions {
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
    // The caller's register access (not owned; it must outlive the session), or null.
    RegisterAccess* registers = nullptr;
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
    std::string Open(const SessionOptions& opt, StatusWord* status);
    void Close();
    bool IsOpen() const { return module_ != nullptr; }
    bool LoadFailed() const { return loadFailed_; }
    BoardKind Kind() const;

    // Connects the module a second time (SIDECMD_INIT), now to the caller's register access;
    // also done by Open when SessionOptions::registers is set. Error text, *status the driver's
    // status where it refused. Null: back to the virtual board alone.
    std::string ConnectRegisters(RegisterAccess* access, StatusWord* status);
    // Starts the board afresh with a new module: a shared board loses its registers and the
    // driver's shared service state (its board process is ended; the next EnsureBoardProcess
    // starts another), a private one is made again; the caller's register access stays
    // connected. *wasRunning: a board process had to be ended. Error text on failure.
    std::string ResetBoard(bool* wasRunning);
    // Marks a shared board as used now (a long session keeps its board process from ending).
    void TouchBoard();

    StatusWord Ctrl(uint32_t code, void* record); // SIDECMD_CTRL with the service's handle
    StatusWord Side(int32_t index, void* record); // any side command
    // Identity report of the image as SIDE_initAuto writes it (a second, unpublished object).
    std::string IdentityReport();

    mdac::testbed::VirtualBoard& Board() { return *board_; }
    std::vector<mdac::testbed::Access> TakeTrace();
    // Unit number that answers the ID, or -1.
    int UnitWithId(uint32_t id) const;
    uint32_t IdOfUnit(uint32_t unit) const;

    const SessionOptions& Options() const { return opt_; }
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
    static uint32_t MDAC_CDECL Dispatch(void* context, uint32_t zero, uint32_t op,
                                        RegAccess* access);
    uint32_t Serve(uint32_t zero, uint32_t op, RegAccess* access);

    SessionOptions opt_;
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
    // The caller's register access and the context its callback gets (the board's context
    // layout first: the driver reads the host identification word from it).
    struct CallerContext {
        mdac::testbed::HostContext base;
        Session* session;
    };
    RegisterAccess* registers_ = nullptr;
    CallerContext callerContext_{};
};

} // namespace mdac::hostkit
