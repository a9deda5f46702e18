#include "hostkit/VirtualBoard.h"

#include <cstdio>
#include <cstring>

#include "hostkit/RegisterFile.h"

namespace mdac::testbed {

namespace {
constexpr uint32_t kContextMagic = 0x42445456u; // "VTDB"
} // namespace

// Only this constructor writes the default map. The other takes the file as it stands, since a
// shared one may already hold values from another process.
VirtualBoard::VirtualBoard() : VirtualBoard(MakePrivateRegisterFile()) {
    SetDefaultUnitMap();
}

VirtualBoard::VirtualBoard(std::unique_ptr<RegisterFile> file)
    : file_(std::move(file)), play_(file_->PlayArea()) {
    context_.magic = kContextMagic;
    context_.board = this;
}

VirtualBoard::~VirtualBoard() {
    context_.magic = 0;
}

bool VirtualBoard::IsShared() const {
    return file_->Shared();
}

void VirtualBoard::SetUnitId(uint32_t unit, uint32_t id) {
    // Goes through Set, because Serve ignores client writes to this register.
    Set(unit, kIdRegister, id);
}

uint32_t VirtualBoard::UnitId(uint32_t unit) const {
    return Get(unit, kIdRegister);
}

void VirtualBoard::ClearUnitIds() {
    // An ID of 0 stands for no unit: DescribeUnitMap skips it.
    for (uint32_t u = 0; u < kUnits; ++u)
        SetUnitId(u, 0);
}

void VirtualBoard::SetDefaultUnitMap() {
    ClearUnitIds();
    SetUnitId(kMainUnit, kMainUnitId);
    SetUnitId(kDacUnit, kDacUnitId);
}

std::string VirtualBoard::DescribeUnitMap() const {
    std::string out;
    for (uint32_t u = 0; u < kUnits; ++u) {
        uint32_t id = UnitId(u);
        if (id == 0)
            continue;
        const char* what = id == kMainUnitId ? " (MainUnit)" : id == kDacUnitId ? " (DacUnit)" : "";
        char line[80];
        std::snprintf(line, sizeof line, "unit %2u: ID %u%s\n", static_cast<unsigned>(u),
                      static_cast<unsigned>(id), what);
        out += line;
    }
    return out;
}

uint32_t VirtualBoard::Get(uint32_t unit, uint32_t reg) const {
    // A unit out of range reads as 0 here, and Set drops a write to one; a client gets
    // kStatusBadUnit from Serve instead.
    return unit < kUnits ? file_->Load(unit, RegKind::Indirect, reg) : 0;
}

void VirtualBoard::Set(uint32_t unit, uint32_t reg, uint32_t v) {
    if (unit >= kUnits)
        return;
    if (!Timed()) {
        file_->Store(unit, RegKind::Indirect, reg, v);
        return;
    }
    Playing(); // the output up to now runs on the old settings
    uint32_t before = file_->Load(unit, RegKind::Indirect, reg);
    file_->Store(unit, RegKind::Indirect, reg, v);
    PlayRegisterWritten(unit, reg, before, v);
}

uint32_t VirtualBoard::GetDirect(uint32_t unit, uint32_t reg) const {
    return unit < kUnits ? file_->Load(unit, RegKind::Direct, reg) : 0;
}

void VirtualBoard::SetDirect(uint32_t unit, uint32_t reg, uint32_t v) {
    if (unit < kUnits)
        file_->Store(unit, RegKind::Direct, reg, v);
}

// Hands out the live vector without taking lock_, so use it only while no access can be running.
// TraceCopy is the choice when other threads are active.
const std::vector<Access>& VirtualBoard::Trace() const {
    return trace_;
}

std::vector<Access> VirtualBoard::TraceCopy() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return trace_;
}

void VirtualBoard::ClearTrace() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    trace_.clear();
}

size_t VirtualBoard::AccessCount() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return accessCount_;
}

// Accesses made while tracing is off are still counted, so FailNth keeps its place.
void VirtualBoard::SetTracing(bool on) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    tracing_ = on;
}

void VirtualBoard::FailNth(size_t n, uint32_t status) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // n counts from zero, starting at the next access: after 5 accesses, n = 0 hits the very next
    // one (index 5) and n = 2 hits index 7. The null predicate marks the fault as a counted one.
    faults_.push_back(Fault{nullptr, accessCount_ + n, status});
}

void VirtualBoard::FailWhen(std::function<bool(const Access&)> pred, uint32_t status) {
    // An empty predicate would make Serve treat the entry as a counted fault for index 0.
    if (!pred)
        return;
    std::lock_guard<std::recursive_mutex> g(lock_);
    faults_.push_back(Fault{std::move(pred), 0, status});
}

void VirtualBoard::FailAll(uint32_t status) {
    // Predicate faults are not used up, so this one lasts until ClearFaults.
    FailWhen([](const Access&) { return true; }, status);
}

