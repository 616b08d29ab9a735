/*
 * Builds pondrake.exe's sources on top of SourcesByKind. It registers one opener per kind: another
 * machine over RegConnectRegistryA, this machine's registry, an offline hive file, and a hive
 * found inside a mounted Windows tree. It also supplies the platform pieces the base asks for:
 * code page, drive discovery, UTF-8 to path conversion, list files and the path limit. Hive and
 * Windows-tree sources pass CheckUnlocked before their files are read, and UnlockedProbe does the
 * same for What.
 */
#include "Win32Sources.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "Console.h"
#include "FilesProbe.h"
#include "HiveRegistry.h"
#include "ReadSource.h"
#include "RemoteRegistry.h"
#include "SystemMessage.h"
#include "Win32CodePage.h"
#include "Win32Discovery.h"
#include "Win32Registry.h"

namespace pondrake {
namespace {

// Another machine's HKEY_LOCAL_MACHINE through its Remote Registry service.
class NetworkRegistries final : public RegistryConnector {
public:
    // Builds a name such as "\\server". On failure it returns the Windows code and leaves registry
    // untouched; on success the new Win32Registry owns root.
    RegStatus Connect(const std::string& host,
                      std::unique_ptr<RegistryApi>& registry) const override {
        // Machine names are ASCII (HostOf): the ANSI call reads them as given.
        const std::string name = "\\\\" + host;
        HKEY root = nullptr;
        const LONG status = ::RegConnectRegistryA(name.c_str(), HKEY_LOCAL_MACHINE, &root);
        if (status != ERROR_SUCCESS) return status;
        registry = std::make_unique<Win32Registry>(root);
        return ERROR_SUCCESS;
    }
    // Gives the system's text for the code followed by the number itself, for example "... (error
    // 5)".
    std::string Reason(RegStatus status) const override {
        return ToUtf8(SystemMessage(static_cast<std::uint32_t>(status))) + " (error " +
               std::to_string(status) + ")";
    }
};

}  // namespace

PathProbe::Is Win32Sources::UnlockedProbe::What(const std::filesystem::path& path) const {
    // The lock is checked before FilesProbe touches the path.
    CheckUnlocked(path, drives_);
    return files_.What(path);
}

bool Win32Sources::UnlockedProbe::StartsLikeHive(const std::filesystem::path& file) const {
    return files_.StartsLikeHive(file);
}

bool Win32Sources::UnlockedProbe::HoldsWindows(const std::filesystem::path& folder) const {
    return files_.HoldsWindows(folder);
}

Win32Sources::Win32Sources(char16_t decimalSeparator, std::chrono::milliseconds remoteLimit,
                           const DriveCalls& drives)
    : SourcesByKind(decimalSeparator, probe_), drives_(drives), probe_(drives) {
    using Kind = Source::Kind;
    // Shared with the threads of hosts given up, which may outlive the run's sources.
    const auto network = std::make_shared<const NetworkRegistries>();
    // The host is taken from the source's path, and the connection is limited to remoteLimit.
    Reads(Kind::Remote,
          [network, remoteLimit](const Source& source, const AnsiCodePage&, const Warn&) {
              return ConnectRemote(HostOf(source.path), network, remoteLimit);
          });
    Reads(Kind::Machine, [](const Source&, const AnsiCodePage&, const Warn&) {
        // Built without a root, so predefined keys resolve to this machine's own registry.
        return std::unique_ptr<RegistryApi>(std::make_unique<Win32Registry>());
    });
    Reads(Kind::Hive, [this](const Source& source, const AnsiCodePage& codePage, const Warn& warn) {
        const std::filesystem::path path = PathOf(source.path);
        // Checked before OpenHive, so a file on a locked drive is reported as locked.
        CheckUnlocked(path, drives_);
        return std::unique_ptr<RegistryApi>(OpenHive(path, codePage, warn));
    });
    Reads(Kind::Windows,
          [this](const Source& source, const AnsiCodePage& codePage, const Warn& warn) {
              const std::filesystem::path path = PathOf(source.path);
              CheckUnlocked(path, drives_);
              // FindWindowsHive picks the hive file inside the tree, and that file is then opened
              // like any other hive.
              return std::unique_ptr<RegistryApi>(OpenHive(FindWindowsHive(path), codePage, warn));
          });
}

std::unique_ptr<AnsiCodePage> Win32Sources::MakeCodePage() const {
    return std::make_unique<Win32CodePage>();
}

std::vector<std::string> Win32Sources::Discover() const { return DiscoverWindowsDrives(drives_); }

// The UTF-16 units are copied one for one into a wstring, since wchar_t is 16 bits on Windows.
std::filesystem::path Win32Sources::PathOf(const std::string& utf8) const {
    const std::u16string wide = FromUtf8(utf8);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

SourceOpener::ListFile Win32Sources::OpenList(const std::string& name) const {
    // "-" reads standard input, whose closer does nothing so stdin stays open.
    if (name == "-") {
        // Bytes as they are: a Ctrl-Z ends no list.
        if (_fileno(stdin) >= 0) _setmode(_fileno(stdin), _O_BINARY);
        return {stdin, [](std::FILE*) { return 0; }};
    }
    const std::filesystem::path path = PathOf(name);
    // A folder gives a null file. Otherwise the file is opened in binary mode, and _wfopen's null
    // reports a failure to open.
    if (KindOf(path) == PathKind::Folder) return {nullptr, std::fclose};
    return {_wfopen(path.c_str(), L"rb"), std::fclose};
}

// 32,767 UTF-16 units with the long-path prefix, each up to 3 bytes of UTF-8.
std::size_t Win32Sources::LongestPath() const { return 32767 * 3; }

// This machine's registry has no path of its own, so it is named by its root.
std::string Win32Sources::NameOf(const Source& source) const {
    return source.kind == Source::Kind::Machine ? "HKEY_LOCAL_MACHINE" : source.path;
}

}  // namespace pondrake
