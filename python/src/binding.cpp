// _velmar: the Python package's way into the host library. A Host is one session (the driver
// loaded through its four exports, one module on a board, its DAC service published); each
// command is one typed call that takes Python numbers and strings and returns a dict of Python
// values (status, values, notes, warnings, trace), with no command text and no serialised data
// in between. The sample path takes NumPy arrays and uses the host library's encoder.
//
// Threads: every call releases the GIL while it is inside the host library and the driver, and
// a Host runs one call at a time (its own lock, taken without the GIL). A Python register
// object is called with the GIL taken back for that call only, so two threads on one service
// never wait for each other's GIL while one of them holds the service's mutex.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Board.h"
#include "CommandKit.h"
#include "Commands.h"
#include "DataPath.h"
#include "Names.h"
#include "Output.h"
#include "Parse.h"
#include "Preview.h"
#include "Session.h"
#include "Waveform.h"
#include "hostkit/VirtualBoard.h"

#ifndef VELMAR_VERSION
#error "VELMAR_VERSION: the driver's version, from the build"
#endif

namespace py = pybind11;
using mdac::testbed::VirtualBoard;

namespace velmarpy {
namespace {

class Host;
// Host context of a Python register object: the board's context layout (the driver reads the
// host identification word at its byte offset 48), then the Host the callback serves.
struct ObjectContext {
    mdac::testbed::HostContext base;
    Host* host;
};
constexpr uint32_t kObjectMagic = 0x4a424f50u; // "POBJ"
// What the callback returns when the register object raised or returned something unusable.
constexpr uint32_t kStatusObjectFailed = 0xC00F0010u;

py::object FromJson(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null:
        return py::none();
    case nlohmann::json::value_t::boolean:
        return py::bool_(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return py::int_(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return py::int_(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
        return py::float_(j.get<double>());
    case nlohmann::json::value_t::string:
        return py::str(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        py::list l;
        for (const auto& e : j)
            l.append(FromJson(e));
        return std::move(l);
    }
    case nlohmann::json::value_t::object: {
        py::dict d;
        for (auto it = j.begin(); it != j.end(); ++it)
            d[py::str(it.key())] = FromJson(it.value());
        return std::move(d);
    }
    default:
        return py::none();
    }
}

// A number as the host's parser reads it back exactly.
std::string Num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
std::string Word(uint64_t v) {
    return std::to_string(v);
}
std::string OnOff(bool on) {
    return on ? "on" : "off";
}

// What one command did, before it becomes Python values (built without the GIL).
struct Reply {
    velmarctl::Result result;
    std::string error; // what the host itself could not do
    std::vector<nlohmann::json> trace;
};

class Host {
public:
    Host() : session_(std::make_unique<velmarctl::Session>()) {}
    ~Host() {
        if (session_) {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            session_.reset();
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    py::dict Open(const std::string& lib, const std::string& board, const std::string& idFile,
                  const std::vector<std::string>& init, bool haveInit,
                  std::optional<std::string> name, std::optional<uint32_t> pid,
                  std::optional<uint32_t> hostId, const std::string& units, uint32_t slot,
                  py::object registers) {
        py::dict out;
        out["error"] = "";
        out["load_failed"] = false;
        out["usage"] = false;
        out["status"] = 0u;
        out["warnings"] = py::list();
        velmarctl::HostOptions o;
        o.lib = lib;
        o.idFile = idFile;
        o.pid = pid;
        o.hostId = hostId;
        for (const std::string& k : init) {
            InitDataEntry e;
            std::string err = velmarctl::ParseInitKey(k, &e);
            if (!err.empty()) {
                out["error"] = "velmar.open(init=...): " + err;
                out["usage"] = true;
                return out;
            }
            o.keys.push_back(e);
        }
        o.haveInitData = haveInit;
        if (!units.empty()) {
            std::string err = velmarctl::ParseUnitMap(units, &o.units);
            if (!err.empty()) {
                out["error"] = "velmar.open(units=...): " + err;
                out["usage"] = true;
                return out;
            }
            o.unitsGiven = true;
        }
        o.serviceName = name;
        o.slot = slot;
        o.board = board;
        board_ = board;
        StatusWord status = STATUS_OK;
        std::string err;
        bool loadFailed = false;
        std::vector<std::string> warnings;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            err = session_->Open(o, &status);
            loadFailed = session_->LoadFailed();
            warnings = session_->OpenWarnings();
        }
        if (err.empty() && !registers.is_none()) {
            registers_ = registers;
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            err = ConnectObject(&status);
        }
        out["error"] = err;
        out["load_failed"] = loadFailed;
        out["status"] = static_cast<uint32_t>(status);
        out["warnings"] = warnings;
        return out;
    }

    void Close() {
        std::unique_ptr<velmarctl::Session> s;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            s = std::move(session_);
            s.reset();
        }
        registers_ = py::none();
        pending_.reset();
    }

    // In a child made by fork: the session belongs to the parent's module; it is let go of
    // without a word to the driver (its memory stays until the child ends).
    void Abandon() {
        (void)session_.release();
        registers_.release(); // the reference stays counted: no Python call in a child's exit
    }

    // One command of the host's table, with its parameters: what it did.
    py::dict Command(const char* name, const velmarctl::Params& p) {
        Reply reply;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            RunLocked(name, p, &reply);
        }
        return ToPython(reply);
    }

    // The format the module reads its data in now. The look-ups are not part of any trace.
    py::dict Format() {
        velmarctl::SampleFormat f;
        std::string why;
        bool ok;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            ok = velmarctl::ModuleFormat(*session_, &f, &why);
            session_->TakeTrace();
        }
        if (!ok)
            throw std::runtime_error(why);
        return FormatDict(f);
    }

    // Samples in mV, frame by frame, encoded after the module's code type and handed to the
    // board with DAC_CMD_PUT_DATA.
    py::dict PutMillivolts(py::array_t<double, py::array::c_style | py::array::forcecast> mv) {
        std::vector<double> samples(mv.data(), mv.data() + mv.size());
        Reply reply;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            velmarctl::Result& r = reply.result;
            Begin("put-data", r);
            velmarctl::SampleFormat f;
            std::string why;
            if (!velmarctl::ModuleFormat(*session_, &f, &why)) {
                reply.error = why;
            } else if (!velmarctl::CodeTypeKnown(f.codeType)) {
                reply.error =
                    "code type " + std::to_string(f.codeType) + " has no known sample encoding";
            } else if (f.bits < 1 || f.bits > 32) {
                reply.error = "sample width " + std::to_string(f.bits) + " bits is not 1 to 32";
            } else {
                velmarctl::Encoded e = velmarctl::Encode(samples, f.codeType, f.bits, f.rangeMv);
                r.Add("samples", static_cast<uint32_t>(samples.size()),
                      std::to_string(samples.size()));
                r.Add("code_type", f.codeType, std::to_string(f.codeType));
                r.Add("bits", f.bits, std::to_string(f.bits));
                r.Add("range_mv", f.rangeMv, velmarctl::Mv(f.rangeMv));
                r.Add("min_code", e.minCode, std::to_string(e.minCode));
                r.Add("max_code", e.maxCode, std::to_string(e.maxCode));
                if (e.clipped) {
                    r.Add("clipped", e.clipped, std::to_string(e.clipped));
                    r.Warn(std::to_string(e.clipped) +
                           " samples lie outside the output range and were clamped to its ends");
                }
                Put(e.bytes, &reply);
            }
            if (!reply.error.empty())
                r.hasStatus = false;
        }
        return ToPython(reply);
    }

