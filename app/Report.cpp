#include "Report.h"

#include <nlohmann/json.hpp>

#include "Console.h"

namespace pondrake {
namespace {

// Paths are bytes on Linux: what is no UTF-8 is shown as U+FFFD.
std::string Utf8Source(const std::string& source) { return ToUtf8(FromUtf8(source)); }

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

std::string JsonLine(const Record& record) {
    const nlohmann::ordered_json object = {
        {"source", Utf8Source(record.source)},
        {"view", record.view},
        {"version_text", ToUtf8(record.versionText)},
        {"version", ToUtf8(record.version)},
        {"serial", ToUtf8(record.serial)},
        {"current", record.current},
        {"status", StatusName(record.status)},
        {"message", ToUtf8(MessageLines(record.message))},
    };
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

std::string CsvHeader() {
    return "source,view,version_text,version,serial,current,status,message\r\n";
}

std::string CsvRow(const Record& record) {
    return CsvField(Utf8Source(record.source)) + ',' + record.view + ',' +
           CsvField(ToUtf8(record.versionText)) +
           ',' + CsvField(ToUtf8(record.version)) + ',' + CsvField(ToUtf8(record.serial)) + ',' +
           (record.current ? "true" : "false") + ',' + std::string(StatusName(record.status)) +
           ',' + CsvField(ToUtf8(MessageLines(record.message))) + "\r\n";
}

std::u16string TextLine(const Record& record) {
    std::u16string line = FromUtf8(record.source) + u": ";
    if (record.status == Record::Status::Ok || record.status == Record::Status::NoSerial) {
        line += record.version + u" (" + FromUtf8(record.view) + u"): " + record.serial;
        if (record.current) line += u" (current)";
    } else {
        std::u16string message = MessageLines(record.message);
        for (char16_t& c : message)
            if (c == u'\n') c = u' ';
        line += message;
    }
    return line + u'\n';
}

}  // namespace pondrake
