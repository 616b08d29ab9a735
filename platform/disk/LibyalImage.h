#pragma once
// An image opened by its libyal library, read as a Medium: one template for
// every library, since their calls have one shape.
#include <libbfio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "DiskError.h"
#include "LibyalError.h"
#include "Medium.h"

namespace pondrake::disk {

// An image opened by its library: `read` reads at an offset, `close` frees.
class ImageMedium final : public Medium {
public:
    using Read = std::function<ssize_t(void*, std::size_t, std::uint64_t, std::string&)>;
    ImageMedium(Read read, std::function<void()> close, std::uint64_t size, std::string name)
        : read_(std::move(read)), close_(std::move(close)), size_(size), name_(std::move(name)) {}
    ~ImageMedium() override { close_(); }
    ImageMedium(const ImageMedium&) = delete;
    ImageMedium& operator=(const ImageMedium&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= size_) return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        std::string error;
        const ssize_t n = read_(into, size, offset, error);
        if (n < 0) throw DiskError(name_ + " is damaged: " + error);
        return static_cast<std::size_t>(n);
    }
    std::uint64_t Size() const override { return size_; }

private:
    Read read_;
    std::function<void()> close_;
    std::uint64_t size_;
    std::string name_;
};

// libyal's calls have one shape per library: Open(handle, name) and
// ReadAt(handle, buffer, size, offset); the error type is each library's own.
template <class Handle, class Error>
struct Library {
    int (*initialize)(Handle**, Error**);
    int (*free)(Handle**, Error**);
    int (*close)(Handle*, Error**);
    ssize_t (*readAt)(Handle*, void*, std::size_t, off64_t, Error**);
    int (*mediaSize)(Handle*, size64_t*, Error**);
    int (*errorSprint)(Error*, char*, std::size_t);
    void (*errorFree)(Error**);

    std::string Message(Error*& error) const {
        return LibyalMessage(error, errorSprint, errorFree);
    }
};

// The bytes the open image holds; false with the library's reason when it
// cannot say (a size taken as 0 would refuse a good image).
template <class Handle, class Error>
bool MediaSize(const Library<Handle, Error>& lib, Handle* handle, std::uint64_t& size,
               std::string& why) {
    size64_t bytes = 0;
    Error* error = nullptr;
    if (lib.mediaSize(handle, &bytes, &error) != 1) {
        why = lib.Message(error);
        return false;
    }
    size = bytes;
    return true;
}

// keep: what the open handle uses and must outlive it.
template <class Handle, class Error>
std::shared_ptr<Medium> OpenImage(const Library<Handle, Error>& lib, const std::string& name,
                                  const std::function<int(Handle*, Error**)>& open,
                                  std::shared_ptr<void> keep = nullptr) {
    Handle* handle = nullptr;
    Error* error = nullptr;
    if (lib.initialize(&handle, &error) != 1)
        throw DiskError("cannot read " + name + ": " + lib.Message(error));
    const auto release = [lib, handle, keep]() mutable {
        lib.close(handle, nullptr);
        lib.free(&handle, nullptr);
    };
    int opened = -1;
    try {
        opened = open(handle, &error);
    } catch (...) {
        // Refused after opening (a differencing or encrypted image, a chain
        // that cannot be read); closing one never opened is a harmless no.
        lib.close(handle, nullptr);
        lib.free(&handle, nullptr);
        throw;
    }
    std::uint64_t size = 0;
    std::string why;
    if (opened != 1) why = lib.Message(error);
    if (opened != 1 || !MediaSize(lib, handle, size, why)) {
        lib.free(&handle, nullptr);
        throw DiskError(name + " is damaged: " + why);
    }
    auto read = [lib, handle](void* into, std::size_t size, std::uint64_t offset,
                              std::string& why) {
        Error* error = nullptr;
        const ssize_t n = lib.readAt(handle, into, size, static_cast<off64_t>(offset), &error);
        if (n < 0) why = lib.Message(error);
        return n;
    };
    return std::make_shared<ImageMedium>(read, release, size, name);
}

}  // namespace pondrake::disk
