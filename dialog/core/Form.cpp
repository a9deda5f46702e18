/*
 * Translates between the property block handed to the dialog and the form the user edits.
 * Recognise finds the PropBlock and its kind, FormFromBlock turns it into texts and flags, and
 * Validate checks an edited form and merges it into a block. One constant table gives each field
 * its label, its page and the block kinds that apply it, and Editable, WhyFixed, PageNote and
 * Validate all follow it, so what the dialog explains as fixed is also what Validate leaves alone.
 * Numbers are written and read in the classic locale, so the user's regional settings do not
 * change their form.
 */
#include "core/Form.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace mdac::dlg {

namespace {

// The largest values of the 8, 16 and 32-bit block fields. Validate passes them to ParseWord, so
// its narrowing casts lose nothing.
constexpr uint64_t kByteMax = 0xFFu;
constexpr uint64_t kCounterMax = 0xFFFFu;
constexpr uint64_t kWordMax = 0xFFFFFFFFu;
// Limits the channels shown to the low 16 bits of the mask, which also keeps shifts by the channel
// count within a 32-bit word.
constexpr unsigned kMaskBits = 16;

// One row of the table below. A field with neither flag set, such as the clock source, is fixed
// for both kinds of block.
struct FieldInfo {
    Field field;
    const char* label;
    Page page;
    bool generic; // applied from a PropBlock
    bool device;  // applied from a DevPropBlock
};

// What each service applies follows its SetProperties: the generic one everything but clock
// and rate, the device one everything but data format and code type, and its clock source,
// which it passes to an operation that does nothing (the device has one clock, the clock
// frequency, and no clock-source register).
constexpr FieldInfo kFields[kFieldCount] = {
    {Field::Channels, "Channels", Page::Output, true, true},
    {Field::DataFormat, "Data format", Page::Output, true, false},
    {Field::CodeType, "Code type", Page::Output, true, false},
    {Field::Master, "Master unit", Page::Clock, true, true},
    {Field::ClockSource, "Clock source", Page::Clock, false, false},
    {Field::Clock, "Clock frequency", Page::Clock, false, true},
    {Field::Rate, "Sampling rate", Page::Clock, false, true},
    {Field::StartSource, "Start source", Page::Trigger, true, true},
    {Field::StartInverting, "Start inverting", Page::Trigger, true, true},
    {Field::StopSource, "Stop source", Page::Trigger, true, true},
    {Field::StopInverting, "Stop inverting", Page::Trigger, true, true},
    {Field::StartMode, "Start mode", Page::Trigger, true, true},
    {Field::StartDelayEnable, "Start-delay enable", Page::Counters, true, true},
    {Field::StartDelay, "Start-delay counter", Page::Counters, true, true},
    {Field::OutputSampleEnable, "Output-sample enable", Page::Counters, true, true},
    {Field::OutputSample, "Output-sample counter", Page::Counters, true, true},
    {Field::SkipSampleEnable, "Skip-sample enable", Page::Counters, true, true},
    {Field::SkipSample, "Skip-sample counter", Page::Counters, true, true},
};

// Indexes by the enum's value and does not compare the row's own field member, so the rows must
// stay in the order of Field; a row out of place would give another field's label, page and
// editability.
const FieldInfo& Info(Field field) {
    return kFields[static_cast<int>(field)];
}

// Strips blanks at both ends; text made of blanks alone becomes empty, which the parsers below
// refuse.
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

std::string WordText(uint64_t v) {
    return std::to_string(v);
}

// Builds the message for a refused number, for example "Start-delay counter: enter a whole number
// from 0 to 65535."
Problem WholeNumber(Field field, uint64_t max) {
    return {field, std::string(Label(field)) + ": enter a whole number from 0 to " +
                       std::to_string(max) + "."};
}

} // namespace

