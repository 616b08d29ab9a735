#include "WineRegistryText.h"

#include <cstring>

#include "MemoryRegistry.h"
#include "RegistryData.h"

namespace pondrake::wine {
namespace {

constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxValueNameChars = 16383;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Hex digits the way strtoul(…, 16) reads them: an optional "0x", then the
// longest run; the value saturates instead of wrapping.
std::size_t ReadHexNumber(std::string_view text, std::uint64_t& value) {
    std::size_t i = 0;
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        HexDigit(text[2]) >= 0)
        i = 2;
    const std::size_t digitsFrom = i;
    value = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | HexDigit(text[i]);
    }
    return i == digitsFrom ? 0 : i;
}

// One UTF-8 sequence starting at text[0] (a byte >= 0x80). Wine drops bytes
// that do not form a sequence; encoded surrogates pass through as they are.
std::size_t DecodeUtf8(std::string_view text, std::u16string& out) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length;
    char32_t code;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i < length && i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return i;
        code = (code << 6) | (b & 0x3F);
    }
    if (i < length) return i;
    const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (code < least || code > 0x10FFFF) return length;
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(code));
    }
    return length;
}

// After a name: blanks, "=", blanks. Nothing when there is no "=".
std::optional<std::string_view> AfterEquals(std::string_view rest) {
    rest = SkipBlanks(rest);
    if (rest.empty() || rest[0] != '=') return std::nullopt;
    return SkipBlanks(rest.substr(1));
}

struct DataForm {
    std::string_view word;
    DWORD type;
    enum { Text, Hex, Dword } parse;
};
constexpr DataForm kForms[] = {
    {"\"", REG_SZ, DataForm::Text},           {"str:\"", REG_SZ, DataForm::Text},
    {"str(2):\"", REG_EXPAND_SZ, DataForm::Text}, {"str(7):\"", REG_MULTI_SZ, DataForm::Text},
    {"hex:", REG_BINARY, DataForm::Hex},      {"dword:", REG_DWORD, DataForm::Dword},
};

// The run of hex bytes at the start of text; false on a number above 0xff.
bool ReadHexRun(std::string_view& text, std::vector<BYTE>& out) {
    while (!text.empty() && HexDigit(text[0]) >= 0) {
        std::uint64_t value;
        const std::size_t used = ReadHexNumber(text, value);
        if (value > 0xFF) return false;
        out.push_back(static_cast<BYTE>(value));
        text = SkipBlanks(text.substr(used));
        if (!text.empty() && text[0] == ',') text = SkipBlanks(text.substr(1));
    }
    return true;
}

// Hex bytes, continued over the next lines while a line ends in a backslash.
bool ReadHexData(std::string_view text, LineCursor& more, std::vector<BYTE>& out) {
    for (;;) {
        if (!ReadHexRun(text, out)) return false;
        if (text.empty()) return true;
        if (text[0] != '\\' || !more.Next(text)) return false;
        text = SkipBlanks(text);
    }
}

bool ReadData(std::string_view text, LineCursor& more, ParsedValue& value) {
    const DataForm* form = nullptr;
    for (const DataForm& f : kForms) {
        if (StartsWith(text, f.word)) {
            form = &f;
            break;
        }
    }
    DWORD type;
    if (form != nullptr) {
        type = form->type;
        text.remove_prefix(form->word.size());
    } else if (StartsWith(text, "hex(")) {
        text = SkipBlanks(text.substr(4));
        std::uint64_t number;
        const std::size_t used = ReadHexNumber(text, number);
        if (used == 0 || text.substr(used, 2) != "):") return false;
        type = static_cast<DWORD>(number);
        text.remove_prefix(used + 2);
    } else {
        return false;
    }

    if (form != nullptr && form->parse == DataForm::Text) {
        std::u16string decoded;
        if (!DecodeText(text, '"', decoded)) return false;
        value.data = StringData(decoded);
    } else if (form != nullptr && form->parse == DataForm::Dword) {
        // Wine reads the number without checking it: no digits is 0.
        text = SkipBlanks(text);
        const bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
        std::uint64_t number = 0;
        ReadHexNumber(text, number);
        if (negative) number = 0 - number;
        value.data = DwordData(static_cast<std::uint32_t>(number));
    } else if (!ReadHexData(text, more, value.data)) {
        return false;
    }
    value.type = type;
    return true;
}

}  // namespace

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

