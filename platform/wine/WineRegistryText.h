#pragma once
// Reading the text of a Wine registry file the way Wine's own loader does:
// line by line, skipping what it cannot read. Everything here reads forwards
// from a LineReader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryApi.h"
#include "WineLineReader.h"

namespace pondrake::wine {

inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;
// Windows keeps no key more than this many levels deep.
inline constexpr std::size_t kMaxKeyDepth = 512;

enum class TextEnd { Found, LineEnded, Stopped };

// Decodes escaped text up to the first unescaped `end`, which it takes, giving
// each UTF-16 unit to out(unit); out returns false to stop.
template <typename Out>
TextEnd DecodeText(LineReader& in, char end, Out&& out);

// "WINE REGISTRY Version 2", as Wine's loader wants it.
bool IsRegistryHeader(std::string_view firstLine);

// The non-empty parts of a "\"-separated path.
std::vector<std::u16string> SplitKeyPath(std::u16string_view path);

enum class KeyLine { Unreadable, Unrelated, Related };

// Reads a key line's path after "[". With `interest` set, the parts come out
// folded and the line is Unrelated as soon as it can be neither above nor
// below `interest`; `validate` then still reads on to tell a readable line
// from one Wine would not create. At most kMaxKeyDepth + 1 parts are kept.
KeyLine ReadKeyPath(LineReader& in, const std::vector<std::u16string>* interest, bool validate,
                    std::vector<std::u16string>& parts);

// How a value's data is written, read from the words after "=".
enum class Form { Text, Hex, Dword };
struct DataForm {
    Form form;
    DWORD type;
};
std::optional<DataForm> ReadForm(LineReader& in);

// The data after its form, as Windows keeps it (strings as UTF-16LE with a
// terminating zero), byte by byte to out(BYTE); hex data goes on over the next
// lines while a line asks for it. False when Wine would not read it.
template <typename Out>
bool ReadData(LineReader& in, Form form, Out&& out);

// A value line up to its data: the name (kept when `name` is set), blanks, "=",
// blanks. False when the loader drops the line.
bool ReadValueName(LineReader& in, std::u16string* name);

// ---- templates ----

namespace detail {
inline int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
inline bool IsOctal(int c) { return c >= '0' && c <= '7'; }

// One UTF-8 sequence whose lead byte (>= 0x80) is next. Wine drops bytes that
// do not form a sequence; encoded surrogates pass through as they are.
template <typename Out>
bool DecodeUtf8(LineReader& in, Out& out) {
    const auto b0 = static_cast<unsigned>(in.Get());
    std::size_t length;
    char32_t code;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07;
    } else {
        return true;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const int b = in.Peek();
        if (b == LineReader::kEnd || (b & 0xC0) != 0x80) return true;
        in.Skip();
        code = (code << 6) | (b & 0x3F);
    }
    const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (code < least || code > 0x10FFFF) return true;
    if (code >= 0x10000) {
        code -= 0x10000;
        return out(static_cast<char16_t>(0xD800 + (code >> 10))) &&
               out(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
    return out(static_cast<char16_t>(code));
}

// Hex digits the way strtoul(…, 16) reads them: an optional "0x", then the
// longest run; the value saturates instead of wrapping. False without digits.
bool ReadHexNumber(LineReader& in, std::uint64_t& value);

// The run of hex bytes next on the line; false on a number above 0xff.
template <typename Out>
bool ReadHexRun(LineReader& in, Out& out) {
    while (HexDigit(in.Peek()) >= 0) {
        std::uint64_t value;
        ReadHexNumber(in, value);
        if (value > 0xFF) return false;
        out(static_cast<BYTE>(value));
        in.SkipBlanks();
        if (in.Peek() == ',') in.Skip();
        in.SkipBlanks();
    }
    return true;
}
}  // namespace detail

template <typename Out>
TextEnd DecodeText(LineReader& in, char end, Out&& out) {
    for (;;) {
        int c = in.Peek();
        if (c == LineReader::kEnd) return TextEnd::LineEnded;
        if (c == static_cast<unsigned char>(end)) {
            in.Skip();
            return TextEnd::Found;
        }
        if (c >= 0x80) {
            if (!detail::DecodeUtf8(in, out)) return TextEnd::Stopped;
            continue;
        }
        in.Skip();
        char16_t unit = static_cast<char16_t>(c);
        if (c == '\\') {
            const int e = in.Peek();
            if (e == LineReader::kEnd) return TextEnd::LineEnded;
            if (e >= 0x80) continue;  // an escaped UTF-8 sequence is the sequence itself
            in.Skip();
            switch (e) {
                case 'a': unit = u'\a'; break;
                case 'b': unit = u'\b'; break;
                case 'e': unit = u'\x1b'; break;
                case 'f': unit = u'\f'; break;
                case 'n': unit = u'\n'; break;
                case 'r': unit = u'\r'; break;
                case 't': unit = u'\t'; break;
                case 'v': unit = u'\v'; break;
                case 'x': {
                    unsigned code = 0;
                    std::size_t digits = 0;
                    for (int d; digits < 4 && (d = detail::HexDigit(in.Peek())) >= 0; ++digits) {
                        in.Skip();
                        code = code * 16 + static_cast<unsigned>(d);
                    }
                    unit = digits == 0 ? u'x' : static_cast<char16_t>(code);
                    break;
                }
                default:
                    if (detail::IsOctal(e)) {
                        unsigned code = static_cast<unsigned>(e - '0');
                        for (int n = 1; n < 3 && detail::IsOctal(in.Peek()); ++n)
                            code = code * 8 + static_cast<unsigned>(in.Get() - '0');
                        unit = static_cast<char16_t>(code);
                    } else {
                        unit = static_cast<char16_t>(e);
                    }
            }
        }
        if (!out(unit)) return TextEnd::Stopped;
    }
}

template <typename Out>
bool ReadData(LineReader& in, Form form, Out&& out) {
    switch (form) {
        case Form::Text: {
            const auto bytes = [&out](char16_t unit) {
                out(static_cast<BYTE>(unit & 0xFF));
                out(static_cast<BYTE>(unit >> 8));
                return true;
            };
            if (DecodeText(in, '"', bytes) != TextEnd::Found) return false;
            out(BYTE{0});
            out(BYTE{0});
            return true;
        }
        case Form::Dword: {
            // Wine reads the number without checking it: no digits is 0.
            in.SkipBlanks();
            const bool negative = in.Peek() == '-';
            if (negative || in.Peek() == '+') in.Skip();
            std::uint64_t number = 0;
            detail::ReadHexNumber(in, number);
            if (negative) number = 0 - number;
            for (int shift = 0; shift < 32; shift += 8) out(static_cast<BYTE>(number >> shift));
            return true;
        }
        case Form::Hex:
            for (;;) {
                if (!detail::ReadHexRun(in, out)) return false;
                const int c = in.Peek();
                if (c == LineReader::kEnd) return true;
                if (c != '\\' || !in.NextLine()) return false;
                in.SkipBlanks();
            }
    }
    return false;
}

}  // namespace pondrake::wine
