#pragma once
// Where each field of a partition table's records lies, in bytes from the
// record's start, as fdisk, gdisk and Windows write them.
#include <cstdint>

namespace pondrake::disk::format {

// The master boot record: the disk's first 512 bytes. An extended boot record
// (EBR) has the same layout.
namespace mbr {
inline constexpr std::uint32_t kSize = 512;
inline constexpr std::uint64_t kSectorSize = 512;  // what its sector numbers count, on any disk
inline constexpr std::uint32_t kEntries = 446;
inline constexpr std::uint32_t kEntrySize = 16;
inline constexpr int kEntryCount = 4;
inline constexpr std::uint32_t kBootSignature = 510;  // 0x55 0xAA
}  // namespace mbr

// One of its four entries.
namespace mbr_entry {
inline constexpr std::uint32_t kBootFlag = 0;  // 0x00, or 0x80: the one to boot
inline constexpr std::uint32_t kType = 4;
inline constexpr std::uint32_t kFirstSector = 8;
inline constexpr std::uint32_t kSectors = 12;
inline constexpr std::uint8_t kActive = 0x80;
inline constexpr std::uint8_t kProtective = 0xEE;  // the whole disk is GPT's
// Types of an extended partition, which holds the chain of EBRs: DOS (CHS),
// Windows (LBA), Linux.
inline constexpr std::uint8_t kExtended = 0x05;
inline constexpr std::uint8_t kExtendedLba = 0x0F;
inline constexpr std::uint8_t kExtendedLinux = 0x85;
}  // namespace mbr_entry

// An extended boot record's entries: its logical partition (from the EBR
// itself) and the link to the next EBR (from the extended partition's start).
namespace ebr {
inline constexpr int kPartition = 0;
inline constexpr int kNext = 1;
}  // namespace ebr

// The GPT header, in the disk's second sector (LBA 1) and its last (the backup).
namespace gpt {
inline constexpr std::uint32_t kSignature = 0;  // "EFI PART"
inline constexpr std::uint32_t kHeaderSize = 12;
inline constexpr std::uint32_t kHeaderCrc = 16;  // CRC-32 of kHeaderSize bytes, itself zeroed
inline constexpr std::uint32_t kEntriesLba = 72;
inline constexpr std::uint32_t kEntryCount = 80;
inline constexpr std::uint32_t kEntrySize = 84;
inline constexpr std::uint32_t kEntriesCrc = 88;
inline constexpr std::uint32_t kMinHeaderSize = 92;
}  // namespace gpt

// One entry of the GPT's array.
namespace gpt_entry {
inline constexpr std::uint32_t kTypeGuid = 0;  // all zero: unused
inline constexpr std::uint32_t kTypeGuidSize = 16;
inline constexpr std::uint32_t kFirstLba = 32;
inline constexpr std::uint32_t kLastLba = 40;  // inclusive
inline constexpr std::uint32_t kMinSize = 128;
inline constexpr std::uint32_t kAlignment = 8;
}  // namespace gpt_entry

}  // namespace pondrake::disk::format
