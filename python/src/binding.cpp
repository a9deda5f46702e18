// _velmar: the Python package's way into the host library (hostkit/, namespace mdac::hostkit).
// A Host is one hostkit Session (the driver loaded through its four exports, one module on a
// board, its DAC service published) with its typed Dac; each Python call is one typed call of
// hostkit/Dac.h that takes Python numbers and strings and returns a dict of Python values
// (status, values, notes, warnings, trace): no command text and no serialised data in between.
//
// Threads: every call releases the GIL while it is inside the host library and the driver, and
// a Host runs one call at a time (its own lock, taken without the GIL). A Python register
// object is called with the GIL taken back for that call only, so two threads on one service
// never wait for each other's GIL while one of them holds the service's mutex.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "hostkit/Dac.h"
#include "hostkit/HostLoader.h"
#include "hostkit/Names.h"
#include "hostkit/Preview.h"
#include "hostkit/Samples.h"
#include "hostkit/Session.h"
#include "hostkit/SettingsCheck.h"
#include "hostkit/SharedBoard.h"
#include "hostkit/Status.h"
#include "hostkit/VirtualBoardStream.h"

#ifndef VELMAR_VERSION
#error "VELMAR_VERSION: the driver's version, from the build"
#endif

namespace py = pybind11;
namespace hk = mdac::hostkit;

namespace velmarpy {
namespace {

// What the register object's access returns to the driver when the object raised or returned
// something unusable.
constexpr uint32_t kStatusObjectFailed = 0xC00F0010u;

using Pairs = std::vector<std::pair<std::string, std::string>>;
using UnitMap = std::vector<std::pair<uint32_t, uint32_t>>;

// The options of a session, as the package passes them (checked in Python before).
struct Options {
    std::string lib, board, idFile;
    Pairs init;
    // Kept apart from init because an empty list that was passed differs from no list at all:
    // SessionOptionsOf hands both on, so the session can be told "init data given" with zero keys.
    bool haveInit = false;
    // The optionals keep "not given" distinct from a real zero or an empty value; a pid of 0
    // reaches the session as a given 0.
    std::optional<std::string> name;
    std::optional<uint32_t> pid, hostId;
    std::optional<UnitMap> units;
    uint32_t slot = 0;
};

hk::SessionOptions SessionOptionsOf(const Options& o) {
    hk::SessionOptions s;
    s.lib = o.lib;
    s.idFile = o.idFile;
    s.pid = o.pid;
    s.hostId = o.hostId;
    for (const auto& [name, value] : o.init) {
        InitDataEntry e;
        // The entry is cleared first because the two copies below stop one byte short of the
        // field. The last byte therefore stays zero and both strings end properly, even when a
        // name or value is longer than its field and gets cut.
        std::memset(&e, 0, sizeof e);
        std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name - 1));
        std::memcpy(e.value, value.data(), std::min(value.size(), sizeof e.value - 1));
        s.keys.push_back(e);
    }
    s.haveInitData = o.haveInit;
    if (o.units) {
        // The flag follows from the argument being present, not from its size: an empty unit map
        // still counts as given.
        s.units = *o.units;
        s.unitsGiven = true;
    }
    s.serviceName = o.name;
    s.slot = o.slot;
    s.board = o.board;
    return s;
}

// Serves as the Python constructor of Options. The braces below fill the struct by position, so
// the order must match the declaration of Options. lib, board and idFile are all strings, and
// swapping two of them would still compile.
Options OptionsOf(const std::string& lib, const std::string& board, const std::string& idFile,
                  const Pairs& init, bool haveInit, std::optional<std::string> name,
                  std::optional<uint32_t> pid, std::optional<uint32_t> hostId,
                  std::optional<UnitMap> units, uint32_t slot) {
    return Options{lib, board,  idFile,           init, haveInit, std::move(name),
                   pid, hostId, std::move(units), slot};
}

// One access of the trace with its names, built without the GIL.
struct TraceItem {
    hk::TraceEntry e;
    // The raw operation code, kept beside the described entry because TraceDict compares it with
    // the register operation constants to decide which keys an access gets.
    uint32_t op;
};

// What one typed call did, before it becomes Python values (built without the GIL).
struct Reply {
    // False when the call has no status word to report, as for the board-only calls and a closed
    // session. ToPython then writes None, since a plain 0 would read as success.
    bool hasStatus = true;
    StatusWord status = STATUS_OK;
    std::vector<hk::Note> notes;
    std::vector<TraceItem> trace;
    std::string error;
    // Readable lines that end up under "text". Regs and Info fill it while the GIL is released,
    // which is why it holds C++ strings and not Python ones.
    std::vector<std::string> text;
    // The values: filled with the GIL held, from what the call kept.
    std::function<void(py::dict&)> values;
};

// Creates Python objects, so the GIL must be held. The set of keys depends on the operation: a
// buffer write has "bytes" and no "value", and "before" exists for RegWriteInd alone. Python code
// has to test for those keys.
py::dict TraceDict(const TraceItem& t) {
    py::dict d;
    d["op"] = t.e.op;
    d["slot"] = t.e.slot;
    d["unit"] = t.e.unit;
    d["unit_name"] = hk::RoleName(t.e.role);
    d["reg"] = t.e.reg;
    d["direct"] = t.e.direct;
    d["name"] = t.e.name;
    if (t.op == RegWriteDirBuf) {
        d["bytes"] = t.e.bytes;
    } else {
        d["value"] = t.e.value;
    }
    if (t.op == RegWriteInd)
        d["before"] = t.e.before;
    return d;
}

// Turns a finished Reply into the dict Python sees. It needs the GIL, and Call runs it after the
// Host's lock is dropped. The top-level keys are the same for each reply, whatever happened; what
// varies is the content of "values".
py::dict ToPython(const Reply& r) {
    py::dict d;
    if (r.hasStatus) {
        d["status"] = static_cast<uint32_t>(r.status);
        d["status_name"] = hk::StatusName(r.status);
    } else {
        d["status"] = py::none();
        d["status_name"] = py::none();
    }
    // Created even when the call left no filler, so that Python can look into "values" after a
    // failed command without first testing for None.
    py::dict values;
    if (r.values)
        r.values(values);
    d["values"] = values;
    py::list notes, warnings;
    // Splits the remarks into two lists by kind and keeps their order within each list.
    for (const hk::Note& n : r.notes)
        (n.kind == hk::Note::Kind::Warning ? warnings : notes).append(py::str(n.text));
    d["notes"] = notes;
    d["warnings"] = warnings;
    py::list trace;
    for (const TraceItem& t : r.trace)
        trace.append(TraceDict(t));
    d["trace"] = trace;
    d["text"] = r.text;
    d["error"] = r.error;
    return d;
}

class Host;