    // Bytes handed to the board as they stand (code words already packed).
    py::dict PutBytes(py::bytes data) {
        std::string_view v = data;
        std::vector<uint8_t> bytes(v.begin(), v.end());
        Reply reply;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            Begin("put-data", reply.result);
            Put(bytes, &reply);
        }
        return ToPython(reply);
    }

    py::object LastData() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        if (!session_->HaveData() || !session_->LastDataReached())
            return py::none();
        const std::vector<uint8_t>& d = session_->LastData();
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
        velmarctl::SampleFormat f;
        std::string why;
        std::vector<uint8_t> d;
        bool ok;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            ok = velmarctl::ModuleFormat(*session_, &f, &why);
            session_->TakeTrace();
            d = session_->LastData();
        }
        if (!ok)
            throw std::runtime_error(why);
        const std::vector<uint32_t> channels = velmarctl::SelectedChannels(f);
        const size_t n = channels.size();
        const size_t wordBytes = f.bits <= 16 ? 2 : 4;
        const size_t frames = n ? d.size() / wordBytes / n : 0;
        py::array_t<double> mv({frames, n});
        py::array_t<uint32_t> codes({frames, n});
        double* m = mv.mutable_data();
        uint32_t* c = codes.mutable_data();
        for (size_t i = 0; i < frames * n; ++i) {
            uint32_t w = 0;
            for (size_t b = 0; b < wordBytes; ++b)
                w |= static_cast<uint32_t>(d[i * wordBytes + b]) << (8 * b);
            c[i] = w;
            m[i] = velmarctl::CodeToMv(w, f);
        }
        return py::make_tuple(FormatDict(f), channels, mv, codes);
    }

    // SIDECMD_CTRL with the service's handle on a record the caller owns (read and written in
    // place): (status word, the accesses of the command).
    py::tuple Ctrl(uint32_t code, py::buffer record) {
        py::buffer_info info = record.request(true);
        void* p = info.size == 0 ? nullptr : info.ptr;
        StatusWord st;
        std::vector<nlohmann::json> trace;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            Live();
            if (!board_.empty())
                velmarctl::TouchBoard(board_);
            session_->TakeTrace();
            st = session_->Ctrl(code, p);
            for (const mdac::testbed::Access& a : session_->TakeTrace())
                trace.push_back(velmarctl::TraceJson(*session_, a));
        }
        py::list t;
        for (const nlohmann::json& a : trace)
            t.append(FromJson(a));
        return py::make_tuple(static_cast<uint32_t>(st), t);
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
    uint32_t BoardRegister(uint32_t unit, uint32_t reg, bool direct) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Live();
        return direct ? session_->Board().GetDirect(unit, reg) : session_->Board().Get(unit, reg);
    }

    // Re-raises an exception the register object raised during the last command.
    void TakePending() {
        if (pending_) {
            std::unique_ptr<py::error_already_set> e = std::move(pending_);
            e->restore();
            throw py::error_already_set();
        }
    }

    // The driver's register callback on a Python register object.
    static uint32_t MDAC_CDECL ObjectDispatch(void* context, uint32_t zero, uint32_t op,
                                              RegAccess* access) {
        auto* ctx = static_cast<ObjectContext*>(context);
        if (!ctx || ctx->base.magic != kObjectMagic || !ctx->host || !access)
            return mdac::testbed::kStatusBadContext;
        return ctx->host->ServeObject(zero, op, access);
    }

