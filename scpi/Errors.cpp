/*
 * Turns error numbers into the quoted entries a client reads back and holds them in a bounded
 * first-in, first-out queue. Push builds the text at once, with CodeText for the wording and
 * Quoted for the detail, so Next just hands over finished strings. EventBitOf stands apart from
 * the queue: it maps a number to an event status bit, which the session ORs into its own register.
 */
#include "scpi/Errors.h"

namespace mdac::scpi {

namespace {

struct CodeRow {
    int code;
    const char* text;
};

// One row per code: the number and the standard's text.
constexpr CodeRow kCodes[] = {
    {kNoError, "No error"},
    {kCommandError, "Command error"},
    {kInvalidCharacter, "Invalid character"},
    {kSyntaxError, "Syntax error"},
    {kInvalidSeparator, "Invalid separator"},
    {kDataTypeError, "Data type error"},
    {kParameterNotAllowed, "Parameter not allowed"},
    {kMissingParameter, "Missing parameter"},
    {kHeaderSeparatorError, "Header separator error"},
    {kMnemonicTooLong, "Program mnemonic too long"},
    {kUndefinedHeader, "Undefined header"},
    {kHeaderSuffixOutOfRange, "Header suffix out of range"},
    {kNumericDataError, "Numeric data error"},
    {kInvalidCharacterInNumber, "Invalid character in number"},
    {kExponentTooLarge, "Exponent too large"},
    {kTooManyDigits, "Too many digits"},
    {kNumericDataNotAllowed, "Numeric data not allowed"},
    {kInvalidSuffix, "Invalid suffix"},
    {kSuffixTooLong, "Suffix too long"},
    {kSuffixNotAllowed, "Suffix not allowed"},
    {kInvalidCharacterData, "Invalid character data"},
    {kCharacterDataTooLong, "Character data too long"},
    {kCharacterDataNotAllowed, "Character data not allowed"},
    {kInvalidStringData, "Invalid string data"},
    {kStringDataNotAllowed, "String data not allowed"},
    {kInvalidBlockData, "Invalid block data"},
    {kBlockDataNotAllowed, "Block data not allowed"},
    {kExpressionDataNotAllowed, "Expression data not allowed"},
    {kExecutionError, "Execution error"},
    {kCommandProtected, "Command protected"},
    {kSettingsConflict, "Settings conflict"},
    {kDataOutOfRange, "Data out of range"},
    {kTooMuchData, "Too much data"},
    {kIllegalParameterValue, "Illegal parameter value"},
    {kHardwareError, "Hardware error"},
    {kHardwareMissing, "Hardware missing"},
    {kMassStorageError, "Mass storage error"},
    {kFileNameNotFound, "File name not found"},
    {kFileNameError, "File name error"},
    {kDeviceSpecificError, "Device-specific error"},
    {kSystemError, "System error"},
    {kSelfTestFailed, "Self-test failed"},
    {kQueueOverflow, "Queue overflow"},
    {kInputBufferOverrun, "Input buffer overrun"},
    {kQueryError, "Query error"},
    {kQueryInterrupted, "Query INTERRUPTED"},
    {kQueryUnterminated, "Query UNTERMINATED"},
    {kQueryUnterminatedAfterIndefinite, "Query UNTERMINATED after indefinite response"},
};

// A detail goes inside the quoted text, so a double quote in it is doubled.
std::string Quoted(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // This writes the extra quote and the append below writes the quote itself, so a"b becomes
        // a""b.
        if (c == '"') {
            out += '"';
        }
        // Responses are ASCII: control characters would break the line and other bytes are no
        // text a reader can trust; they become '?'.
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u >= 0x7F) ? '?' : c;
    }
    return out;
}

// With kDataOutOfRange and the detail ch 3, the quoted part reads "Data out of range; ch 3". An
// empty detail drops the semicolon too.
std::string Entry(int code, const std::string& detail) {
    std::string e = std::to_string(code) + ",\"" + CodeText(code);
    if (!detail.empty()) {
        // The text of an entry stays short enough for any reader's buffer.
        constexpr std::size_t kMaxDetail = 200;
        // The cut comes before the quoting, so it cannot split a doubled quote. A detail of 200
        // quotes can still grow to 400 characters.
        e += "; " + Quoted(detail.size() > kMaxDetail ? detail.substr(0, kMaxDetail) : detail);
    }
    return e + "\"";
}

} // namespace

// An unlisted number falls back to a generic text, so the result is never null. It points to a
// string literal and must not be freed.
const char* CodeText(int code) {
    for (const CodeRow& r : kCodes) {
        if (r.code == code) {
            return r.text;
        }
    }
    return code > 0 ? "Device error" : "Error";
}

// Maps by range: -113 gives bit 5 (32), -222 gives bit 4 (16) and -410 gives bit 2 (4). What is
// left, such as -350 or a positive number, falls through to bit 3 (8).
unsigned EventBitOf(int code) {
    if (code == 0) {
        return 0;
    }
    if (code <= -100 && code > -200) {
        return 1u << 5;
    }
    if (code <= -200 && code > -300) {
        return 1u << 4;
    }
    if (code <= -400 && code > -500) {
        return 1u << 2;
    }
    return 1u << 3;
}

// The last slot is kept for the overflow entry, so a capacity below 2 would leave no room for a
// real error.
ErrorQueue::ErrorQueue(std::size_t capacity) : capacity_(capacity < 2 ? 2 : capacity) {}

void ErrorQueue::Push(int code, const std::string& detail) {
    if (entries_.size() >= capacity_) {
        return; // already full: the overflow entry stands last
    }
    // With a capacity of 4, three errors are stored, the fourth is replaced by kQueueOverflow, and
    // later ones are dropped until Next frees a slot.
    if (entries_.size() + 1 == capacity_) {
        entries_.push_back(Entry(kQueueOverflow, {}));
        return;
    }
    entries_.push_back(Entry(code, detail));
}

// Removes the oldest entry. An empty queue answers with the "No error" entry and stays empty, so a
// reader can call until it sees that.
std::string ErrorQueue::Next() {
    if (entries_.empty()) {
        return Entry(kNoError, {});
    }
    std::string e = std::move(entries_.front());
    entries_.pop_front();
    return e;
}

} // namespace mdac::scpi
