#pragma once
// A disk's bytes already in memory, for the disk layer's tests and fuzzing.
#include <vector>

#include "BytesSource.h"
#include "Medium.h"

namespace pondrake::disk {

class BytesMedium final : public Medium {
public:
    explicit BytesMedium(std::vector<std::uint8_t> bytes)
        : size_(bytes.size()), bytes_(std::move(bytes)) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        return bytes_.ReadAt(offset, into, size);
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::uint64_t size_;
    BytesSource bytes_;
};

}  // namespace pondrake::disk
