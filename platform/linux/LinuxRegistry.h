#pragma once
// The registry Pondrake reads on Linux: that of a Wine prefix.
#include <memory>
#include <optional>
#include <string>

#include "AnsiCodePage.h"
#include "RegistryApi.h"

namespace pondrake {

// --prefix DIR, else $WINEPREFIX when set and not empty, else ~/.wine.
std::string WinePrefix(const std::optional<std::string>& option, const char* environment,
                       const std::string& home);

// The one place that makes the Linux registry; the code page must outlive it.
std::unique_ptr<RegistryApi> MakeLinuxRegistry(const std::string& prefix,
                                               const AnsiCodePage& codePage);

}  // namespace pondrake
