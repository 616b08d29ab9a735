#include "Partitions.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "LittleEndian.h"
#include "PartitionFormat.h"

namespace pondrake::disk {
namespace {

namespace mbr = format::mbr;
namespace mbr_entry = format::mbr_entry;
namespace gpt = format::gpt;
namespace gpt_entry = format::gpt_entry;

// More entries than any tool writes, so that a damaged count cannot make us
// read megabytes.
constexpr std::uint32_t kMaxGptEntries = 4096;
constexpr std::uint32_t kMaxGptEntrySize = 4096;
constexpr int kMaxLogicalPartitions = 256;
constexpr std::uint32_t kGptPiece = 64 * 1024;  // bytes of entries read at a time

bool ReadExactly(ReadSource& disk, std::uint64_t offset, void* into, std::size_t size) {
    return disk.ReadAt(offset, into, size) == size;
}

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

struct GptHeader {
    std::uint64_t entriesLba = 0;
    std::uint32_t entryCount = 0, entrySize = 0, entriesCrc = 0;
};

// The header at `lba` when its signature and checksum hold.
bool ReadGptHeader(ReadSource& disk, std::uint64_t lba, std::uint64_t sector, GptHeader& header) {
    std::vector<std::uint8_t> bytes(sector);
    if (!ReadExactly(disk, lba * sector, bytes.data(), bytes.size())) return false;
    if (std::memcmp(&bytes[gpt::kSignature], "EFI PART", 8) != 0) return false;
    const std::uint32_t size = Le32(&bytes[gpt::kHeaderSize]);
    if (size < gpt::kMinHeaderSize || size > sector) return false;
    const std::uint32_t crc = Le32(&bytes[gpt::kHeaderCrc]);
    std::memset(&bytes[gpt::kHeaderCrc], 0, 4);
    if (Crc(bytes.data(), size) != crc) return false;
    header.entriesLba = Le64(&bytes[gpt::kEntriesLba]);
    header.entryCount = Le32(&bytes[gpt::kEntryCount]);
    header.entrySize = Le32(&bytes[gpt::kEntrySize]);
    header.entriesCrc = Le32(&bytes[gpt::kEntriesCrc]);
    return header.entrySize >= gpt_entry::kMinSize && header.entrySize <= kMaxGptEntrySize &&
           header.entrySize % gpt_entry::kAlignment == 0 && header.entryCount <= kMaxGptEntries;
}

// The entries, read and checked a piece at a time: a header may claim up to
// 16 MiB of them, which need not be held at once.
bool ReadGptEntries(ReadSource& disk, const GptHeader& header, std::uint64_t sector,
                    std::uint64_t diskSize, PartitionTable& table) {
    const std::uint64_t start = header.entriesLba * sector;
    const std::uint64_t bytes = std::uint64_t{header.entryCount} * header.entrySize;
    // A table larger than what is left of the disk is damage, not a reason to read.
    if (header.entriesLba > diskSize / sector || bytes > diskSize - start) return false;
    const std::uint32_t perPiece = std::max<std::uint32_t>(1, kGptPiece / header.entrySize);
    std::vector<std::uint8_t> piece(std::size_t{std::min(perPiece, header.entryCount)} *
                                    header.entrySize);
    uLong crc = crc32(0, nullptr, 0);
    static constexpr std::array<std::uint8_t, gpt_entry::kTypeGuidSize> kUnused{};
    for (std::uint32_t first = 0; first < header.entryCount; first += perPiece) {
        const std::uint32_t count = std::min(perPiece, header.entryCount - first);
        const std::size_t size = std::size_t{count} * header.entrySize;
        if (!ReadExactly(disk, start + std::uint64_t{first} * header.entrySize, piece.data(), size))
            return false;
        crc = crc32(crc, piece.data(), static_cast<uInt>(size));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = &piece[std::size_t{i} * header.entrySize];
            if (std::memcmp(entry + gpt_entry::kTypeGuid, kUnused.data(), kUnused.size()) == 0)
                continue;
            const std::uint64_t firstLba = Le64(entry + gpt_entry::kFirstLba);
            const std::uint64_t lastLba = Le64(entry + gpt_entry::kLastLba);
            if (lastLba < firstLba || lastLba >> 48 != 0)
                continue;  // backwards, or beyond any disk
            table.partitions.push_back({static_cast<int>(first + i + 1), firstLba * sector,
                                        (lastLba - firstLba + 1) * sector});
        }
    }
    return static_cast<std::uint32_t>(crc) == header.entriesCrc;
}

// The primary table, else the backup at the disk's end.
bool ReadGpt(ReadSource& disk, std::uint64_t diskSize, PartitionTable& table, bool& signature) {
    for (const std::uint64_t sector : {512ull, 4096ull}) {
        char magic[8] = {};
        if (ReadExactly(disk, sector, magic, sizeof magic) &&
            std::memcmp(magic + gpt::kSignature, "EFI PART", 8) == 0)
            signature = true;
        GptHeader header;
        for (const std::uint64_t lba : {std::uint64_t{1}, diskSize / sector - 1}) {
            if (lba == 0 || diskSize < 2 * sector) continue;
            table.partitions.clear();
            if (ReadGptHeader(disk, lba, sector, header) &&
                ReadGptEntries(disk, header, sector, diskSize, table)) {
                table.kind = PartitionTable::Kind::Gpt;
                return true;
            }
        }
    }
    return false;
}

struct MbrEntry {
    std::uint8_t type = 0;
    std::uint64_t start = 0, sectors = 0;  // in 512-byte sectors
};
using MbrEntries = std::array<MbrEntry, mbr::kEntryCount>;

// The four entries when the sector looks like an MBR: the boot signature and
// each entry's boot flag 0x00 or 0x80 (a volume's boot sector fails the latter).
bool ReadMbr(ReadSource& disk, std::uint64_t offset, MbrEntries& entries) {
    std::uint8_t sector[mbr::kSize];
    if (!ReadExactly(disk, offset, sector, sizeof sector)) return false;
    if (sector[mbr::kBootSignature] != 0x55 || sector[mbr::kBootSignature + 1] != 0xAA)
        return false;
    for (int i = 0; i < mbr::kEntryCount; ++i) {
        const std::uint8_t* e = sector + mbr::kEntries + mbr::kEntrySize * i;
        const std::uint8_t flag = e[mbr_entry::kBootFlag];
        if (flag != 0x00 && flag != mbr_entry::kActive) return false;
        entries[i] = {e[mbr_entry::kType], Le32(e + mbr_entry::kFirstSector),
                      Le32(e + mbr_entry::kSectors)};
    }
    return true;
}

bool Extended(std::uint8_t type) {
    return type == mbr_entry::kExtended || type == mbr_entry::kExtendedLba ||
           type == mbr_entry::kExtendedLinux;
}

// The logical partitions: a chain of boot records, each with one partition
// (relative to itself) and the link to the next (relative to the first).
// Numbered on from `number`, as Linux numbers them across every extended
// partition; a damaged chain keeps what was read before the damage.
void ReadLogical(ReadSource& disk, std::uint64_t extendedStart, PartitionTable& table,
                 int& number) {
    std::set<std::uint64_t> seen;
    std::uint64_t at = extendedStart;
    const auto damaged = [&](const std::string& why) {
        if (table.damage.empty()) table.damage = "its chain of logical partitions " + why;
    };
    for (int records = 0;; ++records) {
        if (records == kMaxLogicalPartitions)
            return damaged("goes on past " + std::to_string(kMaxLogicalPartitions) +
                           ", the most that are read");
        if (!seen.insert(at).second) return damaged("loops back to sector " + std::to_string(at));
        MbrEntries entries;
        if (!ReadMbr(disk, at * mbr::kSectorSize, entries))
            return damaged("is broken at sector " + std::to_string(at) +
                           ", which is no boot record");
        const MbrEntry& logical = entries[format::ebr::kPartition];
        const MbrEntry& next = entries[format::ebr::kNext];
        if (logical.type != 0 && logical.sectors != 0)
            table.partitions.push_back({number++, (at + logical.start) * mbr::kSectorSize,
                                        logical.sectors * mbr::kSectorSize});
        if (!Extended(next.type) || next.start == 0) return;
        at = extendedStart + next.start;
    }
}

}  // namespace

PartitionTable ReadPartitionTable(ReadSource& disk, std::uint64_t diskSize) {
    PartitionTable table;
    MbrEntries entries;
    const bool hasMbr = ReadMbr(disk, 0, entries);
    bool protective = false;
    for (const MbrEntry& entry : entries)
        protective |= hasMbr && entry.type == mbr_entry::kProtective;
    bool signature = false;
    if (ReadGpt(disk, diskSize, table, signature)) return table;
    if (protective || signature) throw TableError("its GPT partition table is damaged");
    if (!hasMbr) return table;
    bool any = false;
    for (const MbrEntry& entry : entries) any |= entry.type != 0 && entry.sectors != 0;
    if (!any) return table;
    table.kind = PartitionTable::Kind::Mbr;
    int logical = 5;
    for (int i = 0; i < mbr::kEntryCount; ++i) {
        const MbrEntry& entry = entries[i];
        if (entry.type == 0 || entry.sectors == 0) continue;
        if (Extended(entry.type))
            ReadLogical(disk, entry.start, table, logical);
        else
            table.partitions.push_back(
                {i + 1, entry.start * mbr::kSectorSize, entry.sectors * mbr::kSectorSize});
    }
    return table;
}

}  // namespace pondrake::disk
