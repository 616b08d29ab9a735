#include "WineRegistryText.h"

#include "MemoryRegistry.h"

namespace pondrake::wine {

namespace detail {

bool ReadHexNumber(LineReader& in, std::uint64_t& value) {
    const char* at = in.Peek() == '0' ? in.Ahead(3) : nullptr;
    if (at != nullptr && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && HexDigit(at[2]) >= 0) {
        in.Skip();
        in.Skip();
    }
    value = 0;
    bool digits = false;
    for (int d; (d = HexDigit(in.Peek())) >= 0; digits = true) {
        in.Skip();
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<unsigned>(d);
    }
    return digits;
}

}  // namespace detail

std::optional<std::size_t> DecodeText(std::string_view text, char end, std::u16string& out,
                                      std::size_t maxChars) {
    LineReader in(text);
    const TextEnd how = DecodeText(in, end, [&](char16_t unit) {
        out.push_back(unit);
        return out.size() <= maxChars;
    });
    if (how != TextEnd::Found) return std::nullopt;
    return static_cast<std::size_t>(in.Offset());
}

bool IsRegistryHeader(std::string_view line) { return line == "WINE REGISTRY Version 2"; }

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

KeyLine ReadKeyPath(LineReader& in, const std::vector<std::u16string>* interest, bool validate,
                    std::vector<std::u16string>& parts) {
    parts.clear();
    std::u16string part;
    std::size_t depth = 0;      // parts ended so far
    std::size_t partChars = 0;  // of the part being read
    bool related = true;
    // Ends the part being read; false once the line cannot relate to `interest`.
    const auto endPart = [&] {
        if (partChars == 0) return true;
        if (related && interest != nullptr && depth < interest->size() &&
            partChars != (*interest)[depth].size())
            related = false;
        if (related && parts.size() <= kMaxKeyDepth) parts.push_back(part);
        part.clear();
        partChars = 0;
        ++depth;
        return related;
    };
    const TextEnd how = DecodeText(in, ']', [&](char16_t unit) {
        if (unit == u'\\') return endPart() || validate;
        if (++partChars > kMaxKeyNameChars) return false;
        if (!related) return true;
        if (interest != nullptr) {
            unit = unit < 0x80 ? (unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit)
                               : FoldCase(std::u16string_view(&unit, 1))[0];
            if (depth < interest->size()) {
                const std::u16string& want = (*interest)[depth];
                if (partChars > want.size() || want[partChars - 1] != unit) {
                    related = false;
                    return validate;
                }
            }
        }
        if (parts.size() <= kMaxKeyDepth) part.push_back(unit);
        return true;
    });
    if (how == TextEnd::Stopped && partChars > kMaxKeyNameChars) return KeyLine::Unreadable;
    if (how == TextEnd::Stopped) return KeyLine::Unrelated;
    if (how != TextEnd::Found) return KeyLine::Unreadable;
    endPart();
    return related ? KeyLine::Related : KeyLine::Unrelated;
}

std::optional<std::vector<std::u16string>> KeyPath(std::string_view afterBracket) {
    LineReader in(afterBracket);
    std::vector<std::u16string> parts;
    if (ReadKeyPath(in, nullptr, true, parts) != KeyLine::Related) return std::nullopt;
    return parts;
}

std::optional<DataForm> ReadForm(LineReader& in) {
    static constexpr struct {
        std::string_view word;
        DataForm form;
    } kForms[] = {
        {"\"", {Form::Text, REG_SZ}},           {"str:\"", {Form::Text, REG_SZ}},
        {"str(2):\"", {Form::Text, REG_EXPAND_SZ}}, {"str(7):\"", {Form::Text, REG_MULTI_SZ}},
        {"hex:", {Form::Hex, REG_BINARY}},      {"dword:", {Form::Dword, REG_DWORD}},
    };
    for (const auto& f : kForms)
        if (in.Take(f.word)) return f.form;
    if (!in.Take("hex(")) return std::nullopt;
    in.SkipBlanks();
    std::uint64_t type;
    if (!detail::ReadHexNumber(in, type) || !in.Take("):")) return std::nullopt;
    return DataForm{Form::Hex, static_cast<DWORD>(type)};
}

bool ReadValueName(LineReader& in, std::u16string* name) {
    const int first = in.Get();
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

std::optional<ParsedValue> ParseValueLine(std::string_view lines) {
    LineReader in(lines);
    in.SkipBlanks();
    ParsedValue value;
    if (!ReadValueName(in, &value.name)) return std::nullopt;
    const auto form = ReadForm(in);
    if (form && ReadData(in, form->form, [&](BYTE b) { value.data.push_back(b); })) {
        value.type = form->type;
    } else {
        value.data.clear();
    }
    return value;
}

}  // namespace pondrake::wine
