#include "PosixSources.h"

#include <sys/stat.h>

#include "HiveRegistry.h"
#include "IconvCodePage.h"
#include "WinePrefix.h"

namespace pondrake {
namespace {

std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                  const Warn& warn) {
    const std::filesystem::path path = source.path;
    switch (source.kind) {
        case Source::Kind::Machine: return OpenWinePrefix(WinePrefix(std::nullopt), codePage);
        case Source::Kind::Prefix: return OpenWinePrefix(path, codePage);
        case Source::Kind::Hive: return OpenHive(path, codePage, warn);
        case Source::Kind::Windows: return OpenHive(FindWindowsHive(path), codePage, warn);
        case Source::Kind::Guess: break;
    }
    // A hive by its signature, a Windows tree by its layout, else a prefix.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw RegistryError(source.path + " does not exist");
    if (!S_ISDIR(st.st_mode)) return OpenHive(path, codePage, warn);
    try {
        return OpenHive(FindWindowsHive(path), codePage, warn);
    } catch (const HiveError&) {
        return OpenWinePrefix(path, codePage);
    }
}

}  // namespace

SourceOpener PosixSourceOpener(char16_t decimalSeparator) {
    return {[] { return std::make_unique<IconvCodePage>(); }, Open, decimalSeparator,
            [](const std::string& path) { return std::filesystem::path(path); }};
}

}  // namespace pondrake