// The caller's register access on a Python object: each access takes the GIL back for the call
// into Python only. An exception is kept for the command to raise; the driver sees a failed
// access.
class ObjectRegisters final : public hk::RegisterAccess {
public:
    explicit ObjectRegisters(py::object obj) : obj_(std::move(obj)) {}
    // The body empties both members itself because they hold Python references. Left to the
    // automatic member destruction, they would be released after gil has gone out of scope,
    // possibly on a thread that does not hold the GIL.
    ~ObjectRegisters() override {
        py::gil_scoped_acquire gil;
        pending_.reset();
        obj_ = py::object();
    }

    // Calls the object's read(unit, reg, direct). A plain int is the value with status 0, a tuple
    // carries its own status: (5, 0) stores 5 and returns 0, while (5, 7) returns 7 and leaves
    // *value untouched.
    uint32_t Read(uint32_t unit, uint32_t reg, bool direct, uint32_t* value) override {
        py::gil_scoped_acquire gil;
        return Guard([&]() -> uint32_t {
            py::object got = obj_.attr("read")(unit, reg, direct);
            uint32_t status = 0;
            if (py::isinstance<py::tuple>(got)) { // (value, status)
                py::tuple t = got;
                status = t[1].cast<uint32_t>();
                got = t[0];
            }
            if (status == 0)
                *value = got.cast<uint32_t>();
            return status;
        });
    }
    // The driver's indexed write has no direct flag, so the object's write is given False in that
    // place, matching the argument that read receives.
    uint32_t Write(uint32_t unit, uint32_t reg, uint32_t value) override {
        py::gil_scoped_acquire gil;
        return Guard([&] { return StatusOf(obj_.attr("write")(unit, reg, value, false)); });
    }
    uint32_t WriteBuffer(uint32_t unit, uint32_t reg, const void* data, uint32_t bytes) override {
        py::gil_scoped_acquire gil;
        // An object without write_buffer is allowed: the access just fails with this status. No
        // exception is kept in that case, so TakePending has nothing to raise for it.
        if (!py::hasattr(obj_, "write_buffer"))
            return kStatusObjectFailed;
        return Guard([&] {
            // The bytes object is a copy, so the Python side may keep it after the driver's buffer
            // is gone. A null data pointer becomes empty bytes whatever length came with it.
            py::bytes b(static_cast<const char*>(data), data ? bytes : 0);
            return StatusOf(obj_.attr("write_buffer")(unit, reg, b));
        });
    }

    // Raises (the GIL held) what the object raised during the last command.
    void TakePending() {
        if (pending_) {
            // Moved out before it is thrown, so pending_ is empty again and the same exception
            // cannot be raised a second time by a later command. restore() puts the error back
            // into the interpreter, from where the new error_already_set picks it up.
            std::unique_ptr<py::error_already_set> e = std::move(pending_);
            e->restore();
            throw py::error_already_set();
        }
    }

private:
    // Whatever is not an int, such as the None of a function without return, counts as 0, which is
    // success. Python's bool is an int, so a write that returns True reports status 1. An int that
    // does not fit 32 bits makes the cast throw, and Guard handles that.
    static uint32_t StatusOf(const py::object& got) {
        return got && py::isinstance<py::int_>(got) ? got.cast<uint32_t>() : 0u;
    }
    // Runs one access and turns its Python errors into a status word, since the caller is the
    // driver and an exception must not unwind through it. The GIL must be held. When several
    // accesses of a command fail, the later exception replaces the earlier one.
    template <class F>
    uint32_t Guard(F f) {
        try {
            return f();
        } catch (py::error_already_set& e) {
            pending_ = std::make_unique<py::error_already_set>(std::move(e));
        } catch (const py::cast_error&) {
            // A failed cast is a C++ exception with no Python error behind it. Setting the
            // TypeError first gives the error_already_set below something to fetch, so both kinds
            // of failure are kept in the same form for TakePending.
            PyErr_SetString(PyExc_TypeError,
                            "registers: read must return an int or (value, status), the writes "
                            "None or a status word");
            pending_ = std::make_unique<py::error_already_set>();
        }
        return kStatusObjectFailed;
    }

    py::object obj_;
    // Empty unless an access has raised since the last TakePending. Like obj_, it may be touched
    // only with the GIL held.
    std::unique_ptr<py::error_already_set> pending_;
};

// One session with its typed Dac, as Python holds it. Most commands go through Call, which reports
// a closed session in the reply's "error"; the methods that return a bare value use Live() and
// raise instead. dac_ works on *session_, and the session in turn uses registers_ by plain
// pointer, which sets the order of teardown.
class Host {
public:
    Host() = default;
    ~Host() {
        if (abandoned_)
            return; // a forked child's copy: its lock may have been held by a parent's thread
        // The GIL is given up before waiting for the lock. A command on another thread may hold
        // the lock while its register object waits for the GIL, and neither thread would move if
        // this one kept it. registers_ goes later, with the members, and takes the GIL itself.
        py::gil_scoped_release nogil;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        dac_.reset();
        session_.reset();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the driver and brings the session up. Failure is not raised but returned under
    // "error", with "load_failed" and "status" to tell the cases apart. The session object stays
    // in place after a failed open, so the caller has to look at "error" before going on.
    py::dict Open(const Options& o, py::object registers) {
        if (!registers.is_none())
            registers_ = std::make_unique<ObjectRegisters>(registers);
        hk::SessionOptions so = SessionOptionsOf(o);
        // A plain pointer, null when Python passed None. The Host keeps ownership, so registers_
        // must stay alive for as long as the session may access a register.
        so.registers = registers_.get();
        StatusWord status = STATUS_OK;
        std::string err;
        bool loadFailed = false;
        std::vector<std::string> warnings;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            session_ = std::make_unique<hk::Session>();
            err = session_->Open(so, &status);
            loadFailed = session_->LoadFailed();
            warnings = session_->OpenWarnings();
            dac_ = std::make_unique<hk::Dac>(*session_);
        }
        py::dict out;
        out["error"] = err;
        out["load_failed"] = loadFailed;
        out["status"] = static_cast<uint32_t>(status);
        out["warnings"] = warnings;
        return out;
    }

