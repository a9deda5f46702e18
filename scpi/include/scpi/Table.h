// The command table: one row per SCPI command, written as its header pattern with the short
// form in capitals, optional nodes in brackets and '#' where a numeric suffix goes:
//     "[SOURce]:FREQuency[:CW]", "OUTPut#[:STATe]", "SYSTem:ERRor[:NEXT]", "*IDN"
// A mnemonic of a pattern may end in digits of its own ("REG9"); the client then writes them
// as part of the name. A row has a command form, a query form, or both, and may take a definite or
// indefinite block as its last parameter. What a row needs (the exclusive lock, ...) is a flag the
// dispatcher checks once, before the handler; no handler repeats the check.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scpi/Values.h"

namespace mdac::scpi {

class Session;

// Row flags.
enum RowFlag : unsigned {
    // Changes the instrument: refused with -203 while another connection holds the lock.
    kChanges = 1u << 0,
    // The response is arbitrary ASCII (*IDN?): no query may follow it in the same message.
    kIndefiniteResponse = 1u << 1,
};

constexpr std::size_t kMaxSuffixes = 4;

// One command as the handler sees it: its parameters, the numeric suffixes of its header (in
// the order of the pattern's '#' nodes, 1 where the client gave none) and the response.
class Call {
public:
    Call(Session& session, const std::vector<Param>& params,
         const std::array<int, kMaxSuffixes>& suffix, bool query);

    Session& session() const { return session_; }
    const std::vector<Param>& params() const { return params_; }
    int suffix(std::size_t i) const { return i < kMaxSuffixes ? suffix_[i] : 1; }
    bool query() const { return query_; }
    bool failed() const { return failed_; }

    // Conversions: false after pushing the error (-109/-108 for a wrong count, the
    // conversion's own code otherwise).
    bool Count(std::size_t min, std::size_t max);
    bool Number(std::size_t i, const NumberLimits& limits, double* out);
    bool Integer(std::size_t i, int64_t min, int64_t max, int64_t* out);
    bool Bool(std::size_t i, bool* out);
    bool Choice(std::size_t i, const std::vector<const char*>& choices, std::size_t* out);
    bool String(std::size_t i, std::string* out);

    // Pushes an error into the connection's queue (and the event bit it sets).
    void Fail(int code, const std::string& detail = {});

    // One response unit of this query (several units of one message are joined by ';').
    void Reply(const std::string& text);
    void ReplyNumber(double v);
    void ReplyInt(int64_t v);
    void ReplyString(const std::string& s); // quoted, the quote doubled inside
    // A definite-length block: "#<n><length>" and the bytes.
    void ReplyBlock(const void* data, std::size_t bytes);
    void ReplyBool(bool b) { Reply(b ? "1" : "0"); }

private:
    Session& session_;
    const std::vector<Param>& params_;
    std::array<int, kMaxSuffixes> suffix_;
    bool query_;
    bool failed_ = false;
};

// Where a block's bytes go as they arrive. Data returns false when the handler gave up (it has
// pushed the error); the rest of the block is then read and dropped. Exactly one of End (the
// block and its message unit arrived whole) and Abort (the connection ended or the unit was
// malformed after the block) is called, unless Data returned false.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual bool Data(const uint8_t* bytes, std::size_t n) = 0;
    virtual void End() = 0;
    virtual void Abort(const std::string& why) = 0;
};

struct Row {
    const char* pattern;
    std::function<void(Call&)> command = nullptr; // the setting form, or empty
    std::function<void(Call&)> query = nullptr;   // the query form, or empty
    // Block as the last parameter: called with the parameters before it and the block length
    // (-1 for an indefinite block); returns the sink, or null after pushing an error.
    std::function<std::unique_ptr<BlockSink>(Call&, int64_t length)> block = nullptr;
    unsigned flags = 0;
    int maxSuffix = 1; // the numeric suffixes the '#' nodes accept: 1 to maxSuffix
};

// A header split into its mnemonics, as the client sent it.
struct Header {
    bool common = false;   // *IDN?
    bool absolute = false; // a leading ':'
    bool query = false;
    std::vector<std::string> words; // mnemonics without suffix
    std::vector<int> suffixes;      // -1 where none was given
    std::vector<std::string> raws;  // mnemonics as sent, digits included ("REG9", "OUTP2")
};

// Checks the header syntax (IEEE 488.2 7.6): 0 or the error.
Problem ParseHeader(const std::string& text, Header* out);

class Table {
public:
    // Throws std::invalid_argument for a pattern that does not parse (a programming error,
    // found by the tests and at start-up).
    explicit Table(std::vector<Row> rows);

    struct Node {
        Mnemonic name;
        bool optional = false;
        bool suffix = false;
    };
    // One resolved node of the current path: its short form and its suffix.
    struct PathNode {
        std::string word;
        int suffix;
    };
    struct Match {
        const Row* row = nullptr;
        std::array<int, kMaxSuffixes> suffix{{1, 1, 1, 1}};
        std::vector<PathNode> path; // the nodes before the last one (the new current path)
    };

    // Finds the row for a header, first relative to the current path (a header after ';'
    // without a leading ':'), then from the root. 0, or -113/-114.
    Problem Resolve(const Header& h, const std::vector<PathNode>& current, Match* out) const;

    const std::vector<Row>& rows() const { return rows_; }

private:
    struct Compiled {
        std::vector<Node> nodes;
    };
    bool MatchRow(const Compiled& c, const std::vector<std::string>& words,
                  const std::vector<std::string>& raws, std::size_t ni, std::size_t wi,
                  std::vector<int>* bound) const;

    std::vector<Row> rows_;
    std::vector<Compiled> compiled_;
};

} // namespace mdac::scpi
