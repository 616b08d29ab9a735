#include "Program.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "Discovered.h"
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

// Warnings on stderr, one at a time whichever thread reads the source.
Warn WarningsOn(Console& console) {
    return [&console, mutex = std::make_shared<std::mutex>()](const std::string& text) {
        const std::lock_guard lock(*mutex);
        console.Err(u"pondrake: " + FromUtf8(text) + u'\n');
    };
}

// A registry that cannot be read ends the run with its message, as a
// start-up message does, whether on opening or on the way to a key.
StartUp StartProbe(const Wiring& wiring, Platform& platform, Window& window,
              std::optional<ProbeSession>& session) {
    try {
        session.emplace(wiring.openRegistry(), wiring, platform, window);
        ChooseInventorView(session->functions);
        return LoadForm(session->form, platform);
    } catch (const RegistryError& error) {
        platform.Show(FromUtf8(error.what()));
        return StartUp::FatalMessage;
    }
}

// A source to read, or a line of the list refused with its reason.
struct Pending {
    Source source;
    std::string refusedName = {};
    std::u16string refused = {};
};

// The run's sources in the order of the command line, the list's lines where
// --sources stands. The list is read a line at a time as sources are needed,
// so that a list of any length is never held whole.
class SourceQueue {
public:
    // `unnamed`: what is read when the options name no source.
    SourceQueue(const Options& options, std::FILE* list, std::size_t longestLine,
                const std::vector<Source>& unnamed)
        : options_(options), list_(list), longestLine_(longestLine) {
        if (options.sourcesFile)
            listName_ = *options.sourcesFile == "-" ? "standard input" : *options.sourcesFile;
        if (options.sources.empty() && !list)
            for (const Source& source : unnamed) buffered_.push_back({source});
    }

    // Reads ahead until `count` sources wait, or there are no more; how many wait.
    std::size_t Buffer(std::size_t count) {
        while (buffered_.size() < count) {
            std::optional<Pending> next = Read();
            if (!next) break;
            buffered_.push_back(std::move(*next));
        }
        return buffered_.size();
    }

    std::optional<Pending> Next() {
        if (Buffer(1) == 0) return std::nullopt;
        Pending next = std::move(buffered_.front());
        buffered_.pop_front();
        return next;
    }

    // The list could not be read to its end.
    bool ListFailed() const { return failed_; }

private:
    std::optional<Pending> Read() {
        const std::vector<Source>& given = options_.sources;
        const std::size_t before = std::min(options_.sourcesAt, given.size());
        if (given_ < before) return Pending{given[given_++]};
        while (list_ != nullptr) {
            if (std::optional<Pending> line = ReadLine()) return line;
        }
        if (given_ < given.size()) return Pending{given[given_++]};
        return std::nullopt;
    }

    // The next line of the list as a source; nothing for a blank line. At the
    // end of the list, or after a line too long to be a path, the list is done.
    std::optional<Pending> ReadLine() {
        std::string line;
        bool nul = false;
        int c = 0;
        ++lineNumber_;
        while ((c = std::getc(list_)) != EOF && c != '\n') {
            if (line.size() == longestLine_) {
                // What follows may never end (/dev/zero): the list stops here.
                list_ = nullptr;
                return Refused("is longer than the longest path (" + std::to_string(longestLine_) +
                               " bytes); the rest of the list is not read");
            }
            nul = nul || c == '\0';
            line.push_back(static_cast<char>(c));
        }
        if (c == EOF) {
            failed_ = std::ferror(list_) != 0;
            list_ = nullptr;
        }
        if (nul) return Refused("holds a NUL byte");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
        return Pending{{Source::Kind::Guess, std::move(line)}};
    }

    Pending Refused(const std::string& why) {
        const std::string number = std::to_string(lineNumber_);
        return {{Source::Kind::Guess, {}}, listName_ + ":" + number,
                FromUtf8("line " + number + " of " + listName_ + " " + why)};
    }

    const Options& options_;
    std::FILE* list_;
    bool failed_ = false;
    std::size_t longestLine_;
    std::string listName_;
    std::size_t given_ = 0;
    std::size_t lineNumber_ = 0;
    std::deque<Pending> buffered_;
};