    // Calling this twice does no harm, as resetting an empty pointer does nothing. Afterwards Call
    // answers "the session is closed" and Live() throws.
    void Close() {
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            dac_.reset();
            session_.reset();
        }
        // Comes last because ending the session may still reach registers through this object. It
        // is also outside the block, so the lock is free by the time Python references are
        // dropped.
        registers_.reset();
    }

    // In a child made by fork: the session belongs to the parent's module; it is let go of
    // without a word to the driver (its memory stays until the child ends).
    void Abandon() {
        // Makes the destructor return early. The pointers below are given up with release(), which
        // forgets the objects without running their destructors; reset() would end the session.
        abandoned_ = true;
        (void)dac_.release();
        (void)session_.release();
        (void)registers_.release();
    }

    // Runs one typed call of the Dac (the mutex held, the GIL released): call(dac, reply).
    py::dict Call(const std::function<void(hk::Dac&, Reply&)>& call) {
        // Declared outside the inner block so that it outlives the lock. The callback fills it as
        // plain C++ data, and ToPython converts it once the GIL is back.
        Reply reply;
        {
            // The order of these two lines matters at both ends. On entry the GIL is gone before
            // the lock is waited for; on exit, in reverse order, the lock is freed before the GIL
            // is waited for. No thread therefore sits on this lock while waiting to get the GIL
            // back at the end of a call.
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (!session_ || !dac_) {
                reply.hasStatus = false;
                reply.error = "the session is closed";
            } else {
                call(*dac_, reply);
            }
        }
        return ToPython(reply);
    }

    // The common part of a result: status, remarks, the trace with its names, host error.
    void Take(const hk::ResultBase& r, Reply& out) {
        // Runs inside a Call callback: it reads session_ and so relies on the lock, and it touches
        // no Python object. The notes are assigned, not appended, so a callback that adds its own
        // remarks must do so after calling Take.
        out.hasStatus = r.hasStatus;
        out.status = r.status;
        out.notes = r.notes;
        out.error = r.hostError;
        // Names are resolved here, under the lock, because describing an access needs the ID of
        // its unit from the live session; by the time of ToPython the session could have been
        // closed by another thread.
        for (const hk::Access& a : r.trace)
            out.trace.push_back({hk::Describe(a, session_->IdOfUnit(a.unit)), a.op});
    }

    // Creates Python objects, so callers fetch the format first, without the GIL, and call this
    // once they hold it again.
    py::dict FormatDict(const hk::SampleFormat& f) const {
        py::dict d;
        d["code_type"] = f.codeType;
        d["bits"] = f.bits;
        d["range_mv"] = f.rangeMv;
        d["mask"] = f.mask;
        d["channel_count"] = f.channels;
        d["rate_hz"] = f.rateHz;
        d["selected"] = hk::SelectedChannels(f);
        return d;
    }

    // The format the module reads its data in now. The look-ups are not part of any trace.
    py::dict Format() { return FormatDict(ModuleFormat(nullptr)); }

    // The module's format now, read without the GIL; with `data`, also the last data the
    // board received, taken under the same lock. Raises when the format cannot be read.
    hk::SampleFormat ModuleFormat(std::vector<uint8_t>* data) {
        hk::Result<hk::SampleFormat> r;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // May throw while the GIL is released. That is fine for a C++ exception: unwinding
            // frees the lock and takes the GIL back before pybind11 turns it into a Python
            // RuntimeError.
            Live();
            r = dac_->ModuleFormat();
            // Copied in the same locked stretch as the format, so that no put or format change
            // from another thread can come between them and the bytes are decoded with the format
            // that went with them.
            if (data)
                *data = session_->LastData();
        }
        if (!r.applied)
            throw std::runtime_error(r.hostError.empty() ? "the module's format cannot be read"
                                                         : r.hostError);
        return *r.applied;
    }

    // Sets the filler for both kinds of put. samples matters only when the report holds an
    // encoding, which is why PutBytes can pass 0.
    static void PutValues(const hk::Result<hk::PutReport>& r, size_t samples, Reply& out) {
        if (!r.applied)
            return;
        hk::PutReport p = *r.applied;
        // Captures copies, because the filler runs in ToPython, after the callback has returned
        // and its result is gone.
        out.values = [p, samples](py::dict& v) {
            if (p.encoded) {
                v["samples"] = samples;
                v["code_type"] = p.format.codeType;
                v["bits"] = p.format.bits;
                v["range_mv"] = p.format.rangeMv;
                v["min_code"] = p.encoded->minCode;
                v["max_code"] = p.encoded->maxCode;
                // The key is left out when nothing was clipped, so Python tests for its presence
                // and need not compare with 0.
                if (p.encoded->clipped)
                    v["clipped"] = p.encoded->clipped;
            }
            v["bytes"] = p.bytes;
        };
    }

    // Samples in mV, frame by frame, encoded after the module's format and handed to the board.
    py::dict PutMillivolts(py::array_t<double, py::array::c_style | py::array::forcecast> mv) {
        // The array was converted to contiguous row-major doubles, so a frames x channels array
        // flattens frame by frame: [[1, 2], [3, 4]] becomes 1, 2, 3, 4. The copy is made with the
        // GIL held; afterwards Python may change the array while the command runs.
        std::vector<double> samples(mv.data(), mv.data() + mv.size());
        return Call([this, &samples](hk::Dac& d, Reply& out) {
            hk::Result<hk::PutReport> r = d.PutMillivolts(samples);
            Take(r, out);
            PutValues(r, samples.size(), out);
        });
    }

    // Bytes handed to the board as they stand (code words already packed).
    py::dict PutBytes(py::bytes data) {
        std::string_view v = data;
        // Copied while the GIL is held, since the view points into the Python object and the
        // command runs without the GIL.
        std::vector<uint8_t> bytes(v.begin(), v.end());
        return Call([this, &bytes](hk::Dac& d, Reply& out) {
            hk::Result<hk::PutReport> r = d.PutData(bytes);
            Take(r, out);
            PutValues(r, 0, out);
        });
    }

    // Returns None, not empty bytes, when the board has no data to show. The bytes are copied
    // under the lock, and the Python object is made from the copy.
    py::object LastData() {
        std::vector<uint8_t> d;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            if (!session_->HaveData() || !session_->LastDataReached())
                return py::none();
            d = session_->LastData();
        }
        return py::bytes(reinterpret_cast<const char*>(d.data()), d.size());
    }
    bool HaveData() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        return session_->HaveData();
    }

    // The last data decoded with the module's format now: (format, channels, frames x channels
    // millivolts, frames x channels code words). Whole frames only.
    py::tuple Decode() {
        std::vector<uint8_t> d;
        const hk::SampleFormat f = ModuleFormat(&d);
        const std::vector<uint32_t> channels = hk::SelectedChannels(f);
        const size_t n = channels.size();
        // Code words of up to 16 bits take 2 bytes in the buffer, wider ones take 4; a 24-bit
        // sample therefore counts as 4 bytes.
        const size_t wordBytes = f.bits <= 16 ? 2 : 4;
        // Integer division drops an unfinished frame at the end. With 16-bit words and 2 channels,
        // 10 bytes are 5 words and give 2 frames, leaving one word out. With no channel selected
        // the result is 0 frames, which also avoids dividing by zero.
        const size_t frames = n ? d.size() / wordBytes / n : 0;
        py::array_t<double> mv({frames, n});
        py::array_t<uint32_t> codes({frames, n});
        double* m = mv.mutable_data();
        uint32_t* c = codes.mutable_data();
        for (size_t i = 0; i < frames * n; ++i) {
            uint32_t w = 0;
            // Builds the word from its bytes, lowest first, so the result does not depend on the
            // machine's byte order: the bytes 0x34, 0x12 give 0x1234.
            for (size_t b = 0; b < wordBytes; ++b)
                w |= static_cast<uint32_t>(d[i * wordBytes + b]) << (8 * b);
            c[i] = w;
            // One running index serves both arrays, since their rows are frames and lie one after
            // another: with 2 channels, i = 5 is frame 2, channel 1.
            m[i] = hk::CodeToMv(w, f);
        }
        return py::make_tuple(FormatDict(f), channels, mv, codes);
    }

    // SIDECMD_CTRL with the service's handle on a record the caller owns (read and written in
    // place): (status word, the accesses of the command).
    py::tuple Ctrl(uint32_t code, py::buffer record) {
        // Asks for a writable buffer, so a read-only object such as bytes raises here, before the
        // driver is called. info holds the buffer until the method returns, which keeps a
        // bytearray from being resized while the driver writes into it without the GIL.
        py::buffer_info info = record.request(true);
        // An empty buffer becomes a null record; this is how Python sends a command that takes
        // none.
        void* p = info.size == 0 ? nullptr : info.ptr;
        StatusWord st;
        std::vector<TraceItem> trace;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            session_->TouchBoard();
            // The result is dropped on purpose: it clears out accesses left from before, so the
            // trace taken after the command holds that command's accesses.
            session_->TakeTrace();
            st = session_->Ctrl(code, p);
            for (const hk::Access& a : session_->TakeTrace())
                trace.push_back({hk::Describe(a, session_->IdOfUnit(a.unit)), a.op});
        }
        py::list t;
        for (const TraceItem& a : trace)
            t.append(TraceDict(a));
        return py::make_tuple(static_cast<uint32_t>(st), t);
    }

    // The property dialog (DAC_CMD_PROP_DIALOG), as the host library opens it: the service
    // brought up first when it is not; after success the dialog library stays loaded until the
    // session ends.
    py::dict Dialog() {
        return Call([this](hk::Dac& d, Reply& out) {
            hk::Result<hk::DialogReport> r = d.PropertyDialog();
            Take(r, out);
            if (!r.applied)
                return;
            hk::DialogReport rep = *r.applied;
            out.values = [rep](py::dict& v) {
                v["result"] = rep.result;
                v["library_loaded"] = rep.libraryLoaded;
                v["value"] = rep.value;
                // "tried" and "reason" appear together, and only when there are attempts to list.
                if (!rep.tried.empty()) {
                    v["tried"] = rep.tried;
                    v["reason"] = rep.reason;
                }
            };
        });
    }

    // The host library's SVG picture of the last data, decoded with the module's format now.
    std::string PreviewSvg() {
        std::vector<uint8_t> d;
        const hk::SampleFormat f = ModuleFormat(&d);
        // From here on the work is done on local copies of the data and format, so neither the GIL
        // nor the Host's lock is needed while the picture is drawn, and other threads can go on
        // using the session.
        py::gil_scoped_release nogil;
        const std::vector<hk::ChannelTrace> traces = hk::Decode(d, f);
        return hk::RenderSvg(traces, f, hk::FormatTitle(f, traces.size()));
    }

    // The board's register state as lines (not traced): each unit with an ID, and its
    // registers 0 to 31 that hold something.
    py::dict Regs() {
        return Call([this](hk::Dac&, Reply& out) {
            out.hasStatus = false;
            // Reads the board directly and bypasses the driver, which is why there is no status
            // word to report and none of these look-ups counts as a command.
            mdac::testbed::VirtualBoard& b = session_->Board();
            for (uint32_t u = 0; u < mdac::testbed::VirtualBoard::kUnits; ++u) {
                const uint32_t id = b.UnitId(u);
                // A unit number with ID 0 has no unit behind it and is passed over, so the listing
                // can skip numbers.
                if (id == 0)
                    continue;
                const hk::UnitRole role = hk::RoleOfId(id);
                out.text.push_back(hk::UnitLabel(role, u) + " ID " + std::to_string(id) +
                                   ", status " + hk::Hex32(b.GetDirect(u, 0)));
                for (uint32_t reg = 0; reg < 32; ++reg) {
                    const uint32_t v = b.Get(u, reg);
                    if (v == 0)
                        continue;
                    // A register without a known name for this role is listed by its number alone.
                    const std::string name = hk::RegisterName(role, reg, false);
                    out.text.push_back("  " + hk::RegisterNumber(reg) +
                                       (name.empty() ? "" : " " + name) + ": " + hk::Hex32(v));
                }
            }
        });
    }

    py::dict BoardSet(uint32_t unit, uint32_t reg, uint32_t value, bool direct) {
        return Call([this, unit, reg, value, direct](hk::Dac&, Reply& out) {
            out.hasStatus = false;
            // Checked here because the unit number comes straight from Python and the board is
            // written without going through the driver. Nothing is written when it is out of
            // range; the text goes to "error".
            if (unit >= mdac::testbed::VirtualBoard::kUnits) {
                out.error = "unit " + std::to_string(unit) + " is not a unit number 0 to 15";
                return;
            }
            mdac::testbed::VirtualBoard& b = session_->Board();
            direct ? b.SetDirect(unit, reg, value) : b.Set(unit, reg, value);
            // Echoes the arguments; the register is not read back.
            out.values = [unit, reg, value](py::dict& v) {
                v["unit"] = unit;
                v["reg"] = reg;
                v["value"] = value;
            };
        });
    }

    py::dict BoardReset() {
        return Call([this](hk::Dac&, Reply& out) {
            out.hasStatus = false;
            // Stays false unless ResetBoard sets it, so "was_running" has a defined value even
            // when the reset ends early with an error text.
            bool wasRunning = false;
            out.error = session_->ResetBoard(&wasRunning);
            out.values = [wasRunning](py::dict& v) { v["was_running"] = wasRunning; };
            out.notes.push_back({hk::Note::Kind::Note,
                                 "registers and the driver's shared service state start "
                                 "afresh; the next avail brings the board up"});
        });
    }

    py::dict Info() {
        return Call([this](hk::Dac& d, Reply& out) {
            hk::Result<hk::ModuleInfo> r = d.Info();
            Take(r, out);
            if (!r.applied)
                return;
            const hk::ModuleInfo& m = *r.applied;
            out.text.push_back("module " + m.model + ", type " + hk::Hex32(m.typeCode) +
                               ", version " + hk::Hex32(m.version) + ", driver version " +
                               hk::Hex32(m.driverVersion));
            out.text.push_back(
                std::string("made by ") + (m.madeByInitAuto ? "SIDE_initAuto" : "SIDE_initData") +
                " (creation result " + hk::Hex32(static_cast<uint32_t>(m.creationResult)) +
                ") from library " + m.library);
            for (const hk::ServiceEntry& e : m.services)
                out.text.push_back("service " + e.name + " slot " + std::to_string(e.slot) +
                                   " attributes " + hk::Hex32(e.attributes));
            const DacConfig c = m.config;
            out.text.push_back("configuration: " + std::to_string(c.bits) + " bits, encoding " +
                               std::to_string(c.encoding) + ", rates " + std::to_string(c.minRate) +
                               " to " + std::to_string(c.maxRate) + " Hz, range " +
                               std::to_string(c.outRange) + " mV, FIFO " +
                               std::to_string(c.fifoSize) + " bytes, " + std::to_string(c.chanCnt) +
                               " channels");
            // Splits the report into lines and drops blank ones. For "a\n\nb" the first pass takes
            // "a" and sets at to 2, the second finds an empty line and sets at to 3, and the third
            // finds no newline and takes the rest, "b".
            std::string report = m.identityReport;
            size_t at = 0;
            while (at < report.size()) {
                size_t nl = report.find('\n', at);
                std::string line = report.substr(at, nl == std::string::npos ? nl : nl - at);
                if (!line.empty())
                    out.text.push_back("identity " + line);
                // Needed for a last line without a newline: npos + 1 wraps to 0, and the loop
                // would start over from the beginning of the report.
                if (nl == std::string::npos)
                    break;
                at = nl + 1;
            }
            // Copied into locals for the filler, since m refers to the callback's result, which no
            // longer exists when the filler runs.
            const std::string model = m.model, board = m.board;
            const uint32_t type = m.typeCode, version = m.version;
            out.values = [model, board, type, version](py::dict& v) {
                v["model"] = model;
                v["type_code"] = type;
                v["version"] = version;
                v["board"] = board;
            };
        });
    }

    std::string ServiceName() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        return session_->ServiceName();
    }
    std::string LibraryPath() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        return session_->LibraryPath();
    }
    uint32_t ModulePid() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        return session_->ModulePid();
    }
    py::bytes IdImage() {
        std::vector<uint8_t> image;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            // Takes just the first ImageFileSize() bytes of the image held by the session, so
            // Python gets the length of the file and not of the whole buffer.
            image.assign(session_->Image().begin(),
                         session_->Image().begin() +
                             static_cast<std::ptrdiff_t>(session_->ImageFileSize()));
        }
        return py::bytes(reinterpret_cast<const char*>(image.data()), image.size());
    }
    // Reads the board's own state without a driver command, in the same way as Regs.
    uint32_t BoardRegister(uint32_t unit, uint32_t reg, bool direct) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        return direct ? session_->Board().GetDirect(unit, reg) : session_->Board().Get(unit, reg);
    }

    // To be called after a command. Guard has turned the register object's exception into a failed
    // access, so without this call Python would see the driver's status but not the cause. Does
    // nothing when no register object was given.
    void TakePending() {
        if (registers_)
            registers_->TakePending();
    }

    // Streaming (Dac.stream): the board plays in time; the samples go through the host kit's
    // BoardStream, which writes no faster than the FIFO has room. The GIL is released while
    // the stream waits.
    py::dict StreamStart() {
        // Problems found under the lock are collected as text and thrown after the block, when the
        // lock is free and the GIL is held again.
        std::string err;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            hk::Result<hk::SampleFormat> f = dac_->ModuleFormat();
            hk::Result<DacConfig> c = dac_->Config();
            if (!f.applied || !c.applied) {
                // Reports the status of whichever query failed: that of the configuration when the
                // format was read, otherwise that of the format.
                err = "the module's format cannot be read: " +
                      hk::StatusText(f.applied ? c.status : f.status);
            } else if (f.applied->bits > 16) {
                err = "stream takes 16-bit samples; the module's are " +
                      std::to_string(f.applied->bits) + " bits wide";
            } else {
                // Kept for the whole stream: StreamWrite encodes with this copy and does not ask
                // the module again, so a format change made while streaming is not picked up.
                streamFormat_ = *f.applied;
                // One word per selected channel, and at least 1: StreamWrite divides by the frame
                // size, which must not be zero when no channel is selected.
                const auto frameWords = static_cast<uint32_t>(
                    std::max<size_t>(1, hk::SelectedChannels(streamFormat_).size()));
                mdac::testbed::VirtualBoard& board = session_->Board();
                // Playing in time is what lets the FIFO empty at the sample rate, so that waiting
                // for room makes sense. Capture and tracing are turned back on by StreamFinish.
                board.SetPlayback(mdac::testbed::VirtualBoard::Playback::Timed);
                board.SetCaptureBuffers(false); // a stream hands over data without end
                board.SetTracing(false);
                hk::Session* s = session_.get();
                // The FIFO size is in bytes and the stream counts 16-bit words, hence the half:
                // 8192 bytes are 4096 words.
                stream_ = std::make_unique<mdac::testbed::BoardStream>(
                    [s](uint32_t code, void* rec) { return s->Ctrl(code, rec); },
                    c.applied->fifoSize / 2, frameWords);
                // The reset comes before the start so that the stream begins with an empty FIFO.
                // Start is skipped when the reset failed, and bad then still names the command
                // that went wrong first.
                mdac::testbed::BoardStream::Failure bad = stream_->Reset();
                if (!bad)
                    bad = stream_->Start(std::nullopt, std::nullopt);
                if (bad) {
                    err = std::string(bad.command) + " failed: " + hk::StatusText(bad.status);
                    stream_.reset();
                }
            }
        }
        if (!err.empty())
            throw std::runtime_error(err);
        py::dict out;
        out["frame_words"] = stream_->FrameWords();
        return out;
    }

    // Writes the samples (millivolts, encoded after the module's format, or code words
    // already packed) in full, waiting for room; at most timeout_s without progress.
    py::dict StreamWrite(py::object samples, bool codes, double timeoutS) {
        std::vector<uint16_t> words;
        uint64_t clipped = 0;
        if (codes) {
            std::string_view v = samples.cast<py::bytes>();
            // Whole 16-bit words: of 5 bytes, 2 words are taken and the last byte is left out.
            words.resize(v.size() / 2);
            std::memcpy(words.data(), v.data(), words.size() * 2);
        } else {
            auto mv =
                samples.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
            // Encoding happens before the lock is taken, from a private copy of the samples, so
            // another thread's command is not held up by it.
            std::vector<double> in(mv.data(), mv.data() + mv.size());
            hk::Encoded e = hk::Encode(in, streamFormat_);
            clipped = e.clipped;
            words.resize(e.bytes.size() / 2);
            std::memcpy(words.data(), e.bytes.data(), words.size() * 2);
        }
        size_t frames = 0;
        uint64_t underruns = 0;
        std::string err;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (!stream_)
                throw std::runtime_error("no stream is running");
            // Only whole frames are written. With 2 words per frame, 7 words make 3 frames and the
            // seventh is left out; the "frames" value tells the caller how far it got.
            const size_t total = words.size() / stream_->FrameWords();
            // The stream counts underruns from its start, so the difference to this value gives
            // those that happened during this call.
            const uint64_t before = stream_->Underruns();
            // Seconds become whole microseconds, 0.5 giving 500000. The limit is passed anew to
            // each Write, so a long block may take longer in total as long as some frames go
            // through.
            const auto timeout = std::chrono::microseconds(static_cast<long long>(timeoutS * 1e6));
            while (frames < total) {
                // Continues behind what has been accepted: after 100 frames of 2 words the next
                // attempt starts at word 200.
                mdac::testbed::BoardStream::Written w = stream_->Write(
                    words.data() + frames * stream_->FrameWords(), total - frames, timeout);
                // Added before the failure check, so frames accepted ahead of an error are still
                // reported. Errors in the loop are returned under "error" along with this count;
                // raising would lose it.
                frames += w.frames;
                if (w.failed) {
                    err = std::string(w.failed.command) +
                          " failed: " + hk::StatusText(w.failed.status);
                    break;
                }
                // Without this exit the loop would repeat for good, since a write that times out
                // moves nothing and is not a failure of a command.
                if (!w.frames) {
                    err = "no room in the FIFO for " + std::to_string(timeoutS) +
                          " s: the output does not play (stopped, or its count reached)";
                    break;
                }
            }
            underruns = stream_->Underruns() - before;
        }
        py::dict out;
        out["frames"] = frames;
        out["underruns"] = underruns;
        out["clipped"] = clipped;
        out["error"] = err;
        return out;
    }

    // Ends the stream: with drain, after the FIFO has played out (the FIFO running dry then is
    // the end, not an underrun); then the output is disabled and the FIFO emptied.
    py::dict StreamFinish(bool drain) {
        std::string err;
        uint64_t underruns = 0;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (!stream_)
                return py::dict();
            underruns = stream_->Underruns();
            for (int i = 0; drain && i < 600000; ++i) { // bounded: 20 minutes of 2 ms
                mdac::testbed::BoardStream::Look l = stream_->Poll();
                if (l.failed || l.fifoLevel == 0)
                    break;
                // Updated only after a poll that still found data. The poll that sees level 0
                // leaves the loop first, so an underrun counted as the FIFO ran dry at the end
                // stays out of the result.
                underruns = stream_->Underruns();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!drain) {
                // One look brings the underrun count up to date before the output is stopped; in
                // the drain case the loop has done this.
                stream_->Poll();
                underruns = stream_->Underruns();
            }
            session_->Board().SetTracing(true);
            session_->Board().SetCaptureBuffers(true);
            // A failed stop is reported under "error" and not raised, and the stream is dropped
            // either way, so a new one can be started.
            mdac::testbed::BoardStream::Failure bad = stream_->Stop();
            if (bad)
                err = std::string(bad.command) + " failed: " + hk::StatusText(bad.status);
            stream_.reset();
        }
        py::dict out;
        out["underruns"] = underruns;
        out["error"] = err;
        return out;
    }

