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

    // The file at `path` ('\'-separated below the root; NTFS matches names
    // ignoring case, and so does libfsntfs), read piece by piece; null when
    // there is none. The source keeps the volume open. Throws DiskError.
    static std::unique_ptr<ReadSource> OpenFile(const std::shared_ptr<NtfsVolume>& volume,
                                                const std::string& path);

    const std::string& Name() const { return name_; }

    // Throws for a libfsntfs call that failed: the medium's own error when a
    // read of it failed, else "… is damaged: " and libfsntfs's reason.
    [[noreturn]] void Fail(libfsntfs_error_t*& error) const;

private:
    libfsntfs_volume_t* volume_ = nullptr;
    libbfio_handle_t* handle_ = nullptr;
    std::string name_;
    // What the medium threw on the read libfsntfs last saw fail.
    std::shared_ptr<std::exception_ptr> readFailure_ = std::make_shared<std::exception_ptr>();
};

// A libbfio handle over `medium` (freed with libbfio_handle_free): a libyal
// library reads through it as through a file. A read that throws is kept in
// `failure` and reported to the library as failed.
libbfio_handle_t* BfioHandle(std::shared_ptr<Medium> medium,
                             std::shared_ptr<std::exception_ptr> failure);

// True when the volume's boot sector says NTFS, or BitLocker.
bool IsNtfs(const std::uint8_t* bootSector, std::size_t size);
bool IsBitLocker(const std::uint8_t* bootSector, std::size_t size);

}  // namespace pondrake::disk
