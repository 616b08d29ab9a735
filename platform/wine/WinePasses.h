#pragma once
// The passes a store keeps over one system.reg, and which of them answers a
// key. A key asked for costs one pass that also reads its siblings, the same
// key in the other view (below SOFTWARE\Wow6432Node, or not) and whether that
// node exists: the probe asks for those next.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ReadSource.h"
#include "WineScan.h"

namespace pondrake::wine {

class Passes {
public:
    // A pass keeps at most about `maxRecords` key lines for its families, or
    // one for each `bytesPerRecord` bytes of the file when that is more.
    explicit Passes(std::size_t maxRecords, std::uint64_t bytesPerRecord = 0)
        : maxRecords_(maxRecords), bytesPerRecord_(bytesPerRecord) {}

    // The pass that answers the key of folded path `target`, made when none
    // does; the passes it held before may go.
    const Pass& For(ReadSource& file, PartsView target);

private:
    std::size_t maxRecords_;
    std::uint64_t bytesPerRecord_;
    std::vector<std::unique_ptr<Pass>> passes_;
};

}  // namespace pondrake::wine
