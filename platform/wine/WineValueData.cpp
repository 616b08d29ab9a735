#include "WineValueData.h"

namespace pondrake::wine {
namespace {

// Value data up to this size (and within the reader's buffer) is kept as text
// when its line is read; longer data is read again from the file.
constexpr std::size_t kKeptDataBytes = 16 * 1024;

}  // namespace

std::optional<StoredValue> ReadValue(LineReader& in, bool keepData) {
    StoredValue value;
    if (!ReadValueName(in, &value.name)) return std::nullopt;
    const auto form = ReadForm(in);
    bool read = false;
    if (form) {
        value.form = form->form;
        value.offset = in.Offset();
        if (keepData) in.Mark(kKeptDataBytes);
        // Text is only looked through here, fast: it may be long, and is decoded when read.
        if (form->form == Form::Text ? in.SkipText('"') == LineReader::Skipped::Found
                                     : ReadData(in, form->form, [](BYTE) {})) {
            read = true;
            value.type = form->type;
            value.end = in.Offset();
            // With the end of its last line: a line may still follow it.
            const auto kept = keepData ? in.Marked() : std::nullopt;
            const auto rest = kept ? in.RestOfLine(kKeptDataBytes) : std::nullopt;
            if (kept && rest) value.bytes.emplace(std::string(*kept) + std::string(*rest));
        }
    }
    if (!read) value.bytes.emplace();  // no data
    return value;
}

std::vector<BYTE> ValueData::Bytes(const StoredValue& value) const {
    std::vector<BYTE> bytes;
    Stream(value,
           [&](std::string_view piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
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
