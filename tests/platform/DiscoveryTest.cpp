// Finding Windows installations nobody named: the mount table and the
// partition list as the kernel writes them, read from fixture text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Discovery.h"
#include "Privileges.h"
#include "StuckLook.h"

namespace pondrake {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One row of the decoding table: name becomes the test's suffix, field is a mount table field as
// the kernel writes it, and decoded is what DecodeMountField must return.
struct DecodeCase {
    const char* name;
    std::string field;
    std::string decoded;
};

class DecodeMountFieldTest : public testing::TestWithParam<DecodeCase> {};

// Going by the rows below, only a backslash followed by exactly three octal digits is replaced, by
// the byte of that value: \040 is 32, a space, and \134 is 92, a backslash. \04 has only two
// digits and \089 has a non-octal digit, so both stay as written.
TEST_P(DecodeMountFieldTest, Decodes) {
    EXPECT_EQ(DecodeMountField(GetParam().field), GetParam().decoded);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Escapes, DecodeMountFieldTest,
    testing::Values(DecodeCase{"Plain", "/media/win", "/media/win"},
                    DecodeCase{"Space", "/media/My\\040Disk", "/media/My Disk"},
                    DecodeCase{"TabNewlineBackslash", "a\\011b\\012c\\134d", "a\tb\nc\\d"},
                    DecodeCase{"EscapeAtEnd", "/mnt/x\\040", "/mnt/x "},
                    DecodeCase{"CutShortKeptAsIs", "/mnt/x\\04", "/mnt/x\\04"},
                    DecodeCase{"NotOctalKeptAsIs", "/mnt/\\089", "/mnt/\\089"},
                    DecodeCase{"LoneBackslash", "\\", "\\"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

constexpr std::string_view kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:5 / /dev rw - devtmpfs udev rw\n"
    "40 22 0:45 / /media/My\\040Win rw,relatime shared:30 - fuseblk /dev/sdb2 ro,user_id=0\n"
    "41 22 8:3 / /mnt/data rw master:2 - ntfs3 /dev/sda3 rw\n"
    "42 22 8:3 / /mnt/again rw - ntfs3 /dev/sda3 rw\n"
    "43 22 8:1 /srv/win /mnt/bound rw - ext4 /dev/sda1 rw\n"
    "44 22 0:50 / /home/me/remote rw - fuse.sshfs me@host:/ rw\n"
    "45 22 0:51 / /net/share rw - nfs4 host:/share rw\n"
    "46 22 0:52 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "47 22 0:53 / /var/lib/docker/x rw - overlay overlay rw\n"
    "48 22 0:54 / /mnt/img rw - fuse /tmp/disk.img ro\n"
    "garbage line\n"
    "49 22 0:55 / /short rw -\n";

// The fixture has 14 lines; dropping the two bad ones leaves 12 in text order, so index 3 is the
// line with id 40. Device and root are the third and fourth fields and the mount point is the
// fifth. Type and source are the two fields after the lone dash.
TEST(ParseMountInfo, ReadsEveryWellFormedLineDecoded) {
    const auto mounts = ParseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 12u);  // the garbage line and the one cut short are skipped
    EXPECT_EQ(mounts[3].device, "0:45");
    EXPECT_EQ(mounts[3].root, "/");
    EXPECT_EQ(mounts[3].mountPoint, "/media/My Win");
    EXPECT_EQ(mounts[3].fsType, "fuseblk");
    EXPECT_EQ(mounts[3].source, "/dev/sdb2");
    EXPECT_EQ(mounts[4].fsType, "ntfs3");  // "master:2" is an optional field, not the type
    EXPECT_EQ(mounts[6].root, "/srv/win");
}

TEST(ParseMountInfo, EmptyTextNoMounts) {
    EXPECT_TRUE(ParseMountInfo("").empty());
    EXPECT_TRUE(ParseMountInfo("\n\n").empty());
}

// Tracing kMountInfo: dropping the pseudo (proc, devtmpfs, tmpfs, overlay) and network
// (fuse.sshfs, nfs4) mounts leaves six. /mnt/again repeats 8:3 with root / and drops out.
// /mnt/bound shares 8:1 with / but has root /srv/win, so it stays. The result keeps the table's
// order, and the plain fuse mount /mnt/img is kept.
TEST(MountsToLook, DisksOnlyEachVolumeOnce) {
    // Pseudo and network file systems are never looked into; /mnt/again is
    // /mnt/data's volume; a bind mount of a folder is a tree of its own.
    EXPECT_EQ(
        MountsToLook(ParseMountInfo(kMountInfo)),
        (std::vector<std::string>{"/", "/media/My Win", "/mnt/data", "/mnt/bound", "/mnt/img"}));
}

// Of these three fuse subtypes, only the NTFS drivers ntfs-3g and lowntfs-3g are expected back;
// gvfsd-fuse is not.
TEST(MountsToLook, NtfsThroughFuseSubtypes) {
    const auto mounts = ParseMountInfo(
        "1 0 0:1 / /a rw - fuse.ntfs-3g /dev/sdc1 ro\n"
        "2 0 0:2 / /b rw - fuse.lowntfs-3g /dev/sdc2 ro\n"
        "3 0 0:3 / /c rw - fuse.gvfsd-fuse gvfsd-fuse rw\n");
    EXPECT_EQ(MountsToLook(mounts), (std::vector<std::string>{"/a", "/b"}));
}

constexpr std::string_view kPartitions =
    "major minor  #blocks  name\n"
    "\n"
    "   8        0  500107608 sda\n"
    "   8        1     524288 sda1\n"
    "   8        3  100000000 sda3\n"
    "   8       16  250059096 sdb\n"
    "   8       18  120000000 sdb2\n"
    "   8       19  120000000 sdb3\n"
    "  11        0    1048575 sr0\n"
    "   2        0          4 fd0\n"
    "   7        0          0 loop0\n"
    "   7        1      20480 loop1\n";

// Twelve lines less the header and the blank one leave ten rows. The device is major:minor joined
// by a colon, the same form the mount table uses.
TEST(ParsePartitions, SkipsTheHeader) {
    const auto partitions = ParsePartitions(kPartitions);
    ASSERT_EQ(partitions.size(), 10u);
    EXPECT_EQ(partitions[0].device, "8:0");
    EXPECT_EQ(partitions[0].name, "sda");
    EXPECT_EQ(partitions[9].blocks, 20480u);
}

// Beyond the mounted ones, sr0 (major 11) and fd0 (major 2) are left out as optical and floppy
// drives, and loop0 is left out for its zero blocks. The whole disks sda and sdb stay, each name
// joined to the given /dev folder.
TEST(UnmountedDevices, LeavesOutMountedEmptyOpticalAndFloppy) {
    // sda1 and sda3 are mounted by number, sdb2 through FUSE by name.
    EXPECT_EQ(UnmountedDevices(ParsePartitions(kPartitions), ParseMountInfo(kMountInfo), "/dev"),
              (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdb3", "/dev/loop1"}));
}

// Each test gets a fresh folder under the temporary directory, named by process id and test name
// so parallel runs and other tests do not share one. Whatever an earlier run left is cleared
// first.
class DiscoveryTree : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("pondrake-discovery-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Makes folder name under root_ with a four-byte file at the relative path hive, creating its
    // parent folders. It returns the tree's root for HoldsWindows to search.
    fs::path Tree(const std::string& name, const std::string& hive) {
        const fs::path at = root_ / name;
        fs::create_directories((at / hive).parent_path());
        std::ofstream(at / hive) << "regf";
        return at;
    }

    fs::path root_;
};

// As the cases show, what counts is the SOFTWARE hive under Windows/System32/config, matched
// without regard to case. A tree with only SYSTEM, a missing path and a plain file all give false.
TEST_F(DiscoveryTree, HoldsWindowsInAnyCase) {
    EXPECT_TRUE(HoldsWindows(Tree("exact", "Windows/System32/config/SOFTWARE")));
    EXPECT_TRUE(HoldsWindows(Tree("lower", "windows/system32/config/software")));
    EXPECT_FALSE(HoldsWindows(Tree("system-only", "Windows/System32/config/SYSTEM")));
    EXPECT_FALSE(HoldsWindows(root_ / "missing"));
    EXPECT_FALSE(HoldsWindows(Tree("file", "x") / "x"));
}

// A Windows tree whose config folder cannot be read is one to report (its
// record says why); a volume that cannot be entered at all says nothing of
// Windows: another user's private mount.
TEST_F(DiscoveryTree, AnUnreadableWayIsReportedAnUnenteredVolumeIsNot) {
    const fs::path locked = Tree("locked", "Windows/System32/config/SOFTWARE");
    const fs::path closed = Tree("closed", "Windows/System32/config/SOFTWARE");
    ::chmod((locked / "Windows/System32/config").c_str(), 0);
    ::chmod(closed.c_str(), 0);
    // Both trees hold a hive: locked loses access to its config folder and closed to its top
    // folder. Each flag starts at the opposite of its expected value, so a skipped assignment
    // fails the checks. Mode 0 only stops a process that cannot override it, so the looks run
    // while nobody exists. The modes are given back afterwards so TearDown can delete the trees.
    bool lockedHolds = false, closedHolds = true;
    {
        test::Unprivileged nobody;
        lockedHolds = HoldsWindows(locked);
        closedHolds = HoldsWindows(closed);
    }
    ::chmod((locked / "Windows/System32/config").c_str(), 0700);
    ::chmod(closed.c_str(), 0700);
    EXPECT_TRUE(lockedHolds);
    EXPECT_FALSE(closedHolds);
}

// Looks that do not answer (a stuck FUSE daemon, a hanging device) are left
// behind; the others answer in their order, those after a stuck one too.
struct WithinCase {
    // items are looked at in order, and a look on any item in stuck does not answer until Release.
    // answers holds, per item, nullopt for a stuck one and the look's result otherwise.
    const char* name;
    std::vector<std::string> items;
    std::set<std::string> stuck;
    std::vector<std::optional<bool>> answers;
};

class LookWithinTest : public testing::TestWithParam<WithinCase> {};

// The look answers true for names starting with win and throws for throws. The last row expects a
// throw to count as false, with the items after it still answered.
TEST_P(LookWithinTest, AnswersWithoutWaitingForTheStuck) {
    test::StuckLook look(GetParam().stuck, [](const std::string& item) {
        if (item == "throws") throw std::runtime_error("no");
        return item.starts_with("win");
    });
    // Returns at all only when it does not wait for the looks still waiting.
    EXPECT_EQ(LookWithin(GetParam().items, look.AsLook(), 20ms), GetParam().answers);
    look.Release();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Looks, LookWithinTest, testing::Values(
    WithinCase{"NoItems", {}, {}, {}},
    WithinCase{"AllAnswer", {"win1", "data", "win2"}, {}, {true, false, true}},
    WithinCase{"StuckFirst", {"stuck", "win"}, {"stuck"}, {std::nullopt, true}},
    WithinCase{"StuckBetween", {"win1", "stuck", "data", "win2"}, {"stuck"},
               {true, std::nullopt, false, true}},
    WithinCase{"TwoStuckInARow", {"s1", "s2", "win"}, {"s1", "s2"},
               {std::nullopt, std::nullopt, true}},
    WithinCase{"AllStuck", {"s1", "s2"}, {"s1", "s2"}, {std::nullopt, std::nullopt}},
    WithinCase{"AFailingLookFindsNothing", {"throws", "win"}, {}, {false, true}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DiscoveryTree, AMountOrDeviceThatDoesNotAnswerIsSkippedAndSaid) {
    // /media/stuck and /media/bare never answer, and the middle mount is the real Windows tree.
    // The partitions text has only sdd1, whose device look also never answers, so no volume is
    // found.
    const fs::path win = Tree("win", "Windows/System32/config/SOFTWARE");
    const fs::path dev = root_ / "dev";
    test::StuckLook mounts({"/media/stuck", "/media/bare"},
                           [](const std::string& point) { return HoldsWindows(point); });
    test::StuckLook devices({(dev / "sdd1").string()}, [](const std::string&) { return false; });
    Looks looks;
    looks.mount = mounts.AsLook();
    looks.device = devices.AsLook();
    looks.limit = 50ms;
    const Discovered found = DiscoverFrom(
        "1 0 0:40 / /media/stuck rw - fuse.ntfs-3g /dev/sdc1 ro\n"
        "2 0 0:41 / " +
            win.string() +
            " ro - fuseblk /dev/sdb2 ro\n"
            "3 0 0:42 / /media/bare rw - fuse /srv/disk.img ro\n",
        " 8 49 4096 sdd1\n", dev, looks);
    EXPECT_EQ(found.windowsTrees, std::vector<std::string>{win.string()});
    EXPECT_TRUE(found.volumes.empty());
    // The 50 ms limit prints as 0.05 s. Mounts come first in table order, each with its type in
    // parentheses, and the device comes last without one.
    const std::string late = " did not answer within 0.05 s; skipped";
    EXPECT_EQ(found.unanswered, (std::vector<Discovered::Unanswered>{
                                    {"/media/stuck", "/media/stuck (fuse.ntfs-3g)" + late},
                                    {"/media/bare", "/media/bare (fuse)" + late},
                                    {(dev / "sdd1").string(), (dev / "sdd1").string() + late}}));
    mounts.Release();
    devices.Release();
}

// The thread of a look that never answers must not keep the program from
// ending: a joinable one ends it with std::terminate, a joined one hangs it.
TEST(DiscoveryExit, ALookThatNeverAnswersDoesNotHoldTheExit) {
    // EXPECT_EXIT runs the block in a child process that must end with code 0. The code is 1
    // unless exactly one mount went unanswered.
    EXPECT_EXIT(
        {
            ::alarm(10);  // a hang fails
            test::StuckLook never({"/media/stuck"}, [](const std::string&) { return false; });
            Looks looks;
            looks.mount = never.AsLook();
            looks.limit = 20ms;
            const Discovered found =
                DiscoverFrom("1 0 0:40 / /media/stuck rw - fuse /srv/x ro\n", "", "/dev", looks);
            std::exit(found.unanswered.size() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A mixed table: data is an ext4 mount without a hive. win holds WINDOWS in capitals under a
// folder whose name has a space. hidden holds a hive but is tmpfs, a type that is not looked into.
// The empty partitions text leaves no devices to probe.
TEST_F(DiscoveryTree, FindsTheMountsThatHoldWindows) {
    const fs::path win = Tree("with space", "WINDOWS/System32/config/SOFTWARE");
    const fs::path data = Tree("data", "Documents/a.txt");
    const fs::path hidden = Tree("tmpfs", "Windows/System32/config/SOFTWARE");
    // Writes each space as \040, the way the kernel escapes it, so decoding gives the real path
    // back. Searching from the start again works because the replacement holds no space.
    const auto escaped = [](std::string path) {
        for (std::size_t at; (at = path.find(' ')) != std::string::npos;)
            path.replace(at, 1, "\\040");
        return path;
    };
    const std::string mountInfo = "1 0 8:1 / " + escaped(data.string()) +
                                  " rw - ext4 /dev/sda1 rw\n" + "2 0 0:40 / " +
                                  escaped(win.string()) + " ro - fuseblk /dev/sdb2 ro\n" +
                                  "3 0 0:41 / " + hidden.string() + " rw - tmpfs tmpfs rw\n";
    const Discovered found = DiscoverFrom(mountInfo, "", "/dev");
    EXPECT_EQ(found.windowsTrees, std::vector<std::string>{win.string()});
    EXPECT_TRUE(found.volumes.empty());
}

// Regular files stand in for devices: libblkid probes both alike.
TEST_F(DiscoveryTree, ProbesUnmountedDevicesForNtfsAndBitLocker) {
    // sdb2 is 4 << 20 = 4194304 bytes made NTFS by mkntfs; -F allows a non-device, -f skips
    // zeroing and -q is quiet. The test skips when mkntfs or the image named through
    // PONDRAKE_BITLOCKER is missing.
    const fs::path dev = root_ / "dev";
    fs::create_directories(dev);
    std::ofstream(dev / "sdb2").close();
    fs::resize_file(dev / "sdb2", 4 << 20);
    if (std::system(("mkntfs -q -F -f " + (dev / "sdb2").string() + " >/dev/null 2>&1").c_str()) !=
        0)
        GTEST_SKIP() << "mkntfs (ntfs-3g) is needed to make an NTFS volume";
    const char* bitLocker = std::getenv("PONDRAKE_BITLOCKER");
    const fs::path locked = bitLocker ? fs::path(bitLocker) / "bitlk-aes-xts-128.img" : fs::path();
    if (locked.empty() || !fs::exists(locked))
        GTEST_SKIP() << "the BitLocker volumes are not unpacked";
    std::ofstream(dev / "sdb3") << std::string(1 << 20, '\0');  // no file system
    fs::copy_file(dev / "sdb2", dev / "sdc1");                  // mounted below
    fs::create_symlink(locked, dev / "sdd1");
    // gone is listed but has no file, and sdc1 (8:33) is mounted by the table line below. So of
    // the five rows only sdb2 and sdd1 remain to be found as volumes.
    const std::string partitions =
        "major minor #blocks name\n 8 18 4096 sdb2\n 8 19 1024 sdb3\n 8 33 4096 sdc1\n"
        " 8 34 4096 gone\n 8 49 102400 sdd1\n";
    const Discovered found = DiscoverFrom(
        "1 0 8:33 / /mnt/c rw - ntfs3 " + (dev / "sdc1").string() + " rw\n", partitions, dev);
    EXPECT_EQ(found.volumes,
              (std::vector<std::string>{(dev / "sdb2").string(), (dev / "sdd1").string()}));
    EXPECT_TRUE(IsReadableVolume(dev / "sdb2"));
    EXPECT_TRUE(IsReadableVolume(dev / "sdd1"));
    EXPECT_FALSE(IsReadableVolume(dev / "sdb3"));
    EXPECT_FALSE(IsReadableVolume(dev / "gone"));
}

}  // namespace
}  // namespace pondrake
