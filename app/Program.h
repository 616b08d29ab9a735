#pragma once
// The program's flow, once for every platform: the answers that need no
// registry, the windowless print, the window's start-up and its button, and
// the exit status of each way a run ends. A platform's main parses, wires
// its parts together and hands over here.
#include <functional>
#include <memory>

#include "Console.h"
#include "Form1.h"
#include "Inventory.h"
#include "Options.h"
#include "RegistryApi.h"

namespace pondrake {

// What a platform wires in for a run that reads the registry.
struct Wiring {
    const AnsiCodePage& codePage;
    char16_t decimalSeparator = u'.';
    // The registry the options name; throws RegistryError when it cannot be read.
    std::function<std::unique_ptr<RegistryApi>()> openRegistry;
};

// --help, --version and usage errors; nothing when the run goes on to the
// registry. A failed write is reported on stderr with status 1.
std::optional<int> AnswerWithoutRegistry(const ParsedOptions& parsed, const OptionSet& set,
                                         const std::string& version, Console& console);

// Form1 over the registry a run reads.
struct ProbeSession {
    ProbeSession(std::unique_ptr<RegistryApi> api, const Wiring& wiring, Platform& platform,
                 Window& window);

    std::unique_ptr<RegistryApi> registry;
    RegistryFunctions functions;
    ProbeContext context;
    Form1 form;
};

// Every source the options name (the platform's own when none), in the
// order of the command line with the lines of --sources where it stands, read
// on every core. Each record is written as soon as those before it are, and
// then let go. A run of one source as text without --all prints its first
// record as the window shows it: "Version: …" and "Serial: …", or its message
// on stderr.
int RunSources(const Options& options, const SourceOpener& opener, Console& console);

// The window's run: the start-up, then the event loop until it is closed.
class WindowRun {
public:
    WindowRun(const Wiring& wiring, WindowHost& host) : wiring_(wiring), host_(host) {}

    // Only when the start-up lets the window be is it shown, with Command1
    // wired; an error escaping a click gets the generic report and ends the
    // event loop with the run-time error status.
    StartUp Start();

private:
    const Wiring& wiring_;
    WindowHost& host_;
    std::optional<ProbeSession> session_;
};

int RunWindow(const Wiring& wiring, WindowHost& host);

// The window over the source the options name (the platform's own when none),
// its warnings on stderr: both window programs' run once parsed.
int RunWindow(const Options& options, const SourceOpener& opener, WindowHost& host,
              Console& console);

}  // namespace pondrake
