// Windows installations found on disks and images that real tools made
// (tests/disk/make-disks.sh): the names records give them, the hive read
// piece by piece through each image format and partition table, its logs,
// and the messages for what holds none or cannot be read.
#include <gtest/gtest.h>

#include "BlkidPartitions.h"
#include "BytesMedium.h"
#include "DiskError.h"
#include "DiskImages.h"
#include "FailingMedium.h"
#include "Files.h"
#include "Medium.h"
#include "Partitions.h"
#include "Windows1252CodePage.h"
#include "WindowsDisk.h"

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

struct Found {
    const char* name;
    const char* file;
    // Each installation's name (after the folder) and the hive its SOFTWARE holds.
    std::vector<std::pair<std::string, std::string>> installations;
};

class Installations : public ::testing::TestWithParam<Found> {};

TEST_P(Installations, NamedByPartitionAndReadPieceByPiece) {
    REQUIRE_DISKS();
    const Found& c = GetParam();
    const auto found = FindInstallations(Disks() / c.file);
    ASSERT_EQ(found.size(), c.installations.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].Name(), (Disks() / c.installations[i].first).string());
        EXPECT_TRUE(ReadAll(*found[i].OpenSoftware()) ==
                    ReadBytes(Disks() / c.installations[i].second))
            << found[i].Name();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Disks, Installations,
    ::testing::Values(
        Found{"BareVolumeNamesInOtherCase", "bare.ntfs", {{"bare.ntfs", "sample.hive"}}},
        Found{"HiveInManyRuns", "fragmented.ntfs", {{"fragmented.ntfs", "large.hive"}}},
        Found{"MbrLogicalPartition", "mbr.img", {{"mbr.img#5", "sample.hive"}}},
        Found{"GptAfterEfiAndReserved", "gpt.img", {{"gpt.img#3", "sample.hive"}}},
        Found{"TwoWindows", "two.img", {{"two.img#2", "sample.hive"}, {"two.img#3", "dirty.hive"}}},
        Found{"OnePartitionNamed", "two.img#2", {{"two.img#2", "sample.hive"}}},
        Found{"Vhd", "gpt.vhd", {{"gpt.vhd#3", "sample.hive"}}},
        Found{"FixedVhd", "gpt-fixed.vhd", {{"gpt-fixed.vhd#3", "sample.hive"}}},
        Found{"Vhdx", "gpt.vhdx", {{"gpt.vhdx#3", "sample.hive"}}},
        Found{"Vmdk", "gpt.vmdk", {{"gpt.vmdk#3", "sample.hive"}}},
        Found{"VmdkRenamed", "renamed.vmdk", {{"renamed.vmdk#3", "sample.hive"}}},
        Found{"VmdkDescriptorAndExtent", "split.vmdk", {{"split.vmdk#3", "sample.hive"}}},
        Found{"Qcow2", "gpt.qcow2", {{"gpt.qcow2#3", "sample.hive"}}},
        Found{"Qcow2OverlayOverItsBackingFile", "overlay.qcow2", {{"overlay.qcow2#3", "sample.hive"}}},
        Found{"Qcow2OverlayNamingAPathOfAnotherMachine", "moved.qcow2", {{"moved.qcow2#3", "sample.hive"}}},
        Found{"VmdkSnapshotOverItsParent", "snapshot.vmdk", {{"snapshot.vmdk#3", "sample.hive"}}},
        Found{"EnCase", "gpt.E01", {{"gpt.E01#3", "sample.hive"}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(DirtyHive, LogsComeFromTheSameFolderOfTheVolume) {
    REQUIRE_DISKS();
    const auto found = FindInstallations(Disks() / "two.img");
    ASSERT_EQ(found.size(), 2u);
    const WindowsInstallation& dirty = found[1];

    const auto log1 = dirty.OpenSoftwareLog(".LOG1");
    ASSERT_TRUE(log1);
    EXPECT_TRUE(ReadAll(*log1) == ReadBytes(Disks() / "dirty.LOG1"));
    EXPECT_FALSE(dirty.OpenSoftwareLog(".LOG2"));

    // The Inventor keys are only in the log: they are there once it is replayed.
    Windows1252CodePage codePage;
    RegKey key = 0;
    const auto hive = dirty.OpenHive(codePage);
    EXPECT_TRUE(hive->Warnings().empty());
    EXPECT_EQ(
        hive->RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Autodesk\\Inventor\\Current Version", 0,
                            KEY_READ, &key),
        ERROR_SUCCESS);
}

struct Failure {
    const char* name;
    const char* file;
    const char* message;  // a part of it, after the folder
};

class Failures : public ::testing::TestWithParam<Failure> {};

TEST_P(Failures, SayWhatIsWrongNamingTheFile) {
    REQUIRE_DISKS();
    const Failure& c = GetParam();
    try {
        FindInstallations(Disks() / c.file);
        FAIL() << "no error";
    } catch (const disk::DiskError& error) {
        EXPECT_NE(std::string(error.what()).find((Disks() / c.message).string()), std::string::npos)
            << error.what();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Disks, Failures,
    ::testing::Values(
        // A BitLocker signature and nothing behind it.
        Failure{"BitLockerVolume", "bitlocker.vol",
                "bitlocker.vol is damaged: its BitLocker metadata gives a sector size of 0 bytes"},
        Failure{"BitLockerPartition", "bitlocker.img", "bitlocker.img#1 is damaged: its BitLocker"},
        Failure{"CutInsideWindows", "cut.img", "cut.img#3 is damaged: "},
        Failure{"CutVhdx", "cut.vhdx", "cut.vhdx is damaged: "},
        Failure{"Noise", "noise.img", "noise.img holds no Windows installation"},
        Failure{"NtfsWithoutWindows", "empty.img", "empty.img holds no Windows installation"},
        Failure{"PartitionWithoutWindows", "two.img#1", "two.img#1 holds no Windows installation"},
        Failure{"OverlayWithoutItsBackingFile", "orphan.qcow2",
                "orphan.qcow2 holds only the changes to its backing file "},
        Failure{"VmdkSnapshotWithoutItsParent", "orphan.vmdk",
                "orphan.vmdk holds only the changes to its parent "},
        Failure{"EncryptedQcow2", "encrypted.qcow2",
                "encrypted.qcow2 is an encrypted qcow2 image (LUKS); decrypt a copy first"},
        Failure{"OverlayLargerThanItsBackingFile", "outgrown.qcow2",
                "outgrown.qcow2 reads past the end of its backing file "},
        Failure{"BackingFileAFifo", "fifo-backed.qcow2",
                "fifo-backed.qcow2 holds only the changes to its backing file "},
        Failure{"BackingFilesNamingEachOther", "loop-a.qcow2",
                "loop-a.qcow2 is damaged: its chain of backing files is longer than "},
        Failure{"Missing", "missing.img", "missing.img: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A read that fails under NTFS says what the medium said (an image's damage,
// the system's reason), not only that libfsntfs could not read.
TEST(FailingReads, SayTheMediumsOwnError) {
    REQUIRE_DISKS();
    const std::string whole = ReadBytes(Disks() / "bare.ntfs");
    const std::string message = "disk.vhdx is damaged: the block table names no block";
    for (const bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "opening the volume" : "reading the hive");
        auto disk = std::make_shared<disk::FailingMedium>(
            std::make_shared<disk::BytesMedium>(
                std::vector<std::uint8_t>(whole.begin(), whole.end())),
            message);
        try {
            if (opening) disk->FailAfter(2);  // both looks at the boot sector
            const auto found = disk::FindOnMedium(disk, "disk.vhdx");
            ASSERT_EQ(found.size(), 1u);
            disk->FailAfter(0);
            ReadAll(*found[0].OpenSoftware());
            FAIL() << "no error";
        } catch (const RegistryError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(LooksLikeDiskOrImage, ByContent) {
    REQUIRE_DISKS();
    for (const char* file : {"bare.ntfs", "gpt.img", "mbr.img", "gpt.vhdx", "gpt.E01", "two.img#2",
                             "bitlocker.vol", "cut.vhdx",
                             // images their libraries refuse: read as disks, they say why
                             "encrypted.qcow2", "fifo-backed.qcow2", "orphan.qcow2", "orphan.vmdk",
                             "lost-extent.vmdk"})
        EXPECT_TRUE(LooksLikeDiskOrImage(Disks() / file)) << file;
    for (const char* file : {"noise.img", "sample.hive", "missing.img"})
        EXPECT_FALSE(LooksLikeDiskOrImage(Disks() / file)) << file;
}

// Our table reader against util-linux's on the same disks.
TEST(PartitionTables, AgreeWithLibblkid) {
    REQUIRE_DISKS();
    for (const char* file : {"mbr.img", "gpt.img", "two.img", "empty.img"}) {
        const auto disk = disk::OpenMedium(Disks() / file);
        const auto ours = disk::ReadPartitionTable(*disk, disk->Size()).partitions;
        EXPECT_FALSE(ours.empty()) << file;
        EXPECT_EQ(ours, BlkidPartitions(Disks() / file)) << file;
    }
}

TEST(PartitionTables, DamagedGptFallsBackToItsBackup) {
    REQUIRE_DISKS();
    const std::string whole = ReadBytes(Disks() / "gpt.img");
    std::vector<std::uint8_t> bytes(whole.begin(), whole.end());
    bytes[512 + 40] ^= 1;  // inside the primary header's checksummed bytes
    disk::BytesMedium disk(bytes);
    const auto table = disk::ReadPartitionTable(disk, disk.Size());
    EXPECT_EQ(table.kind, disk::PartitionTable::Kind::Gpt);
    EXPECT_EQ(table.partitions.size(), 3u);
    // With the backup cut off, the table is damaged, not absent.
    bytes.resize(1 << 20);
    disk::BytesMedium cut(bytes);
    EXPECT_THROW(disk::ReadPartitionTable(cut, disk.Size()), disk::TableError);
}

TEST(PartitionTables, BrokenExtendedChainKeepsWhatWasRead) {
    REQUIRE_DISKS();
    const std::string whole = ReadBytes(Disks() / "mbr.img");
    std::vector<std::uint8_t> bytes(whole.begin(), whole.end());
    // The extended partition's boot record (sector 18432) links to the
    // sector after it, which is no boot record.
    const std::size_t link = 18432 * 512 + 446 + 16;
    bytes[link + 4] = 0x05;
    bytes[link + 8] = 0x01;
    disk::BytesMedium disk(bytes);
    const auto table = disk::ReadPartitionTable(disk, disk.Size());
    EXPECT_EQ(table.partitions, (std::vector<disk::Partition>{{1, 2048 * 512, 16384 * 512},
                                                              {5, 20480 * 512, 16384 * 512}}));
    EXPECT_EQ(table.damage,
              "its chain of logical partitions is broken at sector 18433, which is no boot record");
}

}  // namespace
}  // namespace pondrake::test
