/*
 * Serves ReadAt from a byte vector it owns, copying only what lies within the vector's bounds.
 */
#pragma once
// A file's bytes already in memory, for tests and fuzzing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ReadSource.h"

namespace pondrake {

class BytesSource final : public ReadSource {
public:
    explicit BytesSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= bytes_.size()) return 0;
        // A read that crosses the end is cut short. With 10 bytes, offset 8 and size 5 copy 2
        // bytes, and offset 10 or more already returned 0 above.
        const std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
        std::memcpy(into, bytes_.data() + offset, n);
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace pondrake
