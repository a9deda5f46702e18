// Status words and results of the typed host API: the name, meaning and note of every status
// word the driver returns (from the one list in mdacvelmar/types.h, MdacStatusFind), the remarks
// that explain a result, and Result<T>, what every typed call returns. Also the number formats the
// remarks use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mdacvelmar/types.h>

#include "hostkit/VirtualBoard.h"

namespace mdac::hostkit {

// One register access the board saw (unit, register, value before and after).
using Access = mdac::testbed::Access;

// "STATUS_OK", "ERR_FAILED", ...; an unknown word gives "UNKNOWN_ERROR", "UNKNOWN_WARNING" or
// "UNKNOWN_SUCCESS" after its severity bits.
std::string StatusName(StatusWord s);
// What a status word means, in one phrase ("success", "the operation failed").
std::string StatusMeaning(StatusWord s);
// Where the driver answers it ("" for a word it does not answer).
std::string StatusNote(StatusWord s);
// "STATUS_OK (0x00000000)".
std::string StatusText(StatusWord s);

enum class Severity { Success, Warning, Error };
Severity SeverityOf(StatusWord s);
inline bool IsError(StatusWord s) {
    return MDAC_STATUS_IS_ERROR(s);
}
inline bool IsWarning(StatusWord s) {
    return MDAC_STATUS_SEVERITY(s) == 1u;
}

// A remark on a result: how the applied value differs from the request, what a status means,
// what to do next. A warning is something the caller should not let pass (velmarctl --strict
// counts it).
struct Note {
    enum class Kind { Note, Warning };
    Kind kind = Kind::Note;
    std::string text;
};
const char* KindName(Note::Kind k); // "note", "warning"

// What one typed call returns (ResultBase: all but the values).
//  - status: the driver's status word of the command itself (a set's, not its read-back's).
//    STATUS_OK is success; a warning status (WARN_NOT_APPLICABLE, WARN_BAD_CHANNEL) means the
//    driver did not do what was asked and is no success. hasStatus is false for calls that do
//    not go to the driver (a read of the board itself): status then means nothing.
//  - applied: for a set, what the driver holds afterwards as its read-back reports it (for the
//    rate, the record the driver returned); empty when it could not be read back or the driver
//    did not act, so that nothing is ever reported as done that did not happen. For a read, the
//    record as the driver left it whatever the status (the output-range read fills its value
//    and still answers ERR_NOT_SUPPORTED): judge it by the status.
//  - asked: for a set, the request as the call sent it.
//  - notes: remarks in the order they were made (the command's own, then what the status means).
//  - trace: the register accesses of the command itself; the read-backs are not in it.
//  - noRegister: a command meant to reach a register reached none (the service was not brought
//    up, or the driver refused before touching the board).
//  - hostError: what the host library itself could not do (a file that cannot be read, a
//    refused argument); the driver was then not called unless trace says otherwise.
struct ResultBase {
    StatusWord status = STATUS_OK;
    bool hasStatus = true;
    std::vector<Note> notes;
    std::vector<Access> trace;
    bool noRegister = false;
    std::string hostError;
    bool explained = false;  // the command itself said why its status is not STATUS_OK
    bool traceTaken = false; // the command ended its own trace (read-backs followed)

    bool Ok() const {
        return hostError.empty() && (!hasStatus || status == STATUS_OK || status == SIDE_OK);
    }
    bool Error() const { return !hostError.empty() || (hasStatus && IsError(status)); }
    bool Warned() const {
        if (hasStatus && IsWarning(status))
            return true;
        for (const Note& n : notes)
            if (n.kind == Note::Kind::Warning)
                return true;
        return false;
    }
    void AddNote(std::string text) { notes.push_back({Note::Kind::Note, std::move(text)}); }
    void AddWarning(std::string text) { notes.push_back({Note::Kind::Warning, std::move(text)}); }
};

template <class T>
struct Result : ResultBase {
    std::optional<T> applied;
    std::optional<T> asked;
};

// A result without a value (commands that only act).
struct Nothing {};

// Number formats of the remarks.
std::string Hex32(uint32_t v); // "0x0000ABCD"
std::string Real(double v);    // "1000000", "3030303.03": no needless digits
std::string Hz(double v);      // "1000000 Hz"
std::string Mv(double v);      // "250 mV"
std::string Freq(double hz);   // "1.5 MHz", "600 kHz": for sentences
std::string Freq(double hz, int digits);

} // namespace mdac::hostkit
