// Data and waveforms: sample data for the board (generated, from a text file or as raw bytes)
// and a picture of what the last data command handed to the board.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CommandKit.h"
#include "DataPath.h"
#include "Names.h"
#include "Parse.h"
#include "Preview.h"
#include "Waveform.h"

namespace velmarctl {
namespace {

// Returns false only if the file can't be opened. An empty file gives true and an empty vector, a
// difference ValidatePutData relies on. Earlier contents of out are replaced.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Sample values in mV from text: blanks, commas and line breaks separate, '#' starts a comment.
std::string ParseSampleText(const std::string& path, std::vector<double>* mv) {
    std::vector<uint8_t> raw;
    if (!ReadFile(path, &raw))
        return "cannot read '" + path + "'";
    std::string content(raw.begin(), raw.end());
    // Commas become blanks before the split, so "1,2", "1, 2" and "1,,2" all give two samples; an
    // empty field is not a zero sample. Line breaks stay, which keeps the line count right.
    std::replace(content.begin(), content.end(), ',', ' ');
    std::istringstream in(content);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so that the number in an error message matches the
        // line in the file.
        ++n;
        std::vector<std::string> words;
        SplitLine(line, &words);
        for (const std::string& w : words) {
            // The first bad word ends the parse. mv may hold the values before it by then, so the
            // caller has to drop them on an error.
            auto v = ParseReal(w, "mV");
            if (!v)
                return path + ": line " + std::to_string(n) + ": '" + w + "' is not a value in mV";
            mv->push_back(*v);
        }
    }
    // A file of nothing but comments is refused here; after success mv holds at least one value.
    if (mv->empty())
        return path + ": no sample values";
    return {};
}

// Draws the last data of the session into path (.svg, or .png where cairo is built in).
bool DrawPreview(Session& s, const std::string& path, Result& r, std::string* error) {
    // The two refusals differ: here no data command has run at all, below one has run but left
    // nothing to draw.
    if (!s.HaveData()) {
        *error = "no data command has run in this session (put-data first, in the same script "
                 "or shell)";
        return false;
    }
    if (!s.LastDataReached()) {
        *error = "the last data command handed nothing to the board";
        return false;
    }
    // The format is asked for now and not stored with the data. Settings changed since put-data
    // therefore alter the picture, and the --code-type, --bits and --range given to put-data have
    // no part in it.
    SampleFormat f;
    std::string why;
    if (!ModuleFormat(s, &f, &why)) {
        *error = why;
        return false;
    }
    std::vector<ChannelTrace> traces = Decode(s.LastData(), f);
    std::string title = "put-data: " + FormatTitle(f, traces.size());
    // The length test keeps a bare ".png" from counting as a picture name, and it keeps size() - 4
    // from wrapping around on shorter paths. Anything else is written as SVG, so callers check the
    // ending first.
    bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    if (png) {
        if (!WritePng(path, traces, f, title, error))
            return false;
    } else {
        std::ofstream out(path, std::ios::binary);
        out << RenderSvg(traces, f, title);
        // One test covers a failed open as well, because output to a stream that isn't open leaves
        // it in a failed state.
        if (!out) {
            *error = "cannot write '" + path + "'";
            return false;
        }
    }
    r.Add("preview", path, path);
    r.Add("channels", static_cast<uint32_t>(traces.size()), std::to_string(traces.size()));
    r.Add("frames", static_cast<uint32_t>(traces[0].points.size()),
          std::to_string(traces[0].points.size()));
    if (f.rateHz <= 0)
        r.Note("the driver reports no rate (no master unit): the time axis counts frames");
    return true;
}

// Returns an empty string for a usable name, otherwise the complaint. The match is case-sensitive:
// "out.svg" passes and "out.SVG" doesn't. Called during validation, it catches a bad name before
// any samples are sent.
std::string ValidatePreviewPath(const std::string& path) {
    bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    bool svg = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
    if (!png && !svg)
        return "'" + path + "': give a file name ending in .svg or .png";
    if (png && !PngSupported())
        return "'" + path +
               "': PNG output is not built into this velmarctl (it needs cairo); "
               "write an .svg";
    return {};
}

bool RunPutData(Session& s, const Params& p, Result& r, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!p.file.empty()) {
        if (!ReadFile(p.file, &bytes)) {
            *error = "--file: cannot read '" + p.file + "'";
            return false;
        }
        r.Add("source", p.file, p.file);
    } else {
        SampleFormat f;
        std::string why;
        if (!ModuleFormat(s, &f, &why) &&
            (p.codeType.empty() || p.bits.empty() || p.range.empty())) {
            *error = why + "; give --code-type, --bits and --range";
            return false;
        }
        if (!p.codeType.empty())
            f.codeType = Word(p.codeType);
        if (!p.bits.empty())
            f.bits = Word(p.bits);
        if (!p.range.empty())
            f.rangeMv = RealOf(p.range, "mV");
        if (!CodeTypeKnown(f.codeType)) {
            *error = "code type " + std::to_string(f.codeType) +
                     " has no known sample encoding; give --code-type 0 or 1";
            return false;
        }
        if (f.bits < 1 || f.bits > 32) {
            *error = "sample width " + std::to_string(f.bits) + " bits is not 1 to 32; give --bits";
            return false;
        }
        std::vector<double> mv;
        if (!p.text.empty()) {
            std::string err = ParseSampleText(p.text, &mv);
            if (!err.empty()) {
                *error = "--text: " + err;
                return false;
            }
            r.Add("source", p.text, p.text);
        } else {
            // One waveform per channel the mask selects, interleaved frame by frame; channel k
            // is shifted by k times --phase degrees.
            Wave wave = Wave::Sine;
            WaveFromName(p.a, &wave);
            const uint32_t frames = p.samples.empty() ? 1024u : Word(p.samples);
            const double periods = p.periods.empty() ? 1.0 : RealOf(p.periods);
            const double offset = p.offset.empty() ? 0.0 : RealOf(p.offset, "mV");
            const double amplitude =
                p.amplitude.empty() ? f.rangeMv / 2.0 : RealOf(p.amplitude, "mV");
            const double phase = p.phase.empty() ? 0.0 : RealOf(p.phase);
            const size_t n = SelectedChannels(f).size();
            std::vector<std::vector<double>> per;
            for (size_t k = 0; k < n; ++k)
                per.push_back(Generate(wave, frames, amplitude, offset, periods,
                                       phase * static_cast<double>(k) / 360.0));
            for (uint32_t i = 0; i < frames; ++i)
                for (size_t k = 0; k < n; ++k)
                    mv.push_back(per[k][i]);
            r.Add("wave", p.a, p.a);
            r.Add("amplitude_mv", amplitude, Mv(amplitude));
            r.Add("offset_mv", offset, Mv(offset));
            if (n > 1)
                r.Add("channels", static_cast<uint32_t>(n), std::to_string(n));
        }
        Encoded e = Encode(mv, f.codeType, f.bits, f.rangeMv);
        bytes = e.bytes;
        r.Add("samples", static_cast<uint32_t>(mv.size()), std::to_string(mv.size()));
        r.Add("code_type", f.codeType,
              std::to_string(f.codeType) + " (" + CodeTypeName(f.codeType) + ")");
        r.Add("bits", f.bits, std::to_string(f.bits));
        r.Add("range_mv", f.rangeMv, Mv(f.rangeMv));
        r.Add("min_code", e.minCode, std::to_string(e.minCode));
        r.Add("max_code", e.maxCode, std::to_string(e.maxCode));
        if (e.clipped) {
            r.Add("clipped", e.clipped, std::to_string(e.clipped));
            r.Warn(std::to_string(e.clipped) + " samples lie outside the output range and were "
                                               "clamped to its ends");
        }
    }
    const size_t own = r.remarks.size();
    HandToBoard(s, bytes, r);
    if (p.preview.empty())
        return true;
    // What the status means comes last, after the preview's remarks.
    std::vector<Remark> status(r.remarks.begin() + static_cast<std::ptrdiff_t>(own),
                               r.remarks.end());
    r.remarks.resize(own);
    const bool drawn = DrawPreview(s, p.preview, r, error);
    r.remarks.insert(r.remarks.end(), status.begin(), status.end());
    return drawn;
}

