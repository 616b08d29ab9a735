#pragma once
// The sources pondrake.exe reads: the machine's own registry, offline hives,
// mounted Windows trees and other machines' registries over the network;
// Wine prefixes are the Linux program's.
#include <chrono>

#include "FilesProbe.h"
#include "Options.h"
#include "SourceKinds.h"
#include "Win32Discovery.h"

namespace pondrake {

class Win32Sources final : public SourcesByKind {
public:
    // `remoteLimit`: how long another machine may take to answer; `drives`
    // answers whether a drive is locked with BitLocker, and discovery.
    explicit Win32Sources(char16_t decimalSeparator,
                          std::chrono::milliseconds remoteLimit = Options::kDefaultTimeout,
                          const DriveCalls& drives = SystemDriveCalls());
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override;
    // Arguments arrive as UTF-8; Windows paths are UTF-16.
    std::filesystem::path PathOf(const std::string& path) const override;
    ListFile OpenList(const std::string& name) const override;
    std::size_t LongestPath() const override;
    std::string NameOf(const Source& source) const override;
    // The other drives that hold Windows (see Win32Discovery.h).
    std::vector<std::string> Discover() const override;

private:
    // A path on a locked drive is said to be locked before anything is
    // asked of its files, whose errors would read as a file that cannot be read.
    class UnlockedProbe final : public PathProbe {
    public:
        explicit UnlockedProbe(const DriveCalls& drives) : drives_(drives) {}
        Is What(const std::filesystem::path& path) const override;
        bool StartsLikeHive(const std::filesystem::path& file) const override;
        bool HoldsWindows(const std::filesystem::path& folder) const override;

    private:
        const DriveCalls& drives_;
        FilesProbe files_;
    };

    const DriveCalls& drives_;
    // The base keeps a reference to it and asks it only once constructed.
    UnlockedProbe probe_;
};

}  // namespace pondrake
