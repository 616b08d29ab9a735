// Which drive letters pondrake.exe looks into for another Windows, and
// what it says of one locked with BitLocker.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "Console.h"
#include "Discovered.h"
#include "HiveWriter.h"
#include "Win32Discovery.h"
#include "Win32Sources.h"

namespace pondrake::test {
namespace {

// One row of the drive table. `mask` has bit 0 for A, bit 1 for B and so on. `systemLetter` is 0
// when the running Windows' letter is unknown. `looked` holds the expected letters in the order
// they come back.
struct DrivesCase {
    const char* name;
    ::DWORD mask;
    wchar_t systemLetter;
    std::map<wchar_t, UINT> types;  // DRIVE_NO_ROOT_DIR when not listed
    std::wstring looked;
};

class DrivesToLookTest : public testing::TestWithParam<DrivesCase> {};

// The type query given to DrivesToLook answers only from the case's `types` map. The result is
// turned into a wstring, so the check covers both which letters are looked into and their order.
TEST_P(DrivesToLookTest, Letters) {
    const DrivesCase& c = GetParam();
    const auto letters = DrivesToLook(c.mask, c.systemLetter, [&](wchar_t letter) {
        const auto it = c.types.find(letter);
        return it == c.types.end() ? UINT{DRIVE_NO_ROOT_DIR} : it->second;
    });
    EXPECT_EQ(std::wstring(letters.begin(), letters.end()), c.looked);
}

// Sets the bit `letter - 'A'` for each letter, so the letters must be upper-case A to Z. For
// example, {C, E} gives (1 << 2) | (1 << 4) = 0x14.
constexpr ::DWORD Bits(std::initializer_list<wchar_t> letters) {
    ::DWORD mask = 0;
    for (const wchar_t letter : letters) mask |= ::DWORD{1} << (letter - L'A');
    return mask;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Drives, DrivesToLookTest,
    testing::Values(
        DrivesCase{"OnlyTheSystemDrive", Bits({L'C'}), L'C', {{L'C', DRIVE_FIXED}}, L""},
        DrivesCase{"FixedAndRemovableOthers", Bits({L'C', L'D', L'E'}), L'C',
                   {{L'C', DRIVE_FIXED}, {L'D', DRIVE_REMOVABLE}, {L'E', DRIVE_FIXED}}, L"DE"},
        DrivesCase{"NetworkOpticalRamLeftOut", Bits({L'C', L'D', L'M', L'R', L'Z'}), L'C',
                   {{L'D', DRIVE_CDROM}, {L'M', DRIVE_REMOTE}, {L'R', DRIVE_RAMDISK},
                    {L'Z', DRIVE_FIXED}},
                   L"Z"},
        DrivesCase{"SystemOnAnotherLetter", Bits({L'C', L'D'}), L'D',
                   {{L'C', DRIVE_FIXED}, {L'D', DRIVE_FIXED}}, L"C"},
        DrivesCase{"UnknownSystemDrive", Bits({L'C'}), 0, {{L'C', DRIVE_FIXED}}, L"C"},
        DrivesCase{"BitsPastZIgnored", 0xFC000000u | Bits({L'E'}), L'C',
                   {{L'E', DRIVE_FIXED}}, L"E"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(DiscoverWindowsDrives, NeverTheRunningWindows) {
    // Runs against the real machine, so it needs a known system letter. Every root returned starts
    // with its drive letter, and none may be that letter.
    const wchar_t system = SystemDriveLetter();
    ASSERT_NE(system, 0);
    for (const std::string& root : DiscoverWindowsDrives())
        EXPECT_NE(static_cast<wchar_t>(root[0]), system) << root;
}

struct LetterCase {
    std::wstring path;
    wchar_t letter;
};

class DriveLetterOfTest : public testing::TestWithParam<LetterCase> {};

// The cases cover several rules. A lower-case letter comes back upper-case, and a `\\?\` prefix is
// looked past. UNC, relative, digit-led and empty paths give 0.
TEST_P(DriveLetterOfTest, Letter) { EXPECT_EQ(DriveLetterOf(GetParam().path), GetParam().letter); }

INSTANTIATE_TEST_SUITE_P(
    Paths, DriveLetterOfTest,
    testing::Values(LetterCase{L"e:\\Mounted\\Win", L'E'}, LetterCase{L"Q:", L'Q'},
                    LetterCase{L"\\\\?\\q:\\Win", L'Q'}, LetterCase{L"\\\\server\\share\\Win", 0},
                    LetterCase{L"Win\\System32", 0}, LetterCase{L"1:\\", 0}, LetterCase{L"", 0}));

// The status FakeDrives reports for a drive locked with BitLocker. The tests below expect such a
// drive to be read as Locked.
constexpr ::DWORD kFveLockedVolume = 0x80310000;

// Drives as the double says they are; every letter is fixed, and no look at
// a root fails unless `errors` says so.
DriveCalls FakeDrives(std::wstring present, std::map<wchar_t, ::DWORD> errors,
                      std::wstring withWindows = L"") {
    // Every callback answers from the captured arguments alone. The present letters become a mask
    // in the same way as Bits, and C is the system letter. Each letter is fixed, and
    // `holdsWindows` matches a root's first character against `withWindows` case-sensitively.
    DriveCalls calls;
    calls.present = [present] {
        ::DWORD mask = 0;
        for (const wchar_t letter : present) mask |= ::DWORD{1} << (letter - L'A');
        return mask;
    };
    calls.systemLetter = [] { return L'C'; };
    calls.typeOf = [](wchar_t) { return UINT{DRIVE_FIXED}; };
    // A letter missing from `errors` answers ERROR_SUCCESS, so its root reads as fine.
    calls.rootError = [errors](wchar_t letter) {
        const auto it = errors.find(letter);
        return it == errors.end() ? ::DWORD{ERROR_SUCCESS} : it->second;
    };
    // `root.at(0)` throws on an empty root instead of reading past it.
    calls.holdsWindows = [withWindows](const std::wstring& root) {
        return withWindows.find(root.at(0)) != std::wstring::npos;
    };
    return calls;
}

// C holds Windows but is the system letter, so it is left out. F (not ready) and J (access denied)
// are dropped. D and G come through as locked among E and H, and the whole list is in letter order
// with roots written as "X:\".
TEST(DiscoverWindowsDrives, LockedDrivesListedBesideThoseWithWindows) {
    // D and G locked (G as the file system's status), E and H hold Windows,
    // F is an empty card reader, J a drive whose root refuses to be read.
    const DriveCalls drives = FakeDrives(L"CDEFGHJ",
                                         {{L'D', kFveLockedVolume},
                                          {L'F', ERROR_NOT_READY},
                                          {L'G', 0xC0210000},
                                          {L'J', ERROR_ACCESS_DENIED}},
                                         L"CEH");
    EXPECT_EQ(DiscoverWindowsDrives(drives),
              (std::vector<std::string>{"D:\\", "E:\\", "G:\\", "H:\\"}));
}

namespace fs = std::filesystem;

// The exact message every source on a locked Q must give, whatever path form points there.
constexpr char kLockedQ[] =
    "Q: is locked with BitLocker: unlock it in Explorer or with manage-bde -unlock Q:";

// Each test gets a tree under the temp folder with Windows\System32\config\SOFTWARE, and the
// destructor removes it. The random suffix keeps concurrent or leftover runs apart.
class LockedDriveSources : public testing::Test {
protected:
    fs::path dir;

    LockedDriveSources() {
        std::random_device random;
        dir = fs::temp_directory_path() / ("locked-drive-" + std::to_string(random()));
        fs::create_directories(dir / "Windows/System32/config");
        // The SOFTWARE hive is written from a single key named ROOT.
        const std::vector<std::uint8_t> hive = WriteHive(HiveKey(u"ROOT"));
        std::ofstream(dir / "Windows/System32/config/SOFTWARE", std::ios::binary)
            .write(reinterpret_cast<const char*>(hive.data()),
                   static_cast<std::streamsize>(hive.size()));
    }
    ~LockedDriveSources() override { fs::remove_all(dir); }

    // Builds the code page from the same sources it then reads. The callback passed to RecordsOf
    // ignores every string it receives.
    static std::vector<Record> Read(const Win32Sources& sources, const Source& source) {
        const auto codePage = sources.MakeCodePage();
        return RecordsOf(sources, *codePage, source, false, [](const std::string&) {});
    }
};

// Four kinds and spellings of path all land on Q: the bare root, a lower-case `q:` subfolder, a
// hive file and a guess. Each must give exactly one Locked record carrying its own path and the
// shared message, with exit status 1.
TEST_F(LockedDriveSources, EverySourceOnTheDriveSaysSo) {
    const DriveCalls drives = FakeDrives(L"CQ", {{L'Q', kFveLockedVolume}});
    const Win32Sources sources(u'.', Options::kDefaultTimeout, drives);
    using Kind = Source::Kind;
    for (const Source& source :
         {Source{Kind::Windows, "Q:\\"}, Source{Kind::Windows, "q:\\Mounted\\Win"},
          Source{Kind::Hive, "Q:\\Windows\\System32\\config\\SOFTWARE"},
          Source{Kind::Guess, "Q:\\Mounted"}}) {
        SCOPED_TRACE(source.path);
        const std::vector<Record> records = Read(sources, source);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].source, source.path);
        EXPECT_EQ(records[0].status, Record::Status::Locked);
        EXPECT_EQ(records[0].message, FromUtf8(kLockedQ));
        EXPECT_EQ(ExitStatusOf(records), 1);
    }
}

// The tree lies on whichever drive holds the temp folder. The fake answers success there, so the
// reading goes on. The single ROOT key then yields NotInstalled, and its message is printed if the
// check fails.
TEST_F(LockedDriveSources, OtherDrivesAreStillRead) {
    // The tree's own drive answers as it is; only Q is locked.
    const DriveCalls drives = FakeDrives(L"CQ", {{L'Q', kFveLockedVolume}});
    const Win32Sources sources(u'.', Options::kDefaultTimeout, drives);
    const std::vector<Record> records = Read(sources, {Source::Kind::Windows, dir.string()});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, Record::Status::NotInstalled) << ToUtf8(records[0].message);
}

// UnnamedSources puts the Machine source first, then the drives discovery finds, in letter order.
// Reading P reaches the real filesystem and gives Error, while Q still gives the locked message.
TEST_F(LockedDriveSources, DiscoveryReadsTheLockedDriveAsLocked) {
    // P holds Windows as far as discovery knows, but there is no such drive:
    // its reading says so, after the locked one's.
    const DriveCalls drives = FakeDrives(L"CPQ", {{L'Q', kFveLockedVolume}}, L"P");
    const Win32Sources sources(u'.', Options::kDefaultTimeout, drives);
    const std::vector<Source> found = UnnamedSources(sources);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].kind, Source::Kind::Machine);
    EXPECT_EQ(found[1].path, "P:\\");
    EXPECT_EQ(found[2].path, "Q:\\");
    const std::vector<Record> p = Read(sources, found[1]);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].status, Record::Status::Error);
    const std::vector<Record> q = Read(sources, found[2]);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].status, Record::Status::Locked);
    EXPECT_EQ(q[0].message, FromUtf8(kLockedQ));
}

}  // namespace
}  // namespace pondrake::test