// Finds faults that show without the module, before the command runs. RunPutData doesn't reuse
// anything from here and reads the files again.
std::string ValidatePutData(const Params& p) {
    // Each bool counts as 0 or 1, so the sum is the number of sources given: none gives 0, a
    // waveform together with --file gives 2, and both are refused.
    int sources = (!p.a.empty()) + (!p.file.empty()) + (!p.text.empty());
    if (sources != 1)
        return "WAVE: give exactly one of a waveform (sine, square, ramp), --file or --text";
    if (!p.codeType.empty() && !CodeTypeKnown(Word(p.codeType)))
        return "--code-type: " + p.codeType + " has no known encoding (0 or 1)";
    if (!p.bits.empty() && (Word(p.bits) < 1 || Word(p.bits) > 32))
        return "--bits: " + p.bits + " is not 1 to 32";
    // The text is parsed in full just for its error; the values are thrown away.
    if (!p.text.empty()) {
        std::vector<double> mv;
        std::string err = ParseSampleText(p.text, &mv);
        if (!err.empty())
            return "--text: " + err;
    }
    if (!p.file.empty()) {
        std::vector<uint8_t> bytes;
        // Only a file that can be read and is empty is refused here. One that can't be opened
        // passes and is reported by RunPutData.
        if (ReadFile(p.file, &bytes) && bytes.empty())
            return "--file: '" + p.file + "' is empty: no samples to write";
    }
    if (!p.preview.empty())
        return ValidatePreviewPath(p.preview).empty()
                   ? std::string()
                   : "--preview: " + ValidatePreviewPath(p.preview);
    return {};
}