// Tells the two layouts apart by their first 16 bits: the size of PropBlock marks a generic block,
// 0 a device block that points to one. The result points into the caller's memory and is not a
// copy. On null or an unknown size it returns null and leaves *kind as it was.
const PropBlock* Recognise(const void* block, BlockKind* kind) {
    if (!block)
        return nullptr;
    uint16_t size = 0;
    // memcpy reads the size without assuming the type or alignment of what the pointer refers to.
    std::memcpy(&size, block, sizeof size);
    if (size == sizeof(PropBlock)) {
        *kind = BlockKind::Generic;
        return static_cast<const PropBlock*>(block);
    }
    if (size != 0)
        return nullptr;
    // From here the whole DevPropBlock is read, so a block that starts with 0 must be at least
    // that long.
    DevPropBlock dev;
    std::memcpy(&dev, block, sizeof dev);
    if (!dev.prop)
        return nullptr;
    // The inner block has to carry the exact size too, so callers get a PropBlock of the one
    // layout they know or nothing.
    uint16_t inner = 0;
    std::memcpy(&inner, dev.prop, sizeof inner);
    if (inner != sizeof(PropBlock))
        return nullptr;
    *kind = BlockKind::Device;
    return dev.prop;
}

const char* PageTitle(Page page) {
    switch (page) {
    case Page::Output:
        return "Output";
    case Page::Clock:
        return "Clock and rate";
    case Page::Trigger:
        return "Trigger";
    case Page::Counters:
        return "Counters";
    }
    // Reached for a value that none of the cases covers.
    return "";
}

const char* Label(Field field) {
    return Info(field).label;
}

Page PageOf(Field field) {
    return Info(field).page;
}

// The same field can differ by kind: the data format is editable for a generic block and fixed for
// a device block, the sampling rate the other way round.
bool Editable(Field field, BlockKind kind) {
    return kind == BlockKind::Generic ? Info(field).generic : Info(field).device;
}

// A count of 8 gives 8, a count of 32 gives 16.
unsigned ShownChannels(const PropBlock& p) {
    return p.chanCnt < kMaskBits ? p.chanCnt : kMaskBits;
}

// Returns a pointer into this form, valid as long as the form is, or null for a field that is not
// kept as text. Channels and Master get null here and from Flag, as they live in chanMask and
// master.
std::string* Form::Text(Field field) {
    switch (field) {
    case Field::DataFormat:
        return &dataFormat;
    case Field::CodeType:
        return &codeType;
    case Field::ClockSource:
        return &clockSource;
    case Field::Clock:
        return &clock;
    case Field::Rate:
        return &rate;
    case Field::StartSource:
        return &startSource;
    case Field::StopSource:
        return &stopSource;
    case Field::StartMode:
        return &startMode;
    case Field::StartDelay:
        return &startDelay;
    case Field::OutputSample:
        return &outputSample;
    case Field::SkipSample:
        return &skipSample;
    default:
        return nullptr;
    }
}

// The counterpart of Text for on/off fields; no field gets a pointer from both.
bool* Form::Flag(Field field) {
    switch (field) {
    case Field::StartInverting:
        return &startInverting;
    case Field::StopInverting:
        return &stopInverting;
    case Field::StartDelayEnable:
        return &startDelayEnable;
    case Field::OutputSampleEnable:
        return &outputSampleEnable;
    case Field::SkipSampleEnable:
        return &skipSampleEnable;
    default:
        return nullptr;
    }
}

