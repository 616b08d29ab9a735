#include "PosixSources.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Console.h"
#include "Discovery.h"
#include "HiveRegistry.h"
#include "IconvCodePage.h"
#include "WinePrefix.h"
#include "WindowsDisk.h"

namespace pondrake {
namespace {

// A disk, partition or image rather than a mounted tree or a hive: a
// --windows path that is no folder, or a listed file that starts like one.
bool IsDisk(const Source& source) {
    const std::filesystem::path path = source.path;
    std::error_code error;
    if (source.kind == Source::Kind::Windows)  // a missing one holds no Windows, as a folder
        return std::filesystem::exists(path, error) ? !std::filesystem::is_directory(path, error)
                                                    : LooksLikeDiskOrImage(path);
    return source.kind == Source::Kind::Guess && !std::filesystem::is_directory(path, error) &&
           !LooksLikeHive(path) && LooksLikeDiskOrImage(path);
}

}  // namespace

std::unique_ptr<AnsiCodePage> PosixSources::MakeCodePage() const {
    return std::make_unique<IconvCodePage>();
}

SourceOpener::ListFile PosixSources::OpenList(const std::string& name) const {
    if (name == "-") return {stdin, [](std::FILE*) { return 0; }};
    ListFile file(std::fopen(name.c_str(), "rb"), std::fclose);
    struct stat st {};
    if (!file || ::fstat(::fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode))
        return {nullptr, std::fclose};
    return file;
}

std::size_t PosixSources::LongestPath() const { return PATH_MAX; }

std::string PosixSources::NameOf(const Source& source) const {
    if (source.kind != Source::Kind::Machine) return source.path;
    return WinePrefix(std::nullopt).string();
}

std::vector<std::string> PosixSources::Discover() const {
    Discovered found = DiscoverWindows();
    // An unmounted NTFS partition counts when Windows is on it; a data
    // partition is no source to report.
    for (const std::string& device : found.ntfsDevices) {
        try {
            for (const WindowsInstallation& installation : FindInstallations(device))
                found.windowsTrees.push_back(installation.Name());
        } catch (const std::exception&) {
        }
    }
    return found.windowsTrees;
}

std::u16string PosixSources::OwnSourceLabel() const {
    return FromUtf8(NameOf({Source::Kind::Machine, {}})) + u" (Wine prefix)";
}

std::vector<Installation> PosixSources::Installations(const Source& source,
                                                      const AnsiCodePage& codePage,
                                                      const Warn& warn) const {
    if (!IsDisk(source)) return SourceOpener::Installations(source, codePage, warn);
    std::vector<Installation> installations;
    for (WindowsInstallation& found : FindInstallations(source.path, warn)) {
        std::string name = found.Name();
        installations.push_back({std::move(name), [found = std::move(found), &codePage, &warn] {
                                     auto hive = found.OpenHive(codePage);
                                     for (const std::string& warning : hive->Warnings())
                                         warn(warning);
                                     return std::unique_ptr<RegistryApi>(std::move(hive));
                                 }});
    }
    return installations;
}

std::unique_ptr<RegistryApi> PosixSources::Open(const Source& source,
                                                const AnsiCodePage& codePage,
                                                const Warn& warn) const {
    const std::filesystem::path path = source.path;
    if (IsDisk(source)) {
        // One registry: a disk with several installations is asked to name one.
        std::vector<Installation> found = Installations(source, codePage, warn);
        if (found.size() == 1) return found[0].open();
        std::string names;
        for (const Installation& one : found) names += (names.empty() ? "" : ", ") + one.name;
        throw HiveError(source.path + " holds " + std::to_string(found.size()) +
                        " Windows installations (" + names + "); name one, as in --windows " +
                        found[0].name);
    }
    switch (source.kind) {
        case Source::Kind::Machine: return OpenWinePrefix(WinePrefix(std::nullopt), codePage);
        case Source::Kind::Prefix: return OpenWinePrefix(path, codePage);
        case Source::Kind::Hive: return OpenHive(path, codePage, warn);
        case Source::Kind::Windows: return OpenHive(FindWindowsHive(path), codePage, warn);
        case Source::Kind::Guess: break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw RegistryError(source.path + " does not exist");
    if (!S_ISDIR(st.st_mode)) return OpenHive(path, codePage, warn);
    try {
        return OpenHive(FindWindowsHive(path), codePage, warn);
    } catch (const HiveError&) {
        // A prefix is a prefix by its registry: a folder without one is no
        // installation that is missing Inventor.
        if (::stat((path / "system.reg").c_str(), &st) != 0)
            throw RegistryError(source.path + " " + std::string(kNoInstallation));
        return OpenWinePrefix(path, codePage);
    }
}

}  // namespace pondrake
