// The input as a BitLocker volume: its header, the three metadata copies and
// their entries, opened with no key (a stored clear key, when the input
// holds one that passes its tag) and read through; and as a startup key file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BitLocker.h"
#include "BitLockerMetadata.h"
#include "BytesMedium.h"
#include "DiskError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pondrake;
    auto volume = std::make_shared<disk::BytesMedium>(std::vector<std::uint8_t>(data, data + size));
    try {
        disk::ReadBitLockerMetadata(*volume, "fuzz");
        const auto unlocked = disk::UnlockBitLocker(volume, "fuzz", {});
        std::vector<std::uint8_t> piece(65536);
        for (std::uint64_t at = 0; at < unlocked->Size();) {
            const std::size_t n = unlocked->ReadAt(at, piece.data(), piece.size());
            if (n == 0) break;
            at += n;
        }
    } catch (const RegistryError&) {
    }
    try {
        disk::ReadStartupKey(disk::Secret(data, size), "fuzz.BEK");
    } catch (const RegistryError&) {
    }
    return 0;
}
