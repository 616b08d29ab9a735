#include "Partitions.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <set>

#include "LittleEndian.h"


namespace pondrake::disk {
namespace {

constexpr std::uint64_t kMbrSector = 512;
// More entries than any tool writes, so that a damaged count cannot make us
// read megabytes.
constexpr std::uint32_t kMaxGptEntries = 4096;
constexpr std::uint32_t kMaxGptEntrySize = 4096;
constexpr int kMaxLogicalPartitions = 256;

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
    if (std::memcmp(bytes.data(), "EFI PART", 8) != 0) return false;
    const std::uint32_t size = Le32(&bytes[12]);
    if (size < 92 || size > sector) return false;
    const std::uint32_t crc = Le32(&bytes[16]);
    std::memset(&bytes[16], 0, 4);
    if (Crc(bytes.data(), size) != crc) return false;
    header.entriesLba = Le64(&bytes[72]);
    header.entryCount = Le32(&bytes[80]);
    header.entrySize = Le32(&bytes[84]);
    header.entriesCrc = Le32(&bytes[88]);
    return header.entrySize >= 128 && header.entrySize <= kMaxGptEntrySize &&
           header.entrySize % 8 == 0 && header.entryCount <= kMaxGptEntries;
}

bool ReadGptEntries(ReadSource& disk, const GptHeader& header, std::uint64_t sector,
                    std::uint64_t diskSize, PartitionTable& table) {
    std::vector<std::uint8_t> entries(std::size_t{header.entryCount} * header.entrySize);
    if (header.entriesLba > diskSize / sector) return false;
    if (!ReadExactly(disk, header.entriesLba * sector, entries.data(), entries.size()) ||
        Crc(entries.data(), entries.size()) != header.entriesCrc)
        return false;
    static constexpr std::array<std::uint8_t, 16> kUnused{};
    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        const std::uint8_t* entry = &entries[std::size_t{i} * header.entrySize];
        if (std::memcmp(entry, kUnused.data(), kUnused.size()) == 0) continue;
        const std::uint64_t first = Le64(entry + 32), last = Le64(entry + 40);
        if (last < first || last >> 48 != 0) continue;  // backwards, or beyond any disk
        table.partitions.push_back(
            {static_cast<int>(i + 1), first * sector, (last - first + 1) * sector});
    }
    return true;
}

// The primary table, else the backup at the disk's end.
bool ReadGpt(ReadSource& disk, std::uint64_t diskSize, PartitionTable& table, bool& signature) {
    for (const std::uint64_t sector : {512ull, 4096ull}) {
        char magic[8] = {};
        if (ReadExactly(disk, sector, magic, sizeof magic) &&
            std::memcmp(magic, "EFI PART", 8) == 0)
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

// The four entries when the sector looks like an MBR: the boot signature and
// each entry's boot flag 0x00 or 0x80 (a volume's boot sector fails the latter).
bool ReadMbr(ReadSource& disk, std::uint64_t offset, std::array<MbrEntry, 4>& entries) {
    std::uint8_t sector[kMbrSector];
    if (!ReadExactly(disk, offset, sector, sizeof sector)) return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = sector + 446 + 16 * i;
        if (e[0] != 0x00 && e[0] != 0x80) return false;
        entries[i] = {e[4], Le32(e + 8), Le32(e + 12)};
    }
    return true;
}

bool Extended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The logical partitions: a chain of boot records, each with one partition
// (relative to itself) and the link to the next (relative to the first).
void ReadLogical(ReadSource& disk, std::uint64_t extendedStart, PartitionTable& table) {
    std::set<std::uint64_t> seen;
    std::uint64_t at = extendedStart;
    for (int number = 5; number < 5 + kMaxLogicalPartitions; ++number) {
        if (!seen.insert(at).second) throw TableError("its extended partition loops");
        std::array<MbrEntry, 4> entries;
        if (!ReadMbr(disk, at * kMbrSector, entries))
            throw TableError("its extended partition is damaged");
        if (entries[0].type != 0 && entries[0].sectors != 0)
            table.partitions.push_back({number, (at + entries[0].start) * kMbrSector,
                                        entries[0].sectors * kMbrSector});
        if (!Extended(entries[1].type) || entries[1].start == 0) return;
        at = extendedStart + entries[1].start;
    }
}

}  // namespace

PartitionTable ReadPartitionTable(ReadSource& disk, std::uint64_t diskSize) {
    PartitionTable table;
    std::array<MbrEntry, 4> entries;
    const bool mbr = ReadMbr(disk, 0, entries);
    bool protective = false;
    for (const MbrEntry& entry : entries) protective |= mbr && entry.type == 0xEE;
    bool signature = false;
    if (ReadGpt(disk, diskSize, table, signature)) return table;
    if (protective || signature) throw TableError("its GPT partition table is damaged");
    if (!mbr) return table;
    bool any = false;
    for (const MbrEntry& entry : entries) any |= entry.type != 0 && entry.sectors != 0;
    if (!any) return table;
    table.kind = PartitionTable::Kind::Mbr;
    for (int i = 0; i < 4; ++i) {
        const MbrEntry& entry = entries[i];
        if (entry.type == 0 || entry.sectors == 0) continue;
        if (Extended(entry.type))
            ReadLogical(disk, entry.start, table);
        else
            table.partitions.push_back({i + 1, entry.start * kMbrSector, entry.sectors * kMbrSector});
    }
    return table;
}

}  // namespace pondrake::disk
