// Files read with pread: nothing mapped, nothing read that is not asked for.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "FileError.h"
#include "PosixReadSource.h"

namespace pondrake {
namespace {

class PosixReadSource final : public ReadSource {
public:
    PosixReadSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~PosixReadSource() override { ::close(fd_); }
    PosixReadSource(const PosixReadSource&) = delete;
    PosixReadSource& operator=(const PosixReadSource&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, static_cast<char*>(into) + done, size - done,
                                      static_cast<off_t>(offset + done));
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileError("cannot read " + name_ + ": " + ::strerror(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
    std::string name_;
};

// errno as it was when the call failed.
std::string Failure(const std::string& name, int error) {
    return "cannot read " + name + ": " + ::strerror(error);
}

FileError NotAFile(const std::string& name, const struct stat& info) {
    return FileError(
        "cannot read " + name + ": " +
        (S_ISDIR(info.st_mode) ? "it is a folder, not a file" : "it is not a regular file"));
}

// /proc and /sys show the kernel's state as regular files: never a hive.
bool OfTheKernel(const std::filesystem::path& file) {
    struct statfs system {};
    return ::statfs(file.c_str(), &system) == 0 &&
           (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC);
}

// Whether the resolved path lies in the resolved folder, or is it.
bool Inside(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || folder == "/" || path[folder.size()] == '/');
}

}  // namespace

std::unique_ptr<ReadSource> FdReadSource(int fd, std::string name) {
    return std::make_unique<PosixReadSource>(fd, std::move(name));
}

std::unique_ptr<ReadSource> OpenReadSource(const std::filesystem::path& file) {
    const std::string name = DisplayName(file);
    // Asked before the open: opening a FIFO, a device or a socket a path
    // names may wait, or do what the device does on an open.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw FileError(Failure(name, errno));
    if (!S_ISREG(info.st_mode) || OfTheKernel(file)) throw NotAFile(name, info);
    // O_NONBLOCK: one swapped for a FIFO since must not hang the open either.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw FileError(Failure(name, errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw NotAFile(name, info);
    }
    return FdReadSource(fd, name);
}

PathKind KindOf(const std::filesystem::path& path) {
    try {
        return CheckedKindOf(path);
    } catch (const FileError&) {
        return PathKind::None;
    }
}

PathKind CheckedKindOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return PathKind::None;
    throw FileError(Failure(DisplayName(path), error));
}

std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    std::vector<std::filesystem::path> entries;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    // A file or a folder gone meanwhile has no entries.
    if (error == std::errc::not_a_directory || error == std::errc::no_such_file_or_directory)
        return {};
    if (error) throw FileError("cannot read " + DisplayName(folder) + ": " + error.message());
    return entries;
}

std::optional<std::string> LeadsOutOf(const std::filesystem::path& tree,
                                      const std::filesystem::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    const auto real = [](const std::filesystem::path& path) -> std::optional<std::string> {
        char* resolved = ::realpath(path.c_str(), nullptr);
        const int error = errno;
        if (resolved == nullptr && error == ENOENT) return std::nullopt;
        if (resolved == nullptr) throw FileError(Failure(DisplayName(path), error));
        std::string text(resolved);
        ::free(resolved);
        return text;
    };
    // A link that leads nowhere has nothing behind it to look at.
    const std::optional<std::string> target = real(entry), root = real(tree);
    if (!target || !root) return std::nullopt;
    return Inside(*target, *root) ? std::nullopt : target;
}

}  // namespace pondrake
