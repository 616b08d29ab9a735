#pragma once
// A file's reads counted on their way: what a reader costs, seen from outside it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "ReadSource.h"

namespace pondrake {

struct ReadCounts {
    std::uint64_t bytes = 0;
    // Reads from the file's first byte: the Wine reader makes one when it
    // opens the file (to check its first line), then one at the start of
    // each pass over it.
    std::size_t fromStart = 0;

    std::size_t Passes() const { return fromStart > 0 ? fromStart - 1 : 0; }
};

class CountingSource final : public ReadSource {
public:
    CountingSource(std::unique_ptr<ReadSource> file, ReadCounts& counts)
        : file_(std::move(file)), counts_(counts) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset == 0) ++counts_.fromStart;
        const std::size_t n = file_->ReadAt(offset, into, size);
        counts_.bytes += n;
        return n;
    }

private:
    std::unique_ptr<ReadSource> file_;
    ReadCounts& counts_;
};

}  // namespace pondrake
