#include "WindowsDisk.h"

#include <sys/stat.h>

#include <optional>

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

std::string Encrypted(const std::string& name) {
    return name +
           " is encrypted with BitLocker; unlock it first (for example with dislocker or "
           "cryptsetup open --type bitlk) and give the unlocked volume";
}

// What one volume holds.
struct VolumeResult {
    std::optional<WindowsInstallation> installation;
    std::string problem;  // why it could not be read; empty when it could
    bool encrypted = false;
};

// The volume's installation, if its boot sector says NTFS and its root holds
// the hive; other file systems are passed over.
VolumeResult ReadVolume(std::shared_ptr<Medium> volume, const std::string& name) {
    std::uint8_t boot[512] = {};
    VolumeResult result;
    try {
        const std::size_t size = volume->ReadAt(0, boot, sizeof boot);
        if (disk::IsBitLocker(boot, size)) {
            result.encrypted = true;
            result.problem = Encrypted(name);
        } else if (disk::IsNtfs(boot, size)) {
            auto ntfs = std::make_shared<NtfsVolume>(std::move(volume), name);
            if (NtfsVolume::OpenFile(ntfs, kSoftware)) result.installation.emplace(name, ntfs);
        }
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

std::unique_ptr<ReadSource> WindowsInstallation::OpenSoftware() const {
    auto hive = NtfsVolume::OpenFile(volume_, kSoftware);
    if (!hive) throw DiskError(NoInstallation(name_));
    return hive;
}

std::unique_ptr<ReadSource> WindowsInstallation::OpenSoftwareLog(const char* suffix) const {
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
                                                   const DiskWarn& warn) {
    const std::string name = DisplayName(path);
    if (const auto disk = DiskOfPartition(path)) {
        for (WindowsInstallation& one : FindInstallations(*disk))
            if (one.Name() == name) return {std::move(one)};
        throw DiskError(NoInstallation(name));
    }
    return disk::FindOnMedium(disk::OpenMedium(path), name, warn);
}

std::vector<WindowsInstallation> disk::FindOnMedium(const std::shared_ptr<Medium>& medium,
                                                    const std::string& name, const DiskWarn& warn) {
    std::uint8_t boot[512] = {};
    const std::size_t bootSize = medium->ReadAt(0, boot, sizeof boot);
    if (disk::IsBitLocker(boot, bootSize)) throw DiskError(Encrypted(name));
    if (disk::IsNtfs(boot, bootSize)) {
        VolumeResult volume = ReadVolume(medium, name);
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
    for (const disk::Partition& partition : table.partitions) {
        const std::string partName = name + "#" + std::to_string(partition.number);
        if (partition.offset >= medium->Size()) {
            problems.push_back(partName + " is damaged: it starts beyond the end of the disk");
            continue;
        }
        VolumeResult volume =
            ReadVolume(disk::Slice(medium, partition.offset, partition.size), partName);
        if (volume.installation) found.push_back(std::move(*volume.installation));
        if (!volume.problem.empty()) problems.push_back(volume.problem);
    }
    if (found.empty() && !problems.empty()) throw DiskError(problems.front());
    if (found.empty()) throw DiskError(NoInstallation(name));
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
    std::shared_ptr<Medium> medium;
    try {
        medium = disk::OpenMedium(path);
    } catch (const RegistryError&) {
        return false;  // unreadable, or an image its library refuses: the hive reader says why
    }
    try {
        std::uint8_t boot[512] = {};
        const std::size_t size = medium->ReadAt(0, boot, sizeof boot);
        if (disk::IsNtfs(boot, size) || disk::IsBitLocker(boot, size)) return true;
        return disk::ReadPartitionTable(*medium, medium->Size()).kind !=
               disk::PartitionTable::Kind::None;
    } catch (const RegistryError&) {
        return true;  // a damaged table or image: reading it as a disk says how
    }
}

}  // namespace pondrake
