// Files and block devices read with pread; an image told by its first bytes
// and handed to the opener for its format.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "DiskError.h"
#include "ImageOpeners.h"
#include "Medium.h"
#include "PosixReadSource.h"

namespace pondrake::disk {
namespace {

// A file or block device: the descriptor's reads, and the size found once.
class FileMedium final : public Medium {
public:
    // The size is the one OpenMedium found (fstat or BLKGETSIZE64) and is never asked for again;
    // reads go straight to the descriptor's ReadSource.
    FileMedium(int fd, std::uint64_t size, std::string name)
        : file_(FdReadSource(fd, std::move(name))), size_(size) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        return file_->ReadAt(offset, into, size);
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::unique_ptr<ReadSource> file_;
    std::uint64_t size_;
};

// A window onto another medium: offset 0 here is offset_ in whole, and reads stop at size_ bytes;
// holding whole keeps it open as long as the slice.
class SliceMedium final : public Medium {
public:
    SliceMedium(std::shared_ptr<Medium> whole, std::uint64_t offset, std::uint64_t size)
        : whole_(std::move(whole)), offset_(offset), size_(size) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= size_) return 0;
        // With size_ 100, a read of 50 bytes at offset 80 is cut to 20 and taken from whole at
        // offset_ + 80; at offset 100 or past it, nothing is read.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        return whole_->ReadAt(offset_ + offset, into, size);
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::shared_ptr<Medium> whole_;
    std::uint64_t offset_, size_;
};

// False whenever fewer bytes were read than the magic holds, so a short file never matches.
bool StartsWith(const std::uint8_t* bytes, std::size_t size, std::string_view magic) {
    return size >= magic.size() && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

}  // namespace

// The tail is the 8 bytes starting 512 before the end, where a fixed VHD's footer begins.
std::string ImageFormat(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
                        std::size_t tailSize) {
    if (StartsWith(head, headSize, "vhdxfile")) return "vhdx";
    // A dynamic VHD starts with a copy of its footer; a fixed one is a raw
    // disk followed by it.
    if (StartsWith(head, headSize, "conectix") || StartsWith(tail, tailSize, "conectix"))
        return "vhd";
    if (StartsWith(head, headSize, "KDMV") || StartsWith(head, headSize, "COWD") ||
        StartsWith(head, headSize, "# Disk DescriptorFile"))
        return "vmdk";
    if (StartsWith(head, headSize, "QFI\xfb")) return "qcow";
    // These signatures are given with their length because they hold a zero byte, which would end
    // a plain string early.
    if (StartsWith(head, headSize, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8)) ||
        StartsWith(head, headSize, std::string_view("EVF2\x0d\x0a\x81\x00", 8)))
        return "ewf";
    // Empty when no signature matches, and the file is then read as a raw disk.
    return {};
}

std::shared_ptr<Medium> Slice(std::shared_ptr<Medium> whole, std::uint64_t offset,
                              std::uint64_t size) {
    return std::make_shared<SliceMedium>(std::move(whole), offset, size);
}

// Opens path read-only and sizes it; only a regular file is probed for an image signature, and one
// with none is read raw like a block device.
std::shared_ptr<Medium> OpenMedium(const std::filesystem::path& path) {
    const std::string name = DisplayName(path);
    // O_NONBLOCK: a FIFO given by mistake must not hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw DiskError("cannot read " + name + ": " + ::strerror(errno));
    struct stat info {};
    std::uint64_t size = 0;
    // If fstat fails, info stays zeroed, so it is neither a regular file nor a block device and is
    // refused.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<std::uint64_t>(info.st_size);
    } else if (!S_ISBLK(info.st_mode) || ::ioctl(fd, BLKGETSIZE64, &size) != 0) {
        ::close(fd);
        throw DiskError(
            "cannot read " + name + ": " +
            (S_ISDIR(info.st_mode) ? "it is a folder" : "it is no disk, image or file"));
    }
    auto file = std::make_shared<FileMedium>(fd, size, name);
    // A block device is never probed for image signatures.
    if (!S_ISREG(info.st_mode)) return file;
    std::uint8_t head[32] = {}, tail[8] = {};
    const std::size_t headSize = file->ReadAt(0, head, sizeof head);
    // The tail is read only from files of at least 512 bytes, since its offset is size - 512; a
    // shorter file leaves tailSize 0 and cannot match a VHD footer.
    const std::size_t tailSize = size >= 512 ? file->ReadAt(size - 512, tail, sizeof tail) : 0;
    const std::string format = ImageFormat(head, headSize, tail, tailSize);
    if (format.empty()) return file;
    // The raw medium is released before the format's opener opens path itself.
    file.reset();
    if (format == "vhdx" || format == "vhd") return OpenVhdi(path, name);
    // The flag tells OpenVmdk whether the file is itself a sparse extent, judged by its first four
    // bytes.
    if (format == "vmdk") return OpenVmdk(path, name, std::memcmp(head, "KDMV", 4) == 0);
    if (format == "qcow") return OpenQcow(path, name);
    // Any format left here is ewf, the only other value ImageFormat returns.
    return OpenEwf(path, name);
}

}  // namespace pondrake::disk
