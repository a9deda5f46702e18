// Reading docs/HOST-GUIDE.md and the public headers as text: the guide's tables and fenced
// blocks found by the HTML comment that marks them, and the codes the headers define.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mdac::guide {

// The file's whole text; empty when it cannot be read (the caller fails on that).
std::string ReadSourceFile(const std::string& relativePath);

// Rows of the first Markdown table after the line "<!-- marker -->", header and separator row
// left out; each row split into trimmed cells ("\|" stays a literal bar).
std::vector<std::vector<std::string>> TableAfter(const std::string& text,
                                                 const std::string& marker);

// Lines of the first fenced block (``` ... ```) after the marker line.
std::vector<std::string> BlockAfter(const std::string& text, const std::string& marker);

// Every "#define <prefix>NAME value" of a header text, in order, value parsed as a C integer
// literal (decimal or 0x hex, with an optional u suffix). Defines whose value is not such a
// literal are skipped.
struct Define {
    std::string name;
    uint32_t value;
};
std::vector<Define> DefinesWithPrefix(const std::string& header, const std::string& prefix);

// Every "typedef struct Name" of a header text.
std::vector<std::string> StructNames(const std::string& header);

// A cell without Markdown backticks.
std::string Plain(const std::string& cell);

// A number cell: "12", "0xB00", or "8 / 12" (32-bit / 64-bit), the value for this build's
// pointer size. Empty when the cell is not such a number.
std::optional<uint32_t> NumberCell(const std::string& cell, bool sizeForThisBuild = false);

// Bytes of an annotated hex dump whose lines read "OFFSET  XX XX ...  annotation". Fails (empty
// result and *error set) when an offset does not continue the bytes before it.
std::vector<uint8_t> ParseDump(const std::vector<std::string>& lines, std::string* error);

} // namespace mdac::guide
