/*
 * Loads the driver library, creates one module in it from an ID image and connects that module to
 * a virtual board. Open does this in a fixed order, ending with the INIT, GETSRVLIST and
 * SETSRVLIST commands, and stops at the first step that fails. Everything else works on the
 * module, the board and the entry points it leaves behind, so Open must have succeeded before
 * Ctrl, Side, IdentityReport or TakeTrace is called. Close takes the parts down again, the module
 * first and the libraries last.
 */
#include "Session.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "IdStream.h"
#include "Names.h"

namespace velmarctl {

using mdac::testbed::Access;
using mdac::testbed::IdStreamBuilder;
using mdac::testbed::VirtualBoard;

namespace {

#ifdef _WIN32
const char* const kDriverFile = "mdacvelmar.dll";
#else
const char* const kDriverFile = "libmdacvelmar.so";
const char* const kZabFile = "libzab.so";
#endif

#ifndef _WIN32
std::string DirOf(const std::string& path) {
    // The separator is kept, so a file name can be appended directly: `lib/x.so` gives `lib/`. A
    // bare name gives an empty string, which leaves the appended name bare too.
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
#endif

// The driver beside the program (build tree), else in ../lib (installed tree).
std::string DefaultDriverPath() {
    std::string dir = DynLib::ProgramDir();
    for (const std::string& candidate : {dir + kDriverFile, dir + "../lib/" + kDriverFile})
        if (DynLib::FileExists(candidate))
            return candidate;
    // Neither file exists: the path beside the program is returned all the same, so that the load
    // error has a path to name.
    return dir + kDriverFile;
}

} // namespace

std::vector<uint8_t> DefaultIdImage(uint32_t pid) {
    // 4096 FIFO words of 16 bits (n = 12, m = 2): 8192 bytes.
    return IdStreamBuilder()
        .Carrier(60000000, 50000000)
        .Fifo(12, 2)
        .Identity(pid, kDefaultTypeCode, kDefaultVersion)
        .DacModule(10000000, 0, 2, 400000000)
        .Build();
}

Session::~Session() {
    Close();
}

// An empty string means success. `status` is changed only when the driver refuses something; a
// missing library or an unreadable file leaves it at STATUS_OK, so the caller has to test the
// text.
std::string Session::Open(const HostOptions& opt, StatusWord* status) {
    opt_ = opt;
    *status = STATUS_OK;

    libPath_ = opt.lib.empty() ? DefaultDriverPath() : opt.lib;
#ifndef _WIN32
    // The driver reports through the host's ZABI_print; the stand-in host library lies beside
    // it in the build tree. Without it the driver writes its rare log lines to stderr.
    std::string zab = DirOf(libPath_) + kZabFile;
    if (DynLib::FileExists(zab))
        zab_.Load(zab, true);
#endif
    if (!driver_.Load(libPath_))
        return "--lib: cannot load '" + libPath_ + "': " + driver_.Error();
    initData_ = reinterpret_cast<SIDE_initData_fn>(driver_.Symbol("SIDE_initData"));
    initAuto_ = reinterpret_cast<SIDE_initAuto_fn>(driver_.Symbol("SIDE_initAuto"));
    entry_ = reinterpret_cast<SIDE_entry_fn>(driver_.Symbol("SIDE_entry"));
    if (!initData_ || !initAuto_ || !entry_)
        return "--lib: '" + libPath_ +
               "' does not export SIDE_initData, SIDE_initAuto and SIDE_entry";

    if (!opt.idFile.empty()) {
        std::ifstream in(opt.idFile, std::ios::binary);
        if (!in)
            return "--id: cannot read '" + opt.idFile + "'";
        image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Taken before the padding, so it stays the true length of the file.
        imageFileSize_ = image_.size();
        // The reader relies on the length word at bytes 4-5 and stops at it; a shorter file
        // is padded with terminators so that nothing beyond the file is read.
        if (image_.size() < 8)
            image_.resize(8, 0);
        // A file of 3 bytes grows to 8 and then to 65544; one of 100 bytes becomes 65636.
        image_.resize(image_.size() + 0x10000, 0);
    } else {
        image_ = DefaultIdImage(opt.pid.value_or(kDefaultPid));
        imageFileSize_ = image_.size();
    }

    char report[128] = {};
    // Keys given by the user go to SIDE_initData, which fills no report; SIDE_initAuto does, and
    // its text is kept for IdentityReport.
    if (opt.haveInitData) {
        created_ = initData_(&module_, image_.data(), opt.keys.empty() ? nullptr : opt.keys.data(),
                             static_cast<int32_t>(opt.keys.size()));
    } else {
        created_ = initAuto_(&module_, image_.data(), report, nullptr);
        // Ends the text even if the driver filled all 128 bytes.
        report[sizeof report - 1] = '\0';
        report_ = report;
    }
    if (created_ < 0 || !module_) {
        // Leaves nothing for Close to clean up, as no usable module exists.
        module_ = nullptr;
        *status = static_cast<StatusWord>(created_);
        return "the driver refused to create the module: " + StatusText(*status);
    }

    board_ = std::make_unique<VirtualBoard>();
    // Units from the options replace the board's default set as a whole; they are not merged into
    // it.
    if (opt.unitsGiven) {
        board_->ClearUnitIds();
        for (auto [unit, id] : opt.units)
            board_->SetUnitId(unit, id);
    }
    // A copy made after the options were applied; UnitWithId and IdOfUnit answer from it, so a
    // later change on the board would not show there.
    for (uint32_t u = 0; u < 16; ++u)
        unitIds_[u] = board_->UnitId(u);
    // FIFO geometry of the virtual DacUnit, measured by the bring-up when the configuration
    // gives no FIFO size: 4096 words of 16 bits.
    int dac = UnitWithId(12);
    // Written only if both registers read 0, so a geometry already present is kept.
    if (dac >= 0 && board_->Get(dac, 0x104) == 0 && board_->Get(dac, 0x105) == 0) {
        board_->Set(dac, 0x104, 4096);
        board_->Set(dac, 0x105, 16);
    }

    if (opt.hostId)
        board_->SetHostId(*opt.hostId);
    SideInitParams init = board_->InitParams();
    StatusWord s = entry_(module_, nullptr, SIDECMD_INIT, &init);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *status = s;
        return "SIDECMD_INIT failed: " + StatusText(s);
    }
    std::vector<SrvListEntry> list(8);
    SrvListParams lp{static_cast<uint32_t>(list.size()), 0, list.data()};
    s = entry_(module_, nullptr, SIDECMD_GETSRVLIST, &lp);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *status = s;
        return "SIDECMD_GETSRVLIST failed: " + StatusText(s);
    }
    // The module offers one DAC service (none with a channel count of 0): it gets the name
    // and slot number of the options.
    for (uint32_t i = 0; i < lp.count && i < list.size(); ++i) {
        std::memset(list[i].name, 0, sizeof list[i].name);
        // One byte less than the field is copied, so the zero from memset stays as the terminator
        // and a long name is cut.
        std::strncpy(list[i].name, opt.serviceName.c_str(), sizeof list[i].name - 1);
        list[i].slotNumber = opt.slot + i;
    }
    lp.capacity = static_cast<uint32_t>(list.size());
    s = entry_(module_, nullptr, SIDECMD_SETSRVLIST, &lp);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *status = s;
        return "SIDECMD_SETSRVLIST failed: " + StatusText(s);
    }
    // Drops the register accesses of the bring-up, so the first command's trace holds only its
    // own.
    board_->ClearTrace();
    return {};
}