private:
    void Live() const {
        if (!session_)
            throw std::runtime_error("the session is closed");
    }

    void Begin(const char* command, velmarctl::Result& r) {
        if (!board_.empty())
            velmarctl::TouchBoard(board_);
        session_->TakeTrace();
        r.command = command;
    }

    void Put(const std::vector<uint8_t>& bytes, Reply* reply) {
        velmarctl::HandToBoard(*session_, bytes, reply->result);
        velmarctl::Explain(*session_, *velmarctl::FindCommand("put-data"), reply->result);
        Finish(reply);
    }

    void Finish(Reply* reply) {
        for (const mdac::testbed::Access& a : reply->result.trace)
            reply->trace.push_back(velmarctl::TraceJson(*session_, a));
    }

    // Runs one command of the table (the mutex held, the GIL released).
    void RunLocked(const char* name, const velmarctl::Params& p, Reply* reply) {
        velmarctl::Result& r = reply->result;
        if (!session_) {
            reply->error = "the session is closed";
            r.hasStatus = false;
            return;
        }
        const velmarctl::CommandSpec* c = velmarctl::FindCommand(name);
        if (!c) {
            reply->error = std::string("no host command ") + name;
            r.hasStatus = false;
            return;
        }
        if (c->validate) {
            std::string err = c->validate(p);
            if (!err.empty()) {
                reply->error = err;
                r.hasStatus = false;
                return;
            }
        }
        Begin(name, r);
        std::string why;
        bool ok = c->run(*session_, p, r, &why);
        if (c->name == "board" && ok && registers_connected_) {
            // The board was made afresh with a new module: it goes to the object again.
            StatusWord st = STATUS_OK;
            std::string err = ConnectObject(&st);
            if (!err.empty()) {
                ok = false;
                why = err;
            }
        }
        velmarctl::Explain(*session_, *c, r);
        if (!ok) {
            r.hasStatus = r.hasStatus && MDAC_STATUS_IS_ERROR(r.status) && !r.trace.empty();
            reply->error = why;
        }
        Finish(reply);
    }

    py::dict ToPython(const Reply& reply) const {
        const velmarctl::Result& r = reply.result;
        py::dict d;
        if (r.hasStatus) {
            d["status"] = static_cast<uint32_t>(r.status);
            d["status_name"] = velmarctl::StatusName(r.status);
        } else {
            d["status"] = py::none();
            d["status_name"] = py::none();
        }
        py::dict values;
        for (const velmarctl::Field& f : r.fields)
            values[py::str(f.key)] = FromJson(f.value);
        d["values"] = values;
        py::list notes, warnings;
        for (const velmarctl::Remark& m : r.remarks)
            (m.kind == "warning" ? warnings : notes).append(py::str(m.text));
        d["notes"] = notes;
        d["warnings"] = warnings;
        py::list trace;
        for (const nlohmann::json& a : reply.trace)
            trace.append(FromJson(a));
        d["trace"] = trace;
        d["text"] = r.block;
        d["error"] = reply.error;
        return d;
    }

    static py::dict FormatDict(const velmarctl::SampleFormat& f) {
        py::dict d;
        d["code_type"] = f.codeType;
        d["bits"] = f.bits;
        d["range_mv"] = f.rangeMv;
        d["mask"] = f.mask;
        d["channel_count"] = f.channels;
        d["rate_hz"] = f.rateHz;
        d["selected"] = velmarctl::SelectedChannels(f);
        return d;
    }

    // The module is connected a second time (SIDECMD_INIT), now to the register object; the
    // session's virtual board keeps a copy of every value that passes, for its trace. The
    // mutex is held and the GIL released.
    std::string ConnectObject(StatusWord* status) {
        context_ = ObjectContext{};
        context_.base.magic = kObjectMagic;
        context_.host = this;
        context_.base.hostId = session_->Board().HostId();
        SideInitParams init = session_->Board().InitParams();
        init.hostContext = &context_;
        init.callback = &Host::ObjectDispatch;
        StatusWord s = session_->Side(SIDECMD_INIT, &init);
        if (MDAC_STATUS_IS_ERROR(s)) {
            *status = s;
            return "SIDECMD_INIT with the register object failed: " + velmarctl::StatusText(s);
        }
        registers_connected_ = true;
        return {};
    }

    // One access: the object first (with the GIL taken back for it); then the same access
    // through the session's board (which holds the object's answer beforehand), so that the
    // trace shows it as for any board. Runs on the thread whose command made the access, with
    // this Host's mutex held.
    uint32_t ServeObject(uint32_t zero, uint32_t op, RegAccess* access) {
        VirtualBoard& board = session_->Board();
        const bool direct = op == RegReadDir || op == RegWriteDirBuf;
        uint32_t status = 0;
        std::optional<uint32_t> readValue;
        {
            py::gil_scoped_acquire gil;
            try {
                py::object got;
                if (op == RegReadInd || op == RegReadDir) {
                    got = registers_.attr("read")(access->unit, access->reg, direct);
                    if (py::isinstance<py::tuple>(got)) { // (value, status)
                        py::tuple t = got;
                        status = t[1].cast<uint32_t>();
                        got = t[0];
                    }
                    if (status == 0)
                        readValue = got.cast<uint32_t>();
                } else if (op == RegWriteInd) {
                    got = registers_.attr("write")(access->unit, access->reg, access->val, false);
                } else if (op == RegWriteDirBuf) {
                    py::bytes data(static_cast<const char*>(access->buf),
                                   access->buf ? access->bytes : 0);
                    if (py::hasattr(registers_, "write_buffer"))
                        got = registers_.attr("write_buffer")(access->unit, access->reg, data);
                    else
                        status = kStatusObjectFailed;
                }
                if ((op == RegWriteInd || op == RegWriteDirBuf) && got &&
                    py::isinstance<py::int_>(got))
                    status = got.cast<uint32_t>();
            } catch (py::error_already_set& e) {
                // The exception is kept for the caller; the driver sees a failed access.
                pending_ = std::make_unique<py::error_already_set>(std::move(e));
                status = kStatusObjectFailed;
            } catch (const py::cast_error&) {
                PyErr_SetString(PyExc_TypeError,
                                "registers: read must return an int or (value, status), the "
                                "writes None or a status word");
                pending_ = std::make_unique<py::error_already_set>();
                status = kStatusObjectFailed;
            }
        }
        if (readValue && access->unit < VirtualBoard::kUnits)
            direct ? board.SetDirect(access->unit, access->reg, *readValue)
                   : board.Set(access->unit, access->reg, *readValue);
        if (status != 0)
            board.FailNth(0, status); // recorded in the trace as the failed access it was
        uint32_t s = board.Callback()(board.Context(), zero, op, access);
        board.ClearFaults();
        return s;
    }

    // One call at a time on this Host; taken with the GIL released.
    std::recursive_mutex mutex_;
    std::unique_ptr<velmarctl::Session> session_;
    std::string board_;
    py::object registers_ = py::none();
    bool registers_connected_ = false;
    ObjectContext context_{};
    std::unique_ptr<py::error_already_set> pending_;
};

