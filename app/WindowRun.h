#pragma once
// The window's run, once for every platform: the start-up over the source
// shown, its button, and the other sources the user picks or drops.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Console.h"
#include "Form1.h"
#include "Inventory.h"
#include "RegistryApi.h"

namespace pondrake {

// What a platform wires in for a run that reads the registry.
struct Wiring {
    const AnsiCodePage& codePage;
    char16_t decimalSeparator = u'.';
};

// Form1 over the registry a run reads.
struct ProbeSession {
    ProbeSession(std::unique_ptr<RegistryApi> api, const Wiring& wiring, Platform& platform,
                 Window& window);

    std::unique_ptr<RegistryApi> registry;
    RegistryFunctions functions;
    ProbeContext context;
    Form1 form;
};

// The sources the window offers, and how it reads and names them.
struct WindowSources {
    std::vector<Source> sources;
    std::size_t first = 0;  // the one the start-up reads
    // Whatever it throws is told as the source's record tells it.
    std::function<std::unique_ptr<RegistryApi>(const Source&)> open;
    std::function<std::u16string(const Source&)> label;
};

// The window's run: the start-up, then the event loop until it is closed.
class WindowRun {
public:
    // The start-up reads sources.first.
    WindowRun(const Wiring& wiring, WindowHost& host, WindowSources sources)
        : wiring_(wiring), host_(host), sources_(std::move(sources)) {}

    // Only when the start-up lets the window be is it shown, with Command1
    // wired; an error escaping a click gets the generic report and ends the
    // event loop with the run-time error status.
    StartUp Start();

    // Another source, chosen by the user: its start-up runs again over the
    // window, and once read it is the one the menu marks (and offers, if it
    // was not offered yet). A message for it is shown as at start-up, but the
    // program goes on with the answer it had; false then. Cancelling what the
    // read asked for (a key) goes back to that answer without a message.
    bool Read(Source source);
    // A path the user opened or dropped (its bytes as the file calls take
    // them), told apart by what is there; read once, it joins the sources
    // offered.
    bool Open(const std::string& path);

private:
    ProbeSession& Active() { return *sessions_[active_]; }
    StartUp StartProbe(const Source& source, std::optional<ProbeSession>& session);
    void Offer();
    // Names sources_.sources[shown_] as the source of the answer shown.
    void ShowSource();

    const Wiring& wiring_;
    WindowHost& host_;
    WindowSources sources_;
    // The answer shown, and room for the next one until it has been read.
    std::optional<ProbeSession> sessions_[2];
    std::size_t active_ = 0;
    std::size_t shown_ = 0;  // the source of the answer shown
    bool started_ = false;   // the window is shown
};

// The window over the source the options name, its warnings on stderr: both
// window programs' run once parsed. With none named, it offers the platform's
// own source and each Windows installation found, and starts on the first
// that has Inventor (the platform's own when none has).
int RunWindow(const Options& options, const SourceOpener& opener, WindowHost& host,
              Console& console);

}  // namespace pondrake
