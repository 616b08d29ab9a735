#pragma once
// Wine registry text held in memory, read as the reader reads a file: the
// ANSI calls over the store a prefix's system.reg is read through.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiRegistry.h"
#include "BytesSource.h"
#include "ReadSource.h"
#include "WineRegistryStore.h"
#include "WineRegistryText.h"

namespace pondrake {

class WineText final : public AnsiRegistry {
public:
    // `name` stands for the file in messages.
    WineText(std::unique_ptr<ReadSource> file, std::string name, const AnsiCodePage& codePage)
        : AnsiRegistry(std::make_unique<WineRegistryStore>(std::move(file), std::move(name)),
                       codePage) {}
};

inline WineText WineFromText(const std::string& text, const AnsiCodePage& codePage,
                             std::string name = "registry text") {
    return WineText(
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
