#pragma once
// The real Qt window and platform over an in-memory registry, run by the
// shared flow.
#include <memory>

#include "FaultyRegistry.h"
#include "MemoryRegistry.h"
#include "Program.h"
#include "QtWindowHost.h"
#include "Windows1252CodePage.h"

namespace pondrake::test {

struct QtRig {
    Windows1252CodePage codePage;
    MemoryRegistry registry{codePage};
    FaultyRegistry faults{registry};
    QtWindowHost host{QFileDialog::DontUseNativeDialog};
    MainWindow& window = host.window();
    Wiring wiring{codePage, u'.'};
    // The one source, the machine's, read through the rig's faults.
    WindowRun run{
        wiring, host,
        WindowSources{{Source{Source::Kind::Machine, ""}},
                      0,
                      [this](const Source&) { return std::make_unique<FaultyRegistry>(faults); },
                      [](const Source&) { return std::u16string(u"memory"); }}};

    StartUp Start() { return run.Start(); }

    void Installed(const std::u16string& version, const std::u16string& serial) {
        auto& root = registry.LocalMachine();
        root.Sub(u"SOFTWARE\\Autodesk\\Inventor\\Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(version));
        root.Sub(u"SOFTWARE\\Autodesk\\Inventor\\" + version + u"\\System\\License")
            .Set(u"SerialNumber", REG_SZ, StringData(serial));
    }
};

}  // namespace pondrake::test
