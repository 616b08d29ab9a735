// qemu's qcow2 images through libqcow, an overlay read through its chain of
// backing files; encrypted ones, and features libqcow cannot read, refused.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Debian's libqcow exports libqcow_file_open_file_io_handle, but its
// features.h declares it only when asked to.
#define HAVE_LIBBFIO 1
#include <libqcow.h>

#include <cstdio>
#include <cstring>

#include "ImageLayers.h"
#include "ImageOpeners.h"
#include "LibyalImage.h"
#include "Ntfs.h"

namespace pondrake::disk {
namespace {

const Library<libqcow_file_t, libqcow_error_t> kQcow{
    libqcow_file_initialize,     libqcow_file_free,
    libqcow_file_close,          libqcow_file_read_buffer_at_offset,
    libqcow_file_get_media_size, libqcow_error_backtrace_sprint,
    libqcow_error_free};

std::string QcowMessage(libqcow_error_t*& error) { return kQcow.Message(error); }

// Read without its key, an encrypted image is noise: say so instead.
void RefuseEncrypted(libqcow_file_t* file, const std::string& name) {
    std::uint32_t method = LIBQCOW_ENCRYPTION_METHOD_NONE;
    if (libqcow_file_get_encryption_method(file, &method, nullptr) == 1 &&
        method != LIBQCOW_ENCRYPTION_METHOD_NONE)
        throw DiskError(name + " is an encrypted qcow2 image (" +
                        (method == LIBQCOW_ENCRYPTION_METHOD_LUKS ? "LUKS" : "AES") +
                        "); decrypt a copy first (qemu-img convert with its secret) and give that");
}

std::string Hex(std::uint64_t value) {
    char text[17] = {};
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// What qemu writes and libqcow refuses as "unsupported incompatible features",
// which would call a good image damaged; empty when there is none.
std::string UnreadFeature(const std::filesystem::path& path) {
    // A version 3 header: incompatible features at 72, its length at 100,
    // the compression type at 104.
    std::uint8_t header[105] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};  // libqcow says why
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (got < 104 || BigEndian(header + 4, 4) < 3) return {};
    const std::uint64_t incompatible = BigEndian(header + 72, 8);
    const int compression = BigEndian(header + 100, 4) > 104 && got > 104 ? header[104] : 0;
    if (compression != 0 || (incompatible & 8) != 0)
        return compression == 1 ? "zstd compression" : "a compression other than zlib";
    if ((incompatible & 4) != 0) return "an external data file (qemu-img create -o data_file)";
    if ((incompatible & 16) != 0) return "extended L2 entries (subclusters)";
    // Dirty and corrupt (bits 0 and 1) are libqcow's to judge.
    if ((incompatible & ~std::uint64_t{3}) != 0)
        return "incompatible features unknown here (flags 0x" +
               Hex(incompatible & ~std::uint64_t{3}) + ")";
    return {};
}

std::string UnreadMessage(const std::string& image, const std::string& feature) {
    return image + " with " + feature +
           ", which cannot be read here; convert a copy without it first (qemu-img convert -O "
           "qcow2, or -O raw) and give that";
}

// The image file as libqcow reads it. libqcow (20201213) cuts a cluster that
// runs past the end of the file to what is there, then copies all of it out
// of the cut buffer: the file is said to be a largest cluster (2 MiB) longer,
// and a read of what is not there refused as a file cut short. qemu ends a
// file with its last compressed cluster, which libqcow reads in whole
// sectors: up to 511 bytes past the end read as zeros.
class QcowFileMedium final : public Medium {
public:
    QcowFileMedium(int fd, std::uint64_t size, std::string name)
        : fd_(fd), size_(size), name_(std::move(name)) {}
    ~QcowFileMedium() override { ::close(fd_); }
    QcowFileMedium(const QcowFileMedium&) = delete;
    QcowFileMedium& operator=(const QcowFileMedium&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        auto* bytes = static_cast<std::uint8_t*>(into);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n =
                ::pread(fd_, bytes + got, size - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw DiskError(name_ + " cannot be read: " + std::strerror(errno));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < size && offset + size > size_ + 511)
            throw DiskError(name_ + " is damaged: it is cut short");
        std::memset(bytes + got, 0, size - got);
        return size;
    }
    std::uint64_t Size() const override { return size_ + (2 << 20); }

private:
    int fd_;
    std::uint64_t size_;
    std::string name_;
};

// What libqcow reads the image through, kept while it is open.
using QcowIo = std::shared_ptr<libbfio_handle_t>;

// The image opened, unless it is encrypted or uses what libqcow cannot read.
int OpenQcowFile(libqcow_file_t* file, const std::filesystem::path& path, const std::string& name,
                 libqcow_error_t** error, std::shared_ptr<void>& keep) {
    if (const std::string feature = UnreadFeature(path); !feature.empty())
        throw DiskError(UnreadMessage(name + " is a qcow2 image", feature));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0) throw DiskError("cannot read " + name + ": " + std::strerror(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw DiskError("cannot read " + name + ": it is not a file");
    }
    auto medium =
        std::make_shared<QcowFileMedium>(fd, static_cast<std::uint64_t>(info.st_size), name);
    const QcowIo io(BfioHandle(medium, std::make_shared<std::exception_ptr>()),
                    [](libbfio_handle_t* handle) { libbfio_handle_free(&handle, nullptr); });
    keep = io;
    if (libqcow_file_open_file_io_handle(file, io.get(), LIBQCOW_OPEN_READ, error) != 1) return -1;
    RefuseEncrypted(file, name);
    return 1;
}

// qemu's overlays: each names its backing file.
void OpenBackingFiles(libqcow_file_t* top, const std::filesystem::path& path,
                      const std::string& name, Layers<libqcow_file_t>& backing) {
    OpenLayers<libqcow_file_t, libqcow_error_t>(
        kQcow, libqcow_file_set_parent_file, top, path, name, "backing file", "a qcow image",
        [&](libqcow_file_t* file) {
            return HandedOutName(file, libqcow_file_get_utf8_backing_filename_size,
                                 libqcow_file_get_utf8_backing_filename, QcowMessage, name);
        },
        [&](libqcow_file_t* file, const std::filesystem::path& below, libqcow_error_t** error,
            std::shared_ptr<void>& keep) {
            if (const std::string feature = UnreadFeature(below); !feature.empty())
                throw DiskError(UnreadMessage(name +
                                                  " holds only the changes to its backing file " +
                                                  DisplayName(below) + ", a qcow2 image",
                                              feature));
            return OpenQcowFile(file, below, DisplayName(below), error, keep);
        },
        backing);
}

}  // namespace

std::shared_ptr<Medium> OpenQcow(const std::filesystem::path& path, const std::string& name) {
    // Backing files outlive the image that reads through them.
    struct Kept {
        std::shared_ptr<void> io;
        Layers<libqcow_file_t> backing;
    };
    auto kept = std::make_shared<Kept>();
    return OpenImage<libqcow_file_t, libqcow_error_t>(
        kQcow, name,
        [&](libqcow_file_t* file, libqcow_error_t** error) {
            if (OpenQcowFile(file, path, name, error, kept->io) != 1) return -1;
            OpenBackingFiles(file, path, name, kept->backing);
            return 1;
        },
        kept);
}

}  // namespace pondrake::disk
