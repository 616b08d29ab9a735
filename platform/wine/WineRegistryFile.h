#pragma once
// HKEY_LOCAL_MACHINE of a Wine prefix, read from its system.reg: the ANSI
// calls (AnsiRegistry) over the prefix's WineRegistryStore. The file is
// opened for reading only.
#include <filesystem>
#include <memory>
#include <string>

#include "AnsiCodePage.h"
#include "AnsiRegistry.h"
#include "WineRegistryStore.h"

namespace pondrake {

// $WINEPREFIX when set and not empty, else $HOME/.wine; empty when neither is set.
std::filesystem::path DefaultWinePrefix();

class WineRegistryFile final : public AnsiRegistry {
public:
    // Reads <prefix>/system.reg. No file: every key is missing (open gives 2).
    // Throws WineRegistryError for a file that is not a Wine registry.
    static WineRegistryFile ForPrefix(const std::filesystem::path& prefix,
                                      const AnsiCodePage& codePage);

    WineRegistryFile(const std::filesystem::path& systemReg, const AnsiCodePage& codePage);

    bool FileExists() const { return store_.HasFile(); }

private:
    const WineRegistryStore& store_;  // owned by AnsiRegistry
};

}  // namespace pondrake
