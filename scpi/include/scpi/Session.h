// One connection's side of the protocol: bytes in, responses out. It cuts the input into
// program message units at ';' and newline (IEEE 488.2 7.3; "\r\n" ends a message too, the
// carriage return being white space), resolves each header in the command table relative to
// the current path, and hands a block parameter to its handler in pieces as the bytes arrive,
// so memory stays bounded by the limits whatever the client sends. Each session has its own
// error queue and status registers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scpi/Errors.h"
#include "scpi/Status.h"
#include "scpi/Table.h"

namespace mdac::scpi {

struct Limits {
    // The longest message unit (header and parameters, a block not counted): past it, -363
    // "Input buffer overrun" and the rest of the message is dropped.
    std::size_t maxUnit = 1u << 20;
    // The largest block a header may announce (and an indefinite block may grow to): past it,
    // -223 "Too much data" and the connection is closed, as nothing after it could be trusted.
    uint64_t maxBlock = 256ull << 20;
    std::size_t errorQueue = 32;
    // Responses the client has not read: past this, the responses of a new message are
    // dropped with -410 "Query INTERRUPTED" instead of growing the output without bound.
    std::size_t maxPendingOutput = 8u << 20;
};

class Session {
public:
    Session(const Table& table, const Limits& limits = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The bytes a client sent, in any pieces.
    void Feed(const char* data, std::size_t n);
    // The client closed its side: an open block is aborted, an unterminated query gets -420.
    void Eof();

    // Responses to send: the caller sends from the front and erases what went out.
    std::string& output() { return output_; }
    // Set when the session refuses to go on (the reason is for the log); the caller sends what
    // output remains and closes the connection.
    bool closing() const { return !closeReason_.empty(); }
    const std::string& closeReason() const { return closeReason_; }

    ErrorQueue& errors() { return errors_; }
    StatusRegisters& status() { return status_; }
    const Limits& limits() const { return limits_; }

    // Pushes an error and sets its event bit.
    void Fail(int code, const std::string& detail = {});

    // Checked before every row flagged kChanges (the command form only); false refuses it with
    // -203 (the guard may give a detail).
    std::function<bool(std::string* why)> mayChange;
    // Called before the status byte or a condition register is read, to bring the conditions
    // of the OPERation and QUEStionable sets up to date.
    std::function<void(StatusRegisters&)> updateConditions;
    // Told of every error as it is queued (code and detail), for a front-end's log.
    std::function<void(int code, const std::string& detail)> onError;
    // The front-end's own per-connection state, for its handlers.
    void* user = nullptr;

    // Used by Call.
    void AddReplyUnit(const std::string& text);

private:
    enum class State { Unit, Hash, BlockDigits, BlockData, AfterBlock, Indefinite, Discard };

    void Byte(char c);
    void EndUnit(bool endOfMessage);
    void EndMessage();
    void ResetUnit();
    // Resolves and runs one unit; with blockLength >= -1 the unit's last parameter is a block
    // of that length (-1 indefinite) and the sink, if any, is set up.
    void Execute(const std::string& unit, bool withBlock, int64_t blockLength);
    void StartBlock(int64_t length);
    void FinishBlock(bool whole, const std::string& why);
    void Close(const std::string& reason);

    const Table& table_;
    Limits limits_;
    ErrorQueue errors_;
    StatusRegisters status_;
    std::string output_;
    std::string reply_; // response units of the current message
    bool replyStarted_ = false;
    std::string closeReason_;

    State state_ = State::Unit;
    std::string unit_;
    char quote_ = 0;
    bool headerDone_ = false;
    bool paramStart_ = false;
    int blockDigits_ = 0;
    std::string lengthText_;
    uint64_t remaining_ = 0;
    uint64_t indefiniteBytes_ = 0;
    std::unique_ptr<BlockSink> sink_;

    std::vector<Table::PathNode> path_;
    bool messageHadQuery_ = false;
    bool indefiniteAnswered_ = false; // *IDN? answered in this message
    bool inMessage_ = false;
};

} // namespace mdac::scpi
