// Disks that are odd or damaged in the ways real ones are
// (tests/disk/make-odd-disks.sh, and tables built here where no tool writes
// them): whatever is readable is read and each volume once, partitions are
// numbered as Linux numbers them, names are taken as every reader of a
// Windows tree takes them, and damage is said, never read as the live hive.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "BlkidPartitions.h"
#include "BytesMedium.h"
#include "DiskError.h"
#include "DiskImages.h"
#include "Files.h"
#include "HiveRegistry.h"
#include "LibyalError.h"
#include "Medium.h"
#include "Partitions.h"
#include "WindowsDisk.h"

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

// One row: the disk image to read, every installation expected on it in order, and the one warning
// expected for what could not be read.
struct Readable {
    const char* name;
    const char* file;
    // Each installation's name (after the folder) and the hive its SOFTWARE holds.
    std::vector<std::pair<std::string, std::string>> installations;
    const char* warning;  // what is said of the rest, after the folder; "" for nothing
};

class ReadWhatIsReadable : public ::testing::TestWithParam<Readable> {};

TEST_P(ReadWhatIsReadable, EachVolumeOnceByItsLinuxNumber) {
    REQUIRE_ODD_DISKS();
    const Readable& c = GetParam();
    std::vector<std::string> warnings;
    // Warnings go to the callback and reading goes on, so a damaged disk still returns its
    // readable installations; a file name ending in #N, as in the second-extended row, names that
    // one partition.
    const auto found = FindInstallations(OddDisks() / c.file,
                                         [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_EQ(found.size(), c.installations.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        // An installation on a partitioned disk is named by its file and #N, N being the number
        // Linux gives the partition; a bare NTFS volume keeps its file name alone.
        EXPECT_EQ(found[i].Name(), (OddDisks() / c.installations[i].first).string());
        // EXPECT_TRUE on == so that a mismatch prints only the installation's name, not two whole
        // hives.
        EXPECT_TRUE(ReadAll(*found[i].OpenSoftware()) ==
                    ReadBytes(OddDisks() / c.installations[i].second))
            << found[i].Name();
    }
    if (*c.warning == '\0') {
        // front() is reached only when this expectation fails, since gtest streams the message
        // only then, so the list is not empty there.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], (OddDisks() / c.warning).string());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    OddDisks, ReadWhatIsReadable,
    ::testing::Values(
        Readable{"TwinFoldersTheOneSpeltAsAsked", "twins.ntfs", {{"twins.ntfs", "sample.hive"}}, ""},
        Readable{"TwinHivesTheOneSpeltAsAsked", "twin-hives.ntfs", {{"twin-hives.ntfs", "sample.hive"}}, ""},
        Readable{"TwoExtendedPartitionsNumberedOn", "two-extended.img",
                 {{"two-extended.img#5", "other.hive"}, {"two-extended.img#6", "sample.hive"}}, ""},
        Readable{"SecondExtendedsLogicalNamed", "two-extended.img#6", {{"two-extended.img#6", "sample.hive"}}, ""},
        Readable{"ChainBrokenAfterALogical", "broken-chain.img",
                 {{"broken-chain.img#1", "sample.hive"}, {"broken-chain.img#5", "other.hive"}},
                 "broken-chain.img is damaged: its chain of logical partitions is broken at sector "
                 "36864, which is no boot record"},
        Readable{"ChainBrokenAtItsStart", "broken-first.img", {{"broken-first.img#1", "sample.hive"}},
                 "broken-first.img is damaged: its chain of logical partitions is broken at sector "
                 "18432, which is no boot record"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct Damage {
    const char* name;
    const char* file;
    const char* message;  // '@' for the folder
};

class SaidNotGuessed : public ::testing::TestWithParam<Damage> {};

// The disk must throw a DiskError whose text equals the row's message exactly, not just contains
// it; any other exception, or none, fails the row.
TEST_P(SaidNotGuessed, WithTheVolumesName) {
    REQUIRE_ODD_DISKS();
    const Damage& c = GetParam();
    try {
        FindInstallations(OddDisks() / c.file);
        FAIL() << "read";
    } catch (const disk::DiskError& error) {
        std::string message = c.message;
        // Replaces each '@' with the folder and a slash, so "@freed.ntfs" becomes
        // <folder>/freed.ntfs.
        for (std::size_t at; (at = message.find('@')) != std::string::npos;)
            message.replace(at, 1, OddDisks().string() + "/");
        EXPECT_EQ(error.what(), message);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    OddDisks, SaidNotGuessed,
    ::testing::Values(
        Damage{"TwinsNoneSpeltAsAsked", "twins-unclear.ntfs",
               "@twins-unclear.ntfs/WINDOWS and @twins-unclear.ntfs/windows differ only in case; "
               "which one is the registry is unclear"},
        Damage{"HiveRecordFreed", "freed.ntfs",
               "@freed.ntfs is damaged: the MFT record of Windows/System32/config/SOFTWARE is not in use"},
        Damage{"HiveRecordTorn", "torn.ntfs",
               "@torn.ntfs is damaged: the MFT record of Windows/System32/config/SOFTWARE is torn "
               "(its fixups do not match)"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The mounted-tree reader, given the same names in a folder, takes the same
// entry, or refuses the same twins.
TEST(TwinNames, BothReadersTakeTheSameOne) {
    REQUIRE_ODD_DISKS();
    // Each volume's twin paths are rebuilt here as real folders, so the mounted-tree reader sees
    // the same spellings the volume holds.
    const fs::path tree = fs::path(::testing::TempDir()) / "twin-names";
    // clang-format off
    const struct { const char* volume; std::vector<std::pair<const char*, const char*>> hives; } cases[] = {
        {"twins.ntfs", {{"Windows/System32/config/SOFTWARE", "sample.hive"},
                        {"WINDOWS/System32/config/SOFTWARE", "other.hive"}}},
        {"twins-unclear.ntfs", {{"windows/System32/config/SOFTWARE", "sample.hive"},
                                {"WINDOWS/System32/config/SOFTWARE", "other.hive"}}},
        {"twin-hives.ntfs", {{"Windows/System32/config/SOFTWARE", "sample.hive"},
                             {"Windows/System32/config/software", "other.hive"}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        // Cleared before each case: a spelling left over from the previous case would add a twin
        // and change which entry the reader takes.
        fs::remove_all(tree);
        for (const auto& [path, hive] : c.hives) {
            fs::create_directories((tree / path).parent_path());
            // Each spelling gets a different hive, so the bytes read show which twin was taken.
            fs::copy_file(OddDisks() / hive, tree / path);
        }
        std::string mounted, unmounted;
        try {
            mounted = ReadBytes(FindWindowsHive(tree));
        } catch (const RegistryError& error) {
            mounted = error.what();
            // Only the text from the last '/' on is compared, since the two readers name different
            // roots: "…/WINDOWS and …/windows differ only in case; …" keeps "/windows differ only
            // in case; which one is the registry is unclear".
            mounted.erase(0, mounted.rfind('/'));  // the twin's name on, not the folder's
        }
        try {
            const auto found = FindInstallations(OddDisks() / c.volume);
            unmounted = ReadAll(*found.at(0).OpenSoftware());
        } catch (const RegistryError& error) {
            unmounted = error.what();
            unmounted.erase(0, unmounted.rfind('/'));
        }
        // Either both readers took the same hive, byte for byte, or both refused with the same
        // tail; only the first 200 characters of each are printed.
        EXPECT_TRUE(mounted == unmounted) << mounted.substr(0, 200) << "\n"
                                          << unmounted.substr(0, 200);
    }
    fs::remove_all(tree);
}

// Our partition table reader must list the same numbers, offsets and sizes as libblkid, including
// on the disks with broken logical chains.
TEST(PartitionNumbers, AgreeWithLibblkid) {
    REQUIRE_ODD_DISKS();
    for (const char* file : {"two-extended.img", "broken-chain.img", "broken-first.img"}) {
        const auto disk = disk::OpenMedium(OddDisks() / file);
        EXPECT_EQ(disk::ReadPartitionTable(*disk, disk->Size()).partitions,
                  BlkidPartitions(OddDisks() / file))
            << file;
    }
}

// Stores the value little-endian, lowest byte first: 0x12345678 becomes 78 56 34 12.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Crc(const std::uint8_t* bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

// No tool writes a GPT whose entries repeat a volume; copied over all 128
// entries, Windows' entry is still one installation.
TEST(RepeatedEntries, NameTheVolumeOnce) {
    REQUIRE_ODD_DISKS();
    const std::string whole = ReadBytes(OddDisks() / "gpt-one.img");
    std::vector<std::uint8_t> bytes(whole.begin(), whole.end());
    // With 512-byte sectors the GPT header is at sector 1, and its entry array of 128 entries of
    // 128 bytes is at sector 2.
    std::uint8_t* header = &bytes[512];
    std::uint8_t* entries = &bytes[1024];
    for (int i = 1; i < 128; ++i) std::memcpy(entries + 128 * i, entries, 128);
    // The entries' CRC at header offset 88 covers all 16384 bytes of the array.
    PutLe32(header + 88, Crc(entries, 128 * 128));
    // The header's own CRC at offset 16 is taken over its 92 bytes with that field zero, so the
    // field is cleared first.
    PutLe32(header + 16, 0);
    PutLe32(header + 16, Crc(header, 92));
    const auto disk = std::make_shared<disk::BytesMedium>(bytes);
    // The table itself keeps all 128 entries; it is FindOnMedium below that must fold them into
    // one volume, named by the first entry's number.
    ASSERT_EQ(disk::ReadPartitionTable(*disk, disk->Size()).partitions.size(), 128u);
    const auto found = disk::FindOnMedium(disk, "disk.img");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Name(), "disk.img#1");
}

// A chain of boot records, each holding one logical partition of a sector and
// linking to the next: `records` of them, the last linking to `last`
// (relative to the extended partition) or to none.
std::vector<std::uint8_t> Chain(int records, std::uint32_t last) {
    // Sector 0 holds the boot record, the extended partition starts at sector 1, and record i sits
    // at sector 1+2i with its one-sector logical partition right after it; Chain(3, …) makes 8
    // sectors, 0 to 7.
    std::vector<std::uint8_t> bytes(std::size_t(2 * records + 2) * 512);
    const auto entry = [&](std::uint64_t sector, int slot, std::uint8_t type, std::uint32_t start,
                           std::uint32_t sectors) {
        std::uint8_t* e = &bytes[sector * 512 + 446 + 16 * slot];
        e[4] = type;
        PutLe32(e + 8, start);
        PutLe32(e + 12, sectors);
        bytes[sector * 512 + 510] = 0x55;
        bytes[sector * 512 + 511] = 0xAA;
    };
    entry(0, 0, 0x0F, 1, static_cast<std::uint32_t>(2 * records + 1));
    for (int i = 0; i < records; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(1 + 2 * i);
        entry(at, 0, 0x07, 1, 1);
        // Links are relative to the extended partition's start at sector 1: record 0 at sector 1
        // links to 2, which is sector 3, the next record; so Chain(3, 2) has its last record at
        // sector 5 link back to sector 3.
        const std::uint32_t next = i + 1 < records ? at + 1 : last;
        if (next != 0) entry(at, 1, 0x05, next, 2);
    }
    return bytes;
}

TEST(LogicalChains, DamageKeepsWhatWasRead) {
    // clang-format off
    const struct { const char* name; std::vector<std::uint8_t> disk; std::size_t partitions; const char* damage; } cases[] = {
        {"whole", Chain(3, 0), 3, ""},
        {"loops back", Chain(3, 2), 3,
         "its chain of logical partitions loops back to sector 3"},
        {"longer than read", Chain(300, 0), 256,
         "its chain of logical partitions goes on past 256, the most that are read"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disk::BytesMedium disk(c.disk);
        const auto table = disk::ReadPartitionTable(disk, disk.Size());
        ASSERT_EQ(table.partitions.size(), c.partitions);
        // The first logical partition is numbered 5 and lies at sector 2, 512 bytes long.
        EXPECT_EQ(table.partitions.front(), (disk::Partition{5, 2 * 512, 512}));
        // Numbers run on from 5 with no gap, so the last of 256 is 260.
        EXPECT_EQ(table.partitions.back().number, static_cast<int>(4 + c.partitions));
        // An intact chain leaves damage empty; a loop, or a chain longer than the limit, keeps
        // what was read before it.
        EXPECT_EQ(table.damage, c.damage);
    }
}

// What libyal prints: the lines of the backtrace that fit, innermost first,
// and -1 when not all of them do.
struct Backtrace {
    std::vector<std::string> lines;
};
// Prints for LibyalMessage as libyal does: lines joined by newlines and ended by a NUL, returning
// the length without the NUL, or -1 once a line and its NUL would pass size.
int Print(Backtrace* error, char* text, std::size_t size) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < error->lines.size(); ++i) {
        const std::string line = error->lines[i] + (i + 1 < error->lines.size() ? "\n" : "");
        // Checked line by line: with size 10 and the lines "abc" and "defgh", "abc\n" ends at 4
        // and "defgh" plus its NUL reaches 10, so both fit and 9 is returned.
        if (at + line.size() + 1 > size) return -1;
        std::memcpy(text + at, line.c_str(), line.size() + 1);
        at += line.size();
    }
    return static_cast<int>(at);
}
void Free(Backtrace** error) {
    delete *error;
    *error = nullptr;
}

TEST(LibyalMessages, KeepTheInnermostCauseOfAnyBacktrace) {
    const std::string cause = "libfsntfs_mft_entry_read_data: unsupported fixup value";
    const std::string frame =
        "libfsntfs_file_entry_read: unable to read file entry " + std::string(60, 'x') + ".";
    // clang-format off
    const struct { const char* name; std::vector<std::string> lines; std::string message; } cases[] = {
        {"short", {cause + ".", frame}, "unsupported fixup value"},
        {"longer than the buffer", [&] {
             std::vector<std::string> lines{cause + "."};
             // Forty frames of about 114 characters follow the cause, making the text several
             // thousand characters long.
             lines.insert(lines.end(), 40, frame);
             return lines; }(), "unsupported fixup value"},
        {"its first line longer than the buffer", {"f: " + std::string(5000, 'y'), frame},
         std::string(5000, 'y')},
        {"empty", {}, "unknown error"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* error = new Backtrace{c.lines};
        // The innermost line must be kept without its "function: " prefix and final period, even
        // when that line alone is 5000 characters; an empty backtrace gives "unknown error".
        EXPECT_EQ(disk::LibyalMessage(error, Print, Free), c.message);
        // LibyalMessage frees the error through Free, which leaves the pointer passed to it null.
        EXPECT_EQ(error, nullptr);
    }
}

}  // namespace
}  // namespace pondrake::test
