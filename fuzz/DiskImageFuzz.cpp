// The input as a whole disk: partition tables, volume boot sectors and the
// NTFS volumes libfsntfs opens through our reads, down to the hive's bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BytesMedium.h"
#include "DiskError.h"
#include "Medium.h"
#include "WindowsDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pondrake;
    auto disk = std::make_shared<disk::BytesMedium>(std::vector<std::uint8_t>(data, data + size));
    try {
        for (const WindowsInstallation& found : disk::FindOnMedium(disk, "fuzz")) {
            std::vector<std::uint8_t> piece(4096);
            const auto hive = found.OpenSoftware();
            // A damaged run list may claim any size: a bounded read is enough.
            for (std::uint64_t at = 0; at < (1u << 22);) {
                const std::size_t n = hive->ReadAt(at, piece.data(), piece.size());
                if (n == 0) break;
                at += n;
            }
            found.OpenSoftwareLog(".LOG1");
        }
    } catch (const RegistryError&) {
    }
    return 0;
}
