// The private-profile (INI) text format as Windows reads and writes it, on an in-memory file.
// Kept apart from the file handling so that the rules can be followed on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdac::plat::posix {

class ProfileText {
public:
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
    enum class Kind { Blank, Header, Key, Other };
    struct Line {
        size_t start = 0; // first byte of the line
        size_t end = 0;   // end of its content (where the terminator starts)
        size_t next = 0;  // first byte after the terminator
        Kind kind = Kind::Other;
        std::string_view name;  // header or key name, trimmed
        std::string_view value; // key value, trimmed, as stored (quotes kept)
        size_t valueStart = 0;  // where the value begins (after '=' and blanks)
    };
    struct Section {
        std::string_view name;
        size_t header = kNone; // line of "[name]"; kNone for the lines before the first header
        size_t first = 0;      // first body line
        size_t last = 0;       // one past the last body line
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void Parse();
    const Section* FindSection(std::string_view name) const;
    size_t FindKey(const Section& section, std::string_view key) const;
    std::string_view LineEnding() const;
    void Replace(size_t from, size_t to, const std::string& with);

    uint32_t ListKeys(const Section& section, char* buffer, uint32_t size) const;
    uint32_t ListSections(char* buffer, uint32_t size) const;

    std::string text_;
    size_t bom_ = 0;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

// Blanks as the format knows them: white space and ^Z.
bool IsProfileBlank(char c);
std::string_view TrimProfileBlanks(std::string_view s);

} // namespace mdac::plat::posix
