// Streaming: samples from a file or standard input played in time on the virtual board (timed
// playback), until the end of the input or Ctrl-C, with a progress line on standard error:
// samples played, the rate, the underruns.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "CommandKit.h"
#include "hostkit/Dac.h"
#include "hostkit/VirtualBoard.h"
#include "hostkit/VirtualBoardStream.h"

namespace velmarctl {
namespace {

using mdac::hostkit::Dac;
using mdac::hostkit::SampleFormat;
using mdac::testbed::BoardStream;
using mdac::testbed::VirtualBoard;
using Clock = std::chrono::steady_clock;

constexpr size_t kChunkFrames = 4096;

// The signal handler does nothing but set this flag, and volatile sig_atomic_t is the type the
// language lets a handler write. The loops of RunStream test it and then leave in the ordinary
// way, so the stream is still stopped and reported.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) {
    gInterrupted = 1;
}

// The samples of the input, a chunk at a time: binary 16-bit code words (little-endian,
// interleaved frames, as put-data --file takes them), or text values in mV (blanks, commas
// and line breaks separate, '#' starts a comment) encoded after the module's format.
class Input {
public:
    // The FILE stays the caller's: Input never closes it. The format is copied.
    Input(std::FILE* f, bool text, const SampleFormat& format)
        : f_(f), text_(text), format_(format) {}

    // Appends up to `words` words; false at the end of the input (or on a bad value: error).
    bool Read(size_t words, std::vector<uint16_t>* out, std::string* error) {
        out->clear();
        if (!text_) {
            out->resize(words);
            // fread counts whole words, so an odd byte at the end of the input is left out. A
            // short chunk still returns true; the end shows on the next call, which gets 0 words.
            size_t n = std::fread(out->data(), 2, words, f_);
            out->resize(n);
            return n > 0;
        }
        std::vector<double> mv;
        while (mv.size() < words) {
            int c = std::fgetc(f_);
            if (c == EOF)
                break;
            // The comment is skipped up to its line break, which c then holds, so the test below
            // still ends a value written right before the '#' and counts the line: "12.5#peak"
            // gives 12.5.
            if (c == '#') {
                while (c != EOF && c != '\n')
                    c = std::fgetc(f_);
            }
            if (c == EOF || c == '\n' || c == ' ' || c == '\t' || c == '\r' || c == ',') {
                // Flush comes before the line count, so a bad value is reported with the line it
                // stands on. Separators in a row flush an empty word, which adds nothing.
                if (!Flush(&mv, error))
                    return false;
                if (c == '\n')
                    ++line_;
                continue;
            }
            word_ += static_cast<char>(c);
        }
        // The last value may end at EOF with no separator behind it. When the chunk is full, word_
        // is already empty, because the loop then ended right after a Flush.
        if (mv.size() < words && !Flush(&mv, error))
            return false;
        mdac::hostkit::Encoded e = mdac::hostkit::Encode(mv, format_);
        // The low byte comes first: the bytes 0x34, 0x12 become the word 0x1234.
        for (size_t i = 0; i + 1 < e.bytes.size(); i += 2)
            out->push_back(static_cast<uint16_t>(e.bytes[i] | e.bytes[i + 1] << 8));
        clipped_ += e.clipped;
        return !out->empty();
    }
    uint64_t Clipped() const { return clipped_; }

private:
    // Turns the collected word into one value. strtod has to use up the whole word, so "12mV" is
    // refused. The word is emptied either way, so the next one starts fresh.
    bool Flush(std::vector<double>* mv, std::string* error) {
        if (word_.empty())
            return true;
        char* end = nullptr;
        double v = std::strtod(word_.c_str(), &end);
        if (*end) {
            *error = "line " + std::to_string(line_) + ": '" + word_ + "' is not a value in mV";
            word_.clear();
            return false;
        }
        mv->push_back(v);
        word_.clear();
        return true;
    }