void VirtualBoard::ClearFaults() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    faults_.clear();
}

void VirtualBoard::OnAccess(std::function<void(const Access&)> hook) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    hook_ = std::move(hook);
}

void VirtualBoard::SetCaptureBuffers(bool copy) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    capture_ = copy;
}

const std::vector<std::vector<uint8_t>>& VirtualBoard::Buffers() const {
    return buffers_;
}

void VirtualBoard::ClearBuffers() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    buffers_.clear();
}

std::vector<std::vector<uint8_t>> VirtualBoard::TakeBuffers() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::vector<std::vector<uint8_t>> taken;
    taken.swap(buffers_);
    return taken;
}

HostCallback VirtualBoard::Callback() const {
    return &VirtualBoard::Dispatch;
}

void* VirtualBoard::Context() {
    return &context_;
}

void VirtualBoard::SetHostId(uint32_t id) {
    context_.hostId = id;
}

uint32_t VirtualBoard::HostId() const {
    return context_.hostId;
}

SideInitParams VirtualBoard::InitParams(const char* name) {
    SideInitParams p;
    std::memset(&p, 0, sizeof p);
    p.hostContext = Context();
    p.callback = Callback();
    if (name) {
        std::strncpy(p.name, name, sizeof p.name - 1);
        p.name[sizeof p.name - 1] = '\0';
    }
    return p;
}

uint32_t MDAC_CDECL VirtualBoard::Dispatch(void* context, uint32_t /*zero*/, uint32_t op,
                                           RegAccess* access) {
    auto* ctx = static_cast<HostContext*>(context);
    // A refused call never reaches Serve, so it is neither counted nor traced.
    if (!ctx || ctx->magic != kContextMagic || !ctx->board || !access)
        return kStatusBadContext;
    return ctx->board->Serve(op, access);
}

uint32_t VirtualBoard::Serve(uint32_t op, RegAccess* access) {
    std::function<void(const Access&)> hook;
    Access a{};
    const bool timed = Timed();
    bool fifoWrite = false; // timed playback: the write into the FIFO, made outside the lock
    if (timed)
        Playing(); // the output up to now, before this access changes anything
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        a.op = op;
        a.slot = access->slot;
        a.unit = access->unit;
        a.reg = access->reg;
        a.val = access->val;
        a.buf = access->buf;
        a.bytes = access->bytes;
        bool direct = op == RegReadDir || op == RegWriteDirBuf;
        bool known =
            op == RegReadDir || op == RegReadInd || op == RegWriteDirBuf || op == RegWriteInd;
        bool unitOk = a.unit < kUnits;
        if (known && unitOk)
            a.before = file_->Load(a.unit, direct ? RegKind::Direct : RegKind::Indirect, a.reg);

        // Injected faults come first: the chosen access is not performed at all.
        size_t index = accessCount_++;
        uint32_t status = 0;
        for (size_t i = 0; i < faults_.size(); ++i) {
            Fault& f = faults_[i];
            if (f.pred ? f.pred(a) : f.index == index) {
                status = f.status;
                if (!f.pred)
                    faults_.erase(faults_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (status == 0) {
            if (!known) {
                status = kStatusBadOp;
            } else if (!unitOk) {
                status = kStatusBadUnit;
            } else {
                switch (op) {
                case RegReadDir:
                case RegReadInd:
                    access->val = a.before; // buf and bytes stay as the caller left them
                    if (timed && op == RegReadDir && a.reg == MDAC_DIR_STATUS &&
                        UnitId(a.unit) == kDacUnitId)
                        access->val = PlayStatus();
                    break;
                case RegWriteInd:
                    // The identification register is read-only.
                    if (a.reg != kIdRegister &&
                        !file_->Store(a.unit, RegKind::Indirect, a.reg, access->val))
                        status = kStatusTableFull;
                    else if (timed && a.reg != kIdRegister)
                        PlayRegisterWritten(a.unit, a.reg, a.before, access->val);
                    break;
                case RegWriteDirBuf:
                    // The data goes to the board's output; the register itself keeps its value.
                    if (capture_) {
                        const auto* p = static_cast<const uint8_t*>(access->buf);
                        if (p)
                            buffers_.emplace_back(p, p + access->bytes);
                        else
                            buffers_.emplace_back();
                    }
                    fifoWrite = timed && a.reg == MDAC_DIR_DATA && UnitId(a.unit) == kDacUnitId;
                    break;
                }
            }
        }
        a.val = access->val;
        a.status = status;
        if (tracing_ && !fifoWrite)
            trace_.push_back(a);
        hook = hook_;
    }
    if (fifoWrite) {
        // A write into a full FIFO may wait while the output drains: not under the lock, so
        // other threads of this process keep reaching the board meanwhile.
        a.status = PlayWrite(access->buf, access->bytes);
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (tracing_)
            trace_.push_back(a);
    }
    if (hook)
        hook(a);
    return a.status;
}

} // namespace mdac::testbed
