#pragma once
// Reading the text of a Wine registry file the way Wine's own loader does:
// line by line, skipping what it cannot read. Works on bytes in place; only
// the parts asked for are decoded.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake::wine {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view SkipBlanks(std::string_view text);

// Walks the lines of a file. A line ends at LF; a CR before it is dropped, and
// a NUL cuts the line short (the loader reads lines as C strings).
class LineCursor {
public:
    LineCursor(std::string_view file, std::size_t pos) : file_(file), pos_(pos) {}
    bool Next(std::string_view& line);

private:
    std::string_view file_;
    std::size_t pos_;
};

// The line that starts at `start`, cut as LineCursor cuts it.
std::string_view LineAt(std::string_view file, std::size_t start);

// "WINE REGISTRY Version 1" or "... 2".
bool IsRegistryHeader(std::string_view firstLine);

// Decodes escaped text up to the first unescaped `end`, appending UTF-16 to
// out. Returns how many bytes were used including `end`, or nothing when the
// text stops before it or out grows beyond maxChars.
std::optional<std::size_t> DecodeText(std::string_view text, char end, std::u16string& out,
                                      std::size_t maxChars = SIZE_MAX);

// The non-empty parts of a "\"-separated path.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path);

// The parts of a key line's path (the text after "["), or nothing when Wine
// would not create the key.
std::optional<std::vector<std::u16string>> KeyPath(std::string_view afterBracket);

struct ParsedValue {
    std::u16string name;  // empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// A value line (starting with '"' or '@', blanks skipped), taking hex
// continuation lines from `more`. Nothing when the line is dropped; a value
// whose data cannot be read comes back as REG_NONE without data.
std::optional<ParsedValue> ParseValueLine(std::string_view line, LineCursor& more);

// What the lines of one key's sections say: its values by folded name (first
// spelling kept, the later line's data winning), and whether it is a link.
struct Section {
    std::map<std::u16string, ParsedValue> values;
    bool link = false;
};

// Reads the lines after a key line, up to the next key line, into `section`.
void ReadSection(std::string_view file, std::size_t from, Section& section);

// The path a link key points to, as parts below HKEY_LOCAL_MACHINE; nothing
// when it names no key there.
std::optional<std::vector<std::u16string>> LinkTarget(const Section& section);

// True when the line starting at `lineStart` would be swallowed as the
// continuation of a hex value on the lines above it.
bool IsHexContinuation(std::string_view file, std::size_t lineStart);

}  // namespace pondrake::wine
