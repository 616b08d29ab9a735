#pragma once
// Where each field of a hive's records lies, in bytes from the record's start
// (for cells: from the cell's data, after its 4-byte size), as Windows writes
// them. The reader, its log replay and the tests' writer all use these names.
#include <cstdint>

namespace pondrake::hive::format {

// The base block: the file's first 4 KB; its checksum covers the first 508 bytes.
namespace base {
inline constexpr std::uint32_t kSignature = 0;  // "regf"
inline constexpr std::uint32_t kPrimarySequence = 4;
inline constexpr std::uint32_t kSecondarySequence = 8;
inline constexpr std::uint32_t kMajor = 20;
inline constexpr std::uint32_t kMinor = 24;
inline constexpr std::uint32_t kFileType = 28;    // 0 hive, 1/2 old logs, 6 new log
inline constexpr std::uint32_t kFileFormat = 32;  // 1: memory image
inline constexpr std::uint32_t kRootCell = 36;
inline constexpr std::uint32_t kBinsSize = 40;  // bytes of hive bins data
inline constexpr std::uint32_t kClustering = 44;
inline constexpr std::uint32_t kChecksummed = 508;  // bytes the checksum covers
inline constexpr std::uint32_t kChecksum = 508;
inline constexpr std::uint32_t kHeaderSize = 512;  // what is parsed of it
inline constexpr std::uint32_t kSize = 4096;
inline constexpr std::uint32_t kHiveType = 0;
inline constexpr std::uint32_t kNewLogType = 6;
}  // namespace base

// A hive bin: a 32-byte header, then cells up to its size (whole pages).
namespace hbin {
inline constexpr std::uint32_t kSignature = 0;  // "hbin"
inline constexpr std::uint32_t kOffset = 4;     // its own offset in the bins data
inline constexpr std::uint32_t kSize = 8;
inline constexpr std::uint32_t kHeaderSize = 32;
}  // namespace hbin

// A cell: a signed 32-bit size (negative: in use), then its data. Cells start
// and end on 8-byte boundaries.
namespace cell {
inline constexpr std::uint32_t kSizeField = 4;
inline constexpr std::uint32_t kAlignment = 8;
inline constexpr std::uint32_t kMinSize = 8;    // the size field and the smallest data
inline constexpr std::uint32_t kSignature = 0;  // a record's two letters, from the data
inline constexpr std::uint32_t kSignatureSize = 2;
}  // namespace cell

// Key node.
namespace nk {
inline constexpr std::uint32_t kFlags = 2;
inline constexpr std::uint32_t kParent = 16;
inline constexpr std::uint32_t kSubkeyCount = 20;
inline constexpr std::uint32_t kVolatileSubkeyCount = 24;
inline constexpr std::uint32_t kSubkeyList = 28;
inline constexpr std::uint32_t kVolatileSubkeyList = 32;
inline constexpr std::uint32_t kValueCount = 36;
inline constexpr std::uint32_t kValueList = 40;
inline constexpr std::uint32_t kSecurity = 44;
inline constexpr std::uint32_t kClassName = 48;
inline constexpr std::uint32_t kNameLength = 72;
inline constexpr std::uint32_t kName = 76;
inline constexpr std::uint16_t kCompressedName = 0x0020;  // flag: Latin-1 name
inline constexpr std::uint16_t kRootFlags = 0x000C;       // hive entry, no delete
}  // namespace nk

// Value node.
namespace vk {
inline constexpr std::uint32_t kNameLength = 2;
inline constexpr std::uint32_t kDataSize = 4;  // the high bit: data kept in kData itself
inline constexpr std::uint32_t kData = 8;
inline constexpr std::uint32_t kType = 12;
inline constexpr std::uint32_t kFlags = 16;
inline constexpr std::uint32_t kName = 20;
inline constexpr std::uint32_t kInlineData = 0x80000000u;
inline constexpr std::uint32_t kMaxInline = 4;
inline constexpr std::uint16_t kAsciiName = 0x0001;  // flag: Latin-1 name
}  // namespace vk

// Subkey lists: lf and lh (element: key node, name hint), li (key node), ri
// (element: a leaf list of the other kinds).
namespace list {
inline constexpr std::uint32_t kCount = 2;  // 16 bits
inline constexpr std::uint32_t kElements = 4;
inline constexpr std::uint32_t kHintedWidth = 8;  // lf, lh
inline constexpr std::uint32_t kPlainWidth = 4;   // li, ri
inline constexpr std::uint32_t kHint = 4;         // within an lf/lh element
}  // namespace list

// Big data: a value's data in segments, from hive version 1.4.
namespace db {
inline constexpr std::uint32_t kSegmentCount = 2;  // 16 bits
inline constexpr std::uint32_t kSegmentList = 4;   // a cell of 32-bit offsets
inline constexpr std::uint32_t kSize = 8;
inline constexpr std::uint32_t kSegment = 16344;  // data bytes in each full segment
inline constexpr std::uint32_t kFromMinor = 4;
}  // namespace db

// Security record (skipped by the reader; the writer shares one).
namespace sk {
inline constexpr std::uint32_t kFlink = 4;
inline constexpr std::uint32_t kBlink = 8;
inline constexpr std::uint32_t kReferences = 12;
inline constexpr std::uint32_t kDescriptorSize = 16;
inline constexpr std::uint32_t kDescriptor = 20;
}  // namespace sk

// New-format transaction log entries ("HvLE"), after the log's 512-byte header.
namespace hvle {
inline constexpr std::uint32_t kSignature = 0;
inline constexpr std::uint32_t kSize = 4;
inline constexpr std::uint32_t kSequence = 12;
inline constexpr std::uint32_t kBinsSize = 16;
inline constexpr std::uint32_t kPageCount = 20;
inline constexpr std::uint32_t kBodyHash = 24;  // Marvin32 of the bytes after the header
inline constexpr std::uint32_t kHeadHash = 32;  // Marvin32 of the first 32 bytes
inline constexpr std::uint32_t kHeaderSize = 40;
inline constexpr std::uint32_t kHeadHashed = 32;
inline constexpr std::uint32_t kPageRefSize = 8;
inline constexpr std::uint32_t kPageRefOffset = 0;  // within a page reference
inline constexpr std::uint32_t kPageRefLength = 4;
inline constexpr std::uint32_t kLogSector = 512;
}  // namespace hvle

// The smallest cell a key node can take: its size field, its fixed part,
// rounded up to the alignment. No hive holds more keys than its data has room
// for such cells.
inline constexpr std::uint32_t kMinKeyCell = (cell::kSizeField + nk::kName + 7) / 8 * 8;
inline constexpr std::uint32_t kMinValueCell = (cell::kSizeField + vk::kName + 7) / 8 * 8;

}  // namespace pondrake::hive::format