private:
    // For methods that return a bare value and have no dict to put an error into. It must be
    // called with the lock held, since another thread's Close resets both pointers under that
    // lock.
    void Live() const {
        if (!session_ || !dac_)
            throw std::runtime_error("the session is closed");
    }

    // One call at a time on this Host; taken with the GIL released.
    std::recursive_mutex mutex_;
    // Declared before session_, so the automatic destruction, which runs in reverse, removes it
    // after the session that points to it.
    std::unique_ptr<ObjectRegisters> registers_;
    std::unique_ptr<hk::Session> session_;
    std::unique_ptr<hk::Dac> dac_;
    std::unique_ptr<mdac::testbed::BoardStream> stream_;
    // Set by StreamStart, read by StreamWrite; without a running stream it has no meaning.
    hk::SampleFormat streamFormat_;
    bool abandoned_ = false;
};

// Reply values of a typed call: its common part, and its value under `key` when it has one.
template <class T, class F>
void Values(Host& h, const hk::Result<T>& r, Reply& out, F fill) {
    // The common part is taken over even when the command failed, so status, notes and trace still
    // reach Python; "values" then stays empty. The value and fill are copied into the filler,
    // which runs after r is gone.
    h.Take(r, out);
    if (r.applied) {
        T v = *r.applied;
        out.values = [v, fill](py::dict& d) { fill(d, v); };
    }
}

