#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace pondrake {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// 0 or errno.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes, trims what an older, longer content left, and flushes; closes fd.
int FillAndClose(int fd, std::string_view bytes, bool trim) {
    int error = WriteAll(fd, bytes);
    if (error == 0 && trim && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

std::optional<std::string> WriteInPlace(const std::string& path, std::string_view bytes,
                                        bool regular) {
    // Not blocking on the open: a pipe nobody reads fails at once instead of hanging.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (regular ? 0 : O_NONBLOCK), 0666);
    if (fd < 0) return Reason(errno);
    if (!regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (const int error = FillAndClose(fd, bytes, regular)) return Reason(error);
    return std::nullopt;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A new file beside the target, created with the umask's permissions.
int CreateTemporary(const std::string& target, std::string& name) {
    std::random_device seed;
    std::mt19937 random(seed());
    const std::string folder = FolderOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/." + base + "." + std::to_string(random() % 1000000) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

std::optional<std::string> ReplaceFileContents(const std::string& requested,
                                               std::string_view bytes) {
    if (requested.empty()) return Reason(ENOENT);
    std::string path = requested;
    struct stat info {};
    bool exists = ::lstat(path.c_str(), &info) == 0;
    if (exists && S_ISLNK(info.st_mode)) {
        // Replace what the link points to, not the link.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            path = real;
            std::free(real);
            exists = ::stat(path.c_str(), &info) == 0;
        } else {
            return WriteInPlace(path, bytes, true);  // a dangling link: the system decides
        }
    }
    if (exists && S_ISDIR(info.st_mode)) return Reason(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) return WriteInPlace(path, bytes, false);
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Reason(errno);

    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) {
        const int error = errno;
        if (exists) return WriteInPlace(path, bytes, true);
        return Reason(error);
    }
    int error = 0;
    if (exists && ::fchmod(fd, info.st_mode & 07777) != 0) error = errno;
    if (error == 0) {
        error = FillAndClose(fd, bytes, false);
    } else {
        ::close(fd);
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return Reason(error);
    }
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);  // the rename itself; a failure here loses nothing already written
        ::close(folder);
    }
    return std::nullopt;
}

}  // namespace pondrake