// The cleanup command runs code in the driver, so it must come before driver_.Free(). Clearing
// module_ lets Close run twice, as it does when the destructor follows an explicit call.
void Session::Close() {
    if (module_ && entry_)
        entry_(module_, nullptr, SIDECMD_CLEANUP, nullptr);
    module_ = nullptr;
    for (void* h : dialogLibs_)
        DynLib::FreeHandle(h);
    dialogLibs_.clear();
    board_.reset();
    driver_.Free();
    zab_.Free();
}

StatusWord Session::Ctrl(uint32_t code, void* record) {
    // Zeroed first, so fields not set here reach the driver as 0.
    SideCtrlParams p{};
    p.handle = Handle();
    p.code = code;
    p.params = record;
    return entry_(module_, nullptr, SIDECMD_CTRL, &p);
}

StatusWord Session::Side(int32_t index, void* record) {
    return entry_(module_, nullptr, index, record);
}

std::string Session::IdentityReport() {
    if (MadeByInitAuto())
        return report_;
    // A second module is made from the same image just for its report and cleaned up at once; the
    // session's own module is not touched. The report is returned even if this attempt is refused.
    SideModule* probe = nullptr;
    char report[128] = {};
    int32_t r = initAuto_(&probe, image_.data(), report, nullptr);
    if (r >= 0 && probe)
        entry_(probe, nullptr, SIDECMD_CLEANUP, nullptr);
    report[sizeof report - 1] = '\0';
    return report;
}

std::vector<Access> Session::TakeTrace() {
    // Copied before clearing, so each access is handed out once.
    std::vector<Access> t = board_->Trace();
    board_->ClearTrace();
    return t;
}

// With a duplicate ID the lowest unit number wins; -1 means that no unit has it.
int Session::UnitWithId(uint32_t id) const {
    for (uint32_t u = 0; u < 16; ++u)
        if (unitIds_[u] == id)
            return static_cast<int>(u);
    return -1;
}

uint32_t Session::IdOfUnit(uint32_t unit) const {
    // Units from 16 up give 0 instead of reading past the table.
    return unit < 16 ? unitIds_[unit] : 0;
}

} // namespace velmarctl
