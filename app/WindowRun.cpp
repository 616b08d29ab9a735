#include "WindowRun.h"

#include <algorithm>

#include "Discovered.h"
#include "Program.h"
#include "VersionDetection.h"

namespace pondrake {
namespace {

int Status(ExitStatus status) { return static_cast<int>(status); }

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

}  // namespace

ProbeSession::ProbeSession(std::unique_ptr<RegistryApi> api, const Wiring& wiring,
                           Platform& platform, Window& window)
    : registry(std::move(api)),
      functions(*registry, wiring.codePage),
      context{functions, platform, wiring.decimalSeparator},
      form(context, platform, window) {}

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
        sources.sources = UnnamedSources(opener);
        sources.first = FirstWithInventor(sources.sources, opener);
    }
    const Wiring wiring{*codePage, opener.DecimalSeparator(), nullptr};
    return RunWindow(wiring, host, std::move(sources));
}

}  // namespace pondrake
