// qemu's qcow2 images through libqcow, an overlay read through its chain of
// backing files; encrypted ones refused.
#include <libqcow.h>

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

// The image opened, unless it is encrypted.
int OpenQcowFile(libqcow_file_t* file, const std::filesystem::path& path, const std::string& name,
                 libqcow_error_t** error) {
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
        [](libqcow_file_t* file, const std::filesystem::path& below, libqcow_error_t** error,
           std::shared_ptr<void>&) { return OpenQcowFile(file, below, DisplayName(below), error); },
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
