// Saving the serial file: all or nothing, with the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Files.h"
#include "SystemMessage.h"
#include "Win32File.h"

#include <windows.h>

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, named by process id and tick count. TearDown resets every entry
// to normal attributes first, so that remove_all can delete the read-only file one test makes.
class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, base), 0u);
        folder = fs::path(base) / (L"replace-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetTickCount64()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(folder);
    }

    // On Windows wchar_t is 16 bits wide, so the unit-by-unit copy keeps the path's code units
    // unchanged.
    std::u16string Path(const wchar_t* name) const {
        const std::wstring path = (folder / name).wstring();
        return {path.begin(), path.end()};
    }
    void Put(const wchar_t* name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::string Read(const wchar_t* name) const { return ReadBytes(folder / name); }
    // The tests compare this listing to prove no temporary file is left beside the target.
    std::vector<std::wstring> Names() const { return NamesIn<std::wstring>(folder); }

    fs::path folder;
};

TEST_F(ReplaceFileTest, CreatesANewFile) {
    // nullopt means success; on failure the call returns the system's message instead.
    EXPECT_EQ(ReplaceFileContents(Path(L"new.txt"), "400-1\r\n"), std::nullopt);
    EXPECT_EQ(Read(L"new.txt"), "400-1\r\n");
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"new.txt"});
}

TEST_F(ReplaceFileTest, ReplacesALongerFileWholly) {
    Put(L"old.txt", "a much longer old serial\r\n");
    // A shorter content must leave no tail of the old, longer bytes.
    EXPECT_EQ(ReplaceFileContents(Path(L"old.txt"), "1\r\n"), std::nullopt);
    EXPECT_EQ(Read(L"old.txt"), "1\r\n");
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"old.txt"});
}

// 255 characters is the usual longest name a file system allows. The `\\?\` prefix lets the full
// path pass MAX_PATH. The second call proves an existing long-named file is replaced too, not just
// created.
TEST_F(ReplaceFileTest, AnyNameTheFileSystemAllows) {
    const std::wstring longest(255, L'n');
    // The folder and the name together pass MAX_PATH.
    const std::wstring path = L"\\\\?\\" + (folder / longest).wstring();
    const std::u16string target(path.begin(), path.end());
    EXPECT_EQ(ReplaceFileContents(target, "new"), std::nullopt);
    EXPECT_EQ(ReplaceFileContents(target, "newer"), std::nullopt);
    EXPECT_EQ(Read(longest.c_str()), "newer");
    EXPECT_EQ(Names(), std::vector<std::wstring>{longest});
}

TEST_F(ReplaceFileTest, FailuresGiveTheSystemsReasonAndLeaveNoTemporary) {
    fs::create_directory(folder / L"sub");
    Put(L"locked.txt", "old");
    SetFileAttributesW((folder / L"locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    struct {
        std::u16string path;
        DWORD error;
    } const cases[] = {
        {Path(L"sub"), ERROR_ACCESS_DENIED},
        {Path(L"locked.txt"), ERROR_ACCESS_DENIED},
        {Path(L"missing\\x.txt"), ERROR_PATH_NOT_FOUND},
        {u"", ERROR_INVALID_NAME},
        {Path(L"bad\x0001name.txt"), ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        EXPECT_EQ(ReplaceFileContents(c.path, "new"), SystemMessage(c.error));
    }
    EXPECT_EQ(Read(L"locked.txt"), "old");
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"locked.txt", L"sub"}));
}

// The system's text comes back without its line break. An unknown code falls back to "Error" and
// the decimal value: 0xFFFFFF0 is 268435440.
TEST(SystemMessage, IsTheSystemsTextWithoutLineBreak) {
    const std::u16string text = SystemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, u"File not found.");
    EXPECT_EQ(SystemMessage(0xFFFFFF0u), u"Error 268435440");
}

}  // namespace
}  // namespace pondrake::test
