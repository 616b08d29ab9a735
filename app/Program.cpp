#include "Program.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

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

// Why the run could not go on, for the user.
std::u16string Why(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return u"not enough memory";
    } catch (const std::exception& error) {
        return FromUtf8(error.what());
    } catch (...) {
        return u"an unknown failure";
    }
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

// The sources' records as the format prints them, and the run's exit
// status; `writing` while a record is being printed.
int PrintRecords(const Options& options, const SourceOpener& opener, SourceQueue& queue,
                 Console& console, bool& writing) {
    const OutputFormat& format = OutputFormatOf(options.format);
    const auto print = [&](const Record& record, bool asTheWindow) {
        writing = true;
        const bool ok =
            asTheWindow ? PrintAsTheWindow(record, console) : format.write(record, console);
        writing = false;
        return ok;
    };
    int status = Status(ExitStatus::Ok);
    // One source as text: the window's two lines, or what it would have said.
    const bool asTheWindow =
        queue.Buffer(2) == 1 && !options.all && options.format == Options::Format::Text;
    writing = true;
    if (!asTheWindow && !format.header.empty() && !console.OutBytes(format.header))
        return Written(false, console);
    writing = false;
    // A disk with several installations: a line each, so the window's lines
    // wait until the source has been read (without --all, a record an installation).
    std::vector<Record> asOne;
    bool written = true;
    const Warn warn = WarningsOn(console);
    OrderedReader(queue, opener, options.all, !asTheWindow, warn).Run([&](Record record) {
        if (asTheWindow) {
            asOne.push_back(std::move(record));
            return true;
        }
        written = print(record, false);
        status = ExitStatusAfter(status, record);
        return written;
    });
    for (const Record& record : asOne) {
        if (!(written = print(record, asOne.size() == 1))) break;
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
    // What throws while a record is printed ends the output as a failed write
    // does; anything else that stops the run is said as the reading's.
    bool writing = false;
    try {
        std::vector<Source> unnamed;
        if (options.sources.empty() && !list) {
            unnamed = UnnamedSources(opener);
            if (unnamed.size() > 1 && !options.all && options.format == Options::Format::Text) {
                // What was not looked into has no record here: it is said once.
                const Warn warn = WarningsOn(console);
                for (const Source& source : unnamed)
                    if (!source.unread.empty()) warn(source.unread);
                unnamed = {unnamed[FirstWithInventor(unnamed, opener)]};
            }
        }
        SourceQueue queue(options, list.get(), opener.LongestPath(), unnamed);
        return PrintRecords(options, opener, queue, console, writing);
    } catch (...) {
        console.Err((writing ? u"pondrake: the output could not be written: "
                             : u"pondrake: the sources could not be read to their end: ") +
                    Why(std::current_exception()) + u'\n');
        return Status(ExitStatus::FatalMessage);
    }
}

}  // namespace pondrake
