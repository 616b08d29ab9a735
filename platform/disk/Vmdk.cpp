// VMware disks through libvmdk: a descriptor and its extent files, and a
// snapshot read through its parents. The files a descriptor names are found
// and checked here, never by libvmdk: it opens what it is given without a
// look (a FIFO hangs it), follows names out of the image's folder, and joins
// a name holding a folder one byte short (reading past its buffer). A disk
// of flat and zero extents only is read here too, since libvmdk misreads
// several extents at offsets in one file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <libbfio.h>
#include <libvmdk.h>

#include "ImageLayers.h"
#include "ImageOpeners.h"
#include "LibyalImage.h"
#include "PosixReadSource.h"

namespace pondrake::disk {
namespace {

namespace fs = std::filesystem;

const Library<libvmdk_handle_t, libvmdk_error_t> kVmdk{libvmdk_handle_initialize,
                                                       libvmdk_handle_free,
                                                       libvmdk_handle_close,
                                                       libvmdk_handle_read_buffer_at_offset,
                                                       libvmdk_handle_get_media_size,
                                                       libvmdk_error_backtrace_sprint,
                                                       libvmdk_error_free};

std::string VmdkMessage(libvmdk_error_t*& error) { return kVmdk.Message(error); }

bool HasMagic(const fs::path& path, std::string_view magic) {
    char head[8] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, head, magic.size(), 0);
    ::close(fd);
    return n == static_cast<ssize_t>(magic.size()) &&
           std::memcmp(head, magic.data(), magic.size()) == 0;
}

// A few files open at once: a disk split in 2 GB extents names hundreds.
constexpr int kOpenExtents = 64;
// More than a 64 TB disk in 2 GB extents: a descriptor naming more is no
// disk anyone made, and each is looked up.
constexpr int kMaxExtents = 32768;
// A descriptor file that names that many, with long names: libvmdk reads it
// whole and keeps about six times each extent's line.
constexpr std::uint64_t kMaxDescriptor = 4 << 20;

using BfioPool = std::shared_ptr<libbfio_pool_t*>;

BfioPool NewPool() {
    return BfioPool(new libbfio_pool_t*(nullptr), [](libbfio_pool_t** p) {
        if (*p) libbfio_pool_free(p, nullptr);
        delete p;
    });
}

// One extent of the disk: `size` bytes from `offset` in `file`; no file for
// a ZERO extent.
struct Extent {
    int type = 0;
    std::uint64_t offset = 0, size = 0;
    const fs::path* file = nullptr;
};

// The extents and their files, each file once (by the name the descriptor
// gives it): a disk in many extents of one file names it on every line.
struct Extents {
    std::vector<Extent> list;
    std::map<std::string, fs::path> files;
};

bool Sparse(const Extent& extent) {
    return extent.type == LIBVMDK_EXTENT_TYPE_SPARSE ||
           extent.type == LIBVMDK_EXTENT_TYPE_VMFS_SPARSE;
}

// Why a file an image names cannot be used, as "is a FIFO, not a file", or
// empty; stat only, which no FIFO hangs.
std::string FileProblem(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        if (S_ISFIFO(info.st_mode)) return "is a FIFO, not a file";
        if (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) return "is a device, not a file";
        if (S_ISSOCK(info.st_mode)) return "is a socket, not a file";
        if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    }
    return LayerFileProblem(file);  // missing, a /proc or /sys entry
}

// The regular file an extent's name stands for, beside the descriptor or in
// a folder below it, found as a parent is (LayerPath). Symbolic links are
// followed, and where they lead must stay inside too. `folder`: the
// descriptor's, links resolved.
fs::path ExtentFile(const fs::path& image, const fs::path& folder, const std::string& named,
                    const std::string& name) {
    const std::string names = name + " names the extent " + named + ", which ";
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(LayerPath(image, named), ec), ec);
    if (ec) throw DiskError(names + "cannot be found: " + ec.message());
    if (!Inside(file, folder))
        throw DiskError(names +
                        "lies outside the image's folder; keep an image's files in its "
                        "folder or below it");
    if (const std::string problem = FileProblem(file); !problem.empty())
        throw DiskError(names + problem);
    return file;
}

