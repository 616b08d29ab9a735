#include "Ntfs.h"

#include <libbfio.h>
#include <libfsntfs.h>

#include <cstring>
#include <utility>

#include "DiskError.h"
#include "LibyalError.h"

namespace pondrake::disk {
namespace {

std::string Message(libfsntfs_error_t*& error) {
    return LibyalMessage(error, libfsntfs_error_backtrace_sprint, libfsntfs_error_free);
}

// A libbfio handle over a Medium: libfsntfs reads through it as through a
// file, so a volume inside an image or a partition needs no copy.
struct MediumIo {
    std::shared_ptr<Medium> medium;
    std::shared_ptr<std::exception_ptr> failure;  // the volume's, shared by clones
    std::uint64_t offset = 0;
};

MediumIo* Io(intptr_t* io) { return reinterpret_cast<MediumIo*>(io); }

int FreeIo(intptr_t** io, libbfio_error_t**) {
    delete Io(*io);
    *io = nullptr;
    return 1;
}
int CloneIo(intptr_t** into, intptr_t* from, libbfio_error_t**) {
    *into = reinterpret_cast<intptr_t*>(new MediumIo{Io(from)->medium, Io(from)->failure, 0});
    return 1;
}
int OpenIo(intptr_t*, int flags, libbfio_error_t**) {
    return (flags & LIBBFIO_ACCESS_FLAG_WRITE) != 0 ? -1 : 1;  // never written
}
int CloseIo(intptr_t*, libbfio_error_t**) { return 1; }
ssize_t ReadIo(intptr_t* handle, uint8_t* into, size_t size, libbfio_error_t**) {
    MediumIo* io = Io(handle);
    try {
        const std::size_t n = io->medium->ReadAt(io->offset, into, size);
        io->offset += n;
        return static_cast<ssize_t>(n);
    } catch (const std::exception&) {
        *io->failure = std::current_exception();
        return -1;  // libfsntfs reports the read as failed, without the reason
    }
}
off64_t SeekIo(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
    MediumIo* io = Io(handle);
    off64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<off64_t>(io->offset);
    else if (whence == SEEK_END)
        base = static_cast<off64_t>(io->medium->Size());
    else if (whence != SEEK_SET)
        return -1;
    if (offset < -base) return -1;
    io->offset = static_cast<std::uint64_t>(base + offset);
    return static_cast<off64_t>(io->offset);
}
int ExistsIo(intptr_t*, libbfio_error_t**) { return 1; }
int IsOpenIo(intptr_t*, libbfio_error_t**) { return 1; }
int SizeIo(intptr_t* handle, size64_t* size, libbfio_error_t**) {
    *size = Io(handle)->medium->Size();
    return 1;
}

}  // namespace

libbfio_handle_t* BfioHandle(std::shared_ptr<Medium> medium,
                             std::shared_ptr<std::exception_ptr> failure) {
    auto* io = new MediumIo{std::move(medium), std::move(failure), 0};
    libbfio_handle_t* handle = nullptr;
    libbfio_error_t* error = nullptr;
    if (libbfio_handle_initialize(&handle, reinterpret_cast<intptr_t*>(io), FreeIo, CloneIo, OpenIo,
                                  CloseIo, ReadIo, nullptr, SeekIo, ExistsIo, IsOpenIo, SizeIo,
                                  LIBBFIO_FLAG_IO_HANDLE_MANAGED, &error) != 1) {
        delete io;
        libbfio_error_free(&error);
        throw std::bad_alloc();
    }
    return handle;
}

namespace {

class NtfsFile final : public ReadSource {
public:
    NtfsFile(std::shared_ptr<NtfsVolume> volume, libfsntfs_file_entry_t* entry)
        : volume_(std::move(volume)), entry_(entry) {}
    ~NtfsFile() override { libfsntfs_file_entry_free(&entry_, nullptr); }
    NtfsFile(const NtfsFile&) = delete;
    NtfsFile& operator=(const NtfsFile&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        libfsntfs_error_t* error = nullptr;
        const ssize_t n = libfsntfs_file_entry_read_buffer_at_offset(
            entry_, into, size, static_cast<off64_t>(offset), &error);
        if (n < 0) volume_->Fail(error);
        return static_cast<std::size_t>(n);
    }

private:
    std::shared_ptr<NtfsVolume> volume_;  // the file's reads go through it
    libfsntfs_file_entry_t* entry_;
};

}  // namespace

NtfsVolume::NtfsVolume(std::shared_ptr<Medium> medium, std::string name) : name_(std::move(name)) {
    libbfio_handle_t* handle = BfioHandle(std::move(medium), readFailure_);
    libfsntfs_error_t* error = nullptr;
    if (libfsntfs_volume_initialize(&volume_, &error) != 1 ||
        libfsntfs_volume_open_file_io_handle(volume_, handle, LIBFSNTFS_OPEN_READ, &error) != 1) {
        libfsntfs_volume_free(&volume_, nullptr);
        libbfio_handle_free(&handle, nullptr);
        Fail(error);
    }
    // The volume keeps the handle it was opened with; closing the volume
    // does not free it, so it is freed here once the volume has let go.
    handle_ = handle;
}

NtfsVolume::~NtfsVolume() {
    libfsntfs_volume_close(volume_, nullptr);
    libfsntfs_volume_free(&volume_, nullptr);
    libbfio_handle_free(&handle_, nullptr);
}

std::unique_ptr<ReadSource> NtfsVolume::OpenFile(const std::shared_ptr<NtfsVolume>& volume,
                                                 const std::string& path) {
    libfsntfs_file_entry_t* entry = nullptr;
    libfsntfs_error_t* error = nullptr;
    const int found = libfsntfs_volume_get_file_entry_by_utf8_path(
        volume->volume_, reinterpret_cast<const uint8_t*>(path.data()), path.size(), &entry,
        &error);
    if (found < 0) volume->Fail(error);
    if (found == 0) return nullptr;
    // A folder by that name is no file to read.
    if (libfsntfs_file_entry_has_directory_entries_index(entry, nullptr) == 1) {
        libfsntfs_file_entry_free(&entry, nullptr);
        return nullptr;
    }
    return std::make_unique<NtfsFile>(volume, entry);
}

void NtfsVolume::Fail(libfsntfs_error_t*& error) const {
    const std::string why = Message(error);
    // libfsntfs says only that a read failed; what the medium said (an
    // image's damage, the system's reason) is what the user needs.
    if (const std::exception_ptr failure = std::exchange(*readFailure_, nullptr))
        std::rethrow_exception(failure);
    throw DiskError(name_ + " is damaged: " + why);
}

bool IsNtfs(const std::uint8_t* bootSector, std::size_t size) {
    return size >= 11 && std::memcmp(bootSector + 3, "NTFS    ", 8) == 0;
}

bool IsBitLocker(const std::uint8_t* bootSector, std::size_t size) {
    return size >= 11 && std::memcmp(bootSector + 3, "-FVE-FS-", 8) == 0;
}

}  // namespace pondrake::disk
