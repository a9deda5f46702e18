// _velmar: the Python package's way into velmarctl's host. A Host is one velmarctl session (the
// driver loaded through its four exports, one module on a virtual board, its DAC service
// published); commands run through velmarctl's own command table and come back as velmarctl's
// JSON result objects, so that the package reports exactly what velmarctl would. The sample
// path takes NumPy arrays and uses velmarctl's encoder and decoder.
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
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
#include "Script.h"
#include "Session.h"
#include "Waveform.h"
#include "hostkit/VirtualBoard.h"

namespace py = pybind11;
using mdac::testbed::VirtualBoard;

namespace velmarpy {
namespace {

// Host context of a Python register object: the board's context layout (the driver reads the
// host identification word at its byte offset 48), then the Host the callback serves.
class Host;
struct ObjectContext {
    mdac::testbed::HostContext base;
    Host* host;
};
constexpr uint32_t kObjectMagic = 0x4a424f50u; // "POBJ"
// What the callback returns when the register object raised or returned something unusable.
constexpr uint32_t kStatusObjectFailed = 0xC00F0010u;

// velmarctl's JSON result line (trace included), with the text lines of the result (info,
// regs) that only its text output shows.
std::string ResultLine(velmarctl::Session& s, const velmarctl::Result& r) {
    std::ostringstream out;
    velmarctl::Printer(out, true, true, false).Print(s, r);
    std::string line = out.str();
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (r.block.empty())
        return line;
    nlohmann::json j = nlohmann::json::parse(line);
    j["block"] = r.block;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Adds "tool_error" (what the host itself could not do) to a JSON result line.
std::string WithToolError(const std::string& line, const std::string& why) {
    nlohmann::json j = line.empty() ? nlohmann::json::object() : nlohmann::json::parse(line);
    j["tool_error"] = why;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class Host {
public:
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Returns "" on success, else the reason; *status the driver's status where it refused.
    py::tuple Open(const std::string& lib, const std::string& board, const std::string& idFile,
                   const std::vector<std::string>& init, bool haveInit,
                   std::optional<std::string> name, std::optional<uint32_t> pid,
                   std::optional<uint32_t> hostId, const std::string& units, uint32_t slot,
                   py::object registers) {
        velmarctl::HostOptions o;
        o.lib = lib;
        o.idFile = idFile;
        o.pid = pid;
        o.hostId = hostId;
        for (const std::string& k : init) {
            InitDataEntry e;
            std::string err = velmarctl::ParseInitKey(k, &e);
            if (!err.empty())
                throw py::value_error("init: " + err);
            o.keys.push_back(e);
        }
        o.haveInitData = haveInit;
        if (!units.empty()) {
            std::string err = velmarctl::ParseUnitMap(units, &o.units);
            if (!err.empty())
                throw py::value_error("units: " + err);
            o.unitsGiven = true;
        }
        o.serviceName = name;
        o.slot = slot;
        o.board = board;
        StatusWord status = STATUS_OK;
        std::string err = session_.Open(o, &status);
        if (err.empty() && !registers.is_none())
            err = ConnectObject(registers, &status);
        return py::make_tuple(err, static_cast<uint32_t>(status), session_.LoadFailed(),
                              session_.OpenWarnings());
    }

    void Close() {
        session_.Close();
        registers_ = py::none();
    }

    // One command line in velmarctl's script language: velmarctl's JSON result (trace
    // included), or {"usage_error": ...} / {"help": ...}.
    std::string Run(const std::string& line) {
        // A line parses the same every time: the parse of a line that names a command without
        // checks of file contents is kept (velmarctl's parser is most of a command's cost).
        auto hit = parsed_.find(line);
        if (hit != parsed_.end())
            return RunOne(hit->second);
        velmarctl::ParsedLine p = velmarctl::ParseLine(line);
        if (p.error.empty() && p.commands.size() == 1 && !p.commands[0].command->validate) {
            if (parsed_.size() >= kParsedLines)
                parsed_.clear();
            parsed_.emplace(line, p.commands[0]);
        }
        if (!p.error.empty())
            return nlohmann::json{{"usage_error", p.error}}.dump();
        if (p.commands.empty())
            return nlohmann::json{{"help", p.help}}.dump();
        std::string out;
        for (const velmarctl::Invocation& inv : p.commands)
            out = RunOne(inv);
        return out;
    }

    // The format the module reads its data in now: code type, width, range, mask, channels
    // and rate (0: no rate). The look-ups are not part of any command's trace.
    py::dict Format() {
        velmarctl::SampleFormat f;
        std::string why;
        if (!ModuleFormat(&f, &why))
            throw std::runtime_error(why);
        session_.TakeTrace();
        return FormatDict(f);
    }

    // Samples in mV, frame by frame (one value per selected channel in turn), encoded after the
    // module's code type with velmarctl's encoder and handed to the board with DAC_CMD_PUT_DATA.
    std::string PutMillivolts(py::array_t<double, py::array::c_style | py::array::forcecast> mv) {
        velmarctl::Result r = NewResult("put-data");
        velmarctl::SampleFormat f;
        std::string why;
        if (!ModuleFormat(&f, &why))
            return WithToolError("", why);
        if (!velmarctl::CodeTypeKnown(f.codeType))
            return WithToolError("", "code type " + std::to_string(f.codeType) +
                                         " has no known sample encoding");
        if (f.bits < 1 || f.bits > 32)
            return WithToolError("",
                                 "sample width " + std::to_string(f.bits) + " bits is not 1 to 32");
        const double* p = mv.data();
        std::vector<double> samples(p, p + mv.size());
        velmarctl::Encoded e = velmarctl::Encode(samples, f.codeType, f.bits, f.rangeMv);
        r.Add("samples", static_cast<uint32_t>(samples.size()), std::to_string(samples.size()));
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
        return Put(e.bytes, r);
    }

    // Bytes handed to the board as they stand (raw code words already packed).
    std::string PutBytes(py::bytes data) {
        velmarctl::Result r = NewResult("put-data");
        std::string_view v = data;
        std::vector<uint8_t> bytes(v.begin(), v.end());
        return Put(bytes, r);
    }

    // What the last data command handed to the board; None when none ran or nothing arrived.
    py::object LastData() const {
        if (!session_.HaveData() || !session_.LastDataReached())
            return py::none();
        const std::vector<uint8_t>& d = session_.LastData();
        return py::bytes(reinterpret_cast<const char*>(d.data()), d.size());
    }
    bool HaveData() const { return session_.HaveData(); }

    // The last data decoded with the module's format now: (format, channels, frames x channels
    // millivolts, frames x channels code words). Whole frames only.
    py::tuple Decode() {
        velmarctl::SampleFormat f;
        std::string why;
        if (!ModuleFormat(&f, &why))
            throw std::runtime_error(why);
        session_.TakeTrace();
        const std::vector<uint8_t>& d = session_.LastData();
        const std::vector<uint32_t> channels = velmarctl::SelectedChannels(f);
        const size_t n = channels.size();
        const size_t wordBytes = f.bits <= 16 ? 2 : 4;
        const size_t frames = d.size() / wordBytes / n;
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
    // place): the status word. Nothing is traced away: the trace holds this call's accesses.
    uint32_t Ctrl(uint32_t code, py::buffer record) {
        py::buffer_info info = record.request(true);
        if (!board_.empty())
            velmarctl::TouchBoard(board_);
        session_.TakeTrace();
        void* p = info.size == 0 ? nullptr : info.ptr;
        return session_.Ctrl(code, p);
    }

    // The accesses since the last command began (velmarctl's JSON form of each).
    std::string TraceJson() {
        nlohmann::json t = nlohmann::json::array();
        for (const mdac::testbed::Access& a : session_.Board().Trace())
            t.push_back(velmarctl::TraceJson(session_, a));
        return t.dump();
    }

    std::string ServiceName() const { return session_.ServiceName(); }
    std::string LibraryPath() const { return session_.LibraryPath(); }
    uint32_t ModulePid() const { return session_.ModulePid(); }
    int32_t CreationResult() const { return session_.CreationResult(); }
    std::string DefaultSection() const { return session_.DefaultSection(); }
    bool Available() const { return session_.Available(); }
    uint32_t BoardRegister(uint32_t unit, uint32_t reg, bool direct) {
        return direct ? session_.Board().GetDirect(unit, reg) : session_.Board().Get(unit, reg);
    }
    int UnitWithId(uint32_t id) const { return session_.UnitWithId(id); }

    // The driver's register callback on a Python register object.
    static uint32_t MDAC_CDECL ObjectDispatch(void* context, uint32_t zero, uint32_t op,
                                              RegAccess* access) {
        auto* ctx = static_cast<ObjectContext*>(context);
        if (!ctx || ctx->base.magic != kObjectMagic || !ctx->host || !access)
            return mdac::testbed::kStatusBadContext;
        return ctx->host->ServeObject(zero, op, access);
    }

private:
    velmarctl::Result NewResult(const char* command) {
        if (!board_.empty())
            velmarctl::TouchBoard(board_);
        session_.TakeTrace();
        velmarctl::Result r;
        r.command = command;
        return r;
    }

    std::string Put(const std::vector<uint8_t>& bytes, velmarctl::Result& r) {
        velmarctl::HandToBoard(session_, bytes, r);
        velmarctl::Explain(session_, *velmarctl::FindCommand("put-data"), r);
        return ResultLine(session_, r);
    }

    // velmarctl's runner without its printing: the result as a JSON line.
    std::string RunOne(const velmarctl::Invocation& inv) {
        velmarctl::Result r = NewResult(inv.command->name.c_str());
        r.line = inv.line;
        std::string why;
        bool ok = inv.command->run(session_, *inv.params, r, &why);
        if (inv.command->name == "board" && ok && !registers_.is_none()) {
            // The board was made afresh with a new module: it goes to the object again.
            StatusWord st = STATUS_OK;
            std::string err = ConnectObject(registers_, &st);
            if (!err.empty()) {
                ok = false;
                why = err;
            }
        }
        velmarctl::Explain(session_, *inv.command, r);
        if (!ok) {
            r.hasStatus = r.hasStatus && MDAC_STATUS_IS_ERROR(r.status) && !r.trace.empty();
            return WithToolError(ResultLine(session_, r), why);
        }
        return ResultLine(session_, r);
    }

    bool ModuleFormat(velmarctl::SampleFormat* f, std::string* why) {
        return velmarctl::ModuleFormat(session_, f, why);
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
    // session's virtual board keeps a copy of every value that passes, for its trace.
    std::string ConnectObject(py::object registers, StatusWord* status) {
        for (const char* m : {"read", "write"})
            if (!py::hasattr(registers, m))
                throw py::type_error(std::string("registers: the object has no ") + m +
                                     "(unit, reg, ...) method");
        registers_ = registers;
        context_ = ObjectContext{};
        context_.base.magic = kObjectMagic;
        context_.host = this;
        context_.base.hostId = session_.Board().HostId();
        SideInitParams init = session_.Board().InitParams();
        init.hostContext = &context_;
        init.callback = &Host::ObjectDispatch;
        StatusWord s = session_.Side(SIDECMD_INIT, &init);
        if (MDAC_STATUS_IS_ERROR(s)) {
            *status = s;
            return "SIDECMD_INIT with the register object failed: " + velmarctl::StatusText(s);
        }
        return {};
    }

    // One access: the object first; then the same access through the session's board (which
    // holds the object's answer beforehand), so that the trace shows it as velmarctl does.
    uint32_t ServeObject(uint32_t zero, uint32_t op, RegAccess* access) {
        VirtualBoard& board = session_.Board();
        const bool direct = op == RegReadDir || op == RegWriteDirBuf;
        uint32_t status = 0;
        try {
            py::object got;
            if (op == RegReadInd || op == RegReadDir) {
                got = registers_.attr("read")(access->unit, access->reg, direct);
                if (py::isinstance<py::tuple>(got)) { // (value, status)
                    py::tuple t = got;
                    status = t[1].cast<uint32_t>();
                    got = t[0];
                }
                if (status == 0) {
                    uint32_t v = got.cast<uint32_t>();
                    if (access->unit < VirtualBoard::kUnits)
                        direct ? board.SetDirect(access->unit, access->reg, v)
                               : board.Set(access->unit, access->reg, v);
                }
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
            if ((op == RegWriteInd || op == RegWriteDirBuf) && !got.is_none() &&
                py::isinstance<py::int_>(got))
                status = got.cast<uint32_t>();
        } catch (py::error_already_set& e) {
            // The exception is kept for the caller; the driver sees a failed access.
            pending_ = std::make_unique<py::error_already_set>(std::move(e));
            status = kStatusObjectFailed;
        } catch (const py::cast_error&) {
            PyErr_SetString(PyExc_TypeError,
                            "registers: read must return an int or (value, status), the writes "
                            "None or a status word");
            pending_ = std::make_unique<py::error_already_set>();
            status = kStatusObjectFailed;
        }
        if (status != 0)
            board.FailNth(0, status); // recorded in the trace as the failed access it was
        uint32_t s = board.Callback()(board.Context(), zero, op, access);
        board.ClearFaults();
        return s;
    }

    static constexpr size_t kParsedLines = 512;
    std::unordered_map<std::string, velmarctl::Invocation> parsed_;
    velmarctl::Session session_;
    std::string board_;
    py::object registers_ = py::none();
    ObjectContext context_{};
    std::unique_ptr<py::error_already_set> pending_;

public:
    void SetBoardName(const std::string& b) { board_ = b; }
    // Re-raises an exception the register object raised during the last command.
    void RaisePending() {
        if (pending_) {
            std::unique_ptr<py::error_already_set> e = std::move(pending_);
            e->restore();
            throw py::error_already_set();
        }
    }
};

} // namespace
} // namespace velmarpy

PYBIND11_MODULE(_velmar, m) {
    using velmarpy::Host;
    m.doc() = "Binding of the velmar package to velmarctl's host (use the velmar package)";
    py::class_<Host>(m, "Host")
        .def(py::init<>())
        .def("open", &Host::Open)
        .def("close", &Host::Close)
        .def("run", &Host::Run)
        .def("format", &Host::Format)
        .def("put_millivolts", &Host::PutMillivolts)
        .def("put_bytes", &Host::PutBytes)
        .def("last_data", &Host::LastData)
        .def("have_data", &Host::HaveData)
        .def("decode", &Host::Decode)
        .def("ctrl", &Host::Ctrl)
        .def("trace_json", &Host::TraceJson)
        .def("service_name", &Host::ServiceName)
        .def("library_path", &Host::LibraryPath)
        .def("module_pid", &Host::ModulePid)
        .def("creation_result", &Host::CreationResult)
        .def("default_section", &Host::DefaultSection)
        .def("available", &Host::Available)
        .def("board_register", &Host::BoardRegister)
        .def("unit_with_id", &Host::UnitWithId)
        .def("set_board_name", &Host::SetBoardName)
        .def("raise_pending", &Host::RaisePending);
    m.def("status_name", [](uint32_t s) { return velmarctl::StatusName(s); });
    m.def("status_meaning", [](uint32_t s) { return velmarctl::StatusMeaning(s); });
    m.def("check_board_name", [](const std::string& n) { return velmarctl::CheckBoardName(n); });
    m.def("command_names", [] {
        std::vector<std::string> out;
        for (const velmarctl::CommandSpec& c : velmarctl::Commands())
            out.push_back(c.name);
        return out;
    });
    m.def("command_help", [](const std::string& name) {
        const velmarctl::CommandSpec* c = velmarctl::FindCommand(name);
        return c ? c->help : std::string();
    });
}
