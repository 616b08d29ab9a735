#pragma once
// Other Windows installations a Linux machine can see without being told:
// mounted volumes that hold a Windows tree, and NTFS or BitLocker partitions
// the user may read that are not mounted. The parsers take the kernel's text, so they can
// be tried on any mount table.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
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

// The block devices under `devFolder` worth probing for a volume: neither
// mounted (by number, or by name as FUSE mounts give it) nor empty, nor an
// optical or floppy drive, which may spin up or wait for a medium.
std::vector<std::string> UnmountedDevices(const std::vector<BlockPartition>& partitions,
                                          const std::vector<Mount>& mounts,
                                          const std::filesystem::path& devFolder);

// Whether `root` is worth reading as a Windows tree: it holds
// Windows/System32/config/SOFTWARE (names in any case), or a Windows folder
// whose way there cannot be taken (an unreadable config folder), which its
// reading then says. A root that cannot be entered is none: another user's
// private mount.
bool HoldsWindows(const std::filesystem::path& root);

// Looks at each item away from the calling thread, answers in the order of
// `items`; nullopt for one that has not answered within `limit` of its start.
// Looks are taken one after the other while they answer quickly; one slower
// than a tenth of the limit has the next items taken by another thread
// meanwhile. A look that never answers is left to itself (its thread
// detached, keeping what it uses), so it neither holds up the run nor stops
// the program's exit.
std::vector<std::optional<bool>> LookWithin(const std::vector<std::string>& items,
                                            std::function<bool(const std::string&)> look,
                                            std::chrono::milliseconds limit);

// Whether the device (or image file) opens for reading and libblkid finds
// NTFS or BitLocker on it; only those are probed for, which reads a sector or two.
bool IsReadableVolume(const std::filesystem::path& device);

struct Discovered {
    std::vector<std::string> windowsTrees;  // mount points holding Windows
    // Unmounted NTFS or BitLocker partitions the user may read; whether
    // Windows is on one is for the disk reader to tell (once unlocked).
    std::vector<std::string> volumes;
    // Mounts and devices that did not answer in time (a stuck FUSE daemon),
    // each with what to say: "/media/x (fuse.ntfs-3g) did not answer within
    // 1 s; skipped".
    struct Unanswered {
        std::string path, message;
        bool operator==(const Unanswered&) const = default;
    };
    std::vector<Unanswered> unanswered;
};

// How discovery looks: at a mount point, at a device, and how long each may
// take to answer. Tests put looks there that never answer.
struct Looks {
    std::function<bool(const std::string& mountPoint)> mount = [](const std::string& point) {
        return HoldsWindows(point);
    };
    std::function<bool(const std::string& device)> device = [](const std::string& device) {
        return IsReadableVolume(device);
    };
    // A run may wait for a stuck mount a second at most, its wake-up and exit
    // included.
    std::chrono::milliseconds limit{900};
};

// Discovery over the given kernel texts and device folder.
Discovered DiscoverFrom(std::string_view mountInfo, std::string_view partitions,
                        const std::filesystem::path& devFolder, const Looks& looks = {});

// Discovery on this machine: /proc/self/mountinfo, /proc/partitions, /dev.
Discovered DiscoverWindows();

}  // namespace pondrake