velmarctl::Params P() {
    return velmarctl::Params{};
}

// The board process of a named board, run by `python -m velmar._board`: holds the board and
// the published service until told to stop (the GIL released all the while).
int ServeBoard(const std::string& lib, const std::string& board, const std::string& idFile,
               const std::vector<std::string>& init, bool haveInit, std::optional<std::string> name,
               std::optional<uint32_t> pid, std::optional<uint32_t> hostId,
               const std::string& units, uint32_t slot) {
    velmarctl::HostOptions o;
    o.lib = lib;
    o.idFile = idFile;
    o.pid = pid;
    o.hostId = hostId;
    for (const std::string& k : init) {
        InitDataEntry e;
        if (!velmarctl::ParseInitKey(k, &e).empty())
            return 2;
        o.keys.push_back(e);
    }
    o.haveInitData = haveInit;
    if (!units.empty()) {
        if (!velmarctl::ParseUnitMap(units, &o.units).empty())
            return 2;
        o.unitsGiven = true;
    }
    o.serviceName = name;
    o.slot = slot;
    o.board = board;
    py::gil_scoped_release nogil;
    velmarctl::Session session;
    StatusWord st = STATUS_OK;
    if (!session.Open(o, &st).empty())
        return 1;
    velmarctl::BoardServer server(board);
    if (!server.Announce().empty())
        return 0; // another one serves the board
    server.Serve();
    return 0;
}

