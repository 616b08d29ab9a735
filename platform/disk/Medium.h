#pragma once
// The bytes of a disk or a volume: positioned reads plus a size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ReadSource.h"

namespace pondrake::disk {

class Medium : public ReadSource {
public:
    virtual std::uint64_t Size() const = 0;
};

// The file or block device, or the disk inside it when it is a VHD, VHDX,
// VMDK, qcow2 or EnCase image (told by content). Throws DiskError.
std::shared_ptr<Medium> OpenMedium(const std::filesystem::path& path);

// The image format by the first bytes (and for a fixed VHD, the last 512);
// empty for none.
std::string ImageFormat(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
                        std::size_t tailSize);

// `size` bytes of `whole` from `offset` on (a partition); reads stop at its end.
std::shared_ptr<Medium> Slice(std::shared_ptr<Medium> whole, std::uint64_t offset,
                              std::uint64_t size);

}  // namespace pondrake::disk
