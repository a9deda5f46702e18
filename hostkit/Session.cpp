#include "hostkit/Session.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "hostkit/IdStream.h"
#include "hostkit/SharedBoard.h"
#include "hostkit/Status.h"

namespace mdac::hostkit {

using mdac::testbed::Access;
using mdac::testbed::DriverLibrary;
using mdac::testbed::ExecutableDir;
using mdac::testbed::FileExists;
using mdac::testbed::IdStreamBuilder;
using mdac::testbed::Library;
using mdac::testbed::PublishedModule;
using mdac::testbed::VirtualBoard;

namespace {

constexpr uint32_t kCallerMagic = 0x4b4c4143u; // "CALK": context of the caller's registers

#ifdef _WIN32
const char* const kDriverFile = "mdacvelmar.dll";
#else
const char* const kDriverFile = "libmdacvelmar.so";
const char* const kZabFile = "libzab.so";

std::string DirOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
#endif

// The driver beside the program (build tree), else where an installed tree keeps it: ../lib on
// Linux, ../bin on Windows (velmarctl.exe is installed in tools/ with its ZAB.DLL).
std::string DefaultDriverPath() {
    std::string dir = ExecutableDir();
    for (const char* sub : {"", "../lib/", "../bin/"})
        if (FileExists(dir + sub + kDriverFile))
            return dir + sub + kDriverFile;
#if defined(VELMARCTL_INSTALL_LIBDIR) && defined(VELMARCTL_DRIVER_SONAME)
    // A package's tree: the library folder the build installs into (lib/<multiarch> for Debian),
    // with the run-time name, since the link name belongs to the development package.
    const std::string installed = dir + "../" VELMARCTL_INSTALL_LIBDIR "/" VELMARCTL_DRIVER_SONAME;
    if (FileExists(installed))
        return installed;
#endif
    return dir + kDriverFile;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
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

std::vector<std::string> CheckIdImage(const std::vector<uint8_t>& file) {
    if (file.empty())
        return {"the image is empty: the module has no identity (type 0xFFFF, version 0xFF, the "
                "host identification word as pid) and takes built-in defaults for everything"};
    if (file.size() < 8)
        return {"the image is too short (" + std::to_string(file.size()) +
                " bytes; a stream starts with a 6-byte length entry and a terminator): the "
                "module has no identity (type 0xFFFF) and takes built-in defaults"};
    // The walk the reader makes: section 1 up to a terminator, then section 2; the length word
    // at bytes 4-5 ends the stream. Recognised entries have fixed lengths.
    struct Fixed {
        uint16_t tag;
        uint32_t length;
    };
#define HOSTKIT_ID_FIXED_ROW_(cpp, c, tagWord, section, length, name) {tagWord, length},
    static const Fixed kFixed[] = {MDAC_ID_ENTRIES(HOSTKIT_ID_FIXED_ROW_)};
#undef HOSTKIT_ID_FIXED_ROW_
    size_t end = std::min<size_t>(Le16(file, MDAC_ID_LENGTH_OFFSET), file.size());
    size_t pos = 0;
    bool identity = false, dacModule = false, dacAfterIdentity = false;
    uint16_t previous = 0;
    for (int section = 1; section <= 2; ++section) {
        bool terminated = false;
        while (pos + 2 <= end) {
            uint16_t tag = Le16(file, pos);
            if (tag == MDAC_ID_TERMINATOR || tag == MDAC_ID_TERMINATOR_ALT) {
                pos += MDAC_ID_TERMINATOR_LENGTH;
                terminated = true;
                break;
            }
            uint32_t length = 0;
            for (const Fixed& f : kFixed)
                if (f.tag == tag)
                    length = f.length;
            if (length == 0) {
                if (end - pos < 4)
                    break;
                length = 4u + Le16(file, pos + 2);
            }
            if (end - pos < length)
                break;
            if (section == 2 && tag == MDAC_ID_TAG_IDENTITY)
                identity = true;
            if (section == 2 && tag == MDAC_ID_TAG_DAC_MODULE) {
                dacModule = true;
                dacAfterIdentity = previous == MDAC_ID_TAG_IDENTITY;
            }
            previous = section == 2 ? tag : 0;
            pos += length;
        }
        if (!terminated)
            break;
    }
    std::vector<std::string> out;
    if (!identity)
        out.push_back("the image has no identity entry (0x0080) in its second section: type "
                      "0xFFFF, version 0xFF, and the host identification word as pid");
    if (!dacModule)
        out.push_back("the image has no DAC module entry (0x008F): channel count and clocks "
                      "come from the built-in defaults");
    else if (!dacAfterIdentity)
        out.push_back("the DAC module entry (0x008F) does not follow the identity entry "
                      "directly, where the DAC reader looks for it");
    return out;
}

Session::~Session() {
    Close();
}

std::string Session::DefaultSection() const {
    return opt_.serviceName ? *opt_.serviceName : std::string(DAC_SRV_DEFAULT_NAME);
}

std::string Session::Open(const SessionOptions& opt, StatusWord* status) {
    Close();
    opt_ = opt;
    *status = STATUS_OK;
    loadFailed_ = false;
    warnings_.clear();
    available_ = false;
    haveData_ = false;

    // Identity: a board's module is the same in every process on that board; a private run's
    // is its own, so that no other process's shared service state reaches it.
    const uint32_t own = opt.board.empty() ? PrivateIdentity() : BoardIdentity(opt.board);
    pid_ = opt.pid.value_or(own);
    if (opt.serviceName) {
        name_ = *opt.serviceName;
    } else if (opt.board.empty()) {
        // Letters only: a '1' among the last two characters would set a flag of the unit word.
        name_ = DAC_SRV_DEFAULT_NAME;
        for (int i = 0; i < 5; ++i)
            name_ += static_cast<char>('A' + ((own >> (4 * i)) & 15));
    } else {
        name_ = DAC_SRV_DEFAULT_NAME;
    }

    libPath_ = opt.lib.empty() ? DefaultDriverPath() : opt.lib;
    const std::string what = opt.lib.empty() ? "the driver" : "--lib";
    if (!FileExists(libPath_)) {
        loadFailed_ = true;
        return what + ": cannot load '" + libPath_ + "': no such file";
    }
#ifndef _WIN32
    // The driver reports through the host's ZABI_print; the stand-in host library lies beside
    // it in the build tree. Without it the driver writes its rare log lines to stderr.
    for (const std::string& zab : {DirOf(libPath_) + kZabFile, ExecutableDir() + kZabFile})
        if (!zab_ && FileExists(zab))
            zab_ = Library::Open(zab, true, nullptr);
#endif
    driver_ = DriverLibrary::Load(libPath_);
    if (!driver_) {
        loadFailed_ = true;
        return what + ": cannot load '" + libPath_ + "': " + DriverLibrary::LastError();
    }

    if (!opt.idFile.empty()) {
        std::ifstream in(opt.idFile, std::ios::binary);
        if (!in)
            return "--id: cannot read '" + opt.idFile + "'";
        image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        imageFileSize_ = image_.size();
        for (const std::string& w : CheckIdImage(image_))
            warnings_.push_back("--id " + opt.idFile + ": " + w);
        // The reader relies on the length word at bytes 4-5 and stops at it; a shorter file
        // is padded with terminators so that nothing beyond the file is read.
        if (image_.size() < 8)
            image_.resize(8, 0);
        image_.resize(image_.size() + 0x10000, 0);
    } else {
        image_ = DefaultIdImage(pid_);
        imageFileSize_ = image_.size();
    }

    module_ = std::make_unique<PublishedModule>(driver_->Entries());
    module_->UseSlot(opt.slot);
    char report[128] = {};
    if (opt.haveInitData) {
        created_ = module_->CreateWithKeys(opt.keys, image_.data());
    } else {
        created_ = module_->CreateAuto(image_.data(), report);
        report[sizeof report - 1] = '\0';
        report_ = report;
    }
    if (created_ < 0 || !module_->Module()) {
        module_.reset();
        *status = static_cast<StatusWord>(created_);
        return "the driver refused to create the module: " + StatusText(*status);
    }

    if (opt.board.empty()) {
        board_ = std::make_unique<VirtualBoard>();
    } else {
        board_ = VirtualBoard::OpenShared(BoardTableName(opt.board));
        if (!board_)
            return "board " + opt.board + ": cannot open its register table";
    }
    if (opt.unitsGiven) {
        board_->ClearUnitIds();
        for (auto [unit, id] : opt.units)
            board_->SetUnitId(unit, id);
    }
    for (uint32_t u = 0; u < MDAC_UNIT_COUNT; ++u)
        unitIds_[u] = board_->UnitId(u);
    // FIFO geometry of the virtual DacUnit, measured by the bring-up when the configuration
    // gives no FIFO size: 4096 words of 16 bits.
    int dac = UnitWithId(MDAC_DAC_UNIT_ID);
    if (dac >= 0 && board_->Get(dac, MDAC_REG_FIFO_DEPTH) == 0 &&
        board_->Get(dac, MDAC_REG_FIFO_WIDTH) == 0) {
        board_->Set(dac, MDAC_REG_FIFO_DEPTH, 4096);
        board_->Set(dac, MDAC_REG_FIFO_WIDTH, 16);
    }
    board_->SetCaptureBuffers(true);

    board_->SetHostId(opt.hostId.value_or(own));
    SideInitParams init = board_->InitParams();
    StatusWord s = module_->Connect(init);
    if (MDAC_STATUS_IS_ERROR(s)) {
        *status = s;
        return "SIDECMD_INIT failed: " + StatusText(s);
    }
    // The module offers one DAC service (none with a channel count of 0): it gets the name
    // and slot number of the options.
    const char* failed = nullptr;
    s = module_->PublishOffered(name_, opt.slot, 8, &failed);
    if (failed) {
        *status = s;
        return std::string(failed) + " failed: " + StatusText(s);
    }
    if (opt.registers) {
        std::string err = ConnectRegisters(opt.registers, status);
        if (!err.empty())
            return err;
    }
    board_->ClearTrace();
    board_->ClearBuffers();
    return {};
}

BoardKind Session::Kind() const {
    if (registers_)
        return BoardKind::Callback;
    return opt_.board.empty() ? BoardKind::Private : BoardKind::Shared;
}

std::string Session::ConnectRegisters(RegisterAccess* access, StatusWord* status) {
    *status = STATUS_OK;
    if (!module_ || !board_)
        return "the session is not open";
    SideInitParams init = board_->InitParams();
    if (access) {
        callerContext_ = CallerContext{};
        callerContext_.base.magic = kCallerMagic;
        callerContext_.base.hostId = board_->HostId();
        callerContext_.session = this;
        init.hostContext = &callerContext_;
        init.callback = &Session::Dispatch;
    }
    registers_ = access;
    StatusWord s = module_->Side(SIDECMD_INIT, &init);
    if (MDAC_STATUS_IS_ERROR(s)) {
        registers_ = nullptr;
        *status = s;
        return "SIDECMD_INIT with the caller's register access failed: " + StatusText(s);
    }
    return {};
}

uint32_t MDAC_CDECL Session::Dispatch(void* context, uint32_t zero, uint32_t op,
                                      RegAccess* access) {
    auto* ctx = static_cast<CallerContext*>(context);
    if (!ctx || ctx->base.magic != kCallerMagic || !ctx->session || !access ||
        !ctx->session->registers_)
        return mdac::testbed::kStatusBadContext;
    return ctx->session->Serve(zero, op, access);
}

// One access: the caller's register access first; then the same access through the session's
// board (which holds the caller's answer beforehand), so that the trace shows it.
uint32_t Session::Serve(uint32_t zero, uint32_t op, RegAccess* access) {
    VirtualBoard& board = *board_;
    const bool direct = op == RegReadDir || op == RegWriteDirBuf;
    uint32_t status = 0;
    if (op == RegReadInd || op == RegReadDir) {
        uint32_t v = 0;
        status = registers_->Read(access->unit, access->reg, direct, &v);
        if (status == 0 && access->unit < VirtualBoard::kUnits)
            direct ? board.SetDirect(access->unit, access->reg, v)
                   : board.Set(access->unit, access->reg, v);
    } else if (op == RegWriteInd) {
        status = registers_->Write(access->unit, access->reg, access->val);
    } else if (op == RegWriteDirBuf) {
        status = registers_->WriteBuffer(access->unit, access->reg, access->buf,
                                         access->buf ? access->bytes : 0);
    }
    if (status != 0)
        board.FailNth(0, status); // recorded in the trace as the failed access it was
    uint32_t s = board.Callback()(board.Context(), zero, op, access);
    board.ClearFaults();
    return s;
}

std::string Session::ResetBoard(bool* wasRunning) {
    *wasRunning = false;
    SessionOptions opt = opt_;
    opt.registers = registers_;
    Close();
    if (!opt.board.empty()) {
        std::string err = StopBoardProcess(opt.board, wasRunning);
        if (!err.empty())
            return err;
    }
    StatusWord st = STATUS_OK;
    return Open(opt, &st);
}

void Session::TouchBoard() {
    if (!opt_.board.empty())
        mdac::hostkit::TouchBoard(opt_.board);
}

void Session::Close() {
    module_.reset();
    registers_ = nullptr;
    for (void* h : dialogLibs_)
        Library::Release(h);
    dialogLibs_.clear();
    board_.reset();
    driver_.reset();
    zab_.reset();
}

StatusWord Session::Ctrl(uint32_t code, void* record) {
    if (!module_)
        return ERR_FAILED; // a session whose reopening failed
    return module_->Ctrl(code, record, opt_.accessMode);
}

StatusWord Session::Side(int32_t index, void* record) {
    if (!module_)
        return ERR_FAILED;
    return module_->Side(index, record);
}

std::string Session::IdentityReport() {
    if (MadeByInitAuto())
        return report_;
    char report[128] = {};
    PublishedModule(driver_->Entries()).CreateAuto(image_.data(), report); // made and destroyed
    report[sizeof report - 1] = '\0';
    return report;
}

std::vector<Access> Session::TakeTrace() {
    if (!board_)
        return {};
    std::vector<Access> t = board_->Trace();
    board_->ClearTrace();
    return t;
}

int Session::UnitWithId(uint32_t id) const {
    for (uint32_t u = 0; u < 16; ++u)
        if (unitIds_[u] == id)
            return static_cast<int>(u);
    return -1;
}

uint32_t Session::IdOfUnit(uint32_t unit) const {
    return unit < 16 ? unitIds_[unit] : 0;
}

} // namespace mdac::hostkit
