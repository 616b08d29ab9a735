// Which drive letters pondrake.exe looks into for another Windows.
#include <gtest/gtest.h>

#include <map>

#include "Win32Discovery.h"

namespace pondrake::test {
namespace {

struct DrivesCase {
    const char* name;
    ::DWORD mask;
    wchar_t systemLetter;
    std::map<wchar_t, UINT> types;  // DRIVE_NO_ROOT_DIR when not listed
    std::wstring looked;
};

class DrivesToLookTest : public testing::TestWithParam<DrivesCase> {};

TEST_P(DrivesToLookTest, Letters) {
    const DrivesCase& c = GetParam();
    const auto letters = DrivesToLook(c.mask, c.systemLetter, [&](wchar_t letter) {
        const auto it = c.types.find(letter);
        return it == c.types.end() ? UINT{DRIVE_NO_ROOT_DIR} : it->second;
    });
    EXPECT_EQ(std::wstring(letters.begin(), letters.end()), c.looked);
}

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
    const wchar_t system = SystemDriveLetter();
    ASSERT_NE(system, 0);
    for (const std::string& root : DiscoverWindowsDrives())
        EXPECT_NE(static_cast<wchar_t>(root[0]), system) << root;
}

}  // namespace
}  // namespace pondrake::test