// A reading thread's code page, or why it has none (iconv refusing to open).
struct ThreadCodePage {
    explicit ThreadCodePage(const SourceOpener& opener) {
        try {
            codePage = opener.MakeCodePage();
        } catch (const std::exception& error) {
            failure = u"it could not be read: " + FromUtf8(error.what());
        }
    }
    std::unique_ptr<AnsiCodePage> codePage;
    std::u16string failure;
};

// A source's records, whatever happens on the way, each handed to `take`;
// false when it wanted no more.
bool ReadPending(const SourceOpener& opener, const ThreadCodePage& thread, const Pending& pending,
                 bool all, bool views, const Warn& warn, const RecordSink& take) {
    if (!pending.refused.empty()) return take(FailedRecord(pending.refusedName, pending.refused));
    if (!thread.codePage) return take(FailedRecord(opener.NameOf(pending.source), thread.failure));
    return ReadRecords(opener, *thread.codePage, pending.source, all, views, warn, take);
}

// Records a source may have read and not yet written before it waits.
constexpr std::size_t kRecordsAhead = 256;

// Reads the sources on every core and hands their records to `write`, in
// order, as soon as they are read; `write` returns false to stop. No more
// sources are being read than there are threads, each at most kRecordsAhead
// records ahead of the writing, however many versions it has.
void ReadInOrder(SourceQueue& queue, const SourceOpener& opener, bool all, bool views,
                 const Warn& warn, const RecordSink& write) {
    // The number of cores is asked only when there is more than one source:
    // asking reads a file.
    const std::size_t threads =
        queue.Buffer(2) < 2 ? 1 : queue.Buffer(std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 1) {  // no thread to start, or one core
        const ThreadCodePage codePage(opener);
        while (auto pending = queue.Next())
            if (!ReadPending(opener, codePage, *pending, all, views, warn, write)) break;
        return;
    }

    struct Slot {
        std::deque<Record> records;  // read, not yet written
        bool finished = false;
    };
    std::mutex mutex, taking;
    std::condition_variable changed;
    std::map<std::size_t, Slot> slots;  // by the source's place in the run
    std::size_t taken = 0, written = 0;
    bool exhausted = false, stopped = false;
    const std::size_t ahead = threads;
    const auto work = [&] {
        const ThreadCodePage codePage(opener);  // one a thread: it keeps state
        for (;;) {
            // The list is read outside `mutex`: the writing goes on meanwhile.
            std::unique_lock take(taking);
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return stopped || exhausted || taken < written + ahead; });
                if (stopped || exhausted) return;
            }
            std::optional<Pending> pending = queue.Next();
            std::unique_lock lock(mutex);
            if (!pending) {
                exhausted = true;
                changed.notify_all();
                return;
            }
            Slot& slot = slots[taken++];
            lock.unlock();
            take.unlock();
            ReadPending(opener, codePage, *pending, all, views, warn, [&](Record record) {
                std::unique_lock held(mutex);
                changed.wait(held, [&] { return stopped || slot.records.size() < kRecordsAhead; });
                if (stopped) return false;
                slot.records.push_back(std::move(record));
                changed.notify_all();
                return true;
            });
            lock.lock();
            slot.finished = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    for (;;) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            const auto slot = slots.find(written);
            return (slot != slots.end() && (slot->second.finished || !slot->second.records.empty())) ||
                   (exhausted && written == taken);
        });
        const auto slot = slots.find(written);
        if (slot == slots.end()) break;
        std::deque<Record> ready = std::move(slot->second.records);
        slot->second.records.clear();
        const bool finished = slot->second.finished;
        if (finished) slots.erase(slot);
        changed.notify_all();  // room for the source being written
        lock.unlock();
        bool more = true;
        for (Record& record : ready)
            if (!(more = write(std::move(record)))) break;
        ready.clear();
        lock.lock();
        if (finished) ++written;  // only now: the records being written still count
        stopped = !more;
        changed.notify_all();
        if (stopped) break;
    }
    for (auto& worker : workers) worker.join();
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

