// VMware disks through libvmdk: a descriptor and its extent files, and a
// snapshot read through its parents.
#include <fcntl.h>
#include <unistd.h>

#include <libbfio.h>
#include <libvmdk.h>

#include "ImageLayers.h"
#include "ImageOpeners.h"
#include "LibyalImage.h"

namespace pondrake::disk {
namespace {

const Library<libvmdk_handle_t, libvmdk_error_t> kVmdk{libvmdk_handle_initialize,
                                                       libvmdk_handle_free,
                                                       libvmdk_handle_close,
                                                       libvmdk_handle_read_buffer_at_offset,
                                                       libvmdk_handle_get_media_size,
                                                       libvmdk_error_backtrace_sprint,
                                                       libvmdk_error_free};

std::string VmdkMessage(libvmdk_error_t*& error) { return kVmdk.Message(error); }

bool HasMagic(const std::filesystem::path& path, std::string_view magic) {
    char head[8] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, head, magic.size(), 0);
    ::close(fd);
    return n == static_cast<ssize_t>(magic.size()) &&
           std::memcmp(head, magic.data(), magic.size()) == 0;
}

std::string Folder(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

using BfioPool = std::shared_ptr<libbfio_pool_t*>;

BfioPool NewPool() {
    return BfioPool(new libbfio_pool_t*(nullptr), [](libbfio_pool_t** p) {
        if (*p) libbfio_pool_free(p, nullptr);
        delete p;
    });
}

// A VMDK's descriptor and its extent files. A monolithic sparse image names
// itself as its one extent, by the name it was made with: this file is read
// whatever it is called now.
int OpenVmdkFiles(libvmdk_handle_t* handle, const std::filesystem::path& path, bool sparseExtent,
                  const BfioPool& pool, libvmdk_error_t** error) {
    const std::string folder = Folder(path);
    if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, error) != 1) return -1;
    int extents = 0, opened = -1;
    libbfio_handle_t* self = nullptr;
    if (sparseExtent && libvmdk_handle_get_number_of_extents(handle, &extents, nullptr) == 1 &&
        extents == 1 && libbfio_pool_initialize(pool.get(), 0, 0, nullptr) == 1 &&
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

// VMware's snapshots: each -000001.vmdk names its parent.
void OpenVmdkParents(libvmdk_handle_t* top, const std::filesystem::path& path,
                     const std::string& name, Layers<libvmdk_handle_t>& parents) {
    OpenLayers<libvmdk_handle_t, libvmdk_error_t>(
        kVmdk, libvmdk_handle_set_parent_handle, top, path, name, "parent", "a VMDK image",
        [&](libvmdk_handle_t* handle) {
            return HandedOutName(handle, libvmdk_handle_get_utf8_parent_filename_size,
                                 libvmdk_handle_get_utf8_parent_filename, VmdkMessage, name);
        },
        [](libvmdk_handle_t* handle, const std::filesystem::path& file, libvmdk_error_t** error,
           std::shared_ptr<void>& keep) {
            const BfioPool pool = NewPool();
            keep = pool;
            return OpenVmdkFiles(handle, file, HasMagic(file, "KDMV"), pool, error);
        },
        parents);
}

}  // namespace

std::shared_ptr<Medium> OpenVmdk(const std::filesystem::path& path, const std::string& name,
                                 bool sparseExtent) {
    // What the open handle reads through: its extents' pool and its parents.
    struct Kept {
        BfioPool pool = NewPool();
        Layers<libvmdk_handle_t> parents;
    };
    auto kept = std::make_shared<Kept>();
    return OpenImage<libvmdk_handle_t, libvmdk_error_t>(
        kVmdk, name,
        [&](libvmdk_handle_t* handle, libvmdk_error_t** error) {
            if (OpenVmdkFiles(handle, path, sparseExtent, kept->pool, error) != 1) return -1;
            OpenVmdkParents(handle, path, name, kept->parents);
            return 1;
        },
        kept);
}

}  // namespace pondrake::disk
