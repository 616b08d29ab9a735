// Files and block devices read with pread; the disk inside an image read
// through the libyal library for its format.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libbfio.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "HiveError.h"
#include "LibyalError.h"
#include "Medium.h"
#include "PosixReadSource.h"

namespace pondrake::disk {
namespace {

// A file or block device: the descriptor's reads, and the size found once.
class FileMedium final : public Medium {
public:
    FileMedium(int fd, std::uint64_t size, std::string name)
        : file_(FdReadSource(fd, std::move(name))), size_(size) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        return file_->ReadAt(offset, into, size);
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::unique_ptr<ReadSource> file_;
    std::uint64_t size_;
};

// An image opened by its library: `read` reads at an offset, `close` frees.
class ImageMedium final : public Medium {
public:
    using Read = std::function<ssize_t(void*, std::size_t, std::uint64_t, std::string&)>;
    ImageMedium(Read read, std::function<void()> close, std::uint64_t size, std::string name)
        : read_(std::move(read)), close_(std::move(close)), size_(size), name_(std::move(name)) {}
    ~ImageMedium() override { close_(); }
    ImageMedium(const ImageMedium&) = delete;
    ImageMedium& operator=(const ImageMedium&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= size_) return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        std::string error;
        const ssize_t n = read_(into, size, offset, error);
        if (n < 0) throw HiveError(name_ + " is damaged: " + error);
        return static_cast<std::size_t>(n);
    }
    std::uint64_t Size() const override { return size_; }

private:
    Read read_;
    std::function<void()> close_;
    std::uint64_t size_;
    std::string name_;
};

class SliceMedium final : public Medium {
public:
    SliceMedium(std::shared_ptr<Medium> whole, std::uint64_t offset, std::uint64_t size)
        : whole_(std::move(whole)), offset_(offset), size_(size) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= size_) return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        return whole_->ReadAt(offset_ + offset, into, size);
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::shared_ptr<Medium> whole_;
    std::uint64_t offset_, size_;
};

// libyal's calls have one shape per library: Open(handle, name) and
// ReadAt(handle, buffer, size, offset); the error type is each library's own.
template <class Handle, class Error>
struct Library {
    int (*initialize)(Handle**, Error**);
    int (*free)(Handle**, Error**);
    int (*close)(Handle*, Error**);
    ssize_t (*readAt)(Handle*, void*, std::size_t, off64_t, Error**);
    int (*mediaSize)(Handle*, size64_t*, Error**);
    int (*errorSprint)(Error*, char*, std::size_t);
    void (*errorFree)(Error**);
};

// keep: what the open handle uses and must outlive it.
template <class Handle, class Error>
std::shared_ptr<Medium> OpenImage(const Library<Handle, Error>& lib, const std::string& name,
                                  const std::function<int(Handle*, Error**)>& open,
                                  std::shared_ptr<void> keep = nullptr) {
    const auto message = [&](Error*& error) {
        return LibyalMessage(error, lib.errorSprint, lib.errorFree);
    };
    Handle* handle = nullptr;
    Error* error = nullptr;
    if (lib.initialize(&handle, &error) != 1) throw HiveError("cannot read " + name + ": " + message(error));
    const auto release = [lib, handle, keep]() mutable {
        lib.close(handle, nullptr);
        lib.free(&handle, nullptr);
    };
    size64_t size = 0;
    int opened = -1;
    try {
        opened = open(handle, &error);
    } catch (...) {
        // Refused after opening (a differencing or encrypted image, a chain
        // that cannot be read); closing one never opened is a harmless no.
        lib.close(handle, nullptr);
        lib.free(&handle, nullptr);
        throw;
    }
    if (opened != 1 || lib.mediaSize(handle, &size, &error) != 1) {
        const std::string why = message(error);
        lib.free(&handle, nullptr);
        throw HiveError(name + " is damaged: " + why);
    }
    auto read = [lib, handle, message](void* into, std::size_t size, std::uint64_t offset,
                                       std::string& why) {
        Error* error = nullptr;
        const ssize_t n = lib.readAt(handle, into, size, static_cast<off64_t>(offset), &error);
        if (n < 0) why = message(error);
        return n;
    };
    return std::make_shared<ImageMedium>(read, release, size, name);
}

