#include "PosixSources.h"

#include <sys/stat.h>

#include "HiveRegistry.h"
#include "IconvCodePage.h"
#include "WinePrefix.h"
#include "WindowsDisk.h"

namespace pondrake {
namespace {

// A mounted tree, else a disk, partition or image read without mounting.
std::unique_ptr<RegistryApi> OpenWindows(const std::filesystem::path& path,
                                         const AnsiCodePage& codePage, const Warn& warn) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return OpenHive(FindWindowsHive(path), codePage, warn);
    const std::vector<WindowsInstallation> found = FindInstallations(path, warn);
    if (found.size() > 1) {
        std::string names;
        for (const WindowsInstallation& one : found) names += (names.empty() ? "" : ", ") + one.Name();
        throw HiveError(DisplayName(path) + " holds " + std::to_string(found.size()) +
                        " Windows installations (" + names + "); name one, as in --windows " +
                        found[0].Name());
    }
    auto hive = found[0].OpenHive(codePage);
    for (const std::string& warning : hive->Warnings()) warn(warning);
    return hive;
}

std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                  const Warn& warn) {
    const std::filesystem::path path = source.path;
    switch (source.kind) {
        case Source::Kind::Machine: return OpenWinePrefix(WinePrefix(std::nullopt), codePage);
        case Source::Kind::Prefix: return OpenWinePrefix(path, codePage);
        case Source::Kind::Hive: return OpenHive(path, codePage, warn);
        case Source::Kind::Windows: return OpenWindows(path, codePage, warn);
        case Source::Kind::Guess: break;
    }
    // A hive by its signature, a disk or image by its content, a Windows tree
    // by its layout, else a prefix.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && !LooksLikeDiskOrImage(path))
        throw RegistryError(source.path + " does not exist");
    if (!S_ISDIR(st.st_mode))
        return !LooksLikeHive(path) && LooksLikeDiskOrImage(path) ? OpenWindows(path, codePage, warn)
                                                                 : OpenHive(path, codePage, warn);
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
