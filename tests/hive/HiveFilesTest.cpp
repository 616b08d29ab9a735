// Hives on disk: finding SOFTWARE in a mounted Windows tree whatever the case
// of its names, opening it with its logs, and the messages when that fails.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "Files.h"
#include "HiveDump.h"
#include "HiveTestRegistry.h"
#include "ProbeFixture.h"
#include "RegistryDump.h"
#include "SerialLookup.h"
#include "VersionDetection.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "Privileges.h"
#endif

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

class HiveFiles : public ::testing::Test {
protected:
    fs::path dir;
    TestCodePage codePage;

    HiveFiles() {
        std::random_device random;
        dir = fs::temp_directory_path() / ("hive-files-" + std::to_string(random()));
        fs::create_directories(dir);
    }
    ~HiveFiles() override { fs::remove_all(dir); }

    static void Write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> Hive() {
        HiveKey root(u"ROOT");
        root.Sub(u"Autodesk\\Inventor\\Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
        return WriteHive(root);
    }
};

TEST_F(HiveFiles, FindsSoftwareInAnyCase) {
    const char* layouts[] = {"Windows/System32/config/SOFTWARE", "windows/system32/config/software",
                             "WINDOWS/system32/Config/Software"};
    for (const char* layout : layouts) {
        SCOPED_TRACE(layout);
        const fs::path root = dir / "disk";
        Write(root / layout, Hive());
        const fs::path found = FindWindowsHive(root);
#ifdef _WIN32
        EXPECT_TRUE(fs::equivalent(found, root / layout)) << found;  // any spelling names it
#else
        EXPECT_EQ(found, root / layout);
#endif
        fs::remove_all(root);
    }
}

TEST_F(HiveFiles, NoWindowsTreeIsSaidSo) {
    fs::create_directories(dir / "Windows" / "System32");
    try {
        FindWindowsHive(dir);
        FAIL() << "found a hive";
    } catch (const HiveError& e) {
        EXPECT_EQ(std::string(e.what()),
                  DisplayName(dir) +
                      " holds no Windows installation (no Windows/System32/config/SOFTWARE)");
    }
}

#ifndef _WIN32
TEST_F(HiveFiles, NamesDifferingOnlyInCaseAreNotGuessed) {
    Write(dir / "Windows/System32/config/software", Hive());
    Write(dir / "Windows/System32/config/Software", Hive());
    try {
        FindWindowsHive(dir);
        FAIL() << "guessed";
    } catch (const HiveError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("config/Software and "), std::string::npos) << message;
        EXPECT_NE(message.find("config/software differ only in case"), std::string::npos)
            << message;
    }
}

TEST_F(HiveFiles, WhatIsNoFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // clang-format off
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "missing", ": No such file or directory"},
        {dir, ": it is a folder, not a file"},
        {dir / "fifo", ": it is not a regular file"},
        {"/proc/self/status", ": it is not a regular file"},  // regular, but the kernel's
    };
    // clang-format on
    for (const auto& [path, reason] : cases) {
        try {
            OpenHive(path, codePage);
            ADD_FAILURE() << path;
        } catch (const RegistryError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read " + DisplayName(path) + reason);
        }
        EXPECT_FALSE(LooksLikeHive(path));
    }
}
#endif

#ifndef _WIN32
// The way from a tree's root to its hive: never out of the tree through a
// link, and a folder on the way that cannot be read says the system's reason,
// never that no Windows is there. Run as nobody, whom modes stop.
struct WayCase {
    const char* name;
    // Makes the tree in `root`; `outside` is a folder beside it.
    void (*make)(const fs::path& root, const fs::path& outside);
    std::string message;  // ROOT and OUTSIDE for their paths; empty: the hive is found
    WindowsTree tree;
};

class WayToTheHive : public HiveFiles, public testing::WithParamInterface<WayCase> {};