std::string Folder(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

std::shared_ptr<Medium> OpenVhdi(const std::filesystem::path& path, const std::string& name) {
    static const Library<libvhdi_file_t, libvhdi_error_t> lib{
        libvhdi_file_initialize, libvhdi_file_free, libvhdi_file_close,
        libvhdi_file_read_buffer_at_offset, libvhdi_file_get_media_size, libvhdi_error_backtrace_sprint,
        libvhdi_error_free};
    return OpenImage<libvhdi_file_t, libvhdi_error_t>(
        lib, name, [&](libvhdi_file_t* file, libvhdi_error_t** error) {
            if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, error) != 1) return -1;
            std::uint32_t type = 0;
            if (libvhdi_file_get_disk_type(file, &type, error) == 1 &&
                type == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
                throw HiveError(name + " is a differencing image, which holds only changes to "
                                       "its parent; give the parent, or merge both first "
                                       "(qemu-img convert)");
            return 1;
        });
}

// Deeper than any snapshot tree a person keeps; a chain that names a file
// again ends here too.
constexpr std::size_t kMaxLayers = 64;

// The images below an overlay (qcow2 backing files, VMDK parents), each kept
// open while the one above reads through it.
template <class Handle>
using Layers = std::vector<std::shared_ptr<Handle>>;

// Where the image below is: as named, beside the image naming it unless the
// path is absolute, as qemu and VMware look; for an image moved from another
// machine (C:\VMs\base.vmdk), by its last name beside it.
std::filesystem::path LayerPath(const std::filesystem::path& above, const std::string& named) {
    const std::filesystem::path path(named);
    const std::filesystem::path there = path.is_absolute() ? path : above.parent_path() / path;
    std::error_code ec;
    const auto slash = named.find_last_of("/\\");
    if (std::filesystem::exists(there, ec) || slash == std::string::npos) return there;
    return above.parent_path() / named.substr(slash + 1);
}

// An overlay (a snapshot, a linked clone) holds only what changed since the
// image below it: the chain is opened down to its base. `below` names the
// next image (empty: none), `open` opens one or says why not, `stack` puts it
// under the one above, `size` tells the bytes an image holds.
template <class Handle>
void OpenLayers(Handle* top, const std::filesystem::path& path, const std::string& name,
                const std::string& layer, const std::string& kind,
                const std::function<std::string(Handle*)>& below,
                const std::function<std::shared_ptr<Handle>(const std::filesystem::path&, std::string&)>& open,
                const std::function<bool(Handle*, Handle*)>& stack,
                const std::function<std::uint64_t(Handle*)>& size, Layers<Handle>& layers) {
    Handle* above = top;
    std::filesystem::path abovePath = path;
    for (std::string named = below(above); !named.empty(); named = below(above)) {
        if (layers.size() == kMaxLayers)
            throw HiveError(name + " is damaged: its chain of " + layer + "s is longer than " +
                            std::to_string(kMaxLayers) + " (or names a file twice)");
        const std::filesystem::path file = LayerPath(abovePath, named);
        const std::string changes =
            name + " holds only the changes to its " + layer + " " + DisplayName(file) + ", which ";
        // Only a regular file: an image someone else made may name a FIFO (an
        // open that never returns) or a device.
        std::error_code ec;
        using std::filesystem::file_type;
        if (const file_type type = std::filesystem::status(file, ec).type(); type != file_type::regular)
            throw HiveError(changes +
                            (type == file_type::not_found || type == file_type::none ? "is missing"
                                                                                     : "is not a file") +
                            "; give the " + layer + " beside the image, or merge both into one image "
                            "first (qemu-img convert)");
        std::string why;
        auto opened = open(file, why);
        if (!opened)
            throw HiveError(changes + "cannot be read as " + kind + ": " + why +
                            "; merge both into one image first (qemu-img convert)");
        layers.push_back(opened);
        // qemu lets an overlay outgrow its backing file (reading zeros past
        // its end); libqcow then never returns from such a read.
        if (size(opened.get()) < size(above))
            throw HiveError(name + " reads past the end of its " + layer + " " + DisplayName(file) +
                            "; merge both into one image first (qemu-img convert)");
        if (!stack(above, opened.get()))
            throw HiveError(name + " is damaged: " + DisplayName(file) + " cannot be put below it");
        above = opened.get();
        abovePath = file;
    }
}

