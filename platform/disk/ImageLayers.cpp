#include "ImageLayers.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace pondrake::disk {

std::filesystem::path LayerPath(const std::filesystem::path& above, const std::string& named) {
    const std::filesystem::path path(named);
    const std::filesystem::path there = path.is_absolute() ? path : above.parent_path() / path;
    std::error_code ec;
    const auto slash = named.find_last_of("/\\");
    if (std::filesystem::exists(there, ec) || slash == std::string::npos) return there;
    return above.parent_path() / named.substr(slash + 1);
}

std::string LayerFileProblem(const std::filesystem::path& file) {
    // stat and statfs only: neither opens the file, so a FIFO cannot hang them.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return "is missing";
    if (S_ISFIFO(info.st_mode)) return "is a FIFO, not a file";
    if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) return "is a device, not a file";
    if (S_ISSOCK(info.st_mode)) return "is a socket, not a file";
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(info.st_mode)) return "is not a file";
    // /proc and /sys call their entries regular files; some never end or
    // wait for the kernel (/proc/kmsg).
    struct statfs where {};
    if (::statfs(file.c_str(), &where) != 0) return "is missing";
    if (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC)
        return "is a /proc or /sys entry, not a file";
    return {};
}

}  // namespace pondrake::disk
