/*
 * Reads a SCPI byte stream in pieces of any size, cuts it into message units and runs them against
 * the command table. Feed takes block data and discarded text in bulk and passes the rest to Byte,
 * which gathers unit_ until a semicolon, a newline or a block start sends it to Execute. Execute
 * builds a Call, through which the handler reads parameters and replies. Replies collect in reply_
 * and move to output_ at the newline, when EndMessage also clears the per-message state. A block's
 * handler runs before its data arrives and returns the sink that receives the bytes.
 */
#include "scpi/Session.h"

#include <cmath>
#include <cstring>

#include "scpi/Values.h"

namespace mdac::scpi {

// ---- Call ----

Call::Call(Session& session, const std::vector<Param>& params,
           const std::array<int, kMaxSuffixes>& suffix, bool query)
    : session_(session), params_(params), suffix_(suffix), query_(query) {}

// Marks this call as failed and reports to the session. It does not throw, so the reading methods
// return false and the handler has to stop by itself.
void Call::Fail(int code, const std::string& detail) {
    failed_ = true;
    session_.Fail(code, detail);
}

// Both bounds are inclusive: Count(1, 2) accepts one or two parameters and answers three with "2
// at most".
bool Call::Count(std::size_t min, std::size_t max) {
    if (params_.size() < min) {
        Fail(kMissingParameter, std::to_string(min) + " expected");
        return false;
    }
    if (params_.size() > max) {
        Fail(kParameterNotAllowed, std::to_string(max) + " at most");
        return false;
    }
    return true;
}

bool Call::Number(std::size_t i, const NumberLimits& limits, double* out) {
    if (i >= params_.size()) {
        Fail(kMissingParameter);
        return false;
    }
    if (Problem p = ToNumber(params_[i], limits, out)) {
        Fail(p.code, p.detail);
        return false;
    }
    return true;
}

bool Call::Integer(std::size_t i, int64_t min, int64_t max, int64_t* out) {
    NumberLimits limits{static_cast<double>(min), static_cast<double>(max),
                        static_cast<double>(min), ""};
    double v = 0;
    if (!Number(i, limits, &v)) {
        return false;
    }
    // Under the default rounding mode ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4. The range check below is on the rounded value, while the error detail shows the value as
    // sent.
    const double r = std::nearbyint(v);
    if (r < static_cast<double>(min) || r > static_cast<double>(max)) {
        Fail(kDataOutOfRange, FormatNumber(v));
        return false;
    }
    *out = static_cast<int64_t>(r);
    return true;
}

bool Call::Bool(std::size_t i, bool* out) {
    if (i >= params_.size()) {
        Fail(kMissingParameter);
        return false;
    }
    if (Problem p = ToBool(params_[i], out)) {
        Fail(p.code, p.detail);
        return false;
    }
    return true;
}

bool Call::Choice(std::size_t i, const std::vector<const char*>& choices, std::size_t* out) {
    if (i >= params_.size()) {
        Fail(kMissingParameter);
        return false;
    }
    if (Problem p = ToChoice(params_[i], choices, out)) {
        Fail(p.code, p.detail);
        return false;
    }
    return true;
}

bool Call::String(std::size_t i, std::string* out) {
    if (i >= params_.size()) {
        Fail(kMissingParameter);
        return false;
    }
    if (Problem p = ToString(params_[i], out)) {
        Fail(p.code, p.detail);
        return false;
    }
    return true;
}

void Call::Reply(const std::string& text) {
    session_.AddReplyUnit(text);
}
void Call::ReplyNumber(double v) {
    Reply(FormatNumber(v));
}
void Call::ReplyInt(int64_t v) {
    Reply(std::to_string(v));
}

void Call::ReplyString(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') {
            q += '"';
        }
        // A newline would end the response early; what is not printable ASCII becomes '?'.
        const auto u = static_cast<unsigned char>(c);
        q += (u < 0x20 || u >= 0x7F) ? '?' : c;
    }
    Reply(q + "\"");
}

// Writes a definite-length block: #, the number of length digits, the length, then the raw bytes.
// 1024 bytes start with #41024 and an empty block is #10. The data is not escaped, since the
// reader goes by the length.
void Call::ReplyBlock(const void* data, std::size_t bytes) {
    const std::string len = std::to_string(bytes);
    std::string b = "#" + std::to_string(len.size()) + len;
    b.append(static_cast<const char*>(data), bytes);
    Reply(b);
}

