#include "WindowsDisk.h"

#include <sys/stat.h>

#include <optional>
#include <set>

#include "BitLocker.h"
#include "DiskError.h"
#include "Medium.h"
#include "Ntfs.h"
#include "Partitions.h"

namespace pondrake {
namespace {

using disk::DiskError;
using disk::Medium;
using disk::NtfsVolume;

constexpr const char* kSoftware = "\\Windows\\System32\\config\\SOFTWARE";

// What one volume holds.
struct VolumeResult {
    std::optional<WindowsInstallation> installation;
    std::string problem;  // why it could not be read; empty when it could
};

// The volume's installation, if its boot sector says NTFS (once unlocked,
// when it is a BitLocker volume) and its root holds the hive; other file
// systems are passed over. A volume that stays locked is an installation
// of its own, whose reading says so.
VolumeResult ReadVolume(std::shared_ptr<Medium> volume, const std::string& name,
                        disk::BitLockerKeys* keys) {
    std::uint8_t boot[512] = {};
    VolumeResult result;
    try {
        std::size_t size = volume->ReadAt(0, boot, sizeof boot);
        if (disk::IsBitLockerVolume(boot, size)) {
            disk::BitLockerKeys none;
            volume = (keys ? *keys : none).Unlock(std::move(volume), name);
            size = volume->ReadAt(0, boot, sizeof boot);
        }
        if (disk::IsNtfs(boot, size)) {
            auto ntfs = std::make_shared<NtfsVolume>(std::move(volume), name);
            if (NtfsVolume::OpenFile(ntfs, kSoftware)) result.installation.emplace(name, ntfs);
        }
    } catch (const LockedError&) {
        result.installation.emplace(WindowsInstallation::Locked(name, std::current_exception()));
    } catch (const disk::KeyError&) {
        // Named as the volume it is, as when no key was given.
        result.installation.emplace(WindowsInstallation::Locked(name, std::current_exception()));
    } catch (const RegistryError& error) {
        result.problem = error.what();
    }
    return result;
}

std::string NoInstallation(const std::string& name) {
    return name +
           " holds no Windows installation (no Windows/System32/config/SOFTWARE on an "
           "NTFS volume)";
}

// "disk.vhdx#2": one partition of a disk that exists, named as records name it.
std::optional<std::filesystem::path> DiskOfPartition(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return std::nullopt;
    const std::string text = path.string();
    const std::size_t hash = text.rfind('#');
    if (hash == std::string::npos || hash + 1 == text.size() ||
        text.find_first_not_of("0123456789", hash + 1) != std::string::npos)
        return std::nullopt;
    std::filesystem::path disk = text.substr(0, hash);
    if (!std::filesystem::exists(disk, error)) return std::nullopt;
    return disk;
}

}  // namespace

WindowsInstallation::WindowsInstallation(std::string name, std::shared_ptr<disk::NtfsVolume> volume)
    : name_(std::move(name)), volume_(std::move(volume)) {}

WindowsInstallation WindowsInstallation::Locked(std::string name, std::exception_ptr why) {
    WindowsInstallation locked(std::move(name), nullptr);
    locked.locked_ = std::move(why);
    return locked;
}

std::unique_ptr<ReadSource> WindowsInstallation::OpenSoftware() const {
    if (locked_) std::rethrow_exception(locked_);
    auto hive = NtfsVolume::OpenFile(volume_, kSoftware);
    if (!hive) throw DiskError(NoInstallation(name_));
    return hive;
}

std::unique_ptr<ReadSource> WindowsInstallation::OpenSoftwareLog(const char* suffix) const {
    if (locked_) return nullptr;
    try {
        return NtfsVolume::OpenFile(volume_, kSoftware + std::string(suffix));
    } catch (const RegistryError&) {
        return nullptr;  // an unreadable log is one that is not there
    }
}

std::unique_ptr<HiveRegistry> WindowsInstallation::OpenHive(const AnsiCodePage& codePage) const {
    return pondrake::OpenHive(
        name_, OpenSoftware(), [this](const char* suffix) { return OpenSoftwareLog(suffix); },
        codePage);
}

std::vector<WindowsInstallation> FindInstallations(const std::filesystem::path& path,
                                                   const DiskWarn& warn,
                                                   disk::BitLockerKeys* keys) {
    const std::string name = DisplayName(path);
    if (const auto disk = DiskOfPartition(path)) {
        // Only that partition is read: no other is unlocked or asked about.
        for (WindowsInstallation& one :
             disk::FindOnMedium(disk::OpenMedium(*disk), DisplayName(*disk), warn, keys, name))
            if (one.Name() == name) return {std::move(one)};
        throw DiskError(NoInstallation(name));
    }
    return disk::FindOnMedium(disk::OpenMedium(path), name, warn, keys);
}

std::vector<WindowsInstallation> disk::FindOnMedium(const std::shared_ptr<Medium>& medium,
                                                    const std::string& name, const DiskWarn& warn,
                                                    BitLockerKeys* keys, const std::string& only) {
    std::uint8_t boot[512] = {};
    const std::size_t bootSize = medium->ReadAt(0, boot, sizeof boot);
    if (disk::IsNtfs(boot, bootSize) || disk::IsBitLockerVolume(boot, bootSize)) {
        VolumeResult volume = ReadVolume(medium, name, keys);
        if (!volume.problem.empty()) throw DiskError(volume.problem);
        if (!volume.installation) throw DiskError(NoInstallation(name));
        return {std::move(*volume.installation)};
    }

    disk::PartitionTable table;
    try {
        table = disk::ReadPartitionTable(*medium, medium->Size());
    } catch (const disk::TableError& error) {
        throw DiskError(name + " is damaged: " + error.what());
    }
    std::vector<WindowsInstallation> found;
    std::vector<std::string> problems;
    // What a broken chain of logical partitions left readable is read; the
    // damage is said all the same.
    if (!table.damage.empty()) problems.push_back(name + " is damaged: " + table.damage);
    std::set<std::uint64_t> starts;
    for (const disk::Partition& partition : table.partitions) {
        // Entries that repeat a volume (copied entries, overlapping ones that
        // start alike) name it once, by the first.
        if (!starts.insert(partition.offset).second) continue;
        const std::string partName = name + "#" + std::to_string(partition.number);
        if (!only.empty() && partName != only) continue;
        if (partition.offset >= medium->Size()) {
            problems.push_back(partName + " is damaged: it starts beyond the end of the disk");
            continue;
        }
        VolumeResult volume =
            ReadVolume(disk::Slice(medium, partition.offset, partition.size), partName, keys);
        if (volume.installation) found.push_back(std::move(*volume.installation));
        if (!volume.problem.empty()) problems.push_back(volume.problem);
    }
    if (found.empty() && !problems.empty()) throw DiskError(problems.front());
    if (found.empty()) throw DiskError(NoInstallation(only.empty() ? name : only));
    if (warn)
        for (const std::string& problem : problems) warn(problem);
    return found;
}

bool LooksLikeDiskOrImage(const std::filesystem::path& path) {
    if (DiskOfPartition(path)) return true;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (S_ISBLK(info.st_mode)) return true;
    if (!S_ISREG(info.st_mode)) return false;
    // An image its library refuses is still one: reading it says why, not
    // the hive reader; nor is it opened (its segments, its backing files)
    // only to be told.
    if (!disk::ImageFormat(path).empty()) return true;
    std::shared_ptr<Medium> medium;
    try {
        medium = disk::OpenMedium(path);
    } catch (const RegistryError&) {
        return false;  // unreadable: the hive reader says why
    }
    try {
        std::uint8_t boot[512] = {};
        const std::size_t size = medium->ReadAt(0, boot, sizeof boot);
        if (disk::IsNtfs(boot, size) || disk::IsBitLockerVolume(boot, size)) return true;
        return disk::ReadPartitionTable(*medium, medium->Size()).kind !=
               disk::PartitionTable::Kind::None;
    } catch (const RegistryError&) {
        return true;  // a damaged table or image: reading it as a disk says how
    }
}

}  // namespace pondrake
