// qemu's qcow2 images through libqcow, an overlay read through its chain of
// backing files; encrypted ones, and features libqcow cannot read, refused.
#include <fcntl.h>
#include <unistd.h>

#include <libqcow.h>

#include <cstdio>

#include "ImageLayers.h"
#include "ImageOpeners.h"
#include "LibyalImage.h"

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

std::uint64_t BigEndian(const std::uint8_t* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[i];
    return value;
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

// The image opened, unless it is encrypted or uses what libqcow cannot read.
int OpenQcowFile(libqcow_file_t* file, const std::filesystem::path& path, const std::string& name,
                 libqcow_error_t** error) {
    if (const std::string feature = UnreadFeature(path); !feature.empty())
        throw DiskError(UnreadMessage(name + " is a qcow2 image", feature));
    if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, error) != 1) return -1;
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
            std::shared_ptr<void>&) {
            if (const std::string feature = UnreadFeature(below); !feature.empty())
                throw DiskError(UnreadMessage(name +
                                                  " holds only the changes to its backing file " +
                                                  DisplayName(below) + ", a qcow2 image",
                                              feature));
            return OpenQcowFile(file, below, DisplayName(below), error);
        },
        backing);
}

}  // namespace

std::shared_ptr<Medium> OpenQcow(const std::filesystem::path& path, const std::string& name) {
    // Backing files outlive the image that reads through them.
    auto backing = std::make_shared<Layers<libqcow_file_t>>();
    return OpenImage<libqcow_file_t, libqcow_error_t>(
        kQcow, name,
        [&](libqcow_file_t* file, libqcow_error_t** error) {
            if (OpenQcowFile(file, path, name, error) != 1) return -1;
            OpenBackingFiles(file, path, name, *backing);
            return 1;
        },
        backing);
}

}  // namespace pondrake::disk