// ---- Session ----

Session::Session(const Table& table, const Limits& limits)
    : table_(table), limits_(limits), errors_(limits.errorQueue) {}

// A sink still held here belongs to a block that was not finished, so it is told to abort before
// it is destroyed.
Session::~Session() {
    if (sink_) {
        sink_->Abort("the session ended");
    }
}

// The status bit is set and onError is called even when the full queue drops the entry.
void Session::Fail(int code, const std::string& detail) {
    errors_.Push(code, detail);
    if (onError) {
        onError(code, detail);
    }
    status_.esr = static_cast<uint8_t>(status_.esr | EventBitOf(code));
}

void Session::AddReplyUnit(const std::string& text) {
    // The flag, not the length of reply_, tells whether a unit came before, so an empty reply
    // still counts: "" followed by "1" gives ";1".
    if (replyStarted_) {
        reply_ += ';';
    }
    reply_ += text;
    replyStarted_ = true;
}

void Session::Close(const std::string& reason) {
    // The first reason stands; later calls do not overwrite it.
    if (closeReason_.empty()) {
        closeReason_ = reason;
    }
}

// Clears what was gathered for one unit but leaves state_ alone, so callers that need another
// state set it themselves.
void Session::ResetUnit() {
    unit_.clear();
    quote_ = 0;
    headerDone_ = false;
    paramStart_ = false;
}

void Session::Feed(const char* data, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !closing()) {
        if (state_ == State::BlockData) {
            // Takes no more than the block still owes: with 10 bytes remaining and 6 in this
            // piece, k is 6 and 4 are left for the next Feed.
            const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(remaining_, n - i));
            // Without a sink the bytes are still counted off, so newlines or semicolons in a
            // refused block are not read as commands.
            if (sink_ && !sink_->Data(reinterpret_cast<const uint8_t*>(data + i), k)) {
                sink_.reset(); // the handler gave up and said why; the rest is dropped
            }
            remaining_ -= k;
            i += k;
            if (remaining_ == 0) {
                state_ = State::AfterBlock;
            }
            continue;
        }
        if (state_ == State::Indefinite) {
            const void* nl = std::memchr(data + i, '\n', n - i);
            const std::size_t k =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - (data + i)) : n - i;
            // The count runs across pieces and is checked before delivery, so the piece that
            // passes the limit does not reach the sink. Exactly maxBlock bytes are accepted.
            indefiniteBytes_ += k;
            if (indefiniteBytes_ > limits_.maxBlock) {
                FinishBlock(false, "too much data");
                Fail(kTooMuchData,
                     "indefinite block past " + std::to_string(limits_.maxBlock) + " bytes");
                Close("indefinite block past the limit of " + std::to_string(limits_.maxBlock) +
                      " bytes");
                return;
            }
            if (sink_ && k > 0 && !sink_->Data(reinterpret_cast<const uint8_t*>(data + i), k)) {
                sink_.reset();
            }
            i += k;
            if (nl) {
                // The newline is not data: it ends both the indefinite block and the message.
                ++i;
                FinishBlock(true, {});
                state_ = State::Unit;
                EndMessage();
            }
            continue;
        }
        if (state_ == State::Discard) {
            const void* nl = std::memchr(data + i, '\n', n - i);
            if (!nl) {
                return;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
            state_ = State::Unit;
            ResetUnit();
            // Replies from units that ran before the discarded text are still sent here.
            EndMessage();
            continue;
        }
        Byte(data[i++]);
    }
}

