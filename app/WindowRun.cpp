#include "WindowRun.h"

#include <algorithm>

#include "Discovered.h"
#include "Program.h"
#include "SourceKinds.h"
#include "VersionDetection.h"

namespace pondrake {
namespace {

int Status(ExitStatus status) { return static_cast<int>(status); }

int RunWindow(const Wiring& wiring, WindowHost& host, WindowSources sources) {
    WindowRun run(wiring, host, std::move(sources));
    const StartUp outcome = run.Start();
    if (outcome != StartUp::WindowShown) return Status(ExitStatusOf(outcome));
    return host.RunEventLoop();
}

}  // namespace

ProbeSession::ProbeSession(std::unique_ptr<RegistryApi> api, const Wiring& wiring,
                           Platform& platform, Window& window)
    : registry(std::move(api)),
      functions(*registry, wiring.codePage),
      context{functions, platform, wiring.decimalSeparator},
      form(context, platform, window) {}

// A source that cannot be read ends its start-up with the message its record
// gives, whatever stopped it and wherever: a menu choice or a drop must not
// take an exception out through the toolkit's event loop.
StartUp WindowRun::StartProbe(const Source& source, std::optional<ProbeSession>& session) {
    Platform& platform = host_.Services();
    try {
        session.emplace(sources_.open(source), wiring_, platform, host_.Form());
        ChooseInventorView(session->functions);
        return LoadForm(session->form, platform);
    } catch (const Declined& declined) {
        // At start-up there is no answer to go back to: say why there is none.
        if (!started_) platform.Show(FromUtf8(declined.what()));
        return StartUp::FatalMessage;
    } catch (...) {
        platform.Show(ReadFailure());
        return StartUp::FatalMessage;
    }
}

void WindowRun::Offer() {
    std::vector<std::u16string> labels;
    for (const Source& source : sources_.sources) labels.push_back(sources_.label(source));
    host_.OfferSources(
        labels, shown_, [this](std::size_t i) { Read(sources_.sources.at(i)); },
        [this](const std::string& path) { Open(path); });
}

void WindowRun::ShowSource() {
    Source& shown = sources_.sources.at(shown_);
    // Unlocked now: named as what it held.
    if (SourceKindOf(shown.kind).locked) shown.kind = Source::Kind::Windows;
    host_.ShowSource(sources_.label(shown));
}

StartUp WindowRun::Start() {
    shown_ = sources_.first;
    const Source& first = sources_.sources.at(shown_);
    const StartUp outcome = StartProbe(first, sessions_[active_]);
    if (outcome != StartUp::WindowShown) return outcome;
    ShowSource();
    started_ = true;
    Offer();
    host_.Show([this] {
        try {
            Active().form.Command1_Click();
        } catch (const VbError& error) {
            host_.Services().ReportError(RunTimeErrorText(error));
            host_.Quit(Status(ExitStatus::RunTimeError));
        }
    });
    return outcome;
}

bool WindowRun::Read(Source source) {
    // The load writes the version before it looks for the serial: a source
    // that fails half-way must not leave its version beside the old serial.
    Window& window = host_.Form();
    const std::u16string version = window.Text(role::VersionValue);
    const std::u16string serial = window.Text(role::SerialValue);
    std::optional<ProbeSession>& next = sessions_[1 - active_];
    next.reset();
    if (StartProbe(source, next) != StartUp::WindowShown) {
        next.reset();
        window.SetText(role::VersionValue, version);
        window.SetText(role::SerialValue, serial);
        return false;
    }
    sessions_[active_].reset();
    active_ = 1 - active_;
    auto& known = sources_.sources;
    const auto found = std::find(known.begin(), known.end(), source);
    shown_ = static_cast<std::size_t>(found - known.begin());
    if (shown_ == known.size()) known.push_back(std::move(source));
    ShowSource();
    Offer();
    return true;
}

bool WindowRun::Open(const std::string& path) { return Read({Source::Kind::Guess, path}); }

int RunWindow(const Options& options, const SourceOpener& opener, WindowHost& host,
              Console& console) {
    const auto codePage = opener.MakeCodePage();
    const Warn warn = WarningsOn(console);
    WindowSources sources{
        options.sources, 0,
        [&](const Source& source) { return opener.Open(source, *codePage, warn); },
        [&](const Source& source) { return SourceLabel(source, opener.OwnSourceLabel()); }};
    if (sources.sources.empty()) {
        sources.sources = UnnamedSources(opener);
        sources.first = FirstWithInventor(sources.sources, opener);
    }
    const Wiring wiring{*codePage, opener.DecimalSeparator()};
    return RunWindow(wiring, host, std::move(sources));
}

}  // namespace pondrake
