// What the Wine reader's lookups cost, counted in bytes read from the file:
// the probe's questions must not read the file once per key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BytesSource.h"
#include "CountingSource.h"
#include "ProbeContext.h"
#include "RegistryFunctions.h"
#include "VersionDetection.h"
#include "Windows1252CodePage.h"
#include "WineText.h"

namespace pondrake::test {
namespace {

const std::string kHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";

// Keys shaped like a fresh prefix's, with both views of SOFTWARE.
std::string Filler(std::size_t keys) {
    std::string text;
    for (std::size_t n = 0; n < keys; ++n) {
        const std::string id = std::to_string(100000 + n);
        text += "[Software\\\\Classes\\\\CLSID\\\\{" + id + "}\\\\InprocServer32] 1733990400\n" +
                "@=\"C:\\\\windows\\\\system32\\\\c" + id +
                ".dll\"\n\"ThreadingModel\"=\"Both\"\n\n";
        if (n % 4 == 0)
            text += "[Software\\\\Wow6432Node\\\\Classes\\\\CLSID\\\\{" + id +
                    "}] 1733990400\n@=\"x\"\n\n";
    }
    return text;
}

class WineCost : public ::testing::Test {
protected:
    Windows1252CodePage codePage;
    ReadCounts counts;

    WineText Over(const std::string& text) {
        auto bytes =
            std::make_unique<BytesSource>(std::vector<std::uint8_t>(text.begin(), text.end()));
        return WineText(std::make_unique<CountingSource>(std::move(bytes), counts), "system.reg",
                        codePage);
    }
};

// The view is chosen by looking in the 64-bit view, then in the 32-bit one:
// one pass reads both, and the version's lookup after it reads nothing more.
TEST_F(WineCost, ChoosingTheViewReadsTheFileOnce) {
    const std::string withInventor =
        "[Software\\\\Wow6432Node\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n"
        "\"RegistryVersion\"=\"24.0\"\n";
    for (const std::string& tail : {std::string(), withInventor}) {
        const std::string text = kHeader + Filler(4000) + tail;
        counts = {};
        auto file = Over(text);
        RegistryFunctions functions(file, codePage);
        ChooseInventorView(functions);
        EXPECT_EQ(functions.CurrentView(),
                  tail.empty() ? RegistryFunctions::View::Bits64 : RegistryFunctions::View::Bits32);
        EXPECT_TRUE(functions.KeyExists(HKEY_LOCAL_MACHINE,
                                        u"SOFTWARE\\Autodesk\\Inventor\\Current Version") ==
                    !tail.empty());
        EXPECT_EQ(counts.Passes(), 1u);
        EXPECT_LT(counts.bytes, text.size() * 3 / 2) << "tail: " << tail.size();
    }
}

// Every version of many, as `--all` reads them: the list of versions once, in
// order, and each version's keys from what one pass kept; a version without a
// License key costs no pass either, however often it is asked for.
TEST_F(WineCost, ManyVersionsCostAFewPasses) {
    constexpr int kVersions = 8000;  // more key lines than one family used to keep
    std::string text =
        kHeader +
        "[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n\"RegistryVersion\"=\"1.0\"\n";
    for (int v = 0; v < kVersions; ++v) {
        const std::string key = "[Software\\\\Autodesk\\\\Inventor\\\\" + std::to_string(v) + ".0";
        text += key + "] 1\n\"X\"=\"1\"\n" + key + "\\\\System] 1\n";
        if (v % 2 == 0)
            text += key + "\\\\System\\\\License] 1\n\"SerialNumber\"=\"400-" + std::to_string(v) +
                    "\"\n";
    }
    auto file = Over(text);
    RegistryFunctions functions(file, codePage);
    ChooseInventorView(functions);
    const auto names =
        functions.GetRegSubKeyNames(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Autodesk\\Inventor");
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), kVersions + 1u);
    std::size_t licensed = 0;
    for (int round = 0; round < 2; ++round)
        for (const std::u16string& name : *names)
            licensed += functions.KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Autodesk\\Inventor\\" +
                                                                    name + u"\\System\\License");
    EXPECT_EQ(licensed, static_cast<std::size_t>(kVersions));  // half of them, twice
    EXPECT_LE(counts.Passes(), 3u);
    EXPECT_LT(counts.bytes, text.size() * 4);
}

// Subkeys by increasing index: the list is made once, whatever its length.
TEST_F(WineCost, EnumeratingSubkeysReadsTheListOnce) {
    std::string text = kHeader;
    for (int n = 0; n < 3000; ++n) text += "[K\\\\" + std::to_string(n) + "] 1\n";
    auto file = Over(text);
    RegKey key = 0;
    ASSERT_EQ(file.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    const std::size_t before = counts.Passes();
    char name[16];
    DWORD index = 0;
    for (DWORD chars = sizeof name; file.RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr,
                                                       nullptr, nullptr) == ERROR_SUCCESS;
         chars = sizeof name)
        ++index;
    EXPECT_EQ(index, 3000u);
    EXPECT_EQ(counts.Passes(), before + 1);
}

}  // namespace
}  // namespace pondrake::test
