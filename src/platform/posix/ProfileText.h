// The private-profile (INI) text format as Windows reads and writes it, on an in-memory file.
// Kept apart from the file handling so that the rules can be followed on their own.
//
// The text is parsed once, when it is given; a change edits the text in place and parses again
// only the few lines around it. Only lines that are not blank have a record (8 bytes each), so
// the memory is the text and a small multiple of it at most, and a change costs a pass over the
// text and its records, never a parse of the whole file.
#pragma once

#include "platform/ProfileRules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdac::plat::posix {

class ProfileText {
public:
    // Throws std::length_error for a text of 1 GiB or more (far beyond any settings file).
    explicit ProfileText(std::string text);

    // GetPrivateProfileStringA on this text: a null section lists the section names, a null
    // key the key names of the section. size > 0 and buffer non-null.
    uint32_t Read(const char* section, const char* key, const char* defaultValue, char* buffer,
                  uint32_t size) const;

    // The changes of WritePrivateProfileStringA; false when the text stays as it is (nothing
    // to change). Every line not changed keeps its bytes. Names and value are trimmed here.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

    const std::string& Text() const { return text_; }

private:
    enum class Kind : uint32_t { Header = 1, Key = 2, Other = 3 }; // no '=': invisible to lookups
    // A line that is not blank: where it starts, and where its content ends (where the line's
    // terminator starts) with its kind in the top two bits.
    struct Line {
        uint32_t start;
        uint32_t endKind;
    };
    static constexpr uint32_t kEndMask = (1u << 30) - 1;
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Section {
        uint32_t header; // record of "[name]"; kNone for the lines before the first header
        uint32_t first;  // first body record
        uint32_t last;   // one past the last body record
    };

    static size_t End(const Line& l) { return l.endKind & kEndMask; }
    static Kind KindOf(const Line& l) { return static_cast<Kind>(l.endKind >> 30); }
    size_t Next(const Line& l) const; // first byte after the terminator
    std::string_view Name(const Line& l) const;
    std::string_view Value(const Line& l) const;
    size_t ValueStart(const Line& l) const;
    std::string_view SectionName(const Section& s) const;

    void ParseRange(size_t from, size_t to, std::vector<Line>* out) const;
    void BuildSections();
    const Section* FindSection(std::string_view name) const;
    size_t FindKey(const Section& section, std::string_view key) const;
    std::string_view LineEnding() const;
    size_t LineStart(size_t pos) const;
    size_t NextLineStart(size_t pos) const;
    void Replace(size_t from, size_t to, const std::string& with);

    uint32_t ListKeys(const Section& section, char* buffer, uint32_t size) const;
    uint32_t ListSections(char* buffer, uint32_t size) const;

    std::string text_;
    size_t bom_ = 0;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

// The blanks of the format, the same on every target.
using plat::IsProfileBlank;
using plat::TrimProfileBlanks;

} // namespace mdac::plat::posix