std::string_view LineAt(std::string_view file, std::size_t start) {
    std::string_view rest = file.substr(start);
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    const auto nul = line.find('\0');
    if (nul != std::string_view::npos) return line.substr(0, nul);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos)
        line.remove_suffix(1);
    return line;
}

bool LineCursor::Next(std::string_view& line) {
    if (pos_ >= file_.size()) return false;
    line = LineAt(file_, pos_);
    const void* lf = std::memchr(file_.data() + pos_, '\n', file_.size() - pos_);
    pos_ = lf == nullptr ? file_.size()
                         : static_cast<std::size_t>(static_cast<const char*>(lf) - file_.data()) + 1;
    return true;
}

bool IsRegistryHeader(std::string_view line) {
    constexpr std::string_view kHeader = "WINE REGISTRY Version";
    if (!StartsWith(line, kHeader)) return false;
    std::string_view rest = SkipBlanks(line.substr(kHeader.size()));
    if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == '0') ++i;
    return i < rest.size() && (rest[i] == '1' || rest[i] == '2') &&
           (i + 1 == rest.size() || rest[i + 1] < '0' || rest[i + 1] > '9');
}

std::optional<std::size_t> DecodeText(std::string_view text, char end, std::u16string& out,
                                      std::size_t maxChars) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (out.size() > maxChars) return std::nullopt;
        const char c = text[i];
        if (c == end) return i + 1;
        if (static_cast<unsigned char>(c) >= 0x80) {
            i += DecodeUtf8(text.substr(i), out);
            continue;
        }
        if (c != '\\') {
            out.push_back(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        const char e = text[i++];
        switch (e) {
            case 'a': out.push_back(u'\a'); break;
            case 'b': out.push_back(u'\b'); break;
            case 'e': out.push_back(u'\x1b'); break;
            case 'f': out.push_back(u'\f'); break;
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 't': out.push_back(u'\t'); break;
            case 'v': out.push_back(u'\v'); break;
            case 'x': {
                unsigned code = 0;
                std::size_t digits = 0;
                for (; digits < 4 && i < text.size() && HexDigit(text[i]) >= 0; ++digits, ++i)
                    code = code * 16 + HexDigit(text[i]);
                out.push_back(digits == 0 ? u'x' : static_cast<char16_t>(code));
                break;
            }
            default:
                if (IsOctal(e)) {
                    unsigned code = e - '0';
                    for (int n = 1; n < 3 && i < text.size() && IsOctal(text[i]); ++n, ++i)
                        code = code * 8 + (text[i] - '0');
                    out.push_back(static_cast<char16_t>(code));
                } else if (static_cast<unsigned char>(e) >= 0x80) {
                    --i;  // an escaped UTF-8 sequence is the sequence itself
                } else {
                    out.push_back(static_cast<char16_t>(e));
                }
        }
    }
    return std::nullopt;
}

