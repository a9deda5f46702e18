// The standard error numbers of SCPI (negative: defined by the standard) and the per-connection
// error queue that SYSTem:ERRor? reads. Each entry is "<code>,\"<text>[; <detail>]\"".
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace mdac::scpi {

// The codes this parser and the server use (SCPI-99 volume 2, chapter 21).
enum Code : int {
    kNoError = 0,
    kCommandError = -100,
    kInvalidCharacter = -101,
    kSyntaxError = -102,
    kInvalidSeparator = -103,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kHeaderSeparatorError = -111,
    kMnemonicTooLong = -112,
    kUndefinedHeader = -113,
    kHeaderSuffixOutOfRange = -114,
    kNumericDataError = -120,
    kInvalidCharacterInNumber = -121,
    kExponentTooLarge = -123,
    kTooManyDigits = -124,
    kNumericDataNotAllowed = -128,
    kInvalidSuffix = -131,
    kSuffixTooLong = -134,
    kSuffixNotAllowed = -138,
    kInvalidCharacterData = -141,
    kCharacterDataTooLong = -144,
    kCharacterDataNotAllowed = -148,
    kInvalidStringData = -151,
    kStringDataNotAllowed = -158,
    kInvalidBlockData = -161,
    kBlockDataNotAllowed = -168,
    kExpressionDataNotAllowed = -178,
    kExecutionError = -200,
    kCommandProtected = -203,
    kSettingsConflict = -221,
    kDataOutOfRange = -222,
    kTooMuchData = -223,
    kIllegalParameterValue = -224,
    kHardwareError = -240,
    kHardwareMissing = -241,
    kMassStorageError = -250,
    kFileNameNotFound = -256,
    kFileNameError = -257,
    kDeviceSpecificError = -300,
    kSystemError = -310,
    kSelfTestFailed = -330,
    kQueueOverflow = -350,
    kInputBufferOverrun = -363,
    kQueryError = -400,
    kQueryInterrupted = -410,
    kQueryUnterminated = -420,
    kQueryUnterminatedAfterIndefinite = -440,
};

// The standard text of a code ("Data out of range"); "Error" for a code it does not know.
const char* CodeText(int code);

// The bit of the standard event status register an error sets: -1xx command error (bit 5),
// -2xx execution error (bit 4), -3xx and positive device errors (bit 3), -4xx query error
// (bit 2); 0 for no error.
unsigned EventBitOf(int code);

// First in, first out, at most `capacity` entries. When it is full, the newest entry is replaced
// by -350 "Queue overflow" and later errors are dropped until one is read (SCPI-99 21.8.2).
class ErrorQueue {
public:
    explicit ErrorQueue(std::size_t capacity = 32);

    void Push(int code, const std::string& detail = {});
    // The oldest entry, removed; "0,\"No error\"" when empty.
    std::string Next();
    std::size_t Count() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    std::size_t capacity_;
    std::deque<std::string> entries_;
};

} // namespace mdac::scpi