void Session::Byte(char c) {
    if (!inMessage_) {
        inMessage_ = true;
    }
    switch (state_) {
    case State::Hash: {
        if (c >= '1' && c <= '9') {
            blockDigits_ = c - '0';
            lengthText_.clear();
            state_ = State::BlockDigits;
        } else if (c == '0') {
            state_ = State::Indefinite;
            indefiniteBytes_ = 0;
            StartBlock(-1);
        } else {
            // #H, #Q, #B or a malformed parameter: ordinary text for the parameter parser.
            unit_ += '#';
            state_ = State::Unit;
            // The # held back on entering Hash is text after all, so it goes into unit_ first.
            // Then c is handled again as a normal byte, which matters when it is a semicolon or a
            // newline.
            paramStart_ = false;
            Byte(c);
        }
        return;
    }
    case State::BlockDigits: {
        if (c < '0' || c > '9') {
            Fail(kInvalidBlockData, "the length of the block has fewer digits than announced");
            ResetUnit();
            // A newline here already ends the message. Going to Discard would wait for the next
            // one and swallow the following message.
            state_ = c == '\n' ? State::Unit : State::Discard;
            if (c == '\n') {
                EndMessage();
            }
            return;
        }
        lengthText_ += c;
        if (static_cast<int>(lengthText_.size()) == blockDigits_) {
            // The first digit is 1 to 9, so at most nine digits are collected and the conversion
            // cannot overflow. For #3128 the digit count is 3 and the length 128.
            const uint64_t len = std::stoull(lengthText_);
            if (len > limits_.maxBlock) {
                Fail(kTooMuchData, "block of " + lengthText_ + " bytes, at most " +
                                       std::to_string(limits_.maxBlock));
                Close("block of " + lengthText_ + " bytes announced, the limit is " +
                      std::to_string(limits_.maxBlock));
                return;
            }
            remaining_ = len;
            StartBlock(static_cast<int64_t>(len));
            // A block of length 0 has no data to wait for, so only its terminator is checked.
            state_ = len == 0 ? State::AfterBlock : State::BlockData;
        }
        return;
    }
    case State::AfterBlock: {
        // The sink gets End when the terminator arrives, not at the last data byte, so stray text
        // after the block can still abort it.
        if (c == ';' || c == '\n') {
            FinishBlock(true, {});
            ResetUnit();
            state_ = State::Unit;
            if (c == '\n') {
                EndMessage();
            }
        } else if (!IsBlank(c)) {
            FinishBlock(false, "data after the block");
            Fail(kParameterNotAllowed, "nothing may follow a block in its message unit");
            ResetUnit();
            state_ = State::Discard;
        }
        return;
    }
    default:
        break;
    }

    // State::Unit
    if (quote_ != 0 && c != '\n') {
        // Inside quotes semicolons, blanks and # are plain text, but a newline ends the message
        // even if the quote is open. A doubled quote closes the string and the next character
        // reopens it, so "a""b" stays one string.
        unit_ += c;
        if (c == quote_) {
            quote_ = 0;
        }
    } else if (c == '\n') {
        EndUnit(true);
        return;
    } else if (c == ';') {
        EndUnit(false);
        return;
    } else if (c == '#' && paramStart_) {
        state_ = State::Hash;
        return;
    } else if (IsBlank(c)) {
        if (unit_.empty()) {
            return;
        }
        if (!headerDone_) {
            headerDone_ = true;
            paramStart_ = true;
        }
        unit_ += c;
    } else {
        if (headerDone_ && (c == '"' || c == '\'')) {
            quote_ = c;
        }
        // A # can start a block after the header's blank or after a comma; blanks in between keep
        // the flag set. In "A#1" the A has cleared it, so the # is text.
        paramStart_ = headerDone_ && c == ',';
        unit_ += c;
    }
    if (unit_.size() > limits_.maxUnit) {
        Fail(kInputBufferOverrun,
             "message unit longer than " + std::to_string(limits_.maxUnit) + " bytes");
        ResetUnit();
        // The rest of the message goes too, including units after a later semicolon.
        state_ = State::Discard;
    }
}

void Session::EndUnit(bool endOfMessage) {
    const std::string unit = Trim(unit_);
    ResetUnit();
    // Empty units, as in ";;" or a blank line, are skipped without an error.
    if (!unit.empty()) {
        Execute(unit, false, 0);
    }
    if (endOfMessage) {
        EndMessage();
    }
}

void Session::EndMessage() {
    if (replyStarted_) {
        // The check looks at what is already waiting, so one reply may carry output_ past the
        // limit. Beyond it the new reply is dropped and the older ones stay.
        if (output_.size() > limits_.maxPendingOutput) {
            Fail(kQueryInterrupted, "earlier responses were not read");
        } else {
            output_ += reply_;
            output_ += '\n';
        }
    }
    reply_.clear();
    replyStarted_ = false;
    path_.clear();
    messageHadQuery_ = false;
    indefiniteAnswered_ = false;
    inMessage_ = false;
}

