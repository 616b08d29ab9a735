// The real libraries' calls, found past this program (RTLD_NEXT), with a size
// query that fails for the images FailSizeQueryOf names.
#include "FailingSizeQuery.h"

#include <dlfcn.h>
#include <libqcow.h>
#include <libvmdk.h>

#include <cstring>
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

// Each library's handles and errors are all intptr_t: the call is told by name.
template <class Call>
Call Real(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

template <class Handle, class Error>
int Open(const char* name, Handle* handle, const char* path, int flags, Error** error) {
    const auto open = Real<int (*)(Handle*, const char*, int, Error**)>(name);
    const int opened = open(handle, path, flags, error);
    const std::string& end = FailingEnd();
    const std::size_t length = std::strlen(path);
    if (opened == 1 && !end.empty() && length >= end.size() &&
        end.compare(0, end.size(), path + length - end.size()) == 0)
        Failing().insert(handle);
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
}

extern "C" {

int libqcow_file_open(libqcow_file_t* file, const char* filename, int access_flags,
                      libqcow_error_t** error) {
    return Open("libqcow_file_open", file, filename, access_flags, error);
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