    std::FILE* f_;
    bool text_;
    SampleFormat format_;
    std::string word_;
    int line_ = 1;
    uint64_t clipped_ = 0;
};

// Returns false with *error set when the stream cannot be set up or the input holds a bad value. A
// driver failure in the stream itself returns true and goes into r.status, so the counts reached
// until then are still reported.
bool RunStream(Session& s, const Params& p, Result& r, std::string* error) {
    Dac dac(s);
    if (!s.Available())
        dac.QueryAvailable();
    if (!p.rate.empty()) {
        // The rate needs a master unit: the DacUnit, unless one is master already.
        auto master = dac.Master();
        // A master that is already set is left alone. If it could not be read, applied is empty
        // and nothing is changed here either.
        if (master.applied && *master.applied == mdac::hostkit::MasterUnit::None)
            dac.SetMaster(mdac::hostkit::MasterUnit::Dac);
        auto set = dac.SetRate(RealOf(p.rate, "Hz"));
        if (set.Error()) {
            *error = "--rate: DAC_CMD_SET_RATE failed: " + mdac::hostkit::StatusText(set.status);
            return false;
        }
    }
    auto format = dac.ModuleFormat();
    auto config = dac.Config();
    if (!format.applied || !config.applied) {
        *error = "the module's format cannot be read: " +
                 mdac::hostkit::StatusText(format.applied ? config.status : format.status);
        return false;
    }
    const SampleFormat f = *format.applied;
    // Both input forms hand over a sample as one 16-bit word, so a wider format has no place in
    // the chunk.
    if (f.bits > 16) {
        *error = "stream takes 16-bit samples; the module's are " + std::to_string(f.bits);
        return false;
    }
    // At least 1, because the frame counts below divide by it.
    const auto frameWords =
        static_cast<uint32_t>(std::max<size_t>(1, mdac::hostkit::SelectedChannels(f).size()));
    // fifoSize counts bytes, while the stream counts 16-bit words: 4096 bytes are 2048 words.
    const uint32_t fifoWords = config.applied->fifoSize / 2;
    if (fifoWords < frameWords) {
        *error = "the module reports no FIFO (DAC_CMD_GET_CONFIG: fifoSize " +
                 std::to_string(config.applied->fifoSize) + ")";
        return false;
    }

    std::FILE* in = stdin;
    const bool text = p.unit == "mv";
    if (p.a != "-") {
        in = std::fopen(p.a.c_str(), text ? "r" : "rb");
        if (!in) {
            *error = "cannot read '" + p.a + "'";
            return false;
        }
    } else {
#ifdef _WIN32
        // In text mode Windows would turn the bytes CR LF into LF and take 0x1A as the end of the
        // input, which would damage binary code words.
        if (!text)
            _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    Input input(in, text, f);

    VirtualBoard& board = s.Board();
    board.SetPlayback(VirtualBoard::Playback::Timed);
    board.SetCaptureBuffers(false); // a stream hands over data without end
    board.SetTracing(false);
    BoardStream stream([&s](uint32_t code, void* rec) { return s.Ctrl(code, rec); }, fifoWords,
                       frameWords);
    // Start runs only after a Reset that worked. If either fails, both loops below are skipped and
    // control goes straight on to the stop and the report.
    BoardStream::Failure failed = stream.Reset();
    if (!failed)
        failed = stream.Start(std::nullopt, std::nullopt);

    // Cleared before the handler goes in: a Ctrl-C from an earlier stream in this process does not
    // end this one, and one that comes right after the installation is not wiped out.
    gInterrupted = 0;
    void (*previous)(int) = std::signal(SIGINT, OnInterrupt);
    const auto start = Clock::now();
    auto lastProgress = start;
    uint64_t written = 0, underruns = 0;
    uint32_t level = 0;
    // Prints at most every 500 ms, except for the last call, which always prints and ends the
    // line. The carriage return makes each line overwrite the one before.
    auto progress = [&](bool last) {
        const auto now = Clock::now();
        if (!last && now - lastProgress < std::chrono::milliseconds(500))
            return;
        lastProgress = now;
        // Frames handed over less those still in the FIFO. With 10000 written, a level of 4096
        // words and 2 words a frame, 10000 - 2048 = 7952 were played. The min keeps the unsigned
        // difference from wrapping.
        const uint64_t played = written - std::min<uint64_t>(written, level / frameWords);
        const double secs = std::chrono::duration<double>(now - start).count();
        // Samples count every channel, the rate counts frames: 48000 frames of two channels in one
        // second show as 96000 samples at 48000 S/s.
        std::fprintf(stderr, "\rstream: %llu samples played, %.0f S/s, %llu underruns%s",
                     static_cast<unsigned long long>(played * frameWords),
                     secs > 0 ? static_cast<double>(played) / secs : 0.0,
                     static_cast<unsigned long long>(underruns), last ? "\n" : "");
        std::fflush(stderr);
    };
    std::vector<uint16_t> chunk;
    std::string bad;
    bool ended = false;
    while (!failed && !gInterrupted) {
        // A whole number of frames is asked for, so no frame is split between two chunks. An empty
        // `bad` tells the end of the input from a bad value, and only the former lets the FIFO
        // play out below.
        if (!input.Read(kChunkFrames * frameWords, &chunk, &bad)) {
            ended = bad.empty();
            break;
        }
        const size_t frames = chunk.size() / frameWords; // a partial last frame is dropped
        size_t done = 0;
        while (done < frames && !gInterrupted) {
            // Write may take fewer frames than offered; the rest is offered again from `done`. The
            // time limit brings control back here, so that Ctrl-C and the progress line get their
            // turn.
            BoardStream::Written w = stream.Write(chunk.data() + done * frameWords, frames - done,
                                                  std::chrono::milliseconds(200));
            if (w.failed) {
                failed = w.failed;
                break;
            }
            done += w.frames;
            written += w.frames;
            BoardStream::Look l = stream.Poll();
            level = l.fifoLevel;
            underruns = stream.Underruns();
            progress(false);
        }
    }
    // The end of the input: the FIFO plays out. The FIFO running dry then is the end of the
    // stream, not an underrun.
    while (ended && !failed && !gInterrupted) {
        BoardStream::Look l = stream.Poll();
        if (l.failed) {
            failed = l.failed;
            break;
        }
        level = l.fifoLevel;
        // Leaves before Underruns is read again, so the count stays as it was while the FIFO still
        // held data.
        if (level == 0)
            break;
        underruns = stream.Underruns();
        progress(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // SIG_ERR only says that the installation failed and is no handler to put back, so the default
    // takes its place.
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    progress(true);
    // After a full play-out level is 0 and played equals written. After Ctrl-C the frames left in
    // the FIFO at the last Poll do not count as played.
    const uint64_t played = written - std::min<uint64_t>(written, level / frameWords);
    board.SetTracing(true); // the command's trace is the stop
    // Reached from every way out of the loops. EndTrace follows at once, so the rate read further
    // down stays out of the trace.
    BoardStream::Failure stopped = stream.Stop();
    EndTrace(s, r);
    if (in != stdin)
        std::fclose(in);
    if (!bad.empty()) {
        *error = (p.a == "-" ? std::string("standard input") : p.a) + ": " + bad;
        return false;
    }
    if (failed || stopped) {
        // The first failure is the one reported; that of the stop counts only if nothing failed
        // before it.
        const BoardStream::Failure& f2 = failed ? failed : stopped;
        r.status = f2.status;
        r.Note(std::string(f2.command) + " failed: " + mdac::hostkit::StatusText(f2.status));
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    r.Add("samples", written * frameWords, std::to_string(written * frameWords));
    r.Add("frames", written, std::to_string(written));
    r.Add("played", played * frameWords, std::to_string(played * frameWords));
    r.Add("underruns", underruns, std::to_string(underruns));
    r.Add("seconds", secs, mdac::hostkit::Real(secs));
    if (auto rate = dac.Rate(); rate.Ok() && rate.applied)
        r.Add("rate_hz", *rate.applied, Hz(*rate.applied));
    if (gInterrupted)
        r.Note("stopped by Ctrl-C");
    if (input.Clipped())
        r.Warn(std::to_string(input.Clipped()) +
               " samples lie outside the output range and were clamped to its ends");
    if (underruns)
        r.Warn(std::to_string(underruns) + " underruns: the input came slower than the rate");
    return true;
}

} // namespace

void AddStreamCommands(CommandList& out) {
    out.push_back(
        {"stream",
         "Play samples from FILE (or - for standard input) in time on the virtual board until "
         "the end or Ctrl-C",
         [](CLI::App* a, Params& p) {
             a->add_option("FILE", p.a, "samples: 16-bit code words, or mV text with --format mv")
                 ->required();
             a->add_option("--format", p.unit, "codes (binary 16-bit words, default) or mv (text)")
                 ->check(CLI::IsMember({"codes", "mv"}));
             a->add_option("--rate", p.rate, "sampling rate to set first")
                 ->check(FrequencyCheck())
                 ->type_name("HZ");
         },
         RunStream});
}

} // namespace velmarctl