void Session::StartBlock(int64_t length) {
    // The unit so far is the header and the parameters before the block (and their comma).
    std::string unit = Trim(unit_);
    // For "DATA 1,#15" the unit is "DATA 1,"; the comma announced the block and would otherwise
    // leave an empty parameter behind.
    if (!unit.empty() && unit.back() == ',') {
        unit.pop_back();
    }
    ResetUnit();
    Execute(unit, true, length);
}

void Session::FinishBlock(bool whole, const std::string& why) {
    if (!sink_) {
        return;
    }
    // Moving the sink out first leaves sink_ empty while End or Abort runs; the sink is destroyed
    // on return.
    std::unique_ptr<BlockSink> s = std::move(sink_);
    if (whole) {
        s->End();
    } else {
        s->Abort(why);
    }
}

void Session::Eof() {
    if (state_ == State::BlockData || state_ == State::Indefinite || state_ == State::AfterBlock) {
        FinishBlock(false, "the client closed the connection inside the block");
    }
    // A query that already ran or a ? in the unfinished unit counts. That unit is not executed,
    // and replies not yet moved to output_ are dropped.
    if (inMessage_ && (messageHadQuery_ || unit_.find('?') != std::string::npos)) {
        Fail(kQueryUnterminated, "the message ended without its terminator");
    }
    reply_.clear();
    replyStarted_ = false;
    ResetUnit();
    state_ = State::Discard;
}

void Session::Execute(const std::string& unit, bool withBlock, int64_t blockLength) {
    std::size_t sp = 0;
    while (sp < unit.size() && !IsBlank(unit[sp])) {
        ++sp;
    }
    const std::string headerText = unit.substr(0, sp);
    const std::string paramText = sp < unit.size() ? unit.substr(sp) : std::string();

    Header h;
    Problem p = ParseHeader(headerText, &h);
    Table::Match m;
    // Each later step runs only if p is still clear, so the first problem is the one reported and
    // m.row is not touched unless Resolve succeeded.
    if (!p) {
        p = table_.Resolve(h, path_, &m);
    }
    std::vector<Param> params;
    if (!p) {
        p = ParseParams(paramText, &params);
    }
    if (!p && withBlock && !m.row->block) {
        p = Problem{kBlockDataNotAllowed, headerText.substr(0, 40)};
    }
    if (!p && !withBlock && !h.query && !m.row->command) {
        p = Problem{kMissingParameter, "a block is expected"};
    }
    if (!p && h.query && indefiniteAnswered_) {
        p = Problem{kQueryUnterminatedAfterIndefinite, "a query after *IDN? in one message"};
    }
    if (p) {
        Fail(p.code, p.detail);
        return; // a block that follows is read and dropped
    }
    // Common headers such as *CLS leave the path alone, so a relative header after one resolves as
    // if it were not there. The path moves even if mayChange then refuses the command.
    if (!h.common) {
        path_ = m.path;
    }
    if ((m.row->flags & kChanges) != 0 && !h.query && mayChange) {
        std::string why;
        if (!mayChange(&why)) {
            Fail(kCommandProtected, why);
            return;
        }
    }
    // The Call ends with this function, while a sink lives on until its block is finished, so a
    // sink must not keep a reference to it.
    Call call(*this, params, m.suffix, h.query);
    try {
        if (withBlock) {
            sink_ = m.row->block(call, blockLength);
        } else if (h.query) {
            // Set before the handler runs, so the message still counts as holding a query if the
            // handler throws.
            messageHadQuery_ = true;
            m.row->query(call);
            if ((m.row->flags & kIndefiniteResponse) != 0) {
                indefiniteAnswered_ = true;
            }
        } else {
            m.row->command(call);
        }
    } catch (const std::exception& e) {
        // With no sink, the data of a block whose handler threw is read and dropped, and the
        // session carries on.
        sink_.reset();
        Fail(kSystemError, e.what());
    }
}

} // namespace mdac::scpi
