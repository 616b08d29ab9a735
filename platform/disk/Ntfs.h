#pragma once
// An NTFS volume read through libfsntfs, over our own positioned reads.
#include <libbfio.h>
#include <libfsntfs.h>

#include <exception>
#include <memory>
#include <string>

#include "Medium.h"

namespace pondrake::disk {

class NtfsVolume {
public:
    // name: the volume as messages call it. Throws DiskError ("… is damaged: …").
    NtfsVolume(std::shared_ptr<Medium> medium, std::string name);
    ~NtfsVolume();
    NtfsVolume(const NtfsVolume&) = delete;
    NtfsVolume& operator=(const NtfsVolume&) = delete;

    // The file at `path` ('\'-separated below the root), each part found as
    // every reader of a Windows tree finds it (NameMatch.h), read piece by
    // piece; null when there is none. The source keeps the volume open.
    // Throws DiskError, also for twins that differ only in case and for a
    // record on the way that is not in use or torn.
    static std::unique_ptr<ReadSource> OpenFile(const std::shared_ptr<NtfsVolume>& volume,
                                                const std::string& path);

    const std::string& Name() const { return name_; }

    // Throws for a libfsntfs call that failed: the medium's own error when a
    // read of it failed, else "… is damaged: " and libfsntfs's reason.
    [[noreturn]] void Fail(libfsntfs_error_t*& error) const;

private:
    struct FreeEntry {
        void operator()(libfsntfs_file_entry_t* entry) const {
            libfsntfs_file_entry_free(&entry, nullptr);
        }
    };
    using Entry = std::unique_ptr<libfsntfs_file_entry_t, FreeEntry>;

    // The entry of `folder` named `name`; shown: the path found so far,
    // extended by the entry's name as spelt.
    Entry Child(libfsntfs_file_entry_t* folder, const std::string& name, std::string& shown) const;
    std::u16string EntryName(libfsntfs_file_entry_t* entry) const;
    void CheckInUse(libfsntfs_file_entry_t* entry, const std::string& shown) const;
    bool Torn(std::uint64_t index) const;

    libfsntfs_volume_t* volume_ = nullptr;
    libbfio_handle_t* handle_ = nullptr;
    std::string name_;
    mutable Entry mft_;  // the MFT's own file, opened when a record is first checked
    // What the medium threw on the read libfsntfs last saw fail.
    std::shared_ptr<std::exception_ptr> readFailure_ = std::make_shared<std::exception_ptr>();
};

// A libbfio handle over `medium` (freed with libbfio_handle_free): a libyal
// library reads through it as through a file. A read that throws is kept in
// `failure` and reported to the library as failed.
libbfio_handle_t* BfioHandle(std::shared_ptr<Medium> medium,
                             std::shared_ptr<std::exception_ptr> failure);

// True when the volume's boot sector says NTFS.
bool IsNtfs(const std::uint8_t* bootSector, std::size_t size);

}  // namespace pondrake::disk