// Takes over every value, fixed fields included, so that the dialog can show those too. Validate
// later reads the texts of the editable ones back.
Form FormFromBlock(const PropBlock& p) {
    Form f;
    // Only the channels the module has get a check box; a mask bit beyond them is dropped.
    uint32_t shown = (1u << ShownChannels(p)) - 1u;
    // With 4 channels shown is 0xF, so a block mask of 0x13 becomes 0x3.
    f.chanMask = p.chanMask & shown;
    f.dataFormat = WordText(p.dataFormat);
    f.codeType = WordText(p.codeType);
    f.master = p.masterBits & kMasterBoth;
    f.clockSource = WordText(p.clockSource);
    // FormatReal and not FormatFreq, which rounds to six decimals of the chosen unit and would
    // alter a clock the user never touched.
    f.clock = FormatReal(p.clock);
    f.rate = FormatReal(p.rate);
    f.startSource = WordText(p.startBaseSource);
    // Any non-zero value counts as inverting, while the enable fields below look at bit 0 alone: a
    // 2 reads as inverting but as not enabled.
    f.startInverting = p.startBaseInverting != 0;
    f.stopSource = WordText(p.stopSource);
    f.stopInverting = p.stopInverting != 0;
    f.startMode = WordText(p.startMode);
    f.startDelayEnable = (p.startDelayEnable & 1u) != 0;
    f.startDelay = WordText(p.startDelayCounter);
    f.outputSampleEnable = (p.outputSampleEnable & 1u) != 0;
    f.outputSample = WordText(p.outputSampleCounter);
    f.skipSampleEnable = (p.skipSampleEnable & 1u) != 0;
    f.skipSample = WordText(p.skipSampleCounter);
    return f;
}

// The list for a field with named values; other fields get an empty one. Entries 0 to 2 of the
// clock source show the frequencies this block reports.
std::vector<Choice> Choices(Field field, const PropBlock& p) {
    std::vector<Choice> c;
    uint32_t current = 0;
    if (field == Field::ClockSource) {
        c = {{0, "0: " + FormatFreq(p.freqSource0)},
             {1, "1: " + FormatFreq(p.freqSource1)},
             {2, "2: " + FormatFreq(p.freqSource2)},
             {3, "3: external clock"},
             {4, "4: external clock"},
             {12, "12: external clock"},
             {13, "13: external clock"}};
        current = p.clockSource;
    } else if (field == Field::CodeType) {
        c = {{0, "0: offset binary"}, {1, "1: two's complement"}};
        current = p.codeType;
    } else {
        return c;
    }
    bool listed = false;
    for (const Choice& x : c)
        listed = listed || x.value == current;
    // A value outside the list is added as a bare number, so the present setting can always be
    // shown: a code type of 5 gives a third entry, "5".
    if (!listed)
        c.push_back({current, std::to_string(current)});
    return c;
}

std::vector<Choice> Choices(Field field, const PropBlock& p, BlockKind kind) {
    // The device selects no clock source: the number the block holds is the generic one (the
    // master unit's clock-source register), which the device's clock does not follow.
    if (field == Field::ClockSource && kind == BlockKind::Device)
        return {{p.clockSource, std::to_string(p.clockSource) + ": not used by this device"}};
    return Choices(field, p);
}

// Empty for an editable field; otherwise the sentence that tells the user why it cannot be
// changed.
std::string WhyFixed(Field field, BlockKind kind) {
    if (Editable(field, kind))
        return {};
    switch (field) {
    case Field::DataFormat:
    case Field::CodeType:
        return "This device applies the module's own data format and code type; the dialog "
               "shows them and does not change them.";
    case Field::ClockSource:
        if (kind == BlockKind::Device)
            return "This device has one clock, the clock frequency below: it selects no clock "
                   "source, and the number is the master unit's register, which it does not use.";
        // For a generic block the clock source is fixed for the same reason as clock and rate, so
        // it shares their text.
        [[fallthrough]];
    case Field::Clock:
    case Field::Rate:
        return "The generic DAC service does not apply clock and rate from the dialog: use the "
               "clock and rate commands.";
    // Every field without a case is editable for both kinds in the table; a new fixed field needs
    // a case here, or its page will not explain it.
    default:
        return {};
    }
}

// Joins the reasons of a page's fixed fields. Those that share a sentence add it once: clock
// source, clock and rate of a generic block give a single note. A page with nothing fixed gives an
// empty string.
std::string PageNote(Page page, BlockKind kind) {
    std::string note;
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = static_cast<Field>(i);
        const std::string why = WhyFixed(f, kind);
        if (PageOf(f) == page && !why.empty() && note.find(why) == std::string::npos)
            note += (note.empty() ? "" : " ") + why;
    }
    return note;
}

// Uses the same limit as Validate, so the hint and the check agree.
std::string UnitAndRange(Field field) {
    switch (field) {
    case Field::StartDelay:
    case Field::OutputSample:
    case Field::SkipSample:
        return "samples, 0 to " + WordText(kCounterMax);
    default:
        return {};
    }
}

