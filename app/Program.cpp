#include "Program.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "Discovered.h"
#include "MemoryWindow.h"
#include "VersionDetection.h"
#include "Report.h"

namespace pondrake {
namespace {

int Status(ExitStatus status) { return static_cast<int>(status); }


// A failed write to stdout is the run's failure, said on stderr.
int Written(bool ok, Console& console) {
    if (ok) return Status(ExitStatus::Ok);
    console.Err(u"pondrake: the output could not be written: " + console.LastError() + u'\n');
    return Status(ExitStatus::FatalMessage);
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

// One path per line; blank lines are skipped, a CR before the LF dropped.
std::optional<std::vector<Source>> ReadSourceList(std::istream& in) {
    std::vector<Source> sources;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        sources.push_back({Source::Kind::Guess, line});
    }
    if (in.bad()) return std::nullopt;
    return sources;
}

// Reads the sources on up to as many threads as there are cores and hands
// each source's records to `write`, in order, as soon as they are ready.
template <typename Write>
void ReadInOrder(const std::vector<Source>& sources, const SourceOpener& opener, bool all,
                 const Warn& warn, Write write) {
    std::vector<std::optional<std::vector<Record>>> done(sources.size());
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        const auto codePage = opener.makeCodePage();  // one a thread: it keeps state
        for (std::size_t i; (i = next++) < sources.size();) {
            auto records = RecordsOf(opener, *codePage, sources[i], all, warn);
            const std::lock_guard lock(mutex);
            done[i] = std::move(records);
            ready.notify_all();
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), sources.size());
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    if (threads <= 1) work();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done[i].has_value(); });
        std::vector<Record> records = std::move(*done[i]);
        done[i].reset();
        lock.unlock();
        write(records);
    }
    for (auto& worker : workers) worker.join();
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

int RunPrint(const Wiring& wiring, Console& console) {
    ConsolePlatform platform(console);
    MemoryWindow window;
    std::optional<ProbeSession> session;
    const StartUp outcome = StartProbe(wiring, platform, window, session);
    if (outcome != StartUp::WindowShown) return Status(ExitStatusOf(outcome));
    // In pieces: a serial may be large.
    return Written(console.Out(u"Version: " + session->form.CurrentIVVersion + u"\nSerial: ") &&
                       console.Out(window.Caption(ControlId::Label4)) && console.Out(u"\n"),
                   console);
}

int RunSources(const Options& options, const SourceOpener& opener, Console& console,
               const std::function<std::vector<std::string>()>& discover) {
    std::vector<Source> sources = options.sources;
    if (options.sourcesFile) {
        std::optional<std::vector<Source>> listed;
        if (*options.sourcesFile == "-") {
            listed = ReadSourceList(std::cin);
        } else if (std::ifstream in(opener.pathOf(*options.sourcesFile)); in) {
            listed = ReadSourceList(in);
        }
        if (!listed) {
            console.Err(u"pondrake: the list of sources " + FromUtf8(*options.sourcesFile) +
                        u" could not be read\n");
            return Status(ExitStatus::FatalMessage);
        }
        sources.insert(sources.end(), listed->begin(), listed->end());
    }
    const bool unnamed = sources.empty() && !options.sourcesFile;
    if (unnamed) sources = UnnamedSources(discover ? discover() : std::vector<std::string>{});

    std::mutex warnings;
    const Warn warn = [&](const std::string& text) {
        const std::lock_guard lock(warnings);
        console.Err(u"pondrake: " + FromUtf8(text) + u'\n');
    };
    if ((sources.size() == 1 || unnamed) && !options.all &&
        options.format == Options::Format::Text) {
        const auto codePage = opener.makeCodePage();
        const Source& shown = sources[FirstWithInventor(sources, opener, *codePage)];
        const Wiring wiring{*codePage, opener.decimalSeparator,
                            [&] { return opener.open(shown, *codePage, warn); }};
        return RunPrint(wiring, console);
    }

    bool written = true;
    if (options.format == Options::Format::Csv) written = console.OutBytes(CsvHeader());
    std::vector<Record> all;
    ReadInOrder(sources, opener, options.all, warn, [&](const std::vector<Record>& records) {
        for (const Record& record : records) {
            if (!written) break;
            switch (options.format) {
                case Options::Format::Json: written = console.OutBytes(JsonLine(record)); break;
                case Options::Format::Csv: written = console.OutBytes(CsvRow(record)); break;
                case Options::Format::Text: written = console.Out(TextLine(record)); break;
            }
        }
        all.insert(all.end(), records.begin(), records.end());
    });
    if (!written) return Written(false, console);
    return ExitStatusOf(all);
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
    const std::u16string version = window.Text(ControlId::Label2);
    const std::u16string serial = window.Text(ControlId::Label4);
    std::optional<ProbeSession>& next = sessions_[1 - active_];
    next.reset();
    if (StartProbe(WiringFor(source), host_.Services(), window, next) != StartUp::WindowShown) {
        next.reset();
        window.SetText(ControlId::Label2, version);
        window.SetText(ControlId::Label4, serial);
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

}  // namespace pondrake
