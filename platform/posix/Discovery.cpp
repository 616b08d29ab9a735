#include "Discovery.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "HiveRegistry.h"

namespace pondrake {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

template <typename Each>
void ForEachLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        each(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// File systems that never hold a disk's files, or that live on another
// machine: a look into them costs a round trip or hangs with the server.
bool NeverHoldsWindows(std::string_view type) {
    static constexpr std::array<std::string_view, 34> kSkipped = {
        "proc",       "sysfs",     "cgroup",      "cgroup2",  "tmpfs",      "devtmpfs",  "devpts",
        "mqueue",     "hugetlbfs", "debugfs",     "tracefs",  "securityfs", "pstore",    "bpf",
        "configfs",   "fusectl",   "binfmt_misc", "autofs",   "efivarfs",   "selinuxfs", "nsfs",
        "rpc_pipefs", "ramfs",     "overlay",     "squashfs", "nfs",        "nfs4",      "cifs",
        "smb3",       "smbfs",     "9p",          "ceph",     "afs",        "glusterfs"};
    if (std::find(kSkipped.begin(), kSkipped.end(), type) != kSkipped.end()) return true;
    // FUSE subtypes are network and virtual file systems (sshfs, gvfs,
    // portals) but for the NTFS drivers; a local disk through FUSE is fuseblk.
    if (StartsWith(type, "fuse.")) {
        const std::string_view subtype = type.substr(5);
        return subtype != "ntfs-3g" && subtype != "lowntfs-3g" && subtype != "ntfs";
    }
    return false;
}

}  // namespace

std::string DecodeMountField(std::string_view field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            decoded += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                         (field[i + 3] - '0'));
            i += 3;
        } else {
            decoded += field[i];
        }
    }
    return decoded;
}

std::vector<Mount> ParseMountInfo(std::string_view text) {
    std::vector<Mount> mounts;
    ForEachLine(text, [&](std::string_view line) {
        // id parent major:minor root point options [optional...] - type source super
        const auto fields = Fields(line);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 6 || dash == fields.end() || dash - fields.begin() < 6 ||
            fields.end() - dash < 3)
            return;
        mounts.push_back({std::string(fields[2]), DecodeMountField(fields[3]),
                          DecodeMountField(fields[4]), DecodeMountField(dash[1]),
                          DecodeMountField(dash[2])});
    });
    return mounts;
}

namespace {

std::vector<const Mount*> LookedInto(const std::vector<Mount>& mounts) {
    std::vector<const Mount*> looked;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Mount& mount : mounts) {
        if (NeverHoldsWindows(mount.fsType)) continue;
        if (!seen.insert({mount.device, mount.root}).second) continue;  // the same volume again
        looked.push_back(&mount);
    }
    return looked;
}

}  // namespace

std::vector<std::string> MountsToLook(const std::vector<Mount>& mounts) {
    std::vector<std::string> points;
    for (const Mount* mount : LookedInto(mounts)) points.push_back(mount->mountPoint);
    return points;
}

std::vector<BlockPartition> ParsePartitions(std::string_view text) {
    std::vector<BlockPartition> partitions;
    ForEachLine(text, [&](std::string_view line) {
        const auto fields = Fields(line);
        if (fields.size() != 4) return;
        BlockPartition partition;
        try {
            std::size_t used = 0;
            const std::string blocks(fields[2]);
            partition.blocks = std::stoull(blocks, &used);
            if (used != blocks.size()) return;
        } catch (const std::exception&) {
            return;  // the header line
        }
        partition.device = std::string(fields[0]) + ":" + std::string(fields[1]);
        partition.name = fields[3];
        partitions.push_back(std::move(partition));
    });
    return partitions;
}

std::vector<std::string> UnmountedDevices(const std::vector<BlockPartition>& partitions,
                                          const std::vector<Mount>& mounts,
                                          const fs::path& devFolder) {
    std::set<std::string> mountedNumbers, mountedNames;
    for (const Mount& mount : mounts) {
        mountedNumbers.insert(mount.device);
        mountedNames.insert(mount.source);
    }
    std::vector<std::string> devices;
    for (const BlockPartition& partition : partitions) {
        const std::string path = (devFolder / partition.name).string();
        if (partition.blocks == 0 || StartsWith(partition.name, "sr") ||
            StartsWith(partition.name, "fd") || mountedNumbers.count(partition.device) ||
            mountedNames.count(path))
            continue;
        devices.push_back(path);
    }
    return devices;
}

bool HoldsWindows(const fs::path& root) {
    const WindowsTree tree = LookForWindows(root);
    return tree == WindowsTree::Hive || tree == WindowsTree::Closed;
}

namespace {

using Clock = std::chrono::steady_clock;

// What the looks and the run share; a look that never answers keeps it.
struct LookBoard {
    std::mutex mutex;
    std::condition_variable changed;  // a thread gone
    std::vector<std::string> items;
    std::function<bool(const std::string&)> look;
    std::size_t next = 0;                      // the first item no look has taken
    std::size_t starting = 0;                  // threads that have taken no item yet
    std::vector<std::optional<bool>> answers;  // by item
    std::vector<Clock::time_point> started;    // by item taken
};

// Takes the items one after the other until none is left. The run is woken
// only once they are all answered: on a busy machine each wake-up waits for
// the processor, which cost more than the looks.
void LookThrough(const std::shared_ptr<LookBoard>& board) {
    std::unique_lock lock(board->mutex);
    --board->starting;
    while (board->next < board->items.size()) {
        const std::size_t item = board->next++;
        board->started[item] = Clock::now();
        lock.unlock();
        bool answer = false;
        try {
            answer = board->look(board->items[item]);
        } catch (...) {
            // a look that fails found nothing
        }
        lock.lock();
        board->answers[item] = answer;
    }
    board->changed.notify_all();
}

}  // namespace

