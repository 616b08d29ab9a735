#pragma once
// A BitLocker volume's metadata as read from its first valid copy: what it
// is encrypted with, where its parts lie, and its wrapped keys.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BitLocker.h"
#include "Medium.h"

namespace pondrake::disk {

// A key encrypted with AES-CCM: its nonce and its tag, then its bytes.
struct WrappedKey {
    std::array<std::uint8_t, 12> nonce{};
    std::vector<std::uint8_t> tagAndData;
};

// One volume master key and what it is protected by.
struct MasterKey {
    Guid identifier{};
    std::uint16_t protection = 0;
    std::optional<std::array<std::uint8_t, 16>> salt;  // passwords and recovery passwords
    std::optional<WrappedKey> wrapped;
    Secret clearKey;  // protection suspended: the key that unwraps it
};

struct BitLockerMetadata {
    std::uint32_t sectorSize = 512;
    std::uint16_t method = 0;
    std::uint64_t encryptedSize = 0;  // from the start; the rest is plain
    std::uint64_t headerOffset = 0;   // where the first sectors are kept
    std::uint64_t headerSize = 0;
    std::array<std::uint64_t, 3> metadataOffsets{};
    std::vector<MasterKey> masterKeys;
    std::optional<WrappedKey> volumeKey;
};

// The metadata of the volume; throws DiskError naming `name` when no copy is
// intact, when they contradict each other or the volume, or when the
// volume is of a version not read here.
BitLockerMetadata ReadBitLockerMetadata(Medium& volume, const std::string& name);

// The key a startup key (.BEK) file holds, and its identifier; throws
// DiskError naming the file when it holds none.
struct StartupKey {
    Guid identifier{};
    Secret key;
};
StartupKey ReadStartupKey(const Secret& file, const std::string& fileName);

}  // namespace pondrake::disk
