#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pondrake {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// 0 or errno; counts what reached the file in written.
int WriteAllAt(int fd, std::string_view bytes, off_t offset, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   offset + static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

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

// 0 or errno. Devices and pipes refuse fsync with EINVAL, read-only mounts with EROFS.
int Flush(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno; }

int FillAndClose(int fd, std::string_view bytes) {
    int error = WriteAll(fd, bytes);
    if (error == 0) error = Flush(fd);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

// A device or a pipe: written as it is, as nothing else can stand in for it.
std::optional<std::string> WriteToDevice(const std::string& path, std::string_view bytes) {
    // Not blocking on the open: a pipe nobody reads fails at once instead of hanging.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Reason(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (const int error = FillAndClose(fd, bytes)) return Reason(error);
    return std::nullopt;
}

// 0 or errno.
int ReadAll(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Makes the file what it was, rewriting only the bytes that changed (a limit
// on file size may refuse the ones past it); 0 or errno.
int PutBack(int fd, const std::string& old, std::size_t changed) {
    std::size_t written = 0;
    int error = WriteAllAt(fd, std::string_view(old).substr(0, changed), 0, written);
    struct stat info {};
    if (error == 0 && ::fstat(fd, &info) != 0) error = errno;
    if (error == 0 && info.st_size != static_cast<off_t>(old.size()) &&
        ::ftruncate(fd, static_cast<off_t>(old.size())) != 0)
        error = errno;
    if (error == 0) error = Flush(fd);
    return error;
}

// The existing file itself takes the bytes. Space is reserved first, so that a
// full disk or a size limit refuses before anything changes; a write that
// fails anyway puts the old bytes back, and the reason says whether it could.
std::optional<std::string> OverwriteInPlace(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    int unreadable = 0;
    if (fd < 0 && errno == EACCES) {
        unreadable = EACCES;  // write-only: its old bytes cannot be kept
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return Reason(errno);
    std::string old;
    struct stat info {};
    int error = unreadable == 0 ? ReadAll(fd, old) : ::fstat(fd, &info) == 0 ? 0 : errno;
    if (error != 0) {
        ::close(fd);
        return Reason(error);
    }
    const std::size_t oldSize =
        unreadable == 0 ? old.size() : static_cast<std::size_t>(info.st_size);
    if (bytes.size() > oldSize) {
        error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
        // Where the file system cannot reserve, the write itself has to tell.
        if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) {
            // A reservation that failed part-way may have grown the file; one
            // left grown is said, as a write that could not be undone is.
            std::string reason = Reason(error);
            if (::fstat(fd, &info) == 0 && info.st_size != static_cast<off_t>(oldSize) &&
                ::ftruncate(fd, static_cast<off_t>(oldSize)) != 0)
                reason += "; the old content could not be put back (" + Reason(errno) + ")";
            ::close(fd);
            return reason;
        }
    }
    std::size_t written = 0;
    error = WriteAllAt(fd, bytes, 0, written);
    bool trimmed = false;  // the old tail may be gone
    if (error == 0 && oldSize > bytes.size()) {
        trimmed = true;
        if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
    }
    if (error == 0) error = Flush(fd);
    std::string reason;
    if (error != 0) {
        const int restore =
            unreadable != 0
                ? unreadable
                : PutBack(fd, old, trimmed ? old.size() : std::min(written, old.size()));
        reason = Reason(error) + (restore == 0 ? "; the old content was put back"
                                               : "; the old content could not be put back (" +
                                                     Reason(restore) + ")");
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) reason = Reason(errno);
    if (reason.empty()) return std::nullopt;
    return reason;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A new file beside the target. Its name is short whatever the target's, so
// that any name the file system allows can be saved.
int CreateTemporary(const std::string& target, std::string& name) {
    name = FolderOf(target);
    if (name.back() != '/') name += '/';
    name += ".pondrake-XXXXXX";
    return ::mkostemp(name.data(), O_CLOEXEC);
}

mode_t Umask() {
    // Briefly the strictest mask, so that a file another thread makes meanwhile is never too open.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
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
            return OverwriteInPlace(path, bytes);  // a dangling link: the system decides
        }
    }
    if (exists && S_ISDIR(info.st_mode)) return Reason(EISDIR);
    if (exists && !S_ISREG(info.st_mode)) return WriteToDevice(path, bytes);
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Reason(errno);

    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    if (fd < 0) {
        const int error = errno;
        if (exists) return OverwriteInPlace(path, bytes);
        return Reason(error);
    }
    // mkstemp makes the file private; it gets the old file's permissions or the umask's.
    int error = 0;
    if (::fchmod(fd, exists ? info.st_mode & 07777 : 0666 & ~Umask()) != 0) error = errno;
    if (error == 0) {
        error = FillAndClose(fd, bytes);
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
