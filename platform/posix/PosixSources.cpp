#include "PosixSources.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Console.h"
#include "Discovery.h"
#include "FilesProbe.h"
#include "HiveRegistry.h"
#include "Windows1252CodePage.h"
#include "WindowsDisk.h"
#include "WinePrefix.h"

namespace pondrake {
namespace {

namespace fs = std::filesystem;

class PosixProbe final : public FilesProbe {
public:
    bool IsDisk(const fs::path& path) const override { return LooksLikeDiskOrImage(path); }
};

const PosixProbe kProbe;

// A mounted tree is a folder; anything else given as Windows is a disk, a
// partition or an image (a missing one holds no Windows, as a folder).
bool ReadAsDisk(const fs::path& path) {
    const PathProbe::Is is = kProbe.What(path);
    return is == PathProbe::Is::Missing ? kProbe.IsDisk(path) : is == PathProbe::Is::File;
}

std::vector<Installation> WindowsInstallations(const Source& source, const AnsiCodePage& codePage,
                                               const Warn& warn, disk::BitLockerKeys& keys) {
    if (!ReadAsDisk(source.path)) {
        return {{source.path, [path = fs::path(source.path), &codePage, &warn] {
                     return std::unique_ptr<RegistryApi>(
                         OpenHive(FindWindowsHive(path), codePage, warn));
                 }}};
    }
    std::vector<Installation> installations;
    for (WindowsInstallation& found : FindInstallations(source.path, warn, &keys)) {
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

}  // namespace

PosixSources::PosixSources(char16_t decimalSeparator) : SourcesByKind(decimalSeparator, kProbe) {
    using Kind = Source::Kind;
    Reads(Kind::Machine, [](const Source&, const AnsiCodePage& codePage, const Warn&) {
        return OpenWinePrefix(WinePrefix(std::nullopt), codePage);
    });
    Reads(Kind::Prefix, [](const Source& source, const AnsiCodePage& codePage, const Warn&) {
        return OpenWinePrefix(source.path, codePage);
    });
    Reads(Kind::Hive, [](const Source& source, const AnsiCodePage& codePage, const Warn& warn) {
        return std::unique_ptr<RegistryApi>(OpenHive(source.path, codePage, warn));
    });
    const auto disk = [this](const Source& source, const AnsiCodePage& codePage, const Warn& warn) {
        return WindowsInstallations(source, codePage, warn, keys_);
    };
    ReadsInstallations(Kind::Windows, disk);
    ReadsInstallations(Kind::BitLocker, disk);
}

std::unique_ptr<AnsiCodePage> PosixSources::MakeCodePage() const {
    return std::make_unique<Windows1252CodePage>();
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

namespace {

// The installations found, mounted trees first. An unmounted partition
// counts when Windows is on it (a data partition is no source to report), or
// when it is locked with BitLocker, which no key is tried on here: whether
// Windows is on it is for its reading to tell, once a key unlocks it.
std::vector<Source> InstallationsFound(const Discovered& found) {
    std::vector<Source> sources;
    for (const std::string& tree : found.windowsTrees)
        sources.push_back({Source::Kind::Windows, tree});
    for (const std::string& device : found.volumes) {
        try {
            for (const WindowsInstallation& installation : FindInstallations(device))
                sources.push_back(
                    {installation.IsLocked() ? Source::Kind::BitLocker : Source::Kind::Windows,
                     installation.Name()});
        } catch (const std::exception&) {
        }
    }
    return sources;
}

}  // namespace

std::vector<std::string> PosixSources::Discover() const {
    std::vector<std::string> paths;
    for (Source& source : InstallationsFound(DiscoverWindows()))
        paths.push_back(std::move(source.path));
    return paths;
}

std::vector<Source> PosixSources::DiscoverSources() const {
    const Discovered found = DiscoverWindows();
    std::vector<Source> sources = InstallationsFound(found);
    for (const Discovered::Unanswered& silent : found.unanswered)
        sources.push_back({Source::Kind::Windows, silent.path, silent.message});
    return sources;
}

bool PosixSources::OwnSourceMissing() const {
    const char* named = std::getenv("WINEPREFIX");
    if (named != nullptr && *named != '\0') return false;
    // A folder that cannot be looked at is there for all we know: its read says why.
    std::error_code error;
    return !fs::exists(WinePrefix(std::nullopt), error) && !error;
}

std::u16string PosixSources::OwnSourceLabel() const {
    return FromUtf8(NameOf({Source::Kind::Machine, {}})) +
           std::u16string(SourceKindOf(Source::Kind::Prefix).label);
}

}  // namespace pondrake
