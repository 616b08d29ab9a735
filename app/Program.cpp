#include "Program.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Discovered.h"
#include "OrderedReading.h"
#include "Report.h"
#include "VersionDetection.h"

namespace pondrake {
namespace {

int Status(ExitStatus status) { return static_cast<int>(status); }


// A failed write to stdout is the run's failure, said on stderr.
int Written(bool ok, Console& console) {
    if (ok) return Status(ExitStatus::Ok);
    console.Err(u"pondrake: the output could not be written: " + console.LastError() + u'\n');
    return Status(ExitStatus::FatalMessage);
}

bool WriteRecord(const Record& record, Options::Format format, Console& console) {
    switch (format) {
        case Options::Format::Json: return console.OutBytes(JsonLine(record));
        case Options::Format::Csv: return console.OutBytes(CsvRow(record));
        case Options::Format::Text: return console.Out(TextLine(record));
    }
    return false;
}

// A message as the window's start-up would have shown it, else its two labels.
bool PrintAsTheWindow(const Record& record, Console& console) {
    if (!record.message.empty()) {
        console.Err(TerminalLines(record.message));
        return true;
    }
    // In pieces: a serial may be large. Quoted for the terminal; the window
    // and the saved file keep the serial as it is.
    std::u16string quoted;
    return console.Out(u"Version: " + TerminalText(ShownVersion(record)) + u"\nSerial: ") &&
           console.Out(TerminalText(record.serial, quoted)) && console.Out(u"\n");
}

}  // namespace

Warn WarningsOn(Console& console) {
    return [&console, mutex = std::make_shared<std::mutex>()](const std::string& text) {
        const std::lock_guard lock(*mutex);
        console.Err(u"pondrake: " + FromUtf8(text) + u'\n');
    };
}


std::optional<int> AnswerWithoutRegistry(const ParsedOptions& parsed, const OptionSet& set,
                                         const std::string& version, Console& console) {
    if (!parsed.error.empty()) {
        console.Err(u"pondrake: " + FromUtf8(parsed.error) + u'\n' + FromUtf8(UsageLine(set)));
        return Status(ExitStatus::Usage);
    }
    switch (parsed.options.mode) {
        case Options::Mode::Help: return Written(console.Out(FromUtf8(HelpText(set))), console);
        case Options::Mode::Version:
            return Written(console.Out(u"pondrake " + FromUtf8(version) + u'\n'), console);
        case Options::Mode::Print:
        case Options::Mode::Window: return std::nullopt;
    }
    return std::nullopt;
}

int RunSources(const Options& options, const SourceOpener& opener, Console& console) {
    SourceOpener::ListFile list(nullptr, std::fclose);
    if (options.sourcesFile) {
        list = opener.OpenList(*options.sourcesFile);
        if (!list) {
            console.Err(u"pondrake: the list of sources " + FromUtf8(*options.sourcesFile) +
                        u" could not be read\n");
            return Status(ExitStatus::FatalMessage);
        }
    }
    std::vector<Source> unnamed;
    if (options.sources.empty() && !list) {
        unnamed = UnnamedSources(opener);
        if (unnamed.size() > 1 && !options.all && options.format == Options::Format::Text)
            unnamed = {unnamed[FirstWithInventor(unnamed, opener)]};
    }
    SourceQueue queue(options, list.get(), opener.LongestPath(), unnamed);

    const Warn warn = WarningsOn(console);
    int status = Status(ExitStatus::Ok);
    // One source as text: the window's two lines, or what it would have said.
    const bool asTheWindow =
        queue.Buffer(2) == 1 && !options.all && options.format == Options::Format::Text;
    bool written = asTheWindow || options.format != Options::Format::Csv ||
                   console.OutBytes(CsvHeader());
    // A disk with several installations: a line each, so the window's lines
    // wait until the source has been read (without --all, a record an installation).
    std::vector<Record> asOne;
    if (written) {
        ReadInOrder(queue, opener, options.all, !asTheWindow, warn, [&](Record record) {
            if (asTheWindow) {
                asOne.push_back(std::move(record));
                return true;
            }
            written = WriteRecord(record, options.format, console);
            status = ExitStatusAfter(status, record);
            return written;
        });
    }
    for (const Record& record : asOne) {
        written = asOne.size() == 1 ? PrintAsTheWindow(record, console)
                                    : WriteRecord(record, options.format, console);
        if (!written) break;
        status = ExitStatusAfter(status, record);
    }
    if (!written) return Written(false, console);
    if (queue.ListFailed()) {
        console.Err(u"pondrake: the list of sources " + FromUtf8(*options.sourcesFile) +
                    u" could not be read to its end\n");
        return std::max(status, Status(ExitStatus::FatalMessage));
    }
    return status;
}

}  // namespace pondrake
