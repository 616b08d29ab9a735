// EnCase images (E01, Ex01), in one segment or many, through libewf.
#include <libewf.h>

#include "ImageOpeners.h"
#include "LibyalImage.h"

namespace pondrake::disk {
namespace {

const Library<libewf_handle_t, libewf_error_t> kEwf{
    libewf_handle_initialize,  libewf_handle_free,           libewf_handle_close,
    libewf_handle_read_random, libewf_handle_get_media_size, libewf_error_backtrace_sprint,
    libewf_error_free};

}  // namespace

std::shared_ptr<Medium> OpenEwf(const std::filesystem::path& path, const std::string& name) {
    return OpenImage<libewf_handle_t, libewf_error_t>(
        kEwf, name, [&](libewf_handle_t* handle, libewf_error_t** error) {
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

}  // namespace pondrake::disk
