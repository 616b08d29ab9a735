#pragma once
// The real Qt window and platform over an in-memory registry.
#include "FaultyRegistry.h"
#include "Form1Window.h"
#include "IconvCodePage.h"
#include "MemoryRegistry.h"
#include "QtPlatform.h"
#include "RegistryFunctions.h"
#include "Startup.h"

namespace pondrake::test {

struct QtRig {
    IconvCodePage codePage;
    MemoryRegistry registry{codePage};
    FaultyRegistry faults{registry};
    RegistryFunctions functions{faults, codePage};
    QtPlatform platform{QFileDialog::DontUseNativeDialog};
    ProbeContext context{functions, platform};
    Form1Window window;
    Form1 form{context, platform, window};

    void Installed(const std::u16string& version, const std::u16string& serial) {
        auto& root = registry.LocalMachine();
        root.Sub(u"SOFTWARE\\Autodesk\\Inventor\\Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(version));
        root.Sub(u"SOFTWARE\\Autodesk\\Inventor\\" + version + u"\\System\\License")
            .Set(u"SerialNumber", REG_SZ, StringData(serial));
    }
};

}  // namespace pondrake::test
