#pragma once
// Wine registry text held in memory, read as the reader reads a file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BytesSource.h"
#include "ReadSource.h"
#include "WineRegistryFile.h"
#include "WineRegistryText.h"

namespace pondrake {

// `name` stands for the file in messages.
inline WineRegistryFile WineFromText(const std::string& text, const AnsiCodePage& codePage,
                                     std::string name = "registry text") {
    return WineRegistryFile(
        std::make_unique<BytesSource>(std::vector<std::uint8_t>(text.begin(), text.end())),
        std::move(name), codePage);
}

namespace wine {

struct ParsedValue {
    std::u16string name;  // empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The value on the first line of `lines`, taking hex continuation lines after
// it. Nothing when the line is dropped; a value whose data cannot be read comes
// back as REG_NONE without data.
inline std::optional<ParsedValue> ParseValueLine(std::string_view lines) {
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

}  // namespace wine
}  // namespace pondrake