// A descriptor file libvmdk may read: not larger than kMaxDescriptor, and
// naming at most kMaxExtents extents (lines starting RW, RDONLY or NOACCESS).
void CheckDescriptor(const fs::path& path, const std::string& name) {
    const auto file = OpenReadSource(path);
    std::uint64_t at = 0;
    std::size_t extents = 0;
    std::string start;  // of the line, up to its first space
    bool seen = false;  // whether the line's first word was looked at
    char piece[65536];
    for (std::size_t n; (n = file->ReadAt(at, piece, sizeof piece)) > 0; at += n) {
        if (at + n > kMaxDescriptor)
            throw DiskError(name + " is damaged: a VMware descriptor larger than " +
                            std::to_string(kMaxDescriptor >> 20) + " MB");
        for (std::size_t i = 0; i < n; ++i) {
            const char c = piece[i];
            if (c == '\n') {
                start.clear();
                seen = false;
            } else if (!seen) {
                start.push_back(c == '\t' ? ' ' : c);
                if (start.back() != ' ' && start.size() < 9) continue;
                seen = true;
                if (start == "RW " || start == "RDONLY " || start == "NOACCESS ") ++extents;
            }
        }
    }
    if (extents > kMaxExtents)
        throw DiskError(name + " is damaged: its descriptor names " + std::to_string(extents) +
                        " extents, more than " + std::to_string(kMaxExtents));
}

// The extents the descriptor names, each file checked. A monolithic sparse
// image names itself as its one extent, by the name it was made with: this
// file is read whatever it is called now.
Extents CheckedExtents(libvmdk_handle_t* handle, const fs::path& image, const std::string& name,
                       bool sparseExtent) {
    libvmdk_error_t* error = nullptr;
    int count = 0;
    if (libvmdk_handle_get_number_of_extents(handle, &count, &error) != 1)
        throw DiskError(name + " is damaged: " + VmdkMessage(error));
    if (count < 1) throw DiskError(name + " is damaged: its descriptor names no extent");
    if (count > kMaxExtents)
        throw DiskError(name + " is damaged: its descriptor names " + std::to_string(count) +
                        " extents, more than " + std::to_string(kMaxExtents));
    std::error_code ec;
    const fs::path folder = fs::canonical(image.has_parent_path() ? image.parent_path() : ".", ec);
    if (ec) throw DiskError("cannot read " + name + ": " + ec.message());
    Extents extents;
    extents.list.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        libvmdk_extent_descriptor_t* descriptor = nullptr;
        if (libvmdk_handle_get_extent_descriptor(handle, i, &descriptor, &error) != 1)
            throw DiskError(name + " is damaged: " + VmdkMessage(error));
        const std::unique_ptr<libvmdk_extent_descriptor_t, void (*)(libvmdk_extent_descriptor_t*)>
            owned(descriptor, [](libvmdk_extent_descriptor_t* d) {
                libvmdk_extent_descriptor_free(&d, nullptr);
            });
        Extent extent;
        off64_t offset = 0;
        size64_t size = 0;
        if (libvmdk_extent_descriptor_get_type(descriptor, &extent.type, &error) != 1 ||
            libvmdk_extent_descriptor_get_range(descriptor, &offset, &size, &error) != 1)
            throw DiskError(name + " is damaged: " + VmdkMessage(error));
        // libvmdk hands the offset out in sectors, as the descriptor writes
        // it, and the size in bytes.
        if (offset < 0 || static_cast<std::uint64_t>(offset) > UINT64_MAX / 512 ||
            size > UINT64_MAX - total ||
            size > UINT64_MAX - static_cast<std::uint64_t>(offset) * 512)
            throw DiskError(name + " is damaged: extent " + std::to_string(i + 1) +
                            " lies beyond any disk");
        extent.offset = static_cast<std::uint64_t>(offset) * 512;
        extent.size = size;
        total += size;
        if (extent.type == LIBVMDK_EXTENT_TYPE_VMFS_RAW ||
            extent.type == LIBVMDK_EXTENT_TYPE_VMFS_RDM)
            throw DiskError(name +
                            " maps a disk of its host (a raw device extent), which is "
                            "not read through an image; give that disk itself");
        if (extent.type != LIBVMDK_EXTENT_TYPE_ZERO) {
            if (sparseExtent && count == 1 && Sparse(extent)) {
                extent.file = &extents.files.try_emplace({}, image).first->second;
            } else {
                const std::string named =
                    HandedOutName(descriptor, libvmdk_extent_descriptor_get_utf8_filename_size,
                                  libvmdk_extent_descriptor_get_utf8_filename, VmdkMessage, name);
                if (named.empty())
                    throw DiskError(name + " is damaged: extent " + std::to_string(i + 1) +
                                    " names no file");
                auto [known, added] = extents.files.try_emplace(named);
                if (added) known->second = ExtentFile(image, folder, named, name);
                extent.file = &known->second;
            }
        }
        extents.list.push_back(extent);
    }
    return extents;
}