// Upper bounds by register width, with 0 for fields that have none. They are narrower than
// Validate's limits for the sources and the start mode, where it accepts up to 4294967295 and 255.
uint32_t SpinMax(Field field) {
    switch (field) {
    case Field::DataFormat:
        return 255; // bits 0-7 of DacUnit register 0x12
    case Field::StartSource:
    case Field::StopSource:
        return 31; // 5-bit fields of the start-mode register
    case Field::StartMode:
        return 1; // one bit of the start-mode register
    default:
        return 0;
    }
}

// On entry *out must hold the block being edited, because fixed fields and those the form lacks
// keep their values from it. All work is done on a copy that is stored at the very end, so after a
// problem *out is unchanged. Checks run in a fixed order and the first failure is the one
// returned.
std::optional<Problem> Validate(const Form& form, BlockKind kind, PropBlock* out) {
    PropBlock p = *out;
    auto editable = [kind](Field f) { return Editable(f, kind); };
    auto word = [&](Field f, const std::string& text, uint64_t max,
                    uint32_t* value) -> std::optional<Problem> {
        // A fixed field is not parsed and leaves *value alone. That is why each caller first loads
        // v with the block's own value: storing v afterwards then changes nothing.
        if (editable(f) && !ParseWord(text, max, value))
            return WholeNumber(f, max);
        return std::nullopt;
    };
    std::optional<Problem> bad;
    uint32_t v = 0;

    unsigned shown = ShownChannels(p);
    // Any bit left after the shift belongs to a channel the module lacks. With 4 channels and a
    // mask of 0x30 the shift leaves 3, and the loop stops at channel 4, counted from 0; a non-zero
    // rest guarantees that it stops.
    if (form.chanMask >> shown) {
        unsigned first = shown;
        while (!((form.chanMask >> first) & 1u))
            ++first;
        return Problem{Field::Channels, "Channels: channel " + std::to_string(first) +
                                            " is switched on, but the module has " +
                                            std::to_string(p.chanCnt) + " channel" +
                                            (p.chanCnt == 1 ? "" : "s") + "."};
    }
    // Replaces the low 16 bits and keeps the upper ones, which the form does not show: 0xA0013
    // with a form mask of 0x3 becomes 0xA0003.
    p.chanMask = (p.chanMask & ~0xFFFFu) | form.chanMask;

    v = p.dataFormat;
    if ((bad = word(Field::DataFormat, form.dataFormat, kByteMax, &v)))
        return bad;
    p.dataFormat = static_cast<uint8_t>(v);
    v = p.codeType;
    if ((bad = word(Field::CodeType, form.codeType, kByteMax, &v)))
        return bad;
    p.codeType = static_cast<uint8_t>(v);

    if (form.master > kMasterBoth)
        return Problem{Field::Master, "Master unit: choose none, DacUnit, MainUnit or both."};
    p.masterBits = form.master;

    // The clock source is not applied from either block (the generic service takes no clock
    // from the dialog, the device selects no source): the block keeps the one it came with.

    if (editable(Field::Clock)) {
        double clock = 0.0;
        // The device keeps its clock as a 32-bit number of Hz.
        if (!ParseFrequency(form.clock, &clock) || !(clock > 0.0) ||
            clock > static_cast<double>(kWordMax))
            return Problem{Field::Clock,
                           "Clock frequency: enter a frequency above 0 Hz and at most "
                           "4294967295 Hz (a scale k, M or G may follow: 10M, 120 MHz)."};
        p.clock = clock;
    }
    if (editable(Field::Rate)) {
        double rate = 0.0;
        bool ok = ParseFrequency(form.rate, &rate);
        // Without a master unit no rate is programmed, and the block reports 0 Hz.
        if (!ok || rate < 0.0 || (rate == 0.0 && form.master != kMasterNone))
            return Problem{Field::Rate, "Sampling rate: enter a rate above 0 Hz (a scale k, M or "
                                        "G may follow: 2.5M, 1 MHz)."};
        p.rate = rate;
    }

    v = p.startBaseSource;
    if ((bad = word(Field::StartSource, form.startSource, kWordMax, &v)))
        return bad;
    p.startBaseSource = v;
    p.startBaseInverting = form.startInverting ? 1 : 0;
    v = p.stopSource;
    if ((bad = word(Field::StopSource, form.stopSource, kWordMax, &v)))
        return bad;
    p.stopSource = v;
    p.stopInverting = form.stopInverting ? 1 : 0;
    v = p.startMode;
    if ((bad = word(Field::StartMode, form.startMode, kByteMax, &v)))
        return bad;
    p.startMode = static_cast<uint8_t>(v);

    // Ties a counter's text and flag in the form to their places in the copy p. It holds
    // references and pointers, so it must not outlive either.
    struct Counter {
        Field field;
        const std::string& text;
        bool enable;
        uint16_t* counter;
        uint8_t* enableField;
    };
    const Counter counters[] = {
        {Field::StartDelay, form.startDelay, form.startDelayEnable, &p.startDelayCounter,
         &p.startDelayEnable},
        {Field::OutputSample, form.outputSample, form.outputSampleEnable, &p.outputSampleCounter,
         &p.outputSampleEnable},
        {Field::SkipSample, form.skipSample, form.skipSampleEnable, &p.skipSampleCounter,
         &p.skipSampleEnable},
    };
    // No test for editability is needed, as the table has all three counters editable for both
    // kinds. The text must be valid even when the counter's enable is off, since the number is
    // stored either way.
    for (const Counter& c : counters) {
        uint32_t n = 0;
        if (!ParseWord(c.text, kCounterMax, &n))
            return WholeNumber(c.field, kCounterMax);
        *c.counter = static_cast<uint16_t>(n);
        *c.enableField = c.enable ? 1 : 0;
    }

    *out = p;
    return std::nullopt;
}

