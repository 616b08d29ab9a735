#pragma once
// The registry Pondrake reads on Linux: that of a Wine prefix.
#include <filesystem>
#include <memory>
#include <optional>

#include "AnsiCodePage.h"
#include "RegistryApi.h"

namespace pondrake {

// --prefix DIR, else $WINEPREFIX when set and not empty, else ~/.wine.
std::filesystem::path WinePrefix(const std::optional<std::filesystem::path>& option);

// The one place that makes the Linux registry; the code page must outlive it.
// A prefix without system.reg has no keys; a file that is not a Wine
// registry throws WineRegistryError with a message for the user.
std::unique_ptr<RegistryApi> MakeLinuxRegistry(const std::filesystem::path& prefix,
                                               const AnsiCodePage& codePage);

}  // namespace pondrake