// A name a libyal call hands out: its size first, then the text; empty when
// there is none.
template <class Handle, class Error>
std::string HandedOutName(Handle* handle, int (*size)(Handle*, std::size_t*, Error**),
                          int (*text)(Handle*, std::uint8_t*, std::size_t, Error**),
                          std::string (*message)(Error*&), const std::string& name) {
    Error* error = nullptr;
    std::size_t length = 0;
    const int has = size(handle, &length, &error);
    if (has == 1 && length > 1) {
        std::string named(length, '\0');
        if (text(handle, reinterpret_cast<std::uint8_t*>(named.data()), length, &error) == 1) {
            named.resize(std::strlen(named.c_str()));
            return named;
        }
    } else if (has != -1) {
        return {};
    }
    throw HiveError(name + " is damaged: " + message(error));
}

bool HasMagic(const std::filesystem::path& path, std::string_view magic) {
    char head[8] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, head, magic.size(), 0);
    ::close(fd);
    return n == static_cast<ssize_t>(magic.size()) && std::memcmp(head, magic.data(), magic.size()) == 0;
}

std::string VmdkMessage(libvmdk_error_t*& error) {
    return LibyalMessage(error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
}

using BfioPool = std::shared_ptr<libbfio_pool_t*>;

// A VMDK's descriptor and its extent files. A monolithic sparse image names
// itself as its one extent, by the name it was made with: this file is read
// whatever it is called now.
int OpenVmdkFiles(libvmdk_handle_t* handle, const std::filesystem::path& path, bool sparseExtent,
                  const BfioPool& pool, libvmdk_error_t** error) {
    const std::string folder = Folder(path);
    if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, error) != 1) return -1;
    int extents = 0, opened = -1;
    libbfio_handle_t* self = nullptr;
    if (sparseExtent &&
        libvmdk_handle_get_number_of_extents(handle, &extents, nullptr) == 1 && extents == 1 &&
        libbfio_pool_initialize(pool.get(), 0, 0, nullptr) == 1 &&
        libbfio_file_initialize(&self, nullptr) == 1 &&
        libbfio_file_set_name(self, path.c_str(), path.native().size(), nullptr) == 1) {
        int entry = 0;
        if (libbfio_pool_append_handle(*pool, &entry, self, LIBBFIO_OPEN_READ, nullptr) != 1)
            libbfio_handle_free(&self, nullptr);
        else
            opened = libvmdk_handle_open_extent_data_files_file_io_pool(handle, *pool, error);
    } else {
        if (self) libbfio_handle_free(&self, nullptr);
        opened = libvmdk_handle_set_extent_data_files_path(handle, folder.c_str(), folder.size(),
                                                           error) == 1
                     ? libvmdk_handle_open_extent_data_files(handle, error)
                     : -1;
    }
    if (opened != 1) libvmdk_handle_close(handle, nullptr);
    return opened;
}

BfioPool NewPool() {
    return BfioPool(new libbfio_pool_t*(nullptr), [](libbfio_pool_t** p) {
        if (*p) libbfio_pool_free(p, nullptr);
        delete p;
    });
}

// VMware's snapshots: each -000001.vmdk names its parent.
void OpenVmdkParents(libvmdk_handle_t* top, const std::filesystem::path& path,
                     const std::string& name, Layers<libvmdk_handle_t>& parents) {
    OpenLayers<libvmdk_handle_t>(
        top, path, name, "parent", "a VMDK image",
        [&](libvmdk_handle_t* handle) {
            return HandedOutName(handle, libvmdk_handle_get_utf8_parent_filename_size,
                                 libvmdk_handle_get_utf8_parent_filename, VmdkMessage, name);
        },
        [](const std::filesystem::path& file, std::string& why) {
            libvmdk_handle_t* handle = nullptr;
            libvmdk_error_t* error = nullptr;
            if (libvmdk_handle_initialize(&handle, &error) != 1) {
                why = VmdkMessage(error);
                return std::shared_ptr<libvmdk_handle_t>();
            }
            const BfioPool pool = NewPool();
            if (OpenVmdkFiles(handle, file, HasMagic(file, "KDMV"), pool, &error) != 1) {
                why = VmdkMessage(error);
                libvmdk_handle_free(&handle, nullptr);
                return std::shared_ptr<libvmdk_handle_t>();
            }
            return std::shared_ptr<libvmdk_handle_t>(handle, [pool](libvmdk_handle_t* h) {
                libvmdk_handle_close(h, nullptr);
                libvmdk_handle_free(&h, nullptr);
            });
        },
        [](libvmdk_handle_t* above, libvmdk_handle_t* below) {
            return libvmdk_handle_set_parent_handle(above, below, nullptr) == 1;
        },
        [](libvmdk_handle_t* handle) {
            size64_t size = 0;
            libvmdk_handle_get_media_size(handle, &size, nullptr);
            return std::uint64_t{size};
        },
        parents);
}