ProbeSession::ProbeSession(std::unique_ptr<RegistryApi> api, const Wiring& wiring,
                           Platform& platform, Window& window)
    : registry(std::move(api)),
      functions(*registry, wiring.codePage),
      context{functions, platform, wiring.decimalSeparator},
      form(context, platform, window) {}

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
        unnamed = UnnamedSources(opener.Discover());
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

Wiring WindowRun::WiringFor(const Source& source) const {
    return {wiring_.codePage, wiring_.decimalSeparator,
            [this, source] { return sources_->open(source); }};
}

void WindowRun::Offer() {
    std::vector<std::u16string> labels;
    for (const Source& source : sources_->sources) labels.push_back(sources_->label(source));
    host_.OfferSources(
        labels, [this](std::size_t i) { Read(sources_->sources.at(i)); },
        [this](const std::u16string& path) { Open(path); });
}

StartUp WindowRun::Start() {
    Platform& platform = host_.Services();
    const Source* first = sources_ ? &sources_->sources.at(sources_->first) : nullptr;
    const StartUp outcome = StartProbe(first ? WiringFor(*first) : wiring_, platform,
                                       host_.Form(), sessions_[active_]);
    if (outcome != StartUp::WindowShown) return outcome;
    if (first) {
        host_.ShowSource(sources_->label(*first));
        Offer();
    }
    host_.Show([this, &platform] {
        try {
            Active().form.Command1_Click();
        } catch (const VbError& error) {
            platform.ReportError(RunTimeErrorText(error));
            host_.Quit(Status(ExitStatus::RunTimeError));
        }
    });
    return outcome;
}

bool WindowRun::Read(const Source& source) {
    if (!sources_) return false;
    // The load writes the version before it looks for the serial: a source
    // that fails half-way must not leave its version beside the old serial.
    Window& window = host_.Form();
    const std::u16string version = window.Text(role::VersionValue);
    const std::u16string serial = window.Text(role::SerialValue);
    std::optional<ProbeSession>& next = sessions_[1 - active_];
    next.reset();
    if (StartProbe(WiringFor(source), host_.Services(), window, next) != StartUp::WindowShown) {
        next.reset();
        window.SetText(role::VersionValue, version);
        window.SetText(role::SerialValue, serial);
        return false;
    }
    sessions_[active_].reset();
    active_ = 1 - active_;
    host_.ShowSource(sources_->label(source));
    return true;
}

bool WindowRun::Open(const std::u16string& path) {
    const Source source{Source::Kind::Guess, ToUtf8(path)};
    if (!Read(source)) return false;
    auto& known = sources_->sources;
    if (std::find(known.begin(), known.end(), source) == known.end()) {
        known.push_back(source);
        Offer();
    }
    return true;
}

namespace {

int Run(WindowRun& run, WindowHost& host) {
    const StartUp outcome = run.Start();
    if (outcome != StartUp::WindowShown) return Status(ExitStatusOf(outcome));
    return host.RunEventLoop();
}

}  // namespace

int RunWindow(const Wiring& wiring, WindowHost& host) {
    WindowRun run(wiring, host);
    return Run(run, host);
}

int RunWindow(const Wiring& wiring, WindowHost& host, WindowSources sources) {
    WindowRun run(wiring, host, std::move(sources));
    return Run(run, host);
}

int RunWindow(const Options& options, const SourceOpener& opener, WindowHost& host,
              Console& console) {
    const auto codePage = opener.MakeCodePage();
    const Warn warn = WarningsOn(console);
    WindowSources sources{options.sources, 0,
                          [&](const Source& source) { return opener.Open(source, *codePage, warn); },
                          [&](const Source& source) {
                              return SourceLabel(source, opener.OwnSourceLabel());
                          }};
    if (sources.sources.empty()) {
        sources.sources = UnnamedSources(opener.Discover());
        sources.first = FirstWithInventor(sources.sources, opener);
    }
    const Wiring wiring{*codePage, opener.DecimalSeparator(), nullptr};
    return RunWindow(wiring, host, std::move(sources));
}

}  // namespace pondrake