// Numbers are bound as strings so that an empty one means "not given"; RunPutData then falls back
// to its default or to the module's value.
void PutDataOptions(CLI::App* a, Params& p) {
    a->add_option("WAVE", p.a, "sine, square or ramp")
        ->check(CLI::IsMember({"sine", "square", "ramp"}));
    a->add_option("--samples", p.samples, "frames: samples per channel (default 1024)")
        ->type_name("WORD")
        ->check(CLI::Validator(
            [](std::string& s) {
                auto v = ParseWord(s);
                // An empty string tells CLI11 that the value is good. The upper bound, 1 shifted
                // left by 24, is the 16777216 in the message and counts frames per channel, not
                // samples in total.
                return v && *v >= 1 && *v <= (1u << 24) ? std::string() : "must be 1 to 16777216";
            },
            "", ""));
    a->add_option("--amplitude", p.amplitude, "amplitude in mV (default half the range)")
        ->check(RealCheck("mV"))
        ->type_name("MV");
    a->add_option("--offset", p.offset, "offset in mV (default 0)")
        ->check(RealCheck("mV"))
        ->type_name("MV");
    a->add_option("--periods", p.periods, "periods in the buffer (default 1)")
        ->check(RealCheck(""))
        ->type_name("REAL");
    a->add_option("--phase", p.phase,
                  "phase step from one channel to the next, degrees (default 0)")
        ->check(RealCheck(""))
        ->type_name("DEG");
    a->add_option("--file", p.file, "binary file sent as it stands")
        ->check(FileCheck())
        ->type_name("FILE");
    a->add_option("--text", p.text, "text file of sample values in mV")
        ->check(FileCheck())
        ->type_name("FILE");
    a->add_option("--code-type", p.codeType, "encode with this code type (0 or 1)")
        ->check(WordCheck())
        ->type_name("WORD");
    a->add_option("--bits", p.bits, "sample width (default: the module's)")
        ->check(WordCheck())
        ->type_name("WORD");
    a->add_option("--range", p.range, "output range in mV (default: the module's)")
        ->check(RealCheck("mV"))
        ->type_name("MV");
    // Has no check of its own; ValidatePutData tests the ending.
    a->add_option("--preview", p.preview, "then draw what the board received (.svg or .png)")
        ->type_name("FILE");
}

} // namespace

// preview and put-data --preview both end in DrawPreview, so a change to the drawing shows in
// both.
void AddDataCommands(CommandList& out) {
    out.push_back({"put-data",
                   "DAC_CMD_PUT_DATA: samples from a file, or a generated sine, square or ramp "
                   "per selected channel, encoded per the module's code type",
                   PutDataOptions, RunPutData, ValidatePutData});
    out.push_back({"preview",
                   "Draw what the last data command handed to the board, decoded with the "
                   "module's code type, width, mask, range and rate (.svg, or .png)",
                   [](CLI::App* a, Params& p) {
                       a->add_option("FILE", p.a, "picture file, .svg or .png")
                           ->required()
                           ->type_name("FILE");
                   },
                   [](Session& s, const Params& p, Result& r, std::string* error) {
                       // Drawing sends no data command, so there is no driver status to show.
                       r.hasStatus = false;
                       return DrawPreview(s, p.a, r, error);
                   },
                   [](const Params& p) {
                       // Runs before the command, so DrawPreview can treat whatever isn't .png as
                       // .svg.
                       std::string err = ValidatePreviewPath(p.a);
                       return err.empty() ? err : "FILE: " + err;
                   },
                   false});
}

} // namespace velmarctl