std::shared_ptr<Medium> OpenVmdk(const std::filesystem::path& path, const std::string& name,
                                 bool sparseExtent) {
    static const Library<libvmdk_handle_t, libvmdk_error_t> lib{
        libvmdk_handle_initialize, libvmdk_handle_free, libvmdk_handle_close,
        libvmdk_handle_read_buffer_at_offset, libvmdk_handle_get_media_size, libvmdk_error_backtrace_sprint,
        libvmdk_error_free};
    // What the open handle reads through: its extents' pool and its parents.
    struct Kept {
        BfioPool pool = NewPool();
        Layers<libvmdk_handle_t> parents;
    };
    auto kept = std::make_shared<Kept>();
    return OpenImage<libvmdk_handle_t, libvmdk_error_t>(
        lib, name,
        [&](libvmdk_handle_t* handle, libvmdk_error_t** error) {
            if (OpenVmdkFiles(handle, path, sparseExtent, kept->pool, error) != 1) return -1;
            OpenVmdkParents(handle, path, name, kept->parents);
            return 1;
        },
        kept);
}

std::string QcowMessage(libqcow_error_t*& error) {
    return LibyalMessage(error, libqcow_error_backtrace_sprint, libqcow_error_free);
}

// Read without its key, an encrypted image is noise: say so instead.
void RefuseEncrypted(libqcow_file_t* file, const std::string& name) {
    std::uint32_t method = LIBQCOW_ENCRYPTION_METHOD_NONE;
    if (libqcow_file_get_encryption_method(file, &method, nullptr) == 1 &&
        method != LIBQCOW_ENCRYPTION_METHOD_NONE)
        throw HiveError(name + " is an encrypted qcow2 image (" +
                        (method == LIBQCOW_ENCRYPTION_METHOD_LUKS ? "LUKS" : "AES") +
                        "); decrypt a copy first (qemu-img convert with its secret) and give that");
}

// qemu's overlays: each names its backing file.
void OpenBackingFiles(libqcow_file_t* top, const std::filesystem::path& path,
                      const std::string& name, Layers<libqcow_file_t>& backing) {
    OpenLayers<libqcow_file_t>(
        top, path, name, "backing file", "a qcow image",
        [&](libqcow_file_t* file) {
            return HandedOutName(file, libqcow_file_get_utf8_backing_filename_size,
                                 libqcow_file_get_utf8_backing_filename, QcowMessage, name);
        },
        [](const std::filesystem::path& path, std::string& why) {
            libqcow_file_t* file = nullptr;
            libqcow_error_t* error = nullptr;
            if (libqcow_file_initialize(&file, &error) != 1 ||
                libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1) {
                why = QcowMessage(error);
                if (file) libqcow_file_free(&file, nullptr);
                return std::shared_ptr<libqcow_file_t>();
            }
            std::shared_ptr<libqcow_file_t> opened(file, [](libqcow_file_t* f) {
                libqcow_file_close(f, nullptr);
                libqcow_file_free(&f, nullptr);
            });
            RefuseEncrypted(file, DisplayName(path));
            return opened;
        },
        [](libqcow_file_t* above, libqcow_file_t* below) {
            return libqcow_file_set_parent_file(above, below, nullptr) == 1;
        },
        [](libqcow_file_t* file) {
            size64_t size = 0;
            libqcow_file_get_media_size(file, &size, nullptr);
            return std::uint64_t{size};
        },
        backing);
}

