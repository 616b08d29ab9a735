#include "LinuxRegistry.h"

#include "MemoryRegistry.h"

namespace pondrake {

std::string WinePrefix(const std::optional<std::string>& option, const char* environment,
                       const std::string& home) {
    if (option) return *option;
    if (environment != nullptr && *environment != '\0') return environment;
    return home + "/.wine";
}

std::unique_ptr<RegistryApi> MakeLinuxRegistry(const std::string& /*prefix*/,
                                               const AnsiCodePage& codePage) {
    // Until the prefix's system.reg can be read, an empty registry: the probe
    // then says the host application is not installed.
    return std::make_unique<MemoryRegistry>(codePage);
}

}  // namespace pondrake
