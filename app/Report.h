#pragma once
// Records as text, JSON Lines or CSV. JSON and CSV are UTF-8.
//
// Every text is cut at its first NUL, as the window's labels show it. JSON
// keeps the rest exact; CSV and text change what a spreadsheet or a terminal
// would act on (see the README, "Records for scripts").
#include <span>
#include <string>
#include <string_view>

#include "Console.h"
#include "Inventory.h"
#include "Platform.h"

namespace pondrake {

// A way of printing records, a row of the table --format chooses from.
struct OutputFormat {
    Options::Format format;
    std::string_view name;    // as --format takes it
    std::string_view said;    // as --help names it
    std::string_view header;  // printed before the records; empty when none
    bool (*write)(const Record& record, Console& console);  // false when the write failed
};

// Every format, the default first.
std::span<const OutputFormat> OutputFormats();
const OutputFormat& OutputFormatOf(Options::Format format);

// One object on one line, ended by "\n"; fields named in the README and fixed
// in docs/record.schema.json.
std::string JsonLine(const Record& record);

// RFC 4180: the header, then one row per record, each ended by CR LF. A cell
// that begins with "=", "+", "-", "@", TAB, CR or "'" gets a "'" in front, so
// that no spreadsheet takes it for a formula; dropping one leading "'" gives
// the text back.
std::string CsvHeader();
std::string CsvRow(const Record& record);

// For people: one line per record, ended by "\n"; each text as TerminalText
// gives it.
std::u16string TextLine(const Record& record);

// A text for a terminal, which must never act on it: the label's part, as it
// is unless it holds a control character (U+0000-U+001F, U+007F-U+009F) or
// begins with a double quote; then in double quotes with "\\" for a
// backslash, "\"" for a quote, "\t", "\n", "\r" and "\xHH" for the other
// controls. A view of `text` when nothing needs quoting, else of `quoted`.
std::u16string_view TerminalText(std::u16string_view text, std::u16string& quoted);
std::u16string TerminalText(std::u16string_view text);

// A message box's text for a terminal: one line per break (MessageLines),
// each as TerminalText gives it, each ended by "\n".
std::u16string TerminalLines(std::u16string_view text);

}  // namespace pondrake
