// The real libraries' calls, found past this program (RTLD_NEXT), with a size
// query that fails for the images FailSizeQueryOf names.
#include "FailingSizeQuery.h"

#include <dlfcn.h>
#include <unistd.h>
// As in the opener: Debian's header declares the file IO handle's open only
// when asked to.
#define HAVE_LIBBFIO 1
#include <libqcow.h>
#include <libvmdk.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace {

std::string& FailingEnd() {
    static std::string end;
    return end;
}

std::set<const void*>& Failing() {
    static std::set<const void*> handles;
    return handles;
}

// The descriptors of the failing image already seen opened.
std::set<std::string>& Seen() {
    static std::set<std::string> descriptors;
    return descriptors;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return !end.empty() && text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each library's handles and errors are all intptr_t: the call is told by name.
template <class Call>
Call Real(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

template <class Handle, class Error>
int Open(const char* name, Handle* handle, const char* path, int flags, Error** error) {
    const auto open = Real<int (*)(Handle*, const char*, int, Error**)>(name);
    const int opened = open(handle, path, flags, error);
    if (opened == 1 && EndsWith(path, FailingEnd())) Failing().insert(handle);
    return opened;
}

// An image opened through a file IO handle over a descriptor of its own:
// the failing one when a descriptor of that file, not seen before, is open.
template <class Handle, class Io, class Error>
int OpenIo(const char* name, Handle* handle, Io* io, int flags, Error** error) {
    const auto open = Real<int (*)(Handle*, Io*, int, Error**)>(name);
    const int opened = open(handle, io, flags, error);
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto file = std::filesystem::read_symlink(fd.path(), ec).string();
        if (opened == 1 && !ec && EndsWith(file, FailingEnd()) &&
            Seen().insert(fd.path().filename().string() + file).second)
            Failing().insert(handle);
    }
    return opened;
}

template <class Handle, class Error>
int MediaSize(const char* name, Handle* handle, size64_t* size, Error** error) {
    const auto query = Real<int (*)(Handle*, size64_t*, Error**)>(name);
    // Given nowhere to put the answer, the library refuses in its own words.
    return query(handle, Failing().count(handle) != 0 ? nullptr : size, error);
}

}  // namespace

void pondrake::test::FailSizeQueryOf(std::string pathEnd) {
    FailingEnd() = std::move(pathEnd);
    Failing().clear();
    Seen().clear();
}

extern "C" {

int libqcow_file_open_file_io_handle(libqcow_file_t* file, libbfio_handle_t* io, int access_flags,
                                     libqcow_error_t** error) {
    return OpenIo("libqcow_file_open_file_io_handle", file, io, access_flags, error);
}

int libqcow_file_get_media_size(libqcow_file_t* file, size64_t* media_size,
                                libqcow_error_t** error) {
    return MediaSize("libqcow_file_get_media_size", file, media_size, error);
}

int libvmdk_handle_open(libvmdk_handle_t* handle, const char* filename, int access_flags,
                        libvmdk_error_t** error) {
    return Open("libvmdk_handle_open", handle, filename, access_flags, error);
}

int libvmdk_handle_get_media_size(libvmdk_handle_t* handle, size64_t* media_size,
                                  libvmdk_error_t** error) {
    return MediaSize("libvmdk_handle_get_media_size", handle, media_size, error);
}

}  // extern "C"
