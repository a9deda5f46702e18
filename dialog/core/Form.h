// The toolkit-free part of the property dialog: which block the driver handed over, the
// settings as the user edits them (text for numbers, flags for check boxes), the checks made
// before anything is applied, and the number formats both windows show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mdacvelmar/dac.h>

namespace mdac::dlg {

// The generic 182-byte PropBlock, or the device's DevPropBlock that points at one.
enum class BlockKind { Generic, Device };

// A PropBlock starts with its size, 182; a DevPropBlock's first two bytes are not filled (the
// driver leaves them 0) and its pointer leads to a PropBlock. Null when the block is neither.
const PropBlock* Recognise(const void* block, BlockKind* kind);

enum class Page { Output, Clock, Trigger, Counters };
constexpr int kPageCount = 4;
const char* PageTitle(Page page);

// Every setting the user can change.
enum class Field {
    Channels,
    DataFormat,
    CodeType,
    Master,
    ClockSource,
    Clock,
    Rate,
    StartSource,
    StartInverting,
    StopSource,
    StopInverting,
    StartMode,
    StartDelayEnable,
    StartDelay,
    OutputSampleEnable,
    OutputSample,
    SkipSampleEnable,
    SkipSample,
};
constexpr int kFieldCount = static_cast<int>(Field::SkipSample) + 1;

const char* Label(Field field); // the name messages use, "Skip-sample counter"
Page PageOf(Field field);
// Whether the driver applies the field from a block of this kind; the others are shown but
// cannot be changed (the generic service ignores clock and rate, the device service the data
// format and the code type).
bool Editable(Field field, BlockKind kind);

// Master unit choices, in the order the windows list them; the value is PropBlock.masterBits
// (bit 0 DacUnit, bit 1 MainUnit).
enum MasterChoice : uint32_t { kMasterNone = 0, kMasterDac = 1, kMasterMain = 2, kMasterBoth = 3 };

// Channels the window offers a check box for: the channel count, at most the 16 mask bits.
unsigned ShownChannels(const PropBlock& p);

// The settings as the user edits them.
struct Form {
    uint32_t chanMask = 0; // bit n: channel n on
    std::string dataFormat, codeType;
    uint32_t master = kMasterNone;
    std::string clockSource, clock, rate;
    std::string startSource, stopSource, startMode;
    bool startInverting = false, stopInverting = false;
    bool startDelayEnable = false, outputSampleEnable = false, skipSampleEnable = false;
    std::string startDelay, outputSample, skipSample;

    // Text and flag access by field, for views that keep a table of their controls.
    std::string* Text(Field field);
    bool* Flag(Field field);
};

Form FormFromBlock(const PropBlock& p);

// A named value of a field that the windows offer as a list: "1: 60 MHz", "0: offset binary".
struct Choice {
    uint32_t value;
    std::string text;
};
// The choices of the clock source (the three sources with their frequencies from the block, the
// external clock's numbers) and of the code type (as velmarctl and the preview name them), with
// the block's own value added when it is none of them; empty for every other field.
std::vector<Choice> Choices(Field field, const PropBlock& p);
// The same for the window of a block of this kind: the device's clock source is shown as the
// one number it holds, not used by the device.
std::vector<Choice> Choices(Field field, const PropBlock& p, BlockKind kind);
// Why a field cannot be changed from a block of this kind (its tooltip), empty when it can;
// PageNote gathers the reasons of a page's fields into the note the page shows.
std::string WhyFixed(Field field, BlockKind kind);
std::string PageNote(Page page, BlockKind kind);
// The unit and range shown beside a field ("samples, 0 to 65535"), empty when it has none.
std::string UnitAndRange(Field field);
// The largest value of a field the windows offer as a spin button (data format, start and stop
// source, start mode: numbers the module gives no names); 0 for every other field.
uint32_t SpinMax(Field field);

struct Problem {
    Field field;
    std::string message; // names the field: "Skip-sample counter: enter a whole number ..."
};

// Checks every editable field of the form; on success writes them into out (a copy of the
// block the dialog was given) and returns nothing. On the first invalid field returns it and
// leaves out as it was.
std::optional<Problem> Validate(const Form& form, BlockKind kind, PropBlock* out);

// Numbers as the windows show them: integers in decimal; frequencies without exponent and
// with as few decimals as give the value back ("25000000", "33333333.333"); ParseReal reads
// what FormatReal writes, independent of the process's locale.
std::string FormatReal(double value);
std::string FormatHz(double value); // FormatReal(value) + " Hz"
std::string FormatBytes(uint32_t value);
// A frequency for reading: scaled to Hz, kHz, MHz or GHz with up to six decimals ("25 MHz",
// "66.666667 MHz", "100 kHz").
std::string FormatFreq(double hz);
// A frequency as typed: a number with an optional scale k, M or G and an optional unit Hz, the
// letters in any case, blanks allowed before the scale ("2.5M", "1 MHz", "10khz"), as velmarctl
// takes them. An 'm' alone is refused (it could mean milli).
bool ParseFrequency(const std::string& text, double* out);
// What the rate divider will give for the rate and clock the form holds, for the line beside
// the rate: "gives 1 MHz (divider 10)"; empty while either does not read as a frequency.
std::string RateObtained(const Form& form);
bool ParseWord(const std::string& text, uint64_t max, uint32_t* out); // decimal or 0x hex
bool ParseReal(const std::string& text, double* out);

// Read-only lines of the pages.
struct Facts {
    std::string sampleWidth, fifoSize, minRate, maxRate, sourceFreq[3];
};
Facts FactsOf(const PropBlock& p);

} // namespace mdac::dlg