// Writes a plain number for an edit field, with as few decimals as read back to the same value:
// 8000000 stays "8000000" and 2.5 gives "2.5".
std::string FormatReal(double value) {
    if (!std::isfinite(value))
        return value != value ? "nan" : (value < 0 ? "-inf" : "inf");
    std::ostringstream os;
    // A user's locale could put in a decimal comma or digit grouping, which ParseReal would
    // refuse.
    os.imbue(std::locale::classic());
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        os << std::fixed << std::setprecision(0) << value;
        return os.str();
    }
    // Tries one decimal, then two and so on up to nine, and stops at the first text that parses
    // back to exactly this value.
    for (int decimals = 1; decimals <= 9; ++decimals) {
        os.str(std::string());
        os << std::fixed << std::setprecision(decimals) << value;
        double back = 0.0;
        if (ParseReal(os.str(), &back) && back == value)
            return os.str();
    }
    // The fixed notation set in the loop is still in force, so 17 counts decimals here: one third,
    // which nine decimals do not match, gives 0.33333333333333331.
    os.str(std::string());
    os << std::setprecision(17) << value;
    return os.str();
}

std::string FormatHz(double value) {
    return FormatReal(value) + " Hz";
}

std::string FormatBytes(uint32_t value) {
    return std::to_string(value) + " bytes";
}

