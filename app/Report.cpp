/*
 * Turns each Record into one of three outputs: a JSON Lines object, an RFC 4180 CSV row, or a
 * UTF-16 line for a terminal. The format table pairs each Options::Format with a writer that hands
 * the result to the Console. Texts first pass through LabelText. JSON relies on nlohmann's
 * escaping. CSV cells get a formula guard and then quoting. Terminal text is quoted and escaped
 * only when it holds a control character or starts with a quote.
 */
#include "Report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Console.h"

namespace pondrake {
namespace {

// Paths are bytes on Linux: what is no UTF-8 is shown as U+FFFD.
std::string Utf8Source(const std::string& source) { return ToUtf8(FromUtf8(source)); }

// The column order here must match the order of the cells CsvRow appends.
constexpr std::string_view kCsvHeader =
    "source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors\r\n";

std::string Utf8(std::u16string_view text) { return ToUtf8(LabelText(text)); }

// Covers C0, DEL and C1: U+0085 counts as a control, U+00A0 does not.
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// OWASP's list of what makes a spreadsheet cell a formula, and the mark
// itself, so that one leading "'" always comes off again.
bool StartsLikeFormula(const std::string& text) {
    // "'" is in the set so that a text already starting with it gets a second one: "'x" becomes
    // "''x", and dropping one gives "'x" back.
    return !text.empty() && std::string_view("=+-@\t\r'").find(text[0]) != std::string_view::npos;
}

std::string CsvField(std::string text) {
    if (StartsLikeFormula(text)) text.insert(0, 1, '\'');
    // Quoting is needed only for a comma, quote, CR or LF, so "=1,2" becomes "'=1,2" and then
    // "\"'=1,2\"", while "\t5" only gains its "'".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote is doubled inside the quoted field: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::u16string_view TerminalText(std::u16string_view text, std::u16string& quoted) {
    text = LabelText(text);
    // A text that begins with a quote is also quoted, so any output that starts with a quote is
    // always an escaped one. Otherwise the view returned points into `text` and nothing is copied.
    if ((text.empty() || text.front() != u'"') && std::none_of(text.begin(), text.end(), IsControl))
        return text;

    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    quoted.assign(1, u'"');
    for (const char16_t c : text) {
        switch (c) {
            case u'\\': quoted += u"\\\\"; break;
            case u'"': quoted += u"\\\""; break;
            case u'\t': quoted += u"\\t"; break;
            case u'\n': quoted += u"\\n"; break;
            case u'\r': quoted += u"\\r"; break;
            default:
                // Controls are at most U+009F, so two hex digits hold them: U+001B gives \x1b.
                if (IsControl(c))
                    quoted += {u'\\', u'x', kDigits[c >> 4], kDigits[c & 15]};
                else
                    quoted += c;
        }
    }
    quoted += u'"';
    return quoted;
}

std::u16string TerminalText(std::u16string_view text) {
    std::u16string quoted;
    return std::u16string(TerminalText(text, quoted));
}

std::u16string TerminalLines(std::u16string_view text) {
    const std::u16string lines = MessageLines(LabelText(text));
    std::u16string shown;
    std::u16string quoted;
    // The `<=` gives the part after the last break its own line, even when it is empty: "a\n"
    // yields "a\n\n", and an empty text yields "\n".
    for (std::size_t start = 0; start <= lines.size();) {
        std::size_t end = lines.find(u'\n', start);
        if (end == std::u16string::npos) end = lines.size();
        shown += TerminalText(std::u16string_view(lines).substr(start, end - start), quoted);
        shown += u'\n';
        start = end + 1;
    }
    return shown;
}

std::string JsonLine(const Record& record) {
    const nlohmann::ordered_json object = {
        {"source", Utf8Source(record.source)},
        {"view", record.view},
        {"version_text", Utf8(record.versionText)},
        {"version", Utf8(record.version)},
        {"serial", Utf8(record.serial)},
        {"current", record.current},
        {"status", StatusName(record.status)},
        {"message", Utf8(MessageLines(record.message))},
    };
    // Compact output in insertion order; invalid UTF-8 becomes U+FFFD instead of throwing.
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (record.status == Record::Status::Locked) {
        // A GUID and names of our own, nothing to escape: written as they
        // are, which keeps the Windows program within its size.
        line.pop_back();
        line.append(",\"recovery_key_id\":\"").append(record.recoveryKeyId);
        line.append("\",\"protectors\":[");
        const std::string& names = record.protectors;
        // Protector names are split at ';': "TPM;Password" gives ["TPM","Password"], and an empty
        // string gives [].
        for (std::size_t at = 0; at < names.size();) {
            const std::size_t end = std::min(names.find(';', at), names.size());
            line.append(at == 0 ? "\"" : ",\"").append(names, at, end - at).push_back('"');
            at = end + 1;
        }
        line.append("]}");
    }
    return line + '\n';
}

std::string CsvHeader() { return std::string(kCsvHeader); }

std::string CsvRow(const Record& record) {
    std::string row = CsvField(Utf8Source(record.source));
    // view, current, status, recovery_key_id and protectors go in as they are, without CsvField.
    for (const std::string& cell :
         {record.view, CsvField(Utf8(record.versionText)), CsvField(Utf8(record.version)),
          CsvField(Utf8(record.serial)), std::string(record.current ? "true" : "false"),
          std::string(StatusName(record.status)), CsvField(Utf8(MessageLines(record.message))),
          record.recoveryKeyId, record.protectors})
        row.append(1, ',').append(cell);
    return row.append("\r\n");
}

std::u16string TextLine(const Record& record) {
    std::u16string line = TerminalText(FromUtf8(record.source)) + u": ";
    // Only Ok and NoSerial show version and serial. Other statuses show the message, with its
    // breaks turned into spaces so the record stays on one line.
    if (record.status == Record::Status::Ok || record.status == Record::Status::NoSerial) {
        line += TerminalText(record.version) + u" (" + FromUtf8(record.view) + u"): " +
                TerminalText(record.serial);
        if (record.current) line += u" (current)";
    } else {
        std::u16string message = MessageLines(LabelText(record.message));
        for (char16_t& c : message)
            if (c == u'\n') c = u' ';
        line += TerminalText(message);
    }
    return line + u'\n';
}

std::span<const OutputFormat> OutputFormats() {
    // The lambdas capture nothing, so they convert to the plain function pointers the table holds.
    static constexpr OutputFormat kFormats[] = {
        {Options::Format::Text, "text", "text (default)", "",
         [](const Record& record, Console& console) { return console.Out(TextLine(record)); }},
        {Options::Format::Json, "json", "JSON Lines", "",
         [](const Record& record, Console& console) { return console.OutBytes(JsonLine(record)); }},
        {Options::Format::Csv, "csv", "CSV", kCsvHeader,
         [](const Record& record, Console& console) { return console.OutBytes(CsvRow(record)); }},
    };
    return kFormats;
}

const OutputFormat& OutputFormatOf(Options::Format format) {
    const auto formats = OutputFormats();
    const auto row = std::find_if(formats.begin(), formats.end(),
                                  [format](const auto& row) { return row.format == format; });
    // A format with no row falls back to the first one, text.
    return row != formats.end() ? *row : formats.front();
}

}  // namespace pondrake