std::vector<std::optional<bool>> LookWithin(const std::vector<std::string>& items,
                                            std::function<bool(const std::string&)> look,
                                            std::chrono::milliseconds limit) {
    if (items.empty()) return {};
    auto board = std::make_shared<LookBoard>();
    board->items = items;
    board->look = std::move(look);
    board->answers.resize(items.size());
    board->started.resize(items.size());
    // A look slower than this has the next items taken by a thread of their
    // own meanwhile, so that looks that never answer wait out their limits
    // together, not one after the other.
    const auto slow = limit / 10;
    std::unique_lock lock(board->mutex);
    std::vector<bool> late(items.size(), false);
    for (;;) {
        const Clock::time_point now = Clock::now();
        // A thread not yet started is looked at again soon.
        bool waiting = false, moving = board->starting > 0;
        Clock::time_point wake = moving ? now + slow : Clock::time_point::max();
        for (std::size_t i = 0; i < board->next; ++i) {
            if (board->answers[i] || late[i]) continue;
            const Clock::time_point due = board->started[i] + limit;
            if (now >= due) {
                late[i] = true;
                continue;
            }
            waiting = true;
            wake = std::min(wake, due);
            if (now < board->started[i] + slow) {
                moving = true;
                wake = std::min(wake, board->started[i] + slow);
            }
        }
        if (!waiting && board->next == items.size()) break;
        if (!moving && board->next < items.size()) {
            ++board->starting;
            try {
                std::thread(LookThrough, board).detach();  // one stuck must not hold the exit
            } catch (const std::system_error&) {
                lock.unlock();  // no thread to be had: the looks wait here
                LookThrough(board);
                lock.lock();
            }
            continue;
        }
        // An item taken meanwhile is seen at the next wake-up at the latest.
        if (board->next > 0 && board->next < items.size()) wake = std::min(wake, now + slow);
        board->changed.wait_until(lock, wake);
    }
    return board->answers;
}

bool IsReadableVolume(const fs::path& device) {
    if (::access(device.c_str(), R_OK) != 0) return false;
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    if (blkid_probe probe = blkid_new_probe()) {
        char ntfsName[] = "ntfs", bitLockerName[] = "BitLocker";
        char* only[] = {ntfsName, bitLockerName, nullptr};
        const char* type = nullptr;
        if (blkid_probe_set_device(probe, fd, 0, 0) == 0 &&
            blkid_probe_enable_superblocks(probe, 1) == 0 &&
            blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE) == 0 &&
            blkid_probe_filter_superblocks_type(probe, BLKID_FLTR_ONLYIN, only) == 0 &&
            blkid_do_safeprobe(probe) == 0 &&
            blkid_probe_lookup_value(probe, "TYPE", &type, nullptr) == 0)
            found = std::string_view(type) == "ntfs" || std::string_view(type) == "BitLocker";
        blkid_free_probe(probe);
    }
    ::close(fd);
    return found;
}

Discovered DiscoverFrom(std::string_view mountInfo, std::string_view partitions,
                        const fs::path& devFolder, const Looks& looks) {
    std::vector<Mount> mounts = ParseMountInfo(mountInfo);
    Discovered found;
    const auto unanswered = [&](const std::string& path, const std::string& what) {
        const auto seconds = std::chrono::duration<double>(looks.limit).count();
        std::ostringstream message;
        message << what << " did not answer within " << seconds << " s; skipped";
        found.unanswered.push_back({path, message.str()});
    };
    const std::vector<const Mount*> looked = LookedInto(mounts);
    std::vector<std::string> items;
    for (const Mount* mount : looked) items.push_back(mount->mountPoint);
    // FUSE mounts name their device as it was given, perhaps through a link.
    for (Mount& mount : mounts) {
        std::error_code error;
        if (StartsWith(mount.source, "/dev/")) {
            const fs::path real = fs::canonical(mount.source, error);
            if (!error) mount.source = real.string();
        }
    }
    const std::vector<std::string> devices =
        UnmountedDevices(ParsePartitions(partitions), mounts, devFolder);
    items.insert(items.end(), devices.begin(), devices.end());
    // Mounts and devices in one go: one thread to start, one wake-up.
    const std::size_t points = looked.size();
    const std::set<std::string> mountPoints(items.begin(), items.begin() + points);
    const auto answers = LookWithin(
        items,
        [mountPoints, mount = looks.mount, device = looks.device](const std::string& item) {
            return mountPoints.count(item) ? mount(item) : device(item);
        },
        looks.limit);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool isMount = i < points;
        if (!answers[i])
            unanswered(items[i], isMount ? items[i] + " (" + looked[i]->fsType + ")" : items[i]);
        else if (*answers[i])
            (isMount ? found.windowsTrees : found.volumes).push_back(items[i]);
    }
    return found;
}

namespace {

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

Discovered DiscoverWindows() {
    return DiscoverFrom(ReadAll("/proc/self/mountinfo"), ReadAll("/proc/partitions"), "/dev");
}

}  // namespace pondrake