// T cannot be deduced from the argument, so callers name it. key is kept as a bare pointer, which
// is why it has to be a string literal or something that lives as long.
template <class T>
std::function<void(py::dict&, const T&)> Key(const char* key) {
    return [key](py::dict& d, const T& v) { d[key] = v; };
}

// The board process of a named board, run by `python -m velmar._board`: holds the board and
// the published service until told to stop (the GIL released all the while).
int ServeBoard(const Options& o) {
    hk::SessionOptions so = SessionOptionsOf(o);
    py::gil_scoped_release nogil;
    hk::Session session;
    StatusWord st = STATUS_OK;
    // A session that does not open gives 1. The result is 0 both when serving has ended and when
    // another process already serves the board, as that is no failure for the caller.
    if (!session.Open(so, &st).empty())
        return 1;
    // Announced only after the session is open, so a client that finds the board also finds a
    // service that is up. session is declared first and so outlives the server.
    hk::BoardServer server(o.board);
    if (!server.Announce().empty())
        return 0; // another one serves the board
    server.Serve();
    return 0;
}

// Makes sure the board process of `board` runs (argv: the program and its arguments that
// serve the board); error text, empty when it runs.
std::string EnsureBoard(const std::string& board, const std::vector<std::string>& argv) {
    // Required by the call below but not passed on: Python learns whether the board process runs,
    // not whether it had to be started.
    bool started = false;
    py::gil_scoped_release nogil;
    return hk::EnsureBoardProcess(board, argv, &started);
}

} // namespace
} // namespace velmarpy

