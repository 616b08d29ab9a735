// Keys as people hold them: typed or pasted (other scripts' digits, no-break
// spaces), in a file of one line, or in the recovery key file Windows saves
// (UTF-16 with a byte-order mark, a heading, the key's ID and the key).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "BitLocker.h"
#include "BitLockerKeys.h"
#include "BitLockerMetadata.h"
#include "DiskError.h"

namespace pondrake::disk {
namespace {

constexpr int kGroups = 8;
constexpr int kGroupDigits = 6;

// The zero of every run of ten decimal digits Unicode has outside ASCII.
constexpr char32_t kZeros[] = {
    0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC,
    0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

bool IsUnicodeSpace(char32_t c) {
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool IsUnicodeDash(char32_t c) {
    return (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D;
}

// The code point at `at`, and its length; a byte that starts none is itself.
char32_t Decode(const std::uint8_t* p, std::size_t size, std::size_t at, std::size_t& length) {
    const std::uint8_t lead = p[at];
    length = lead < 0x80             ? 1
             : (lead & 0xE0) == 0xC0 ? 2
             : (lead & 0xF0) == 0xE0 ? 3
             : (lead & 0xF8) == 0xF0 ? 4
                                     : 0;
    if (length <= 1 || at + length > size) {
        length = 1;
        return lead;
    }
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((p[at + k] & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        code = code << 6 | (p[at + k] & 0x3F);
    }
    return code;
}

void Encode(char32_t code, Secret& into, std::size_t& size) {
    std::uint8_t* out = into.data() + size;
    if (code < 0x80) {
        out[0] = static_cast<std::uint8_t>(code);
        size += 1;
    } else if (code < 0x800) {
        out[0] = static_cast<std::uint8_t>(0xC0 | code >> 6);
        out[1] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        size += 2;
    } else if (code < 0x10000) {
        out[0] = static_cast<std::uint8_t>(0xE0 | code >> 12);
        out[1] = static_cast<std::uint8_t>(0x80 | (code >> 6 & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        size += 3;
    } else {
        out[0] = static_cast<std::uint8_t>(0xF0 | code >> 18);
        out[1] = static_cast<std::uint8_t>(0x80 | (code >> 12 & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | (code >> 6 & 0x3F));
        out[3] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        size += 4;
    }
}

Secret Shrunk(const Secret& buffer, std::size_t size) { return Secret(buffer.data(), size); }

// The text with every digit, space and dash in ASCII, and no byte-order mark:
// what a recovery key is read from. Nothing longer comes out than went in.
Secret PlainDigits(const Secret& typed) {
    Secret plain(typed.size());
    std::size_t size = 0;
    for (std::size_t at = 0, length = 0; at < typed.size(); at += length) {
        const char32_t c = Decode(typed.data(), typed.size(), at, length);
        char32_t mapped = c;
        if (c == 0xFEFF) continue;
        if (IsUnicodeSpace(c)) mapped = ' ';
        if (IsUnicodeDash(c)) mapped = '-';
        for (const char32_t zero : kZeros)
            if (c >= zero && c < zero + 10) mapped = '0' + (c - zero);
        if (mapped != c) {
            plain.data()[size++] = static_cast<std::uint8_t>(mapped);
        } else {
            std::memcpy(plain.data() + size, typed.data() + at, length);
            size += length;
        }
    }
    return Shrunk(plain, size);
}

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsHex(std::uint8_t c) { return std::isxdigit(c) != 0; }
int HexValue(std::uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

struct Parsed {
    std::optional<Secret> bytes;
    std::string problem;
};

std::string Group(int group) { return "group " + std::to_string(group + 1); }

// A recovery key read from its ASCII digits: 8 groups of 6, each divisible
// by 11 and below 720896, dashes between all the groups or none, spaces
// anywhere passed over.
Parsed ParseRecoveryKey(const Secret& plain, bool complete) {
    Parsed parsed;
    Secret bytes(2 * kGroups);
    int group = 0, digits = 0;
    std::uint32_t value = 0;
    bool dashes = false, separated = false;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::uint8_t c = plain.data()[i];
        if (IsSpace(c)) continue;
        if (c == '-') {
            if (digits != 0) {
                parsed.problem =
                    Group(group) + " has " + std::to_string(digits) + " digits (each group has 6)";
                return parsed;
            }
            if (group == 0 || separated || (group > 1 && !dashes)) {
                parsed.problem = "its dashes do not all stand between groups";
                return parsed;
            }
            dashes = separated = true;
            continue;
        }
        if (c < '0' || c > '9') {
            parsed.problem = "it holds a character that is no digit, dash or space";
            return parsed;
        }
        if (group == kGroups) {
            parsed.problem = "it has more than 8 groups (a recovery key has 8 of 6 digits)";
            return parsed;
        }
        if (digits == 0 && group > 0 && dashes && !separated) {
            parsed.problem = "a dash is missing after " + Group(group - 1);
            return parsed;
        }
        separated = false;
        value = value * 10 + (c - '0');
        if (++digits < kGroupDigits) continue;
        if (value % 11 != 0) {
            parsed.problem = Group(group) + " is mistyped (each group is divisible by 11)";
            return parsed;
        }
        if (value / 11 > 0xFFFF) {
            parsed.problem = Group(group) + " is mistyped (each group is below 720896)";
            return parsed;
        }
        bytes.data()[2 * group] = static_cast<std::uint8_t>(value / 11);
        bytes.data()[2 * group + 1] = static_cast<std::uint8_t>((value / 11) >> 8);
        ++group;
        digits = 0;
        value = 0;
    }
    if (group == kGroups && !separated) {
        parsed.bytes = std::move(bytes);
    } else if (complete) {
        if (digits != 0)
            parsed.problem =
                Group(group) + " has " + std::to_string(digits) + " digits (each group has 6)";
        else if (separated)
            parsed.problem = "it ends with a dash";
        else
            parsed.problem = "it has " + std::to_string(group) +
                             (group == 1 ? " group" : " groups") +
                             " (a recovery key has 8 of 6 digits)";
    }
    return parsed;
}

// Forty digits or more and nothing but dashes and spaces between them is a
// recovery key mistyped, not a password: told so, the user looks at the
// digits instead of wondering which password was meant.
bool ShapedAsRecoveryKey(const Secret& plain) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::uint8_t c = plain.data()[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c != '-' && !IsSpace(c))
            return false;
    }
    return digits >= 40;
}

// UTF-16 (little- or big-endian) as UTF-8; unpaired surrogates become U+FFFD.
Secret Utf8FromUtf16(const std::uint8_t* p, std::size_t size, bool big) {
    Secret utf8(size / 2 * 3);
    std::size_t length = 0;
    const auto unit = [&](std::size_t i) -> char32_t {
        return big ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    };
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        char32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < size) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        Encode(code, utf8, length);
    }
    return Shrunk(utf8, length);
}

// A key file's text as UTF-8: UTF-16 by its byte-order mark (or, without
// one, by the zero byte after its first character), UTF-8 without its mark.
Secret FileText(const Secret& bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t size = bytes.size();
    if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Utf8FromUtf16(p + 2, size - 2, false);
    if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Utf8FromUtf16(p + 2, size - 2, true);
    if (size >= 4 && p[0] != 0 && p[1] == 0 && p[2] != 0 && p[3] == 0)
        return Utf8FromUtf16(p, size, false);
    if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return Secret(p + 3, size - 3);
    return Secret(p, size);
}

// Whether [at, at + length) of `text`, flanked by no digit or dash, is a run
// of `shape` ('d' a digit, 'x' a hex digit, '-' a dash).
bool Shaped(const Secret& text, std::size_t at, std::string_view shape) {
    const std::uint8_t* p = text.data();
    if (at + shape.size() > text.size()) return false;
    const auto joins = [](std::uint8_t c) { return IsHex(c) || c == '-'; };
    if (at > 0 && joins(p[at - 1])) return false;
    if (at + shape.size() < text.size() && joins(p[at + shape.size()])) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const std::uint8_t c = p[at + i];
        const bool fits = shape[i] == 'd'   ? (c >= '0' && c <= '9')
                          : shape[i] == 'x' ? IsHex(c)
                                            : c == '-';
        if (!fits) return false;
    }
    return true;
}

// The length of the recovery key that starts at `at` (8 groups of 6 digits,
// a dash or spaces between them, nothing joined on either side), or 0.
std::size_t KeyLengthAt(const Secret& text, std::size_t at) {
    const std::uint8_t* p = text.data();
    const std::size_t size = text.size();
    const auto digit = [&](std::size_t i) { return i < size && p[i] >= '0' && p[i] <= '9'; };
    const auto blank = [&](std::size_t i) { return i < size && (p[i] == ' ' || p[i] == '\t'); };
    if (at > 0 && (IsHex(p[at - 1]) || p[at - 1] == '-')) return 0;
    std::size_t i = at;
    for (int group = 0; group < kGroups; ++group) {
        if (group > 0) {
            const std::size_t start = i;
            while (blank(i)) ++i;
            if (i < size && p[i] == '-') ++i;
            while (blank(i)) ++i;
            if (i == start) return 0;
        }
        for (int d = 0; d < kGroupDigits; ++d, ++i)
            if (!digit(i)) return 0;
    }
    if (i < size && (IsHex(p[i]) || p[i] == '-')) return 0;
    return i - at;
}

constexpr std::string_view kGuidShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";

// A GUID written as Windows writes it, read back into its stored bytes.
Guid GuidFromText(const std::uint8_t* p) {
    std::uint8_t digits[16];
    for (int i = 0, at = 0; i < 16; ++i) {
        if (p[at] == '-') ++at;
        digits[i] = static_cast<std::uint8_t>(HexValue(p[at]) << 4 | HexValue(p[at + 1]));
        at += 2;
    }
    // The first three fields are stored little-endian.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    Guid guid{};
    for (int i = 0; i < 16; ++i) guid[i] = digits[kOrder[i]];
    return guid;
}

bool IsBekName(const std::string& file) {
    return file.size() >= 4 && std::equal(file.end() - 4, file.end(), ".bek", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

std::string GuidText(const Guid& guid) {
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[guid[kOrder[i]] >> 4];
        text += kHex[guid[kOrder[i]] & 15];
    }
    return text;
}

std::string ShortKeyId(const std::string& guidText) { return guidText.substr(0, 8); }

std::optional<Secret> RecoveryPasswordBytes(const Secret& typed) {
    return ParseRecoveryKey(PlainDigits(typed), true).bytes;
}

std::string RecoveryKeyProblem(const Secret& typed, bool complete) {
    return ParseRecoveryKey(PlainDigits(typed), complete).problem;
}

BitLockerKey TypedKey(Secret typed) {
    BitLockerKey key;
    const Secret plain = PlainDigits(typed);
    key.kind = ParseRecoveryKey(plain, true).bytes || ShapedAsRecoveryKey(plain)
                   ? BitLockerKey::Kind::RecoveryPassword
                   : BitLockerKey::Kind::Password;
    key.value = std::move(typed);
    return key;
}

BitLockerKey KeyFromFile(Secret bytes, const std::string& file) {
    // A .BEK that does not hold a startup key is one cut short or damaged:
    // trying it as a password would say so in the wrong words.
    bool startup = false;
    try {
        ReadStartupKey(bytes, file);
        startup = true;
    } catch (const DiskError&) {
        if (IsBekName(file)) throw;  // text, then, unless its name says otherwise
    }
    if (startup) {
        BitLockerKey key;
        key.kind = BitLockerKey::Kind::StartupKey;
        key.value = std::move(bytes);
        key.file = file;
        return key;
    }
    const Secret text = FileText(bytes);
    const Secret plain = PlainDigits(text);
    std::size_t keyAt = 0, keyLength = 0;
    std::optional<Guid> identifier;
    for (std::size_t at = 0; at < plain.size(); ++at) {
        if (keyLength == 0 && (keyLength = KeyLengthAt(plain, at)) != 0) keyAt = at;
        if (!identifier && Shaped(plain, at, kGuidShape))
            identifier = GuidFromText(plain.data() + at);
    }
    BitLockerKey key;
    if (keyLength != 0) {
        key.kind = BitLockerKey::Kind::RecoveryPassword;
        key.value = Secret(plain.data() + keyAt, keyLength);
        key.identifier = identifier;
    } else if (identifier) {
        throw DiskError("the key file " + file +
                        " holds no recovery key: it gives a key ID, but no 48 digits in 8 "
                        "groups of 6 after it");
    } else {
        std::size_t end = 0;
        while (end < text.size() && text.data()[end] != '\n' && text.data()[end] != '\r') ++end;
        if (end == 0)
            throw DiskError("the key file " + file + " could not be read: its first line is empty");
        key = TypedKey(Secret(text.data(), end));
    }
    key.file = file;
    return key;
}

}  // namespace pondrake::disk
