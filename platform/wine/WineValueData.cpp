#include "WineValueData.h"

#include "CaseFold.h"

namespace pondrake::wine {
namespace {

// Value data up to this size is kept as text at once; longer data is read
// again from the file when it is asked for.
constexpr std::size_t kKeptDataBytes = 16 * 1024;

}  // namespace

void Merge(Section& into, const Section& from) {
    into.link = into.link || from.link;
    for (const auto& [folded, value] : from.values) {
        auto [it, added] = into.values.try_emplace(folded, value);
        if (!added) {
            std::u16string name = std::move(it->second.name);
            it->second = value;
            it->second.name = std::move(name);
        }
    }
}

void ReadValue(LineReader& in, Section& section) {
    StoredValue value;
    if (!ReadValueName(in, &value.name)) return;
    const auto form = ReadForm(in);
    bool read = false;
    if (form) {
        value.form = form->form;
        value.offset = in.Offset();
        in.Mark(kKeptDataBytes);
        // Text is only looked through here, fast: it may be long, and is decoded when read.
        if (form->form == Form::Text ? in.SkipText('"') == LineReader::Skipped::Found
                                     : ReadData(in, form->form, [](BYTE) {})) {
            read = true;
            value.type = form->type;
            value.end = in.Offset();
            // With the end of its last line: a line may still follow it.
            const auto kept = in.Marked();
            const auto rest = kept ? in.RestOfLine(kKeptDataBytes) : std::nullopt;
            if (kept && rest) value.bytes.emplace(std::string(*kept) + std::string(*rest));
        }
    }
    if (!read) value.bytes.emplace();  // no data
    value.folded = FoldCase(value.name);
    auto [it, added] = section.values.try_emplace(value.folded);
    if (!added) value.name = std::move(it->second.name);
    it->second = std::move(value);
}

std::vector<BYTE> ValueData::Bytes(const StoredValue& value) const {
    std::vector<BYTE> bytes;
    Stream(value, [&](std::string_view piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

std::uint64_t ValueData::Size(const StoredValue& value) const {
    if (!value.size) {
        std::uint64_t size = 0;
        Stream(value, [&](std::string_view piece) { size += piece.size(); });
        value.size = size;
    }
    return *value.size;
}

}  // namespace pondrake::wine
