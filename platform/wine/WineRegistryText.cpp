/*
 * Reads a Wine registry file's text one piece at a time: the header check, a key line's path after
 * "[", the form words after "=", and a value line's name up to its data. Each reader moves a
 * LineReader forward and reports whether Wine's loader would accept the piece. ReadKeyPath can
 * fold parts while matching them against an interest path, so a pass can give up early on a key
 * line unrelated to it.
 */
#include "WineRegistryText.h"

#include "CaseFold.h"
#include "RegistryStore.h"

namespace pondrake::wine {

namespace detail {

bool ReadHexNumber(LineReader& in, std::uint64_t& value) {
    // Three bytes are looked at so that "0x" is skipped only when a hex digit follows it; for
    // "0xg", only the "0" is read, giving 0.
    const char* at = in.Peek() == '0' ? in.Ahead(3) : nullptr;
    if (at != nullptr && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && HexDigit(at[2]) >= 0) {
        in.Skip();
        in.Skip();
    }
    value = 0;
    bool digits = false;
    for (int d; (d = HexDigit(in.Peek())) >= 0; digits = true) {
        in.Skip();
        // A further shift would lose bits past UINT64_MAX >> 4, so the value pins there: "1"
        // followed by sixteen zeros reads as UINT64_MAX.
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<unsigned>(d);
    }
    return digits;
}

}  // namespace detail

bool IsRegistryHeader(std::string_view line) { return line == "WINE REGISTRY Version 2"; }

std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
    const auto parts = KeyPathParts(path);
    return {parts.begin(), parts.end()};
}

KeyLine ReadKeyPath(LineReader& in, const std::vector<std::u16string>* interest, bool validate,
                    std::vector<std::u16string>& parts) {
    // Each part is read into the string already in its place: a pass reads one
    // key line after another into the same parts.
    std::size_t kept = 0;       // parts ended and kept
    std::size_t depth = 0;      // parts ended so far
    std::size_t partChars = 0;  // of the part being read
    bool related = true;
    // Ends the part being read; false once the line cannot relate to `interest`.
    const auto endPart = [&] {
        // Doubled separators give empty parts, which are skipped without adding to depth, so
        // "a\\\\b" yields the parts a and b.
        if (partChars == 0) return true;
        if (related && interest != nullptr && depth < interest->size() &&
            partChars != (*interest)[depth].size())
            related = false;
        // At most kMaxKeyDepth + 1 parts are stored; deeper parts still count in depth but are not
        // kept.
        if (related && kept <= kMaxKeyDepth) ++kept;
        partChars = 0;
        ++depth;
        return related;
    };
    const TextEnd how = DecodeText(in, ']', [&](char16_t unit) {
        // An unrelated separator stops the decode unless validate asks to read the line to its
        // end.
        if (unit == u'\\') return endPart() || validate;
        if (++partChars > kMaxKeyNameChars) return false;
        if (!related) return true;
        if (interest != nullptr) {
            unit = unit < 0x80
                       ? (unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit)
                       : FoldCase(std::u16string_view(&unit, 1))[0];
            if (depth < interest->size()) {
                const std::u16string& want = (*interest)[depth];
                // Parts shorter than the interest's are caught in endPart by their length; a
                // longer part or a different unit is caught here.
                if (partChars > want.size() || want[partChars - 1] != unit) {
                    related = false;
                    return validate;
                }
            }
        }
        if (kept <= kMaxKeyDepth) {
            if (kept == parts.size()) parts.emplace_back();
            std::u16string& part = parts[kept];
            // The first unit clears the string left from an earlier line, so its storage is
            // reused.
            if (partChars == 1) part.clear();
            part.push_back(unit);
        }
        return true;
    });
    KeyLine line;
    // A stop with too many characters means a name Wine rejects; any other stop comes from a
    // mismatch without validate.
    if (how == TextEnd::Stopped && partChars > kMaxKeyNameChars) {
        line = KeyLine::Unreadable;
    } else if (how == TextEnd::Stopped) {
        line = KeyLine::Unrelated;
    } else if (how != TextEnd::Found) {
        line = KeyLine::Unreadable;
    } else {
        // The last part has no separator after it, so it is ended here, and its length can still
        // make the line Unrelated.
        endPart();
        line = related ? KeyLine::Related : KeyLine::Unrelated;
    }
    // Drops the strings left over from a longer line read earlier.
    parts.resize(kept);
    return line;
}

std::optional<DataForm> ReadForm(LineReader& in) {
    static constexpr struct {
        std::string_view word;
        DataForm form;
    } kForms[] = {
        {"\"", {Form::Text, REG_SZ}},
        {"str:\"", {Form::Text, REG_SZ}},
        {"str(2):\"", {Form::Text, REG_EXPAND_SZ}},
        {"str(7):\"", {Form::Text, REG_MULTI_SZ}},
        {"hex:", {Form::Hex, REG_BINARY}},
        {"dword:", {Form::Dword, REG_DWORD}},
    };
    for (const auto& f : kForms)
        if (in.Take(f.word)) return f.form;
    // A typed hex form such as "hex(b):" gives Hex data of type 0xb.
    if (!in.Take("hex(")) return std::nullopt;
    in.SkipBlanks();
    std::uint64_t type;
    if (!detail::ReadHexNumber(in, type) || !in.Take("):")) return std::nullopt;
    return DataForm{Form::Hex, static_cast<DWORD>(type)};
}

bool ReadValueName(LineReader& in, std::u16string* name) {
    const int first = in.Get();
    // A quoted name is decoded up to its closing quote; "@" names the default value and adds
    // nothing to name.
    if (first == '"') {
        std::size_t chars = 0;
        const TextEnd how = DecodeText(in, '"', [&](char16_t unit) {
            if (name != nullptr) name->push_back(unit);
            return ++chars <= kMaxValueNameChars;
        });
        if (how != TextEnd::Found) return false;
    } else if (first != '@') {
        return false;
    }
    in.SkipBlanks();
    if (!in.Take("=")) return false;
    in.SkipBlanks();
    return true;
}

}  // namespace pondrake::wine