TEST_P(WayToTheHive, StaysInsideAndSaysWhy) {
    const fs::path root = dir / "tree", outside = dir / "outside";
    fs::create_directories(root);
    fs::create_directories(outside / "config");
    std::ofstream(outside / "config" / "SOFTWARE") << "regf";
    GetParam().make(root, outside);
    std::string message;
    {
        Unprivileged nobody;
        EXPECT_EQ(LookForWindows(root), GetParam().tree);
        try {
            FindWindowsHive(root);
        } catch (const RegistryError& e) {
            message = e.what();
        }
    }
    std::string expected = GetParam().message;
    for (const auto& [name, path] : {std::pair{"ROOT", root}, {"OUTSIDE", fs::canonical(outside)}})
        for (std::size_t at; (at = expected.find(name)) != std::string::npos;)
            expected.replace(at, std::string_view(name).size(), path.string());
    EXPECT_EQ(message, expected);
}

void Folders(const fs::path& root) { fs::create_directories(root / "Windows/System32/config"); }
void Lock(const fs::path& folder) { fs::permissions(folder, fs::perms::none); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Trees, WayToTheHive, testing::Values(
    WayCase{"ALinkInsideIsFollowed", [](const fs::path& root, const fs::path&) {
                fs::create_directories(root / "Windows/real/config");
                std::ofstream(root / "Windows/real/config/SOFTWARE") << "regf";
                fs::create_directory_symlink("real", root / "Windows/System32");
            }, "", WindowsTree::Hive},
    WayCase{"AFolderLinkedOut", [](const fs::path& root, const fs::path& outside) {
                fs::create_directories(root / "Windows");
                fs::create_directory_symlink(outside, root / "Windows/System32");
            }, "ROOT/Windows/System32 is a symbolic link to OUTSIDE, outside ROOT; only the Windows "
               "tree itself is read", WindowsTree::Closed},
    WayCase{"TheWindowsFolderLinkedOut", [](const fs::path& root, const fs::path& outside) {
                fs::create_directories(outside / "Windows/System32");
                fs::create_directory_symlink(outside / "Windows", root / "Windows");
            }, "ROOT/Windows is a symbolic link to OUTSIDE/Windows, outside ROOT; only the Windows "
               "tree itself is read", WindowsTree::Closed},
    WayCase{"TheHiveLinkedToADevice", [](const fs::path& root, const fs::path&) {
                Folders(root);
                fs::create_symlink("/dev/zero", root / "Windows/System32/config/SOFTWARE");
            }, "ROOT/Windows/System32/config/SOFTWARE is a symbolic link to /dev/zero, outside ROOT; "
               "only the Windows tree itself is read", WindowsTree::Closed},
    WayCase{"ALoopOfLinks", [](const fs::path& root, const fs::path&) {
                fs::create_directories(root / "Windows/System32");
                fs::create_symlink("config", root / "Windows/System32/config");
            }, "cannot read ROOT/Windows/System32/config: Too many levels of symbolic links",
               WindowsTree::Closed},
    WayCase{"AConfigFolderNoneMayEnter", [](const fs::path& root, const fs::path&) {
                Folders(root);
                Lock(root / "Windows/System32/config");
            }, "cannot read ROOT/Windows/System32/config/SOFTWARE: Permission denied",
               WindowsTree::Closed},
    WayCase{"AConfigFolderNoneMayList", [](const fs::path& root, const fs::path&) {
                Folders(root);
                std::ofstream(root / "Windows/System32/config/software") << "regf";
                using fs::perms;
                fs::permissions(root / "Windows/System32/config",
                                perms::owner_exec | perms::group_exec | perms::others_exec);
            }, "cannot read ROOT/Windows/System32/config: Permission denied", WindowsTree::Closed},
    WayCase{"ARootNoneMayEnter", [](const fs::path& root, const fs::path&) {
                Folders(root);
                Lock(root);
            }, "cannot read ROOT/Windows: Permission denied", WindowsTree::Unentered},
    WayCase{"ALinkToNothingIsNoWindows", [](const fs::path& root, const fs::path&) {
                fs::create_symlink("nowhere", root / "windows");
            }, "ROOT holds no Windows installation (no Windows/System32/config/SOFTWARE)",
               WindowsTree::None},
    WayCase{"NoWindows", [](const fs::path& root, const fs::path&) {
                fs::create_directories(root / "Windows/System32");
            }, "ROOT holds no Windows installation (no Windows/System32/config/SOFTWARE)",
               WindowsTree::None}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on
#endif

TEST_F(HiveFiles, LogsBesideTheHiveAreFoundIgnoringCaseAndLeftAsTheyAre) {
    HiveKey before(u"ROOT"), after(u"ROOT");
    before.Sub(u"Autodesk");
    after.Sub(u"Autodesk\\Inventor\\Current Version")
        .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
    const DirtyHive dirty = WriteDirtyHive(before, after);
    Write(dir / "SOFTWARE", dirty.primary);
    Write(dir / "software.log1", dirty.log1);
    EXPECT_TRUE(LooksLikeHive(dir / "SOFTWARE"));

    auto hive = OpenHive(dir / "SOFTWARE", codePage);
    EXPECT_EQ(ReadKey(*hive, "SOFTWARE\\Autodesk\\Inventor\\Current Version").open, ERROR_SUCCESS);
    EXPECT_TRUE(hive->Warnings().empty());
    hive.reset();
    EXPECT_EQ(ReadBytes(dir / "SOFTWARE"), std::string(dirty.primary.begin(), dirty.primary.end()));
    EXPECT_EQ(ReadBytes(dir / "software.log1"), std::string(dirty.log1.begin(), dirty.log1.end()));
}

// Whatever says the last write did not finish opens the logs: sequence
// numbers apart, or a header whose checksum fails (torn while written).
TEST_F(HiveFiles, AnUnfinishedHeaderIsRestoredFromTheLogBesideIt) {
    struct Case {
        const char* name;
        bool equalSequences;
        bool badChecksum;
    };
    const Case cases[] = {{"sequences apart", false, false},
                          {"bad checksum, sequences equal", true, true},
                          {"bad checksum, sequences apart", false, true}};
    HiveKey before(u"ROOT"), after(u"ROOT");
    before.Sub(u"Autodesk");
    after.Sub(u"Autodesk\\Inventor\\Current Version")
        .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyHive dirty = WriteDirtyHive(before, after);
        if (c.equalSequences) {
            std::copy_n(dirty.primary.begin() + 8, 4, dirty.primary.begin() + 4);
            FixChecksum(dirty.primary);
        }
        if (c.badChecksum) dirty.primary[508] ^= 0x5A;
        Write(dir / "SOFTWARE", dirty.primary);
        Write(dir / "SOFTWARE.LOG1", dirty.log1);
        auto hive = OpenHive(dir / "SOFTWARE", codePage);
        EXPECT_EQ(ReadKey(*hive, "SOFTWARE\\Autodesk\\Inventor\\Current Version").open,
                  ERROR_SUCCESS);
        EXPECT_TRUE(hive->Warnings().empty());
    }
}

// The sample Windows tree that comes with the sources, through the whole probe.
TEST(SampleWindowsTree, ReadsBack) {
    TestCodePage codePage;
    auto hive = OpenHive(FindWindowsHive(PONDRAKE_SAMPLE_WINDOWS), codePage);
    RegistryFunctions functions(*hive, codePage);
    RecordingMessages messages;
    ProbeContext context{functions, messages};
    std::u16string current;
    std::u16string version = GetInventorVersion(context, current);
    EXPECT_EQ(current, u"24.0");
    EXPECT_EQ(FindSerialNumber(context, version), u"400-87654321");
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(hive->Warnings().empty());
}

}  // namespace
}  // namespace pondrake::test
