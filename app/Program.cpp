#include "Program.h"

#include "MemoryWindow.h"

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

StartUp WindowRun::Start() {
    Platform& platform = host_.Services();
    const StartUp outcome = StartProbe(wiring_, platform, host_.Form(), session_);
    if (outcome != StartUp::WindowShown) return outcome;
    host_.Show([this, &platform] {
        try {
            session_->form.Command1_Click();
        } catch (const VbError& error) {
            platform.ReportError(RunTimeErrorText(error));
            host_.Quit(Status(ExitStatus::RunTimeError));
        }
    });
    return outcome;
}

int RunWindow(const Wiring& wiring, WindowHost& host) {
    WindowRun run(wiring, host);
    const StartUp outcome = run.Start();
    if (outcome != StartUp::WindowShown) return Status(ExitStatusOf(outcome));
    return host.RunEventLoop();
}

}  // namespace pondrake