std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    while (!path.empty()) {
        const auto cut = path.find(u'\\');
        if (cut != 0) parts.emplace_back(path.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

std::optional<std::vector<std::u16string>> KeyPath(std::string_view afterBracket) {
    std::u16string decoded;
    if (!DecodeText(afterBracket, ']', decoded)) return std::nullopt;
    auto parts = SplitKeyPath(decoded);
    for (const auto& part : parts)
        if (part.size() > kMaxKeyNameChars) return std::nullopt;
    return parts;
}

std::optional<ParsedValue> ParseValueLine(std::string_view line, LineCursor& more) {
    line = SkipBlanks(line);
    if (line.empty()) return std::nullopt;
    ParsedValue value;
    std::string_view rest;
    if (line[0] == '@') {
        rest = line.substr(1);
    } else if (line[0] == '"') {
        const auto used = DecodeText(line.substr(1), '"', value.name, kMaxValueNameChars);
        if (!used || value.name.size() > kMaxValueNameChars) return std::nullopt;
        rest = line.substr(1 + *used);
    } else {
        return std::nullopt;
    }
    const auto data = AfterEquals(rest);
    if (!data) return std::nullopt;
    if (!ReadData(*data, more, value)) {
        value.type = REG_NONE;
        value.data.clear();
    }
    return value;
}

void ReadSection(std::string_view file, std::size_t from, Section& section) {
    LineCursor lines(file, from);
    std::string_view line;
    while (lines.Next(line)) {
        line = SkipBlanks(line);
        if (line.empty()) continue;
        if (line[0] == '[') break;
        if (StartsWith(line, "#link")) section.link = true;
        if (line[0] != '"' && line[0] != '@') continue;
        auto value = ParseValueLine(line, lines);
        if (!value) continue;
        auto [it, added] = section.values.try_emplace(FoldCase(value->name));
        if (added) {
            it->second = std::move(*value);
        } else {
            it->second.type = value->type;
            it->second.data = std::move(value->data);
        }
    }
}

std::optional<std::vector<std::u16string>> LinkTarget(const Section& section) {
    const auto value = section.values.find(u"symboliclinkvalue");
    if (value == section.values.end()) return std::nullopt;
    const auto& bytes = value->second.data;
    std::u16string path(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < path.size(); ++i)
        path[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    constexpr std::u16string_view kMachine = u"\\registry\\machine";
    const std::u16string folded = FoldCase(path);
    if (folded.compare(0, kMachine.size(), kMachine) != 0 ||
        (folded.size() > kMachine.size() && folded[kMachine.size()] != u'\\'))
        return std::nullopt;
    return SplitKeyPath(std::u16string_view(path).substr(kMachine.size()));
}

namespace {

std::size_t PreviousLineStart(std::string_view file, std::size_t lineStart) {
    const auto lf = file.substr(0, lineStart - 1).rfind('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
}

// Whether a value line on that line would be read at all: it needs a key line
// above it that Wine could read.
bool HasKeyAbove(std::string_view file, std::size_t lineStart) {
    while (lineStart > 0) {
        lineStart = PreviousLineStart(file, lineStart);
        if (lineStart == 0) return false;
        const std::string_view text = SkipBlanks(LineAt(file, lineStart));
        if (!text.empty() && text[0] == '[') return KeyPath(text.substr(1)).has_value();
    }
    return false;
}

enum class Shape { Other, Continued, HexValueContinued };

Shape ShapeOf(std::string_view text) {
    std::vector<BYTE> ignored;
    if (!text.empty() && (text[0] == '"' || text[0] == '@')) {
        std::string_view rest = text.substr(1);
        if (text[0] == '"') {
            std::u16string name;
            const auto used = DecodeText(rest, '"', name, kMaxValueNameChars);
            if (!used) return Shape::Other;
            rest.remove_prefix(*used);
        }
        const auto data = AfterEquals(rest);
        if (!data) return Shape::Other;
        std::string_view bytes = *data;
        if (StartsWith(bytes, "hex:")) {
            bytes.remove_prefix(4);
        } else if (StartsWith(bytes, "hex(")) {
            bytes = SkipBlanks(bytes.substr(4));
            std::uint64_t type;
            const std::size_t used = ReadHexNumber(bytes, type);
            if (used == 0 || bytes.substr(used, 2) != "):") return Shape::Other;
            bytes.remove_prefix(used + 2);
        } else {
            return Shape::Other;
        }
        const bool continued = ReadHexRun(bytes, ignored) && !bytes.empty() && bytes[0] == '\\';
        return continued ? Shape::HexValueContinued : Shape::Other;
    }
    const bool continued = ReadHexRun(text, ignored) && !text.empty() && text[0] == '\\';
    return continued ? Shape::Continued : Shape::Other;
}

}  // namespace

bool IsHexContinuation(std::string_view file, std::size_t lineStart) {
    // Walks up the chain of lines that each ask for a continuation. A hex value
    // line in it is read as a value (and goes on) only when the chain above it
    // has not swallowed it, so each one flips the answer; none goes on without
    // a key above the chain.
    std::size_t valueLines = 0;
    std::size_t top = lineStart;
    while (top > 0) {
        const std::size_t above = PreviousLineStart(file, top);
        if (above == 0) break;  // the header line
        const Shape shape = ShapeOf(SkipBlanks(LineAt(file, above)));
        if (shape == Shape::Other) break;
        if (shape == Shape::HexValueContinued) ++valueLines;
        top = above;
    }
    return valueLines % 2 == 1 && HasKeyAbove(file, top);
}

}  // namespace pondrake::wine