// The extents as libvmdk reads them: a file each, in the descriptor's order.
// libvmdk misreads flat extents at an offset of their file and zero ones
// (which a flat disk is read without it for); below a snapshot, refused.
int OpenExtentPool(libvmdk_handle_t* handle, const Extents& extents, const std::string& name,
                   const BfioPool& pool, libvmdk_error_t** error) {
    for (const Extent& extent : extents.list)
        if (extent.type == LIBVMDK_EXTENT_TYPE_ZERO || (!Sparse(extent) && extent.offset != 0))
            throw DiskError(name +
                            " has flat extents at an offset of their file or ZERO extents, which "
                            "are not read below a snapshot or beside sparse extents; merge it "
                            "into one image first (qemu-img convert)");
    if (libbfio_pool_initialize(pool.get(), 0, kOpenExtents, nullptr) != 1)
        throw DiskError("cannot read " + name + ": not enough memory");
    for (const Extent& extent : extents.list) {
        libbfio_handle_t* file = nullptr;
        int entry = 0;
        if (libbfio_file_initialize(&file, nullptr) != 1)
            throw DiskError("cannot read " + name + ": not enough memory");
        if (libbfio_file_set_name(file, extent.file->c_str(), extent.file->native().size(),
                                  nullptr) != 1 ||
            libbfio_pool_append_handle(*pool, &entry, file, LIBBFIO_OPEN_READ, nullptr) != 1) {
            libbfio_handle_free(&file, nullptr);
            throw DiskError("cannot read " + name + ": not enough memory");
        }
    }
    return libvmdk_handle_open_extent_data_files_file_io_pool(handle, *pool, error);
}

// A VMDK's descriptor and its extent files, read by libvmdk.
int OpenVmdkFiles(libvmdk_handle_t* handle, const fs::path& path, const std::string& name,
                  bool sparseExtent, const BfioPool& pool, libvmdk_error_t** error) {
    // A sparse file's own descriptor is as large as its header says.
    if (!sparseExtent) CheckDescriptor(path, name);
    if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, error) != 1) return -1;
    int opened = -1;
    try {
        opened = OpenExtentPool(handle, CheckedExtents(handle, path, name, sparseExtent), name,
                                pool, error);
    } catch (...) {
        libvmdk_handle_close(handle, nullptr);
        throw;
    }
    if (opened != 1) libvmdk_handle_close(handle, nullptr);
    return opened;
}

// VMware's snapshots: each -000001.vmdk names its parent.
void OpenVmdkParents(libvmdk_handle_t* top, const fs::path& path, const std::string& name,
                     Layers<libvmdk_handle_t>& parents) {
    OpenLayers<libvmdk_handle_t, libvmdk_error_t>(
        kVmdk, libvmdk_handle_set_parent_handle, top, path, name, "parent", "a VMDK image",
        [&](libvmdk_handle_t* handle) {
            return HandedOutName(handle, libvmdk_handle_get_utf8_parent_filename_size,
                                 libvmdk_handle_get_utf8_parent_filename, VmdkMessage, name);
        },
        [&](libvmdk_handle_t* handle, const fs::path& file, libvmdk_error_t** error,
            std::shared_ptr<void>& keep) {
            const BfioPool pool = NewPool();
            keep = pool;
            return OpenVmdkFiles(handle, file, name + "'s parent " + DisplayName(file),
                                 HasMagic(file, "KDMV"), pool, error);
        },
        parents);
}

// An extent's file opened for reading, without waiting (O_NONBLOCK) and
// only if it is still a regular file; `size`: its bytes.
std::unique_ptr<ReadSource> OpenExtent(const fs::path& file, const std::string& name,
                                       std::uint64_t& size) {
    const std::string fileName = DisplayName(file);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw DiskError("cannot read " + fileName + " (an extent of " + name +
                        "): " + ::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw DiskError(name + " names the extent " + fileName + ", which is not a file");
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return FdReadSource(fd, fileName);
}

// A disk of flat and zero extents: its files' ranges one after the other.
// Files are opened as they are read, a few at a time: a disk split in 2 GB
// extents may name more files than a process may hold open.
class FlatMedium final : public Medium {
public:
    struct Piece {
        std::uint64_t start;  // on the disk
        std::uint64_t offset, size;
        std::size_t file;  // kZeros: none
    };
    static constexpr std::size_t kZeros = SIZE_MAX;

    FlatMedium(std::vector<Piece> pieces, std::vector<fs::path> files, std::string name)
        : pieces_(std::move(pieces)), files_(files.size()), name_(std::move(name)) {
        for (std::size_t i = 0; i < files.size(); ++i) files_[i].path = std::move(files[i]);
        size_ = pieces_.empty() ? 0 : pieces_.back().start + pieces_.back().size;
    }

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= size_) return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        auto piece = std::upper_bound(
            pieces_.begin(), pieces_.end(), offset,
            [](std::uint64_t at, const Piece& p) { return at < p.start + p.size; });
        auto* out = static_cast<std::uint8_t*>(into);
        for (std::size_t done = 0; done < size; ++piece) {
            const std::uint64_t within = offset + done - piece->start;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(size - done, piece->size - within));
            if (piece->file == kZeros) {
                std::memset(out + done, 0, n);
            } else if (Source(piece->file).ReadAt(piece->offset + within, out + done, n) != n) {
                throw DiskError(name_ + " is damaged: the extent " +
                                DisplayName(files_[piece->file].path) + " was cut while read");
            }
            done += n;
        }
        return size;
    }
    std::uint64_t Size() const override { return size_; }

