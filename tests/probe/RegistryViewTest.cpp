// Which registry view the probe reads: the 64-bit one when the host's version
// key is there, else the 32-bit one; both keys always from the same view.
#include <string>

#include "ProbeFixture.h"
#include "RegistryView.h"
#include "SerialLookup.h"
#include "VersionDetection.h"

namespace pondrake::test {
namespace {

// The same host path in the 64-bit view and, under Wow6432Node, in the 32-bit view. Each ends in a
// backslash so that Current Version or a version number can be appended.
constexpr char16_t k64[] = u"SOFTWARE\\Autodesk\\Inventor\\";
constexpr char16_t k32[] = u"SOFTWARE\\Wow6432Node\\Autodesk\\Inventor\\";

// One layout: where the version value sits, where that version's License key sits, and the serial
// expected once a view has been chosen.
struct ViewCase {
    const char* name;
    const char16_t* versionIn;  // where "Current Version" is; nullptr: nowhere
    const char16_t* version;
    const char16_t* licenseIn;  // where the License key of that version is
    const char16_t* serial;
    bool found;
    std::u16string expectedSerial;
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class ViewChoice : public ProbeFixture, public ::testing::WithParamInterface<ViewCase> {
public:
    void TestBody() override {}
};

// clang-format off
const ViewCase kViewCases[] = {
    {"Only64Bit", k64, u"24.0", k64, u"400-64", true, u"400-64"},
    {"Only32Bit", k32, u"12.0", k32, u"400-32", true, u"400-32"},
    {"VersionIn64LicenseOnlyIn32", k64, u"24.0", k32, u"400-32", true, u""},
    {"VersionIn32LicenseOnlyIn64", k32, u"12.0", k64, u"400-64", true, u""},
    {"Neither", nullptr, u"", k64, u"x", false, u""},
};
// clang-format on

TEST_P(ViewChoice, BothKeysFromOneView) {
    const ViewCase& c = GetParam();
    // When versionIn is null, no version key is written anywhere and only a License key exists.
    if (c.versionIn != nullptr)
        Key(std::u16string(c.versionIn) + u"Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(c.version));
    // The License path is built from the version string, for example the 64-bit root, then 24.0,
    // then System\License.
    Key(std::u16string(c.licenseIn) + c.version + u"\\System\\License")
        .Set(u"SerialNumber", REG_SZ, StringData(c.serial));
    // The view must be chosen before either lookup, and both lookups then read from it.
    ChooseInventorView(functions);
    std::u16string shown;
    // With no version key in either view, GetInventorVersion ends the program.
    if (!c.found) {
        EXPECT_THROW(GetInventorVersion(context, shown), ProgramEnd);
        return;
    }
    std::u16string version = GetInventorVersion(context, shown);
    EXPECT_EQ(version, c.version);
    // When the License key exists only in the other view, the serial comes back empty instead of
    // being taken from there.
    EXPECT_EQ(FindSerialNumber(context, version), c.expectedSerial);
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Views, ViewChoice, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeFixture, The64BitViewWinsWhenBothHoldTheHost) {
    // Both views hold version 24.0, each with its own serial, so the serial returned shows which
    // view was picked.
    for (const auto& [root, serial] : {std::pair{k64, u"400-64"}, std::pair{k32, u"400-32"}}) {
        Key(std::u16string(root) + u"Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
        Key(std::u16string(root) + u"24.0\\System\\License")
            .Set(u"SerialNumber", REG_SZ, StringData(serial));
    }
    ChooseInventorView(functions);
    std::u16string shown;
    std::u16string version = GetInventorVersion(context, shown);
    EXPECT_EQ(FindSerialNumber(context, version), u"400-64");
}

// Only a leading SOFTWARE part, matched in any case and written back in capitals, gets Wow6432Node
// inserted after it. A path already in that view, a first part such as SOFTWAREX, or another root
// stays as given.
TEST(PathIn32BitView, OnlySoftwareMoves) {
    EXPECT_EQ(PathIn32BitView("SOFTWARE\\Autodesk"), "SOFTWARE\\Wow6432Node\\Autodesk");
    EXPECT_EQ(PathIn32BitView("software"), "SOFTWARE\\Wow6432Node");
    EXPECT_EQ(PathIn32BitView("SOFTWARE\\Wow6432Node\\x"), "SOFTWARE\\Wow6432Node\\x");
    EXPECT_EQ(PathIn32BitView("SOFTWAREX\\y"), "SOFTWAREX\\y");
    EXPECT_EQ(PathIn32BitView("SYSTEM\\x"), "SYSTEM\\x");
}

}  // namespace
}  // namespace pondrake::test
