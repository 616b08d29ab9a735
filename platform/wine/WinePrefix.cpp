#include "WinePrefix.h"

#include "WineRegistryFile.h"

namespace pondrake {

std::filesystem::path WinePrefix(const std::optional<std::string>& option) {
    return option ? std::filesystem::path(*option) : DefaultWinePrefix();
}

std::unique_ptr<RegistryApi> OpenWinePrefix(const std::filesystem::path& prefix,
                                            const AnsiCodePage& codePage) {
    // Made in place: the registry calls are not movable.
    return std::unique_ptr<RegistryApi>(
        new WineRegistryFile(WineRegistryFile::ForPrefix(prefix, codePage)));
}

}  // namespace pondrake
