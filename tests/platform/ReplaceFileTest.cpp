#include "ReplaceFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Files.h"
#include "Privileges.h"

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "replace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }

    std::string Path(const char* name) const { return (folder / name).string(); }
    static void Put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) { return ReadBytes(path); }
    std::vector<std::string> Names() const { return NamesIn(folder); }
    void ReadOnlyFolder() {
        fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write |
                                    fs::perms::others_write,
                        fs::perm_options::remove);
    }

    fs::path folder;
};

TEST_F(ReplaceFileTest, CreatesANewFileWithTheUmasksPermissions) {
    const mode_t mask = ::umask(022);
    EXPECT_EQ(ReplaceFileContents(Path("new.txt"), "400-1\r\n"), std::nullopt);
    ::umask(mask);
    EXPECT_EQ(Read(Path("new.txt")), "400-1\r\n");
    EXPECT_EQ(fs::status(Path("new.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(Names(), std::vector<std::string>{"new.txt"});
}

TEST_F(ReplaceFileTest, ReplacesALongerFileWhollyAndKeepsItsPermissions) {
    Put(Path("old.txt"), "a much longer old serial\r\n");
    ::chmod(Path("old.txt").c_str(), 0640);
    EXPECT_EQ(ReplaceFileContents(Path("old.txt"), "1\r\n"), std::nullopt);
    EXPECT_EQ(Read(Path("old.txt")), "1\r\n");
    struct stat info {};
    ::stat(Path("old.txt").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
}

TEST_F(ReplaceFileTest, WritesThroughALinkAndKeepsTheLink) {
    Put(Path("real.txt"), "old");
    fs::create_symlink(Path("real.txt"), Path("link.txt"));
    EXPECT_EQ(ReplaceFileContents(Path("link.txt"), "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_EQ(Read(Path("real.txt")), "new");
}

TEST_F(ReplaceFileTest, FailuresGiveTheSystemsReason) {
    fs::create_directory(Path("sub"));
    EXPECT_EQ(ReplaceFileContents(Path("sub"), "x"), std::string("Is a directory"));
    EXPECT_EQ(ReplaceFileContents(Path("missing/x.txt"), "x"),
              std::string("No such file or directory"));
    EXPECT_EQ(ReplaceFileContents("", "x"), std::string("No such file or directory"));
    EXPECT_EQ(ReplaceFileContents("/dev/full", "400-1\r\n"),
              std::string("No space left on device"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    EXPECT_EQ(ReplaceFileContents(Path("pipe"), "x"), std::string("No such device or address"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"pipe", "sub"}));
}

TEST_F(ReplaceFileTest, ReadOnlyFolderRefusesANewFile) {
    ReadOnlyFolder();
    Unprivileged nobody;
    EXPECT_EQ(ReplaceFileContents(Path("new.txt"), "x"), std::string("Permission denied"));
    EXPECT_FALSE(fs::exists(Path("new.txt")));
}

TEST_F(ReplaceFileTest, ReadOnlyFolderStillTakesAWritableFileInPlace) {
    Put(Path("old.txt"), "longer old content");
    ::chmod(Path("old.txt").c_str(), 0666);
    ReadOnlyFolder();
    Unprivileged nobody;
    EXPECT_EQ(ReplaceFileContents(Path("old.txt"), "new"), std::nullopt);
    EXPECT_EQ(Read(Path("old.txt")), "new");
}

TEST_F(ReplaceFileTest, ReadOnlyFileIsLeftAlone) {
    Put(Path("locked.txt"), "old");
    ::chmod(Path("locked.txt").c_str(), 0444);
    fs::permissions(folder, fs::perms::all);  // only the file's own permission may refuse
    Unprivileged nobody;
    EXPECT_EQ(ReplaceFileContents(Path("locked.txt"), "new"), std::string("Permission denied"));
    EXPECT_EQ(Read(Path("locked.txt")), "old");
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    Put(Path("old.txt"), "old serial\r\n");
    std::optional<std::string> reason;
    {
        FileSizeLimit limit(4);
        reason = ReplaceFileContents(Path("old.txt"), "a serial longer than four bytes\r\n");
    }
    EXPECT_EQ(reason, std::string("File too large"));
    EXPECT_EQ(Read(Path("old.txt")), "old serial\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
}

}  // namespace
}  // namespace pondrake::test
