#pragma once
// Other Windows installations a Linux machine can see without being told:
// mounted volumes that hold a Windows tree, and NTFS partitions the user may
// read that are not mounted. The parsers take the kernel's text, so they can
// be tried on any mount table.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pondrake {

// One line of /proc/self/mountinfo, its escapes decoded.
struct Mount {
    std::string device;  // "major:minor" of the file system
    std::string root;    // the folder of the file system mounted here
    std::string mountPoint;
    std::string fsType;  // "fuseblk", "ntfs3", "fuse.sshfs", ...
    std::string source;  // "/dev/sdb2", "none", ...
};

// The kernel writes space, tab, newline and backslash as \040, \011, \012, \134.
std::string DecodeMountField(std::string_view field);

// Lines that do not have mountinfo's shape are skipped.
std::vector<Mount> ParseMountInfo(std::string_view text);

// The mount points worth a look for Windows/System32/config/SOFTWARE, in the
// table's order, each file system once: NTFS by its type, and any other that
// can be a disk. Pseudo and network file systems are never touched: a look
// into a network mount whose server is gone can hang.
std::vector<std::string> MountsToLook(const std::vector<Mount>& mounts);

// One line of /proc/partitions.
struct BlockPartition {
    std::string device;             // "major:minor"
    unsigned long long blocks = 0;  // KiB
    std::string name;               // "sdb2"
};

std::vector<BlockPartition> ParsePartitions(std::string_view text);

// The block devices under `devFolder` worth probing for NTFS: neither
// mounted (by number, or by name as FUSE mounts give it) nor empty, nor an
// optical or floppy drive, which may spin up or wait for a medium.
std::vector<std::string> UnmountedDevices(const std::vector<BlockPartition>& partitions,
                                          const std::vector<Mount>& mounts,
                                          const std::filesystem::path& devFolder);

// Whether `root` holds Windows/System32/config/SOFTWARE, names in any case.
bool HoldsWindows(const std::filesystem::path& root);

// Whether the device (or image file) opens for reading and libblkid finds
// NTFS on it; only NTFS is probed for, which reads one sector.
bool IsReadableNtfs(const std::filesystem::path& device);

struct Discovered {
    std::vector<std::string> windowsTrees;  // mount points holding Windows
    // Unmounted NTFS partitions the user may read; whether Windows is on one
    // is for the disk reader to tell.
    std::vector<std::string> ntfsDevices;
};

// Discovery over the given kernel texts and device folder.
Discovered DiscoverFrom(std::string_view mountInfo, std::string_view partitions,
                        const std::filesystem::path& devFolder);

// Discovery on this machine: /proc/self/mountinfo, /proc/partitions, /dev.
Discovered DiscoverWindows();

}  // namespace pondrake
