/*
 * Checks how a Wine prefix folder is chosen and read. An explicit path wins over WINEPREFIX. A
 * system.reg written into a fresh temporary folder is opened with a Windows-1252 code page and fed
 * through RegistryFunctions to the version and serial probes. A folder without the file ends the
 * probe with one recorded message, and a file lacking Wine's header line is refused.
 */
#include "WinePrefix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "RecordingPlatform.h"
#include "SerialLookup.h"
#include "VersionDetection.h"
#include "Windows1252CodePage.h"
#include "WineRegistryFile.h"

namespace pondrake::test {
namespace {

TEST(WinePrefix, OptionBeforeTheEnvironment) {
    ::setenv("WINEPREFIX", "/env/pfx", 1);
    // With no option given, the WINEPREFIX value set just above is used.
    EXPECT_EQ(WinePrefix(std::string("/opt/pfx")), "/opt/pfx");
    EXPECT_EQ(WinePrefix(std::nullopt), "/env/pfx");
    ::unsetenv("WINEPREFIX");
}

struct PrefixCase {
    const char* name;
    std::string systemReg;  // empty: no file
    std::u16string version, serial;
};
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class WinePrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(WinePrefixTest, FeedsTheProbe) {
    const PrefixCase& c = GetParam();
    // mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed.
    std::string folder = (std::filesystem::temp_directory_path() / "prefix-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // An empty systemReg leaves the folder without system.reg, as the NoSystemReg case needs.
    if (!c.systemReg.empty()) std::ofstream(folder + "/system.reg") << c.systemReg;

    Windows1252CodePage codePage;
    const auto registry = OpenWinePrefix(folder, codePage);
    RegistryFunctions functions(*registry, codePage);
    RecordingPlatform platform;
    ProbeContext context{functions, platform};
    std::u16string current;
    try {
        std::u16string version = GetInventorVersion(context, current);
        EXPECT_EQ(current, c.version);
        EXPECT_EQ(FindSerialNumber(context, version), c.serial);
    } catch (const ProgramEnd&) {
        EXPECT_TRUE(c.version.empty());
        EXPECT_EQ(platform.log.size(), 1u);
    }
    std::filesystem::remove_all(folder);
}

// clang-format off
const PrefixCase kPrefixes[] = {
    {"Installed",
     "WINE REGISTRY Version 2\n\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n"
     "\"RegistryVersion\"=\"24.0\"\n\n[Software\\\\Autodesk\\\\Inventor\\\\24.0\\\\System\\\\"
     "License] 1\n\"SerialNumber\"=\"400-12345678\"\n",
     u"24.0", u"400-12345678"},
    {"NoSystemReg", "", u"", u""},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Prefix, WinePrefixTest, ::testing::ValuesIn(kPrefixes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WinePrefix, AFileThatIsNotARegistryIsRefused) {
    std::string folder = (std::filesystem::temp_directory_path() / "prefix-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    std::ofstream(folder + "/system.reg") << "not a registry\n";
    Windows1252CodePage codePage;
    EXPECT_THROW(OpenWinePrefix(folder, codePage), WineRegistryError);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pondrake::test
