#pragma once
// From what the user gives to the volume master key: the recovery key's
// and password's stretch, a startup key, the clear key; every unwrapped key
// is checked by its AES-CCM tag before it is used.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BitLocker.h"
#include "BitLockerMetadata.h"

namespace pondrake::disk {

// The 16 bytes a recovery key stands for; nullopt when it is not 48 digits
// in 8 groups (dashes between them, or none), each divisible by 11 and below
// 720896. Spaces around and between groups are passed over; digits, spaces
// and dashes of other scripts count as theirs.
std::optional<Secret> RecoveryPasswordBytes(const Secret& typed);

// The password (UTF-8) as UTF-16LE; nullopt when it is not valid UTF-8.
std::optional<Secret> PasswordUtf16(const Secret& typed);

// The 256-bit key stretched from `initial` (a SHA-256) and the protector's salt.
Secret StretchKey(const Secret& initial, const std::array<std::uint8_t, 16>& salt);

// The key inside `wrapped`, when `key` opens it and its tag holds.
std::optional<Secret> UnwrapKey(const WrappedKey& wrapped, const Secret& key);

// Whether its protection is suspended: a clear key is stored.
bool HasClearKey(const BitLockerMetadata& metadata);

// What unlocks the volume, after "<volume> is locked with BitLocker: ".
std::string WhatUnlocks(const BitLockerMetadata& metadata);
// The same, its clear key left out (one that does not open it).
std::string WhatUnlocksWithKeys(const BitLockerMetadata& metadata);

// The volume as the one asked for its key is told of it.
LockedVolume Described(const BitLockerMetadata& metadata, const std::string& name);
// Its protectors as records of a volume left locked name them, joined by
// semicolons: "password;recovery_key"; a clear key is none, since it did
// not open it.
std::string ProtectorNames(const BitLockerMetadata& metadata);

// The volume master key `key` opens; throws DiskError naming `name` when it
// is of the wrong form or opens none, and says what else would.
Secret OpenMasterKey(const BitLockerMetadata& metadata, const std::string& name,
                     const BitLockerKey& key);

}  // namespace pondrake::disk
