// The input as a BitLocker volume: its header, the three metadata copies and
// their entries, opened with no key (a stored clear key, when the input
// holds one that passes its tag) and read through; as a startup key file;
// and as a key file of any other kind (UTF-16, a recovery key file), whose
// recovery key is then checked for form.
// Each copy's checksum is made to hold first, or almost no change would get
// past it to the entries.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BitLocker.h"
#include "BitLockerFormat.h"
#include "BitLockerMetadata.h"
#include "BytesMedium.h"
#include "DiskError.h"
#include "LittleEndian.h"

namespace {

void MendChecksums(std::vector<std::uint8_t>& bytes) {
    namespace bde = pondrake::disk::bde;
    if (bytes.size() < bde::header::kSize) return;
    for (const std::uint32_t table :
         {bde::header::kMetadataOffsets, bde::header::kToGoMetadataOffsets})
        for (int copy = 0; copy < bde::header::kMetadataCopies; ++copy) {
            const std::uint64_t at = pondrake::Le64(bytes.data() + table + 8 * copy);
            if (at > bytes.size() || bytes.size() - at < bde::block::kAreaSize) continue;
            std::uint8_t* area = bytes.data() + at;
            const std::size_t validation =
                std::size_t{pondrake::Le16(area + bde::block::kValidationAt)} * 16;
            if (validation + bde::validation::kSize > bde::block::kAreaSize) continue;
            const auto crc =
                static_cast<std::uint32_t>(crc32(0, area, static_cast<uInt>(validation)));
            for (int b = 0; b < 4; ++b)
                area[validation + bde::validation::kCrc + b] =
                    static_cast<std::uint8_t>(crc >> (8 * b));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pondrake;
    std::vector<std::uint8_t> bytes(data, data + size);
    MendChecksums(bytes);
    auto volume = std::make_shared<disk::BytesMedium>(std::move(bytes));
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
    try {
        const disk::BitLockerKey key = disk::KeyFromFile(disk::Secret(data, size), "fuzz.txt");
        if (key.kind == disk::BitLockerKey::Kind::RecoveryPassword)
            disk::RecoveryKeyProblem(key.value, true);
    } catch (const RegistryError&) {
    }
    return 0;
}