// Accepts decimal digits, or hexadecimal ones after 0x, and no sign or unit: "0x1F" gives 31. *out
// is written only on success.
bool ParseWord(const std::string& text, uint64_t max, uint32_t* out) {
    std::string s = Trim(text);
    unsigned base = 10;
    size_t i = 0;
    // A bare "0x" is too short for this branch and then fails as decimal at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= s.size())
        return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // Testing against max after each digit stops "300" with a limit of 255 at its last digit.
        // It also keeps v within 32 bits before the next step, so the 64-bit product cannot wrap
        // however long the text is.
        v = v * base + d;
        if (v > max)
            return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseReal(const std::string& text, double* out) {
    std::string s = Trim(text);
    if (s.empty())
        return false;
    std::istringstream is(s);
    is.imbue(std::locale::classic());
    double v = 0.0;
    is >> v;
    // The number must use up the whole text: "12x" and "1,000" are refused because something is
    // left after the part that was read. Leaves *out alone on failure.
    if (is.fail() || is.peek() != std::char_traits<char>::eof() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Display text only, in the largest unit that does not exceed the value: 2500000 gives "2.5 MHz".
// Six decimals may round, so nothing should be computed from the result.
std::string FormatFreq(double hz) {
    static const struct {
        double scale;
        const char* unit;
    } kUnits[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1.0, "Hz"}};
    if (!std::isfinite(hz))
        return FormatReal(hz) + " Hz";
    for (const auto& u : kUnits) {
        // The Hz row is exempt from the test, so 0 and values below 1 still find a unit.
        if (std::fabs(hz) < u.scale && u.scale != 1.0)
            continue;
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << std::fixed << std::setprecision(6) << hz / u.scale;
        std::string t = os.str();
        // Six decimals guarantee a point in the text, so only zeros behind it can go: "120.000000"
        // becomes "120." and, with the next step, "120".
        t.erase(t.find_last_not_of('0') + 1);
        if (!t.empty() && t.back() == '.')
            t.pop_back();
        return t + " " + u.unit;
    }
    return FormatHz(hz);
}

// Strips from the end: unit, scale letter, then number. "120 MHz" loses its unit, the M sets the
// scale to 1e6, and ParseReal trims the blank left after 120, giving 120000000. A number with no
// letter is taken as Hz.
bool ParseFrequency(const std::string& text, double* out) {
    std::string s = Trim(text);
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // The unit, then the scale letter before it.
    if (s.size() >= 2 && lower(s[s.size() - 2]) == 'h' && lower(s.back()) == 'z')
        s.resize(s.size() - 2);
    s = Trim(s);
    double scale = 1.0;
    if (!s.empty()) {
        const char c = s.back();
        if (c == 'k' || c == 'K')
            scale = 1e3;
        else if (c == 'M' || (c == 'm' && Trim(text).size() > s.size()))
            scale = 1e6; // "m" only with "Hz" after it ("1mhz"); alone it could mean milli
        else if (c == 'g' || c == 'G')
            scale = 1e9;
        if (scale != 1.0)
            s.pop_back();
    }
    double v = 0.0;
    if (!ParseReal(s, &v))
        return false;
    *out = v * scale;
    // Scaling can overflow a number that parsed, as with "1e300G". *out is then already set to
    // infinity, so callers must go by the return value.
    return std::isfinite(*out);
}

// Shows the rate that follows from the divider, which may differ from the one typed. Empty while
// either text is not a positive frequency, since there is nothing to divide yet.
std::string RateObtained(const Form& form) {
    double rate = 0.0, clock = 0.0;
    if (!ParseFrequency(form.rate, &rate) || !ParseFrequency(form.clock, &clock) || !(rate > 0) ||
        !(clock > 0))
        return {};
    if (form.master == kMasterNone)
        return "no master unit: no rate is programmed";
    // The driver's own rule (mdacvelmar/dac.h).
    const uint32_t divider = MdacRateDivider(clock, rate);
    // With a clock of 10 MHz and a divider of 4 this reads "gives 2.5 MHz (divider 4)".
    return "gives " + FormatFreq(clock / static_cast<double>(divider)) + " (divider " +
           std::to_string(divider) + ")";
}

// Read-only texts about the module; Validate takes none of them back.
Facts FactsOf(const PropBlock& p) {
    Facts f;
    f.sampleWidth = std::to_string(p.bits) + " bits";
    f.fifoSize = FormatBytes(p.fifoSize);
    f.minRate = FormatFreq(p.minRate);
    f.maxRate = FormatFreq(p.maxRate);
    f.sourceFreq[0] = FormatFreq(p.freqSource0);
    f.sourceFreq[1] = FormatFreq(p.freqSource1);
    f.sourceFreq[2] = FormatFreq(p.freqSource2);
    return f;
}

} // namespace mdac::dlg
