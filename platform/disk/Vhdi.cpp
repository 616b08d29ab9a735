// VHD and VHDX images, fixed or dynamic, through libvhdi.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libvhdi.h>

#include <cstring>
#include <vector>

#include "ImageOpeners.h"
#include "LibyalImage.h"

namespace pondrake::disk {
namespace {

// The libvhdi calls that OpenImage drives to create, read, size, close and free a handle, and to
// turn its errors into text.
const Library<libvhdi_file_t, libvhdi_error_t> kVhdi{
    libvhdi_file_initialize,     libvhdi_file_free,
    libvhdi_file_close,          libvhdi_file_read_buffer_at_offset,
    libvhdi_file_get_media_size, libvhdi_error_backtrace_sprint,
    libvhdi_error_free};

// True only when pread filled all `size` bytes, so a short read at the end of the file counts the
// same as a failed one.
bool Read(int fd, void* into, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Why a dynamic VHD lacking the footer libvhdi reads (at its end) cannot be
// read, or empty when it has one. qemu reads the copy at its start instead:
// a file whose blocks are all there is whole but for that copy.
std::string MissingFooter(int fd, const std::string& name) {
    struct stat info {};
    std::uint8_t footer[512] = {}, end[8] = {}, sparse[40] = {};
    if (::fstat(fd, &info) != 0 || !Read(fd, footer, sizeof footer, 0) ||
        std::memcmp(footer, "conectix", 8) != 0)
        return {};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Fields of the big-endian VHD footer: the 4-byte disk type at byte 60 (3 is dynamic) and the
    // 8-byte offset of the dynamic header at byte 16.
    const std::uint64_t type = BigEndian(footer + 60, 4), dynamic = BigEndian(footer + 16, 8);
    // Fixed images, files under two sectors, and files whose last 512 bytes start with the cookie
    // all return empty, so libvhdi judges them itself.
    if (type != 3 || size < 1024 ||
        (Read(fd, end, sizeof end, size - 512) && std::memcmp(end, "conectix", 8) == 0))
        return {};
    const std::string cut = name + " is damaged: it is cut short (";
    // Comparing against size - 40 keeps the header read inside the file, with no overflow from a
    // huge offset.
    if (dynamic > size - sizeof sparse || !Read(fd, sparse, sizeof sparse, dynamic) ||
        std::memcmp(sparse, "cxsparse", 8) != 0)
        return cut + "no footer at its end, no block table)";
    // From the dynamic header: the block table offset at byte 16, the entry count at 28 and the
    // block size at 32.
    const std::uint64_t table = BigEndian(sparse + 16, 8), entries = BigEndian(sparse + 28, 4),
                        block = BigEndian(sparse + 32, 4);
    // This bounds the table to the bytes left after it. For example, size 10000 and table 9000
    // allow 250 four-byte entries, so entries * 4 cannot overflow.
    if (table > size || entries > (size - table) / 4)
        return cut + "no footer at its end, its block table beyond it)";
    std::vector<std::uint8_t> sectors(entries * 4);
    if (!Read(fd, sectors.data(), sectors.size(), table)) return cut + "no block table)";
    // Each block: its bitmap of sectors in use, whole 512-byte sectors, then its data.
    const std::uint64_t bitmap = (block / 512 / 8 + 511) / 512 * 512;
    // Bitmap example: a 2097152-byte block is 4096 sectors, which need 512 bitmap bytes, already
    // one whole sector.
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t sector = BigEndian(&sectors[i * 4], 4);
        // 0xffffffff marks a block that was never allocated; every other block's bitmap and data
        // must end within the file.
        if (sector != 0xffffffff && sector * 512 + bitmap + block > size)
            return cut + "its blocks run past its end)";
    }
    // Reached only when the header and every block fit, so the file lacks nothing but its trailing
    // footer.
    return name +
           " is a dynamic VHD without the copy of its footer at its end, which cannot be read "
           "here; convert a copy first (qemu-img convert -O vpc, or -O raw) and give that";
}

}  // namespace

std::shared_ptr<Medium> OpenVhdi(const std::filesystem::path& path, const std::string& name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO. If the open fails, the check is skipped
    // and libvhdi's own open reports the error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        const std::string missing = MissingFooter(fd, name);
        ::close(fd);
        if (!missing.empty()) throw DiskError(missing);
    }
    return OpenImage<libvhdi_file_t, libvhdi_error_t>(
        kVhdi, name, [&](libvhdi_file_t* file, libvhdi_error_t** error) {
            if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, error) != 1) return -1;
            std::uint32_t type = 0;
            // A differencing image is refused once open. If the type cannot be read, the open
            // still succeeds.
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
