// EnCase images (E01, Ex01), in one segment or many, through libewf.
#include <libewf.h>

#include "ImageLayers.h"
#include "ImageOpeners.h"
#include "LibyalImage.h"

namespace pondrake::disk {
namespace {

namespace fs = std::filesystem;

const Library<libewf_handle_t, libewf_error_t> kEwf{
    libewf_handle_initialize,  libewf_handle_free,           libewf_handle_close,
    libewf_handle_read_random, libewf_handle_get_media_size, libewf_error_backtrace_sprint,
    libewf_error_free};

// The segment files libewf_glob finds beside the first (.E02, ..., .EAA).
class Segments {
public:
    Segments(const fs::path& first, const std::string& name) {
        const std::string path = first.string();
        libewf_error_t* error = nullptr;
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names_, &count_,
                        &error) != 1)
            throw DiskError(name + " is damaged: " + kEwf.Message(error));
    }
    ~Segments() { libewf_glob_free(names_, count_, nullptr); }
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;

    char* const* begin() const { return names_; }
    char* const* end() const { return names_ + count_; }
    char** names() const { return names_; }
    int count() const { return count_; }

private:
    char** names_ = nullptr;
    int count_ = 0;
};

// libewf opens every segment but the first blocking, and reads whatever a
// name leads to: each must be a file in the image's folder or below it (or
// below the folder the first segment's link leads to).
void CheckSegments(const fs::path& first, const Segments& segments, const std::string& name) {
    std::error_code ec;
    const fs::path given = fs::absolute(first, ec).parent_path();
    const fs::path folders[] = {fs::weakly_canonical(given, ec),
                                fs::weakly_canonical(fs::absolute(first, ec), ec).parent_path()};
    for (const char* segment : segments) {
        const fs::path file(segment);
        const std::string cannot = "cannot read " + name + ": its segment " + DisplayName(file);
        if (const std::string problem = LayerFileProblem(file); !problem.empty())
            throw DiskError(cannot + " " + problem +
                            "; give the set with every segment a file "
                            "beside the first");
        const fs::path real = fs::canonical(file, ec);
        if (ec || !(Inside(real, folders[0]) || Inside(real, folders[1])))
            throw DiskError(cannot + " leads out of the image's folder (to " + DisplayName(real) +
                            "); put the segments beside the first");
    }
}

}  // namespace

std::shared_ptr<Medium> OpenEwf(const std::filesystem::path& path, const std::string& name) {
    return OpenImage<libewf_handle_t, libewf_error_t>(
        kEwf, name, [&](libewf_handle_t* handle, libewf_error_t** error) {
            const Segments segments(path, name);
            CheckSegments(path, segments, name);
            if (libewf_handle_open(handle, segments.names(), segments.count(), LIBEWF_OPEN_READ,
                                   error) != 1)
                return -1;
            // A set missing a segment, or one cut short, opens: the lost
            // sectors then read as zeros.
            if (libewf_handle_segment_files_corrupted(handle, nullptr) == 1)
                throw DiskError(name +
                                " is damaged: a segment file of the set is missing or cut "
                                "short (found " +
                                DisplayName(fs::path(segments.names()[0]).filename()) + " to " +
                                DisplayName(fs::path(*(segments.end() - 1)).filename()) +
                                "; ewfverify says which sectors are lost)");
            return 1;
        });
}

}  // namespace pondrake::disk