PYBIND11_MODULE(_velmar, m) {
    using velmarpy::Host;
    using velmarpy::Key;
    using velmarpy::Options;
    using velmarpy::Reply;
    using velmarpy::Values;
    using Opt = std::optional<double>;
    using OptWord = std::optional<uint32_t>;
    m.doc() = "Binding of the velmar package to the host library (use the velmar package)";
    m.attr("__version__") = VELMAR_VERSION;

    // The names follow the parameters of OptionsOf in order. None has a default, so Python must
    // pass each of them, None standing for the optional ones. The fields are not exposed for
    // reading.
    py::class_<Options>(m, "Options")
        .def(py::init(&velmarpy::OptionsOf), py::arg("lib"), py::arg("board"), py::arg("id_file"),
             py::arg("init"), py::arg("have_init"), py::arg("name"), py::arg("pid"),
             py::arg("host_id"), py::arg("units"), py::arg("slot"));

    // The helper lambdas below capture h by reference because they are used only while the module
    // is being set up. The functions they register live on, so those capture by value whatever
    // they need.
    py::class_<Host> h(m, "Host");
    h.def(py::init<>())
        .def("open", &Host::Open)
        .def("close", &Host::Close)
        .def("abandon", &Host::Abandon)
        .def("format", &Host::Format)
        .def("put_millivolts", &Host::PutMillivolts)
        .def("put_bytes", &Host::PutBytes)
        .def("last_data", &Host::LastData)
        .def("have_data", &Host::HaveData)
        .def("decode", &Host::Decode)
        .def("ctrl", &Host::Ctrl)
        .def("service_name", &Host::ServiceName)
        .def("library_path", &Host::LibraryPath)
        .def("module_pid", &Host::ModulePid)
        .def("id_image", &Host::IdImage)
        .def("board_register", &Host::BoardRegister)
        .def("take_pending", &Host::TakePending)
        .def("stream_start", &Host::StreamStart)
        .def("stream_write", &Host::StreamWrite)
        .def("stream_finish", &Host::StreamFinish)
        .def("info", &Host::Info)
        .def("dialog", &Host::Dialog)
        .def("preview_svg", &Host::PreviewSvg)
        .def("regs", &Host::Regs)
        .def("board_set", &Host::BoardSet)
        .def("board_reset", &Host::BoardReset);

    // One typed call per command: arguments as Python values, the reply as a dict.
    auto def = [&h](const char* name, auto f) { h.def(name, f); };
    def("avail", [](Host& self) {
        // The outer callback runs without the GIL and must not touch Python objects; the inner one
        // is stored and runs later, with the GIL held. The same split holds for the commands that
        // follow. Capturing self by reference is fine, as Call runs the callback before it
        // returns.
        return self.Call([&self](hk::Dac& d, Reply& out) {
            Values(self, d.QueryAvailable(), out, [](py::dict& v, const hk::Availability& a) {
                v["available"] = a.word;
                v["attributes"] = a.attributes;
            });
        });
    });
    def("unit", [](Host& self) {
        return self.Call([&self](hk::Dac& d, Reply& out) {
            Values(self, d.Unit(), out, [](py::dict& v, const hk::UnitInfo& u) {
                v["unit_word"] = u.word;
                // Left out when the answer names no DAC unit, so Python has to test for the key; a
                // 0 in its place would look like unit 0.
                if (u.dacUnit)
                    v["dac_unit"] = *u.dacUnit;
                v["flag"] = u.flag;
            });
        });
    });
    def("status", [](Host& self) {
        return self.Call([&self](hk::Dac& d, Reply& out) {
            Values(self, d.Status(), out, Key<uint32_t>("dac_status"));
        });
    });
    // For commands that take no argument and give no value: the reply carries status, notes and
    // trace, and "values" stays empty.
    auto plain = [&h](const char* name, hk::PlainCommand c) {
        h.def(name, [c](Host& self) {
            return self.Call([&self, c](hk::Dac& d, Reply& out) { self.Take(d.Plain(c), out); });
        });
    };
    plain("acquire", hk::PlainCommand::Acquire);
    plain("relinquish", hk::PlainCommand::Relinquish);
    plain("fifo_reset", hk::PlainCommand::FifoReset);
    plain("main_pulse", hk::PlainCommand::MainPulse);
    plain("aux_action", hk::PlainCommand::AuxAction);
    def("check", [](Host& self, uint32_t code) {
        return self.Call([&self, code](hk::Dac& d, Reply& out) {
            Values(self, d.CheckCommand(code), out, Key<bool>("supported"));
        });
    });

    // Clock and rate.
    def("get_rate", [](Host& self) {
        return self.Call([&self](hk::Dac& d, Reply& out) {
            Values(self, d.Rate(), out, Key<double>("rate_hz"));
        });
    });
    def("set_rate", [](Host& self, double hz) {
        return self.Call([&self, hz](hk::Dac& d, Reply& out) {
            // "rate_hz" comes from the command's result, not from the argument, so Python should
            // read it back from the reply.
            Values(self, d.SetRate(hz), out, Key<double>("rate_hz"));
        });
    });
    // Shared by get_clock and set_clock so that both replies have the same keys. "rate_hz" is
    // missing when the reading has no rate.
    auto clock = [](py::dict& v, const hk::ClockReading& c) {
        v["source"] = c.source;
        v["clock_hz"] = c.clockHz;
        if (c.rateHz)
            v["rate_hz"] = *c.rateHz;
    };
    def("get_clock", [clock](Host& self) {
        return self.Call(
            [&self, clock](hk::Dac& d, Reply& out) { Values(self, d.Clock(), out, clock); });
    });
    def("set_clock", [clock](Host& self, double hz, uint32_t source, Opt rate) {
        return self.Call([&self, clock, hz, source, rate](hk::Dac& d, Reply& out) {
            // The number is cast as it stands, so Python must pass a value of hk::ClockSource. A
            // rate of None is handed on as "no rate given".
            Values(self, d.SetClock(hz, static_cast<hk::ClockSource>(source), rate), out, clock);
        });
    });
    auto startMode = [](py::dict& v, const hk::StartMode& s) {
        v["start_source"] = s.startSource;
        v["start_invert"] = s.startInvert;
        v["start_mode"] = s.startMode;
        v["stop_source"] = s.stopSource;
        v["stop_invert"] = s.stopInvert;
        v["flag15"] = s.flag15;
    };
    def("get_start_mode", [startMode](Host& self) {
        return self.Call([&self, startMode](hk::Dac& d, Reply& out) {
            Values(self, d.GetStartMode(), out, startMode);
        });
    });
    def("set_start_mode", [startMode](Host& self, uint32_t ss, uint32_t si, uint32_t sm,
                                      uint32_t ps, uint32_t pi, uint32_t f15) {
        return self.Call([&self, startMode, ss, si, sm, ps, pi, f15](hk::Dac& d, Reply& out) {
            // Six arguments of the same type arrive by position, start values before stop values,
            // so a swap would go unnoticed by the compiler. Naming the fields one by one keeps the
            // mapping visible.
            hk::StartMode s;
            s.startSource = ss;
            s.startInvert = si;
            s.startMode = sm;
            s.stopSource = ps;
            s.stopInvert = pi;
            s.flag15 = f15;
            Values(self, d.SetStartMode(s), out, startMode);
        });
    });

    // Words.
    auto word = [&h](const char* get, const char* set, hk::WordSetting w, const char* key) {
        // Registers a getter and a setter for one word under the same reply key, so Python can
        // treat both replies alike. key must be a literal, since the registered functions keep the
        // pointer.
        h.def(get, [w, key](Host& self) {
            return self.Call([&self, w, key](hk::Dac& d, Reply& out) {
                Values(self, d.GetWord(w), out, Key<uint32_t>(key));
            });
        });
        h.def(set, [w, key](Host& self, uint32_t value) {
            return self.Call([&self, w, key, value](hk::Dac& d, Reply& out) {
                Values(self, d.SetWord(w, value), out, Key<uint32_t>(key));
            });
        });
    };
    word("get_master", "set_master", hk::WordSetting::Master, "master");
    word("get_mask", "set_mask", hk::WordSetting::ChannelMask, "mask");
    word("get_code_type", "set_code_type", hk::WordSetting::CodeType, "code_type");
    word("get_format", "set_format", hk::WordSetting::Format, "format");
    // One Python method for both directions: None reads the word, a number sets it. With flag the
    // reply is a bool, so a word of 128 comes back as True.
    auto optionalWord = [&h](const char* name, hk::WordSetting w, const char* key, bool flag) {
        h.def(name, [w, key, flag](Host& self, OptWord value) {
            return self.Call([&self, w, key, flag, value](hk::Dac& d, Reply& out) {
                // Tests whether a value was given, not whether it is nonzero: passing 0 sets the
                // word to 0.
                hk::Result<uint32_t> r = value ? d.SetWord(w, *value) : d.GetWord(w);
                if (flag)
                    Values(self, r, out, [key](py::dict& v, uint32_t x) { v[key] = x != 0; });
                else
                    Values(self, r, out, Key<uint32_t>(key));
            });
        });
    };
    optionalWord("ctrl_bit7", hk::WordSetting::CtrlBit7, "ctrl_bit7", true);
    optionalWord("reg9_bit7", hk::WordSetting::Reg9Bit7, "reg9_bit7", true);
    optionalWord("reg9_low", hk::WordSetting::Reg9Low, "reg9_low", false);

    // Per-channel values.
    auto channel = [&h](const char* name, hk::ChannelValue c, const char* key) {
        h.def(name, [c, key](Host& self, uint32_t ch, Opt value) {
            return self.Call([&self, c, key, ch, value](hk::Dac& d, Reply& out) {
                // As with the optional words, 0.0 is a value to set and None asks for the present
                // one.
                hk::Result<double> r =
                    value ? d.SetChannelValue(c, ch, *value) : d.GetChannelValue(c, ch);
                Values(self, r, out, Key<double>(key));
            });
        });
    };
    channel("gain", hk::ChannelValue::Gain, "gain");
    channel("out_range", hk::ChannelValue::OutRange, "out_range_mv");
    channel("bias", hk::ChannelValue::Bias, "bias_mv");

    // Output and counters.
    def("get_enable", [](Host& self) {
        return self.Call([&self](hk::Dac& d, Reply& out) {
            Values(self, d.Enabled(), out, Key<bool>("enable"));
        });
    });
    def("set_enable", [](Host& self, bool on) {
        return self.Call([&self, on](hk::Dac& d, Reply& out) {
            Values(self, d.Enable(on), out, Key<bool>("enable"));
        });
    });
    def("counter", [](Host& self, const std::string& which, OptWord value, bool enable) {
        // The name is settled before Call, with the GIL held and the lock free, so an unknown one
        // raises ValueError and the driver is not reached.
        hk::CounterKind k;
        if (which == "delay")
            k = hk::CounterKind::StartDelay;
        else if (which == "output")
            k = hk::CounterKind::OutputSample;
        else if (which == "skip")
            k = hk::CounterKind::SkipSample;
        else
            throw py::value_error("counter: delay, output or skip");
        return self.Call([&self, k, value, enable](hk::Dac& d, Reply& out) {
            // enable matters only together with a value. When value is None the counter is read,
            // and the enable argument is ignored.
            hk::Result<hk::Counter> r =
                value ? d.SetCounter(k, hk::Counter{enable, *value}) : d.GetCounter(k);
            Values(self, r, out, [](py::dict& v, const hk::Counter& c) {
                v["counter"] = c.value;
                v["enable"] = c.enable;
            });
        });
    });

    // Device sub-commands.
    def("specific", [](Host& self, uint32_t code, const std::vector<uint32_t>& words) {
        return self.Call([&self, code, &words](hk::Dac& d, Reply& out) {
            // The sub-commands with a row of their own report their arguments by name.
            for (const hk::SubRow& row : hk::SubRows())
                if (row.code == code && row.args.size() == words.size()) {
                    // Taken when both the code and the number of words fit a row. A known code
                    // with another count, say 3 words for a row of 2 arguments, goes on to the raw
                    // form below.
                    self.Take(d.Sub(row.id, words), out);
                    return;
                }
            self.Take(d.Specific(code, words), out);
        });
    });
    def("load_table", [](Host& self, const std::vector<uint32_t>& entries, OptWord flag) {
        // Checked before the copy, because the target array has a fixed size and std::copy would
        // write past its end with a longer list; a shorter one would leave zeros in the table.
        if (entries.size() != SPEC_TABLE_ENTRIES)
            throw py::value_error("load_table: " + std::to_string(SPEC_TABLE_ENTRIES) + " entries");
        std::array<uint32_t, SPEC_TABLE_ENTRIES> e{};
        std::copy(entries.begin(), entries.end(), e.begin());
        return self.Call([&self, e, flag](hk::Dac& d, Reply& out) {
            // A flag of None is sent as 0, so leaving it out and passing 0 are the same to the
            // driver.
            self.Take(d.LoadTable(flag.value_or(0), e), out);
        });
    });

    // Settings file.
    auto place = [](py::dict& v, const hk::IniPlace& p) {
        v["file"] = p.file;
        v["section"] = p.section;
    };
    def("save", [place](Host& self, const std::string& path, std::optional<std::string> sec) {
        return self.Call([&self, place, &path, &sec](hk::Dac& d, Reply& out) {
            // path and sec are captured by reference, which holds because Call runs the callback
            // before this function returns. None for the section is passed as an empty string.
            Values(self, d.Save(path, sec.value_or("")), out, place);
        });
    });
    def("load", [place](Host& self, const std::string& path, std::optional<std::string> sec,
                        bool defaultsIfMissing) {
        return self.Call([&self, place, &path, &sec, defaultsIfMissing](hk::Dac& d, Reply& out) {
            Values(self, d.Load(path, sec.value_or(""), defaultsIfMissing), out, place);
        });
    });

    // The functions from here on belong to the module and not to a Host, so they can be used
    // before a session is opened.
    m.def("status_name", [](uint32_t s) { return hk::StatusName(s); });
    m.def("status_meaning", [](uint32_t s) { return hk::StatusMeaning(s); });
    m.def("check_board_name", [](const std::string& n) { return hk::CheckBoardName(n); });
    m.def("ensure_board", &velmarpy::EnsureBoard);
    m.def("touch_board", [](const std::string& b) { hk::TouchBoard(b); });
    // Blocks its thread until serving ends, with the GIL released meanwhile, so other Python
    // threads keep running.
    m.def("serve_board", &velmarpy::ServeBoard);
    // The settings checker of the host library: no board, no driver.
    m.def("check_settings", [](const std::string& path, const std::string& section) {
        // Runs without a Host and hence without its lock; the GIL stays held during the check.
        const mdac::hostkit::SettingsCheck c = mdac::hostkit::CheckSettingsFile(path, section);
        py::list issues;
        for (const auto& i : c.issues)
            issues.append(py::make_tuple(mdac::hostkit::SettingsIssueName(i.kind), i.key, i.line,
                                         i.message, i.note));
        py::list applied;
        for (const auto& a : c.applied)
            applied.append(py::make_tuple(a.key, a.value, a.fromDefault));
        py::dict d;
        d["file"] = c.file;
        d["section"] = c.section;
        d["file_found"] = c.fileFound;
        d["section_found"] = c.sectionFound;
        d["encoding"] = c.encoding;
        d["line_ends"] = c.lineEnds;
        d["exact"] = c.Exact();
        d["issues"] = issues;
        d["applied"] = applied;
        return d;
    });
}