std::shared_ptr<Medium> OpenQcow(const std::filesystem::path& path, const std::string& name) {
    static const Library<libqcow_file_t, libqcow_error_t> lib{
        libqcow_file_initialize, libqcow_file_free, libqcow_file_close,
        libqcow_file_read_buffer_at_offset, libqcow_file_get_media_size, libqcow_error_backtrace_sprint,
        libqcow_error_free};
    // Backing files outlive the image that reads through them.
    auto backing = std::make_shared<Layers<libqcow_file_t>>();
    return OpenImage<libqcow_file_t, libqcow_error_t>(
        lib, name,
        [&](libqcow_file_t* file, libqcow_error_t** error) {
            if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, error) != 1) return -1;
            RefuseEncrypted(file, name);
            OpenBackingFiles(file, path, name, *backing);
            return 1;
        },
        backing);
}

std::shared_ptr<Medium> OpenEwf(const std::filesystem::path& path, const std::string& name) {
    static const Library<libewf_handle_t, libewf_error_t> lib{
        libewf_handle_initialize, libewf_handle_free, libewf_handle_close,
        libewf_handle_read_random, libewf_handle_get_media_size, libewf_error_backtrace_sprint,
        libewf_error_free};
    return OpenImage<libewf_handle_t, libewf_error_t>(
        lib, name, [&](libewf_handle_t* handle, libewf_error_t** error) {
            // The other segments (.E02, ...) beside the first.
            char** names = nullptr;
            int count = 0;
            const std::string first = path.string();
            if (libewf_glob(first.c_str(), first.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count,
                            error) != 1)
                return -1;
            const int opened = libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, error);
            libewf_glob_free(names, count, nullptr);
            return opened;
        });
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

}  // namespace

std::string ImageFormat(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
                        std::size_t tailSize) {
    if (StartsWith(head, headSize, "vhdxfile")) return "vhdx";
    // A dynamic VHD starts with a copy of its footer; a fixed one is a raw
    // disk followed by it.
    if (StartsWith(head, headSize, "conectix") || StartsWith(tail, tailSize, "conectix"))
        return "vhd";
    if (StartsWith(head, headSize, "KDMV") || StartsWith(head, headSize, "COWD") ||
        StartsWith(head, headSize, "# Disk DescriptorFile"))
        return "vmdk";
    if (StartsWith(head, headSize, "QFI\xfb")) return "qcow";
    if (StartsWith(head, headSize, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8)) ||
        StartsWith(head, headSize, std::string_view("EVF2\x0d\x0a\x81\x00", 8)))
        return "ewf";
    return {};
}

std::size_t BytesMedium::ReadAt(std::uint64_t offset, void* into, std::size_t size) {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
    std::memcpy(into, bytes_.data() + offset, n);
    return n;
}

std::shared_ptr<Medium> Slice(std::shared_ptr<Medium> whole, std::uint64_t offset,
                              std::uint64_t size) {
    return std::make_shared<SliceMedium>(std::move(whole), offset, size);
}

std::shared_ptr<Medium> OpenMedium(const std::filesystem::path& path) {
    const std::string name = DisplayName(path);
    // O_NONBLOCK: a FIFO given by mistake must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw HiveError("cannot read " + name + ": " + ::strerror(errno));
    struct stat info {};
    std::uint64_t size = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<std::uint64_t>(info.st_size);
    } else if (!S_ISBLK(info.st_mode) || ::ioctl(fd, BLKGETSIZE64, &size) != 0) {
        ::close(fd);
        throw HiveError("cannot read " + name + ": " +
                        (S_ISDIR(info.st_mode) ? "it is a folder" : "it is no disk, image or file"));
    }
    auto file = std::make_shared<FileMedium>(fd, size, name);
    if (!S_ISREG(info.st_mode)) return file;
    std::uint8_t head[32] = {}, tail[8] = {};
    const std::size_t headSize = file->ReadAt(0, head, sizeof head);
    const std::size_t tailSize = size >= 512 ? file->ReadAt(size - 512, tail, sizeof tail) : 0;
    const std::string format = ImageFormat(head, headSize, tail, tailSize);
    if (format.empty()) return file;
    file.reset();
    if (format == "vhdx" || format == "vhd") return OpenVhdi(path, name);
    if (format == "vmdk") return OpenVmdk(path, name, std::memcmp(head, "KDMV", 4) == 0);
    if (format == "qcow") return OpenQcow(path, name);
    return OpenEwf(path, name);
}

}  // namespace pondrake::disk
