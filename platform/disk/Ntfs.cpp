#include "Ntfs.h"

#include <libbfio.h>
#include <libfsntfs.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "DiskError.h"
#include "LibyalError.h"
#include "LittleEndian.h"
#include "NameMatch.h"

namespace pondrake::disk {
namespace {

// An MFT record's header: where its update sequence lies and how many values
// it holds; each 512 bytes of the record end in the sequence's number.
constexpr std::uint32_t kUpdateSequenceOffset = 4;
constexpr std::uint32_t kUpdateSequenceCount = 6;
constexpr std::uint32_t kFixupStride = 512;
constexpr std::uint64_t kMftIndexMask = (std::uint64_t{1} << 48) - 1;  // a reference's index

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
    libfsntfs_file_entry_t* root = nullptr;
    libfsntfs_error_t* error = nullptr;
    if (libfsntfs_volume_get_root_directory(volume->volume_, &root, &error) != 1)
        volume->Fail(error);
    Entry at(root);
    std::string shown;  // the path as found, for messages
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            at = volume->Child(at.get(), path.substr(start, end - start), shown);
            if (!at) return nullptr;
            volume->CheckInUse(at.get(), shown);
        }
        start = end + 1;
    }
    // A folder by that name is no file to read.
    if (libfsntfs_file_entry_has_directory_entries_index(at.get(), nullptr) == 1) return nullptr;
    return std::make_unique<NtfsFile>(volume, at.release());
}

NtfsVolume::Entry NtfsVolume::Child(libfsntfs_file_entry_t* folder, const std::string& name,
                                    std::string& shown) const {
    const std::u16string wanted = std::filesystem::path(name).u16string();
    libfsntfs_file_entry_t* raw = nullptr;
    libfsntfs_error_t* error = nullptr;
    const int found = libfsntfs_file_entry_get_sub_file_entry_by_utf16_name(
        folder, reinterpret_cast<const uint16_t*>(wanted.data()), wanted.size(), &raw, &error);
    if (found < 0) Fail(error);
    if (found == 0) return nullptr;
    Entry entry(raw);
    std::u16string spelt = EntryName(entry.get());
    if (spelt != wanted) {
        // libfsntfs looks names up ignoring case and takes whichever entry its
        // index holds first: the one spelt as written, or a third spelling,
        // may be beside it. Every reader of a Windows tree takes the same one.
        int count = 0;
        if (libfsntfs_file_entry_get_number_of_sub_file_entries(folder, &count, &error) != 1)
            Fail(error);
        std::vector<std::u16string> names;
        for (int i = 0; i < count; ++i) {
            raw = nullptr;
            if (libfsntfs_file_entry_get_sub_file_entry_by_index(folder, i, &raw, &error) != 1)
                Fail(error);
            names.push_back(EntryName(Entry(raw).get()));
        }
        const NameMatch match = MatchName(names, wanted);
        const auto inFolder = [&](std::size_t i) {
            return name_ + "/" + (shown.empty() ? "" : shown + "/") +
                   std::filesystem::path(names[i]).string();
        };
        if (match.kind == NameMatch::Kind::Twins)
            throw DiskError(CaseTwins(inFolder(match.index), inFolder(match.other)));
        if (match.kind == NameMatch::Kind::One && names[match.index] != spelt) {
            raw = nullptr;
            if (libfsntfs_file_entry_get_sub_file_entry_by_index(
                    folder, static_cast<int>(match.index), &raw, &error) != 1)
                Fail(error);
            entry.reset(raw);
            spelt = names[match.index];
        }
    }
    shown += (shown.empty() ? "" : "/") + std::filesystem::path(spelt).string();
    return entry;
}

std::u16string NtfsVolume::EntryName(libfsntfs_file_entry_t* entry) const {
    std::size_t size = 0;
    libfsntfs_error_t* error = nullptr;
    const int has = libfsntfs_file_entry_get_utf16_name_size(entry, &size, &error);
    if (has < 0) Fail(error);
    if (has == 0 || size == 0) return {};
    std::u16string name(size, u'\0');
    if (libfsntfs_file_entry_get_utf16_name(entry, reinterpret_cast<uint16_t*>(name.data()), size,
                                            &error) != 1)
        Fail(error);
    name.resize(size - 1);  // without its terminator
    return name;
}

// The index of a folder may name a record that Windows freed (a deleted hive
// whose entry outlived it) or one torn while written: neither is the live
// file, whatever libfsntfs reads from it.
void NtfsVolume::CheckInUse(libfsntfs_file_entry_t* entry, const std::string& shown) const {
    libfsntfs_error_t* error = nullptr;
    const int allocated = libfsntfs_file_entry_is_allocated(entry, &error);
    if (allocated < 0) Fail(error);
    if (allocated == 0)
        throw DiskError(name_ + " is damaged: the MFT record of " + shown + " is not in use");
    std::uint64_t reference = 0;
    const int corrupted = libfsntfs_file_entry_is_corrupted(entry, &error);
    if (corrupted < 0 || libfsntfs_file_entry_get_file_reference(entry, &reference, &error) != 1)
        Fail(error);
    if (corrupted == 1 || Torn(reference & kMftIndexMask))
        throw DiskError(name_ + " is damaged: the MFT record of " + shown +
                        " is torn (its fixups do not match)");
}

// libfsntfs puts back each sector's last two bytes from the record's update
// sequence without comparing them with it, so the record is read raw, from
// the MFT's own data, and compared here.
bool NtfsVolume::Torn(std::uint64_t index) const {
    libfsntfs_error_t* error = nullptr;
    std::uint32_t size = 0;
    if (libfsntfs_volume_get_mft_entry_size(volume_, &size, &error) != 1) Fail(error);
    if (!mft_) {
        libfsntfs_file_entry_t* raw = nullptr;
        if (libfsntfs_volume_get_file_entry_by_index(volume_, 0, &raw, &error) != 1) Fail(error);
        mft_.reset(raw);
    }
    if (size == 0 || index > std::uint64_t{INT64_MAX} / size) return true;
    std::vector<std::uint8_t> record(size);
    const ssize_t n = libfsntfs_file_entry_read_buffer_at_offset(
        mft_.get(), record.data(), record.size(), static_cast<off64_t>(index * size), &error);
    if (n < 0) Fail(error);
    if (static_cast<std::size_t>(n) != record.size() || size < kFixupStride) return true;
    const std::uint16_t offset = Le16(&record[kUpdateSequenceOffset]);
    // The sequence: its number, then the bytes that number stands in for at
    // the end of each sector.
    const std::uint16_t count = Le16(&record[kUpdateSequenceCount]);
    if (count == 0) return false;
    if (offset + 2ull * count > size || (count - 1ull) * kFixupStride > size) return true;
    const std::uint16_t number = Le16(&record[offset]);
    for (std::size_t sector = 1; sector < count; ++sector)
        if (Le16(&record[sector * kFixupStride - 2]) != number) return true;
    return false;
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

}  // namespace pondrake::disk
