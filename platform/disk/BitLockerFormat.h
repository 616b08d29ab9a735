#pragma once
// Where each field of a BitLocker volume's records lies, in bytes from the
// record's start, as Windows 7 and later write them (metadata version 2). The
// reader, the tests' damage and the fuzzer's dictionary all use these names.
#include <cstdint>

namespace pondrake::disk::bde {

// The volume header: the volume's first sector as stored, which only points
// at the metadata (the NTFS boot sector it replaces is kept elsewhere).
namespace header {
inline constexpr std::uint32_t kSignature = 3;  // "-FVE-FS-", or "MSWIN4.1" for To Go
inline constexpr std::uint32_t kSignatureSize = 8;
inline constexpr std::uint32_t kBytesPerSector = 11;
inline constexpr std::uint32_t kIdentifier = 160;  // the BitLocker GUID
inline constexpr std::uint32_t kMetadataOffsets = 176;
inline constexpr std::uint32_t kToGoIdentifier = 424;  // the BitLocker GUID again
inline constexpr std::uint32_t kToGoMetadataOffsets = 440;
inline constexpr int kMetadataCopies = 3;  // three uint64 offsets in a row
inline constexpr std::uint32_t kSize = 512;
}  // namespace header

// Each metadata copy fills an area of 64 KiB: a block header, the metadata
// (a header, then entries) and the validation record after it.
namespace block {
inline constexpr std::uint32_t kSignature = 0;         // "-FVE-FS-"
inline constexpr std::uint32_t kValidationAt = 8;      // uint16, in 16-byte units
inline constexpr std::uint32_t kVersion = 10;          // 2 since Windows 7; 1 Vista
inline constexpr std::uint32_t kEncryptedSize = 16;    // bytes encrypted from the start
inline constexpr std::uint32_t kHeaderSectors = 28;    // the relocated first sectors
inline constexpr std::uint32_t kMetadataOffsets = 32;  // the three copies, again
inline constexpr std::uint32_t kHeaderOffset = 56;     // where the first sectors are kept
inline constexpr std::uint32_t kSize = 64;
inline constexpr std::uint32_t kAreaSize = 64 * 1024;
inline constexpr std::uint16_t kVersionSeven = 2;
inline constexpr std::uint16_t kVersionVista = 1;
}  // namespace block

// The metadata header, right after the block header; also the start of a
// startup key (.BEK) file.
namespace metadata {
inline constexpr std::uint32_t kSize = 0;  // header and entries
inline constexpr std::uint32_t kVersion = 4;
inline constexpr std::uint32_t kHeaderSize = 8;
inline constexpr std::uint32_t kSizeCopy = 12;
inline constexpr std::uint32_t kIdentifier = 16;
inline constexpr std::uint32_t kMethod = 36;  // the volume's cipher
inline constexpr std::uint32_t kEntries = 48;
}  // namespace metadata

// The validation record: a CRC-32 of the area's bytes before it.
namespace validation {
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kCrc = 4;
inline constexpr std::uint32_t kSize = 8;
}  // namespace validation

// A metadata entry: a header, then a value whose layout its value type gives;
// some values hold entries of their own after their fixed part.
namespace entry {
inline constexpr std::uint32_t kSize = 0;  // uint16, the header included
inline constexpr std::uint32_t kType = 2;
inline constexpr std::uint32_t kValueType = 4;
inline constexpr std::uint32_t kVersion = 6;
inline constexpr std::uint32_t kHeaderSize = 8;
}  // namespace entry

// What an entry is for.
namespace entry_type {
inline constexpr std::uint16_t kProperty = 0x0000;  // nested in another entry
inline constexpr std::uint16_t kVolumeMasterKey = 0x0002;
inline constexpr std::uint16_t kFullVolumeKey = 0x0003;
inline constexpr std::uint16_t kStartupKey = 0x0006;  // in a .BEK file
inline constexpr std::uint16_t kDescription = 0x0007;
inline constexpr std::uint16_t kVolumeHeader = 0x000F;
}  // namespace entry_type

// What its value holds.
namespace value_type {
inline constexpr std::uint16_t kKey = 1;
inline constexpr std::uint16_t kString = 2;
inline constexpr std::uint16_t kStretchKey = 3;
inline constexpr std::uint16_t kAesCcmKey = 5;
inline constexpr std::uint16_t kVolumeMasterKey = 8;
inline constexpr std::uint16_t kExternalKey = 9;
inline constexpr std::uint16_t kOffsetAndSize = 15;
}  // namespace value_type

// Key: the method it is for, then the key's bytes.
namespace key {
inline constexpr std::uint32_t kMethod = 0;
inline constexpr std::uint32_t kKey = 4;
}  // namespace key

// Stretch key: the salt of the password's or recovery password's stretch.
namespace stretch {
inline constexpr std::uint32_t kMethod = 0;
inline constexpr std::uint32_t kSalt = 4;
inline constexpr std::uint32_t kSaltSize = 16;
inline constexpr std::uint32_t kSize = 20;
}  // namespace stretch

// AES-CCM encrypted key: the nonce (a time and a counter), then the
// 16-byte tag and the encrypted bytes, which hold a key entry.
namespace ccm {
inline constexpr std::uint32_t kNonce = 0;
inline constexpr std::uint32_t kNonceSize = 12;
inline constexpr std::uint32_t kTag = 12;
inline constexpr std::uint32_t kTagSize = 16;
inline constexpr std::uint32_t kData = 28;
}  // namespace ccm

// Volume master key: who may unlock it, then its nested entries.
namespace vmk {
inline constexpr std::uint32_t kIdentifier = 0;
inline constexpr std::uint32_t kIdentifierSize = 16;
inline constexpr std::uint32_t kProtection = 26;
inline constexpr std::uint32_t kEntries = 28;
}  // namespace vmk

// External key (a startup key): its identifier, then nested entries.
namespace external {
inline constexpr std::uint32_t kIdentifier = 0;
inline constexpr std::uint32_t kEntries = 24;
}  // namespace external

// Offset and size (where the first sectors are kept).
namespace offset_size {
inline constexpr std::uint32_t kOffset = 0;
inline constexpr std::uint32_t kSize = 8;
inline constexpr std::uint32_t kValueSize = 16;
}  // namespace offset_size

// What protects a volume master key.
namespace protection {
inline constexpr std::uint16_t kClearKey = 0x0000;  // protection suspended
inline constexpr std::uint16_t kTpm = 0x0100;
inline constexpr std::uint16_t kStartupKey = 0x0200;
inline constexpr std::uint16_t kTpmAndStartupKey = 0x0300;
inline constexpr std::uint16_t kTpmAndPin = 0x0500;
inline constexpr std::uint16_t kRecoveryPassword = 0x0800;
inline constexpr std::uint16_t kSmartCard = 0x1000;
inline constexpr std::uint16_t kPassword = 0x2000;
}  // namespace protection

// The volume's cipher.
namespace method {
inline constexpr std::uint16_t kAesCbc128Diffuser = 0x8000;
inline constexpr std::uint16_t kAesCbc256Diffuser = 0x8001;
inline constexpr std::uint16_t kAesCbc128 = 0x8002;
inline constexpr std::uint16_t kAesCbc256 = 0x8003;
inline constexpr std::uint16_t kAesXts128 = 0x8004;
inline constexpr std::uint16_t kAesXts256 = 0x8005;
}  // namespace method

// The key stretch of passwords and recovery passwords: SHA-256 over this
// record, rounds times, each round's hash in kLast.
namespace stretch_state {
inline constexpr std::uint32_t kLast = 0;
inline constexpr std::uint32_t kInitial = 32;
inline constexpr std::uint32_t kSalt = 64;
inline constexpr std::uint32_t kCount = 80;
inline constexpr std::uint32_t kSize = 88;
inline constexpr std::uint32_t kRounds = 1u << 20;
}  // namespace stretch_state

}  // namespace pondrake::disk::bde
