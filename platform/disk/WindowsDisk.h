#pragma once
// Windows installations on a disk, a partition or a disk image, read without
// mounting: block devices, bare NTFS volumes, raw disks with an MBR or GPT
// partition table, VHD, VHDX, VMDK, qcow2 and EnCase (E01) images.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DiskError.h"
#include "HiveRegistry.h"
#include "ReadSource.h"

namespace pondrake {

namespace disk {
class BitLockerKeys;
class Medium;
class NtfsVolume;
}  // namespace disk

// One NTFS volume whose root holds Windows/System32/config/SOFTWARE.
class WindowsInstallation {
public:
    WindowsInstallation(std::string name, std::shared_ptr<disk::NtfsVolume> volume);
    // A volume locked with BitLocker that no key given unlocks: reading it
    // throws `why`, a LockedError when no key was given, else the last key's
    // DiskError; its records name the volume all the same.
    static WindowsInstallation Locked(std::string name, std::exception_ptr why);
    bool IsLocked() const { return locked_ != nullptr; }

    // How records and messages call it: the path as given, and for a disk
    // with a partition table the partition's number after '#' ("disk.vhdx#2").
    const std::string& Name() const { return name_; }

    // The SOFTWARE hive, read piece by piece from the volume. Throws DiskError.
    std::unique_ptr<ReadSource> OpenSoftware() const;
    // SOFTWARE + suffix (".LOG1", ".LOG2") in the same folder, found ignoring
    // case; null when there is none.
    std::unique_ptr<ReadSource> OpenSoftwareLog(const char* suffix) const;
    // The hive with its logs replayed when it was not cleanly written. Throws
    // HiveError for a damaged hive, DiskError for the disk it is on.
    std::unique_ptr<HiveRegistry> OpenHive(const AnsiCodePage& codePage) const;

private:
    std::string name_;
    std::shared_ptr<disk::NtfsVolume> volume_;
    std::exception_ptr locked_;
};

// Something the user should know although other installations were found,
// such as a second partition that is encrypted.
using DiskWarn = std::function<void(const std::string&)>;

// Every Windows installation on the disk, partition or image at `path`, in
// partition order; "disk.vhdx#2" (when no file has that name) reads only that
// partition. A BitLocker volume is unlocked with `keys`; one that stays
// locked is an installation of its own, whose reading throws LockedError.
// Throws DiskError naming the path when there is none ("… holds no Windows
// installation") or when it cannot be read ("… is damaged: …"). What could not be read beside the
// installations found (a broken chain of logical partitions, a damaged partition) is passed to
// `warn`; entries that repeat a volume name it once.
std::vector<WindowsInstallation> FindInstallations(const std::filesystem::path& path,
                                                   const DiskWarn& warn = {},
                                                   disk::BitLockerKeys* keys = nullptr);

namespace disk {
// The same over bytes already opened; name: the disk as messages call it;
// only: the one partition to read ("disk.vhdx#2"), empty for all.
std::vector<WindowsInstallation> FindOnMedium(const std::shared_ptr<Medium>& medium,
                                              const std::string& name, const DiskWarn& warn = {},
                                              BitLockerKeys* keys = nullptr,
                                              const std::string& only = {});
}  // namespace disk

// True for a block device, and for a file that starts like a disk image, an
// NTFS or BitLocker volume, or a partitioned disk.
// Also true for "disk.vhdx#2" when disk.vhdx exists.
bool LooksLikeDiskOrImage(const std::filesystem::path& path);

}  // namespace pondrake
