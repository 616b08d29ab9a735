/*
 * Finds where the image named by the one above it lies, and says why a file given as a layer or
 * segment cannot be read: only a regular file outside /proc and /sys passes, checked first by its
 * status and then by its filesystem's type.
 */
#include "ImageLayers.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace pondrake::disk {

std::filesystem::path LayerPath(const std::filesystem::path& above, const std::string& named) {
    const std::filesystem::path path(named);
    const std::filesystem::path there = path.is_absolute() ? path : above.parent_path() / path;
    std::error_code ec;
    const auto slash = named.find_last_of("/\\");
    if (std::filesystem::exists(there, ec) || slash == std::string::npos) return there;
    // When the named path is missing and holds a slash of either kind, its last component beside
    // the image above is tried instead: /img/top.qcow2 naming C:\VMs\base.vmdk is not absolute
    // here and does not exist, so it gives /img/base.vmdk.
    return above.parent_path() / named.substr(slash + 1);
}

std::string LayerFileProblem(const std::filesystem::path& file) {
    std::error_code ec;
    using std::filesystem::file_type;
    const file_type type = std::filesystem::status(file, ec).type();
    if (type != file_type::regular)
        return type == file_type::not_found || type == file_type::none ? "is missing"
                                                                       : "is not a file";
    // /proc and /sys call their entries regular files, of a size they do
    // not hold (/proc/self/environ, /proc/kcore).
    struct statfs where {};
    if (::statfs(file.c_str(), &where) != 0) return "is missing";
    if (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC) return "is not a file";
    return {};
}

}  // namespace pondrake::disk