// Makes sure the board process of `board` runs (argv: the program and its arguments that
// serve the board); error text, empty when it runs.
std::string EnsureBoard(const std::string& board, const std::vector<std::string>& argv) {
    bool started = false;
    py::gil_scoped_release nogil;
    // The board process is this interpreter: velmarctl's starter runs the running program
    // (argv[0]) with the arguments that follow.
    std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    return velmarctl::EnsureBoardProcess(board, args, &started);
}

} // namespace
} // namespace velmarpy

PYBIND11_MODULE(_velmar, m) {
    using velmarpy::Host;
    using velmarpy::Num;
    using velmarpy::OnOff;
    using velmarpy::P;
    using velmarpy::Word;
    using Opt = std::optional<double>;
    m.doc() = "Binding of the velmar package to the host library (use the velmar package)";
    m.attr("__version__") = VELMAR_VERSION;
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
        .def("board_register", &Host::BoardRegister)
        .def("take_pending", &Host::TakePending);

    // One typed call per command: arguments as Python values, the reply as a dict.
    auto plain = [&h](const char* py, const char* cmd) {
        h.def(py, [cmd](Host& self) { return self.Command(cmd, P()); });
    };
    plain("info", "info");
    plain("avail", "avail");
    plain("unit", "unit");
    plain("status", "status");
    plain("acquire", "acquire");
    plain("relinquish", "relinquish");
    plain("get_rate", "rate");
    plain("get_clock", "clock");
    plain("get_master", "master");
    plain("get_start_mode", "start-mode");
    plain("get_mask", "mask");
    plain("get_code_type", "code-type");
    plain("get_format", "format");
    plain("get_enable", "enable");
    plain("fifo_reset", "fifo-reset");
    plain("main_pulse", "main-pulse");
    plain("aux_action", "aux-action");
    plain("dialog", "dialog");
    plain("regs", "regs");
    h.def("board_reset", [](Host& self) {
        auto p = P();
        p.a = "reset";
        return self.Command("board", p);
    });
    h.def("check", [](Host& self, uint32_t code) {
        auto p = P();
        p.a = Word(code);
        return self.Command("check", p);
    });
    h.def("write_id", [](Host& self, const std::string& path) {
        auto p = P();
        p.a = path;
        return self.Command("write-id", p);
    });
    h.def("draw_preview", [](Host& self, const std::string& path) {
        auto p = P();
        p.a = path;
        return self.Command("preview", p);
    });
    h.def("set_rate", [](Host& self, double hz) {
        auto p = P();
        p.a = Num(hz);
        return self.Command("rate", p);
    });
    h.def("set_clock", [](Host& self, double hz, uint32_t source, Opt rate) {
        auto p = P();
        p.a = Num(hz);
        p.source = Word(source);
        if (rate)
            p.rate = Num(*rate);
        return self.Command("clock", p);
    });
    auto word = [&h](const char* py, const char* cmd) {
        h.def(py, [cmd](Host& self, uint32_t v) {
            auto p = P();
            p.a = Word(v);
            return self.Command(cmd, p);
        });
    };
    word("set_master", "master");
    word("set_mask", "mask");
    word("set_code_type", "code-type");
    word("set_format", "format");
    h.def("set_start_mode", [](Host& self, uint32_t ss, uint32_t si, uint32_t sm, uint32_t ps,
                               uint32_t pi, uint32_t f15) {
        auto p = P();
        p.startSource = Word(ss);
        p.startInvert = Word(si);
        p.startMode = Word(sm);
        p.stopSource = Word(ps);
        p.stopInvert = Word(pi);
        p.flag15 = Word(f15);
        return self.Command("start-mode", p);
    });
    auto channelValue = [&h](const char* py, const char* cmd) {
        h.def(py, [cmd](Host& self, uint32_t ch, Opt v) {
            auto p = P();
            p.a = Word(ch);
            if (v)
                p.b = Num(*v);
            return self.Command(cmd, p);
        });
    };
    channelValue("gain", "gain");
    channelValue("out_range", "out-range");
    channelValue("bias", "bias");
    auto flag = [&h](const char* py, const char* cmd) {
        h.def(py, [cmd](Host& self, std::optional<bool> on) {
            auto p = P();
            if (on)
                p.a = OnOff(*on);
            return self.Command(cmd, p);
        });
    };
    flag("ctrl_bit7", "ctrl-bit7");
    flag("reg9_bit7", "reg9-bit7");
    h.def("reg9_low", [](Host& self, std::optional<uint32_t> n) {
        auto p = P();
        if (n)
            p.a = Word(*n);
        return self.Command("reg9-low", p);
    });
    h.def("set_enable", [](Host& self, bool on) {
        auto p = P();
        p.a = OnOff(on);
        return self.Command("enable", p);
    });
    h.def("counter",
          [](Host& self, const std::string& which, std::optional<uint32_t> v, bool enable) {
              if (which != "delay" && which != "output" && which != "skip")
                  throw py::value_error("counter: delay, output or skip");
              auto p = P();
              if (v) {
                  p.a = Word(*v);
                  p.enable = OnOff(enable);
              }
              return self.Command(which.c_str(), p);
          });
    h.def("specific", [](Host& self, uint32_t code, const std::vector<uint32_t>& words) {
        // The sub-commands with a row of their own report their arguments by name.
        static const std::pair<uint32_t, const char*> kRows[] = {
            {64, "set-reg9-fields"},   {66, "table-off"},       {67, "set-reg9-bit8"},
            {68, "set-reg9-bit0-inv"}, {69, "write-ctrl-word"}, {70, "set-count"}};
        static const size_t kArgs[] = {3, 0, 1, 1, 2, 1};
        auto p = P();
        for (size_t i = 0; i < 6; ++i)
            if (kRows[i].first == code && words.size() == kArgs[i]) {
                std::string* slots[] = {&p.a, &p.b, &p.c};
                for (size_t k = 0; k < words.size(); ++k)
                    *slots[k] = Word(words[k]);
                return self.Command(kRows[i].second, p);
            }
        p.a = Word(code);
        for (uint32_t w : words)
            p.list.push_back(Word(w));
        return self.Command("specific", p);
    });
    h.def("load_table",
          [](Host& self, const std::vector<uint32_t>& entries, std::optional<uint32_t> f) {
              auto p = P();
              for (uint32_t e : entries)
                  p.list.push_back(Word(e));
              if (f)
                  p.flag = Word(*f);
              return self.Command("load-table", p);
          });
    h.def("save", [](Host& self, const std::string& path, std::optional<std::string> section) {
        auto p = P();
        p.a = path;
        if (section)
            p.section = *section;
        return self.Command("save", p);
    });
    h.def("load", [](Host& self, const std::string& path, std::optional<std::string> section,
                     bool defaultsIfMissing) {
        auto p = P();
        p.a = path;
        if (section)
            p.section = *section;
        p.defaultsIfMissing = defaultsIfMissing;
        return self.Command("load", p);
    });
    h.def("board_set", [](Host& self, uint32_t unit, uint32_t reg, uint32_t value, bool direct) {
        auto p = P();
        p.a = Word(unit);
        p.b = Word(reg);
        p.c = Word(value);
        p.direct = direct;
        return self.Command("board-set", p);
    });

    m.def("status_name", [](uint32_t s) { return velmarctl::StatusName(s); });
    m.def("status_meaning", [](uint32_t s) { return velmarctl::StatusMeaning(s); });
    m.def("check_board_name", [](const std::string& n) { return velmarctl::CheckBoardName(n); });
    m.def("ensure_board", &velmarpy::EnsureBoard);
    m.def("touch_board", [](const std::string& b) { velmarctl::TouchBoard(b); });
    m.def("serve_board", &velmarpy::ServeBoard);
}
