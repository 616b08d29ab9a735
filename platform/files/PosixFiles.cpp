// Files read with pread: nothing mapped, nothing read that is not asked for.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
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

}  // namespace

std::unique_ptr<ReadSource> FdReadSource(int fd, std::string name) {
    return std::make_unique<PosixReadSource>(fd, std::move(name));
}

std::unique_ptr<ReadSource> OpenReadSource(const std::filesystem::path& file) {
    const std::string name = DisplayName(file);
    // O_NONBLOCK: a FIFO or device given by mistake must not hang the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw FileError("cannot read " + name + ": " + ::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        throw FileError("cannot read " + name + ": " +
                        (folder ? "it is a folder, not a file" : "it is not a regular file"));
    }
    return FdReadSource(fd, name);
}

PathKind KindOf(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) return PathKind::None;
    return std::filesystem::is_directory(status) ? PathKind::Folder : PathKind::File;
}

std::optional<std::vector<std::filesystem::path>> FolderEntries(
    const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<std::filesystem::path> entries;
    for (const std::filesystem::directory_entry& entry : it) entries.push_back(entry.path());
    return entries;
}

}  // namespace pondrake
