#pragma once
// The Wine prefix a run reads, and its registry.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AnsiCodePage.h"
#include "RegistryApi.h"

namespace pondrake {

// --prefix DIR, else $WINEPREFIX when set and not empty, else ~/.wine.
std::filesystem::path WinePrefix(const std::optional<std::string>& option);

// HKEY_LOCAL_MACHINE of the prefix; the code page must outlive it. A prefix
// without system.reg has no keys; a file that is not a Wine registry throws
// WineRegistryError with a message for the user.
std::unique_ptr<RegistryApi> OpenWinePrefix(const std::filesystem::path& prefix,
                                            const AnsiCodePage& codePage);

}  // namespace pondrake