private:
    struct Slot {
        fs::path path;
        std::unique_ptr<ReadSource> open;
        std::uint64_t used = 0;  // when last read
    };

    ReadSource& Source(std::size_t index) {
        Slot& file = files_[index];
        file.used = ++clock_;
        if (file.open) return *file.open;
        if (open_ == kOpenExtents) {
            auto oldest = files_.end();
            for (auto it = files_.begin(); it != files_.end(); ++it)
                if (it->open && (oldest == files_.end() || it->used < oldest->used)) oldest = it;
            oldest->open.reset();
            --open_;
        }
        std::uint64_t ignored = 0;
        file.open = OpenExtent(file.path, name_, ignored);
        ++open_;
        return *file.open;
    }

    std::vector<Piece> pieces_;
    std::vector<Slot> files_;
    std::string name_;
    std::uint64_t size_ = 0, clock_ = 0;
    std::size_t open_ = 0;
};

// Each file opened once to see it is a regular file long enough for every
// extent in it.
std::shared_ptr<Medium> ReadFlat(const Extents& extents, const std::string& name) {
    std::map<const fs::path*, std::pair<std::size_t, std::uint64_t>> sizes;  // index, bytes
    std::vector<fs::path> files;
    std::vector<FlatMedium::Piece> pieces;
    pieces.reserve(extents.list.size());
    std::uint64_t start = 0;
    for (const Extent& extent : extents.list) {
        std::size_t file = FlatMedium::kZeros;
        if (extent.file) {
            auto [at, added] = sizes.try_emplace(extent.file);
            if (added) {
                OpenExtent(*extent.file, name, at->second.second);
                at->second.first = files.size();
                files.push_back(*extent.file);
            }
            if (extent.offset + extent.size > at->second.second)
                throw DiskError(name + " is damaged: its extent " + DisplayName(*extent.file) +
                                " ends before the " + std::to_string(extent.size / 512) +
                                " sectors from sector " + std::to_string(extent.offset / 512) +
                                " its descriptor names");
            file = at->second.first;
        }
        if (extent.size == 0) continue;
        pieces.push_back({start, extent.offset, extent.size, file});
        start += extent.size;
    }
    return std::make_shared<FlatMedium>(std::move(pieces), std::move(files), name);
}

// The disk read here when its descriptor names flat and zero extents only;
// null when libvmdk reads it (a sparse extent).
std::shared_ptr<Medium> OpenFlat(const fs::path& path, const std::string& name) {
    CheckDescriptor(path, name);
    libvmdk_handle_t* handle = nullptr;
    libvmdk_error_t* error = nullptr;
    if (libvmdk_handle_initialize(&handle, &error) != 1)
        throw DiskError("cannot read " + name + ": " + VmdkMessage(error));
    std::unique_ptr<libvmdk_handle_t, void (*)(libvmdk_handle_t*)> owned(
        handle, [](libvmdk_handle_t* h) {
            libvmdk_handle_close(h, nullptr);
            libvmdk_handle_free(&h, nullptr);
        });
    if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1)
        throw DiskError(name + " is damaged: " + VmdkMessage(error));
    const Extents extents = CheckedExtents(handle, path, name, false);
    if (std::any_of(extents.list.begin(), extents.list.end(), Sparse)) return nullptr;
    owned.reset();  // its copy of the descriptor, before the disk's pieces are laid out
    return ReadFlat(extents, name);
}

}  // namespace

std::shared_ptr<Medium> OpenVmdk(const fs::path& path, const std::string& name, bool sparseExtent) {
    if (!sparseExtent)
        if (auto flat = OpenFlat(path, name)) return flat;
    // What the open handle reads through: its extents' pool and its parents.
    struct Kept {
        BfioPool pool = NewPool();
        Layers<libvmdk_handle_t> parents;
    };
    auto kept = std::make_shared<Kept>();
    return OpenImage<libvmdk_handle_t, libvmdk_error_t>(
        kVmdk, name,
        [&](libvmdk_handle_t* handle, libvmdk_error_t** error) {
            if (OpenVmdkFiles(handle, path, name, sparseExtent, kept->pool, error) != 1) return -1;
            OpenVmdkParents(handle, path, name, kept->parents);
            return 1;
        },
        kept);
}

}  // namespace pondrake::disk
