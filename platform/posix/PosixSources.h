#pragma once
// The sources the Linux programs read: Wine prefixes, offline hives, mounted
// Windows trees, and disks, partitions and disk images read without mounting.
#include "Inventory.h"

namespace pondrake {

class PosixSources final : public SourceOpener {
public:
    using SourceOpener::SourceOpener;
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override;
    // The platform's own source is the prefix of $WINEPREFIX, else ~/.wine. A
    // path in a list is a hive by its signature, a Windows tree by its layout,
    // else a folder with a Wine registry; a file that starts like a disk or
    // an image is one.
    std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                      const Warn& warn) const override;
    // A disk or image: each NTFS partition holding Windows, named "disk.vhdx#3".
    std::vector<Installation> Installations(const Source& source, const AnsiCodePage& codePage,
                                            const Warn& warn) const override;
    std::filesystem::path PathOf(const std::string& path) const override { return path; }
    ListFile OpenList(const std::string& name) const override;
    std::size_t LongestPath() const override;
    std::string NameOf(const Source& source) const override;
    // Mounted volumes that hold Windows (see Discovery.h).
    std::vector<std::string> Discover() const override;
    std::u16string OwnSourceLabel() const override;
};

}  // namespace pondrake
