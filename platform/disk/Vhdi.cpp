// VHD and VHDX images, fixed or dynamic, through libvhdi.
#include <libvhdi.h>

#include "ImageOpeners.h"
#include "LibyalImage.h"

namespace pondrake::disk {
namespace {

const Library<libvhdi_file_t, libvhdi_error_t> kVhdi{
    libvhdi_file_initialize,     libvhdi_file_free,
    libvhdi_file_close,          libvhdi_file_read_buffer_at_offset,
    libvhdi_file_get_media_size, libvhdi_error_backtrace_sprint,
    libvhdi_error_free};

}  // namespace

std::shared_ptr<Medium> OpenVhdi(const std::filesystem::path& path, const std::string& name) {
    return OpenImage<libvhdi_file_t, libvhdi_error_t>(
        kVhdi, name, [&](libvhdi_file_t* file, libvhdi_error_t** error) {
            if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, error) != 1) return -1;
            std::uint32_t type = 0;
            if (libvhdi_file_get_disk_type(file, &type, error) == 1 &&
                type == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
                throw DiskError(name +
                                " is a differencing image, which holds only changes to "
                                "its parent; give the parent, or merge both first "
                                "(qemu-img convert)");
            return 1;
        });
}

}  // namespace pondrake::disk
