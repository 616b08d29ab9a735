#pragma once
// The sources the Linux programs read: Wine prefixes, offline hives, mounted
// Windows trees, and disks, partitions and disk images read without mounting.
#include "BitLocker.h"
#include "SourceKinds.h"

namespace pondrake {

class PosixSources final : public SourcesByKind {
public:
    // The platform's own source is the prefix of $WINEPREFIX, else ~/.wine; a
    // Windows installation is a mounted tree, or (not a folder) a disk, a
    // partition or an image, each NTFS partition holding Windows named
    // "disk.vhdx#3".
    explicit PosixSources(char16_t decimalSeparator);
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override;
    std::filesystem::path PathOf(const std::string& path) const override { return path; }
    ListFile OpenList(const std::string& name) const override;
    std::size_t LongestPath() const override;
    std::string NameOf(const Source& source) const override;
    // Mounted volumes that hold Windows (see Discovery.h).
    std::vector<std::string> Discover() const override;
    // And the mounts and devices that did not answer in time.
    std::vector<Source> DiscoverSources() const override;
    bool OwnSourceMissing() const override;
    std::u16string OwnSourceLabel() const override;

    // The keys locked volumes are tried with, and how more are asked for;
    // shared by the threads that read.
    disk::BitLockerKeys& Keys() const { return keys_; }

private:
    mutable disk::BitLockerKeys keys_;
};

}  // namespace pondrake
