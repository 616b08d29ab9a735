#include "WineRegistryText.h"

#include "CaseFold.h"
#include "RegistryStore.h"

namespace pondrake::wine {

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

LineReader::LineReader(std::string_view text, std::uint64_t base)
    : data_(text.data()), end_(text.size()), base_(base), eof_(true) {}

LineReader::LineReader(ByteSource& source, std::uint64_t offset, std::size_t bufferBytes)
    : source_(&source), buffer_(bufferBytes), data_(buffer_.data()), base_(offset) {}

bool LineReader::Fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    if (eof_ || source_ == nullptr) return false;
    // Drops what was read before (or before the mark), keeping the rest.
    std::size_t keep = pos_;
    if (marked_ && (end_ - mark_ > markLimit_ || end_ - mark_ + need > buffer_.size()))
        marked_ = false;
    if (marked_) keep = mark_;
    if (keep > 0) {
        std::memmove(buffer_.data(), buffer_.data() + keep, end_ - keep);
        end_ -= keep, pos_ -= keep, base_ += keep;
        if (marked_) mark_ -= keep;
    }
    while (end_ - pos_ < need && end_ < buffer_.size()) {
        const std::size_t got = source_->Read(buffer_.data() + end_, buffer_.size() - end_);
        if (got == 0) {
            eof_ = true;
            break;
        }
        end_ += got;
    }
    return end_ - pos_ >= need;
}

bool LineReader::NextLine() {
    for (;;) {
        const void* lf = std::memchr(data_ + pos_, '\n', end_ - pos_);
        if (lf != nullptr) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
            return pos_ < end_ || Fill(1);
        }
        pos_ = end_;
        if (!Fill(1)) return false;
    }
}

std::optional<std::string_view> LineReader::RestOfLine(std::size_t limit) {
    const void* lf = std::memchr(data_ + pos_, '\n', std::min(limit, end_ - pos_));
    if (lf == nullptr && end_ - pos_ < limit) {
        Fill(limit);
        lf = std::memchr(data_ + pos_, '\n', std::min(limit, end_ - pos_));
    }
    if (lf == nullptr) return std::nullopt;
    return std::string_view(data_ + pos_, static_cast<const char*>(lf) - (data_ + pos_) + 1);
}

bool LineReader::LineMayHold(char c) {
    const void* lf = std::memchr(data_ + pos_, '\n', end_ - pos_);
    const auto line = lf == nullptr ? std::nullopt : RestOfLine(end_ - pos_);
    return !line || std::memchr(line->data(), c, line->size()) != nullptr;
}

LineReader::Skipped LineReader::SkipText(char end) {
    for (;;) {
        if (pos_ >= end_ && !Fill(1)) return Skipped::LineEnded;
        // Only the end, an escape or the end of the line stop the text; the
        // bytes of an escape after its backslash or of a UTF-8 sequence are
        // never one of these.
        const char* stop = data_ + pos_;
        for (const char* last = data_ + end_; stop < last; ++stop)
            if (const char c = *stop; c == end || c == '\\' || c == '\n' || c == '\0') break;
        pos_ = static_cast<std::size_t>(stop - data_);
        if (pos_ >= end_) continue;
        if (*stop == end) {
            ++pos_;
            return Skipped::Found;
        }
        if (*stop != '\\') return Skipped::LineEnded;
        ++pos_;
        const int escaped = Peek();
        if (escaped == kEnd) return Skipped::LineEnded;
        if (escaped < 0x80) ++pos_;  // an escaped UTF-8 sequence is read as one
    }
}

std::optional<std::string_view> LineReader::Marked() const {
    if (!marked_ || pos_ - mark_ > markLimit_) return std::nullopt;
    return std::string_view(data_ + mark_, pos_ - mark_);
}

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

bool IsRegistryHeader(std::string_view line) { return line == "WINE REGISTRY Version 2"; }

std::vector<std::u16string> SplitKeyPath(std::u16string_view path) {
    const auto parts = KeyPathParts(path);
    return {parts.begin(), parts.end()};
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
