#include "PosixSources.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Console.h"
#include "Discovery.h"
#include "HiveRegistry.h"
#include "IconvCodePage.h"
#include "WinePrefix.h"

namespace pondrake {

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
    // Unmounted NTFS partitions (DiscoverWindows().ntfsDevices) wait for the
    // disk reader; until then only mounted volumes are read.
    return DiscoverWindows().windowsTrees;
}

std::u16string PosixSources::OwnSourceLabel() const {
    return FromUtf8(NameOf({Source::Kind::Machine, {}})) + u" (Wine prefix)";
}

std::unique_ptr<RegistryApi> PosixSources::Open(const Source& source,
                                                const AnsiCodePage& codePage,
                                                const Warn& warn) const {
    const std::filesystem::path path = source.path;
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
