/*
 * Tests ReplaceFileContents, which gives no value on success and the system's error text
 * otherwise, each test in a fresh temporary folder. Cases cover new files, short content over
 * long, links, permission refusals and name lengths. They also cover saves that fail part-way:
 * under a file size limit, on a full 64 KiB tmpfs, or through the injected reservation fault. The
 * failing saves run in a forked child through InChild, so the limit, the dropped privileges and
 * the private mount end with it. The child reports reason, content and names as one string.
 */
#include "ReplaceFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/syscall.h>

#include "Files.h"
#include "Privileges.h"

// A disk that fails a reservation after growing the file part-way and then
// refuses to cut it back: both calls stand in for the C library's here, and
// pass through to the system unless a test asks for the fault.
namespace {
// Read by both overrides. A forked child keeps the value the flag had when Save forked.
bool reservationFailsHalfway = false;
}

// Under the fault, the raw syscall grows the file to one byte short of offset + length and ENOSPC
// is returned. Offset 0 and length 6000 would leave 5999 bytes, the size the last test expects.
// Otherwise fallocate runs with mode 0, and the error number is returned rather than left in
// errno, as posix_fallocate does.
extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
    if (reservationFailsHalfway) {
        ::syscall(SYS_ftruncate, fd, offset + length - 1);
        return ENOSPC;
    }
    return ::syscall(SYS_fallocate, fd, 0, offset, length) == 0 ? 0 : errno;
}

// Calls the syscall directly, since calling ::ftruncate here would reach this same function. Under
// the fault every call fails with EIO, so a grown file cannot be cut back.
extern "C" int ftruncate(int fd, off_t length) noexcept {
    if (reservationFailsHalfway) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place. The folder then gets mode 0715, so others can enter
    // and list it.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "replace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    // Gives the owner full rights back first, since ReadOnlyFolder may have taken write away and
    // remove_all must delete the entries.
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
    // Takes write from everyone: existing files stay writable by their own modes, but no name can
    // be added or removed.
    void ReadOnlyFolder() {
        fs::permissions(folder,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    fs::path folder;
};

// With umask 022 the expected mode is 0644. The old mask is put back at once so it does not reach
// other tests, and only new.txt may remain.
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

// The 3 new bytes replace all 26 old ones with no tail left, and the mode 0640 set before stays.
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

// The link must stay a link, while real.txt receives the new bytes.
TEST_F(ReplaceFileTest, WritesThroughALinkAndKeepsTheLink) {
    Put(Path("real.txt"), "old");
    fs::create_symlink(Path("real.txt"), Path("link.txt"));
    EXPECT_EQ(ReplaceFileContents(Path("link.txt"), "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_EQ(Read(Path("real.txt")), "new");
}

// Each expected string is the C library's text for an error: EISDIR, ENOENT for the missing folder
// and the empty path, ENOSPC from /dev/full, and ENXIO for a FIFO with no reader. Afterwards
// /dev/full must still be a character device, and the folder must hold only what the test made.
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

// Under nobody the folder's missing write bit cannot be overridden, so the new name is refused and
// nothing is created.
TEST_F(ReplaceFileTest, ReadOnlyFolderRefusesANewFile) {
    ReadOnlyFolder();
    Unprivileged nobody;
    EXPECT_EQ(ReplaceFileContents(Path("new.txt"), "x"), std::string("Permission denied"));
    EXPECT_FALSE(fs::exists(Path("new.txt")));
}

// No new name can be made here, yet the file's own 0666 lets its 18 bytes be overwritten in place
// by the 3 new ones.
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

// NAME_MAX is the longest name a component may have. Such a name can be created and replaced,
// while one byte more is refused with ENAMETOOLONG and leaves no file.
TEST_F(ReplaceFileTest, AnyNameTheFileSystemAllows) {
    const std::string longest(NAME_MAX, 'n');
    EXPECT_EQ(ReplaceFileContents(Path(longest.c_str()), "new"), std::nullopt);
    EXPECT_EQ(ReplaceFileContents(Path(longest.c_str()), "newer"), std::nullopt);
    EXPECT_EQ(Read(Path(longest.c_str())), "newer");
    EXPECT_EQ(Names(), std::vector<std::string>{longest});

    const std::string tooLong(NAME_MAX + 1, 'n');
    EXPECT_EQ(ReplaceFileContents(Path(tooLong.c_str()), "new"), std::string("File name too long"));
    EXPECT_EQ(Names(), std::vector<std::string>{longest});
}

// Runs body in a child process, so that the size limit or the mount it sets
// ends with it; what body returns comes back through a pipe.
std::string InChild(const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception& error) {
            result = std::string("threw: ") + error.what();
        }
        const bool sent =
            ::write(ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    std::string result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return result;
}

// An empty tmpfs of 64 KiB on folder, seen only by this process and its
// children; the reason when this machine cannot make one.
std::optional<std::string> MountSmallFileSystem(const fs::path& folder) {
    // A new mount namespace alone still shares mounts with the host. Marking all mounts private,
    // recursively, keeps the tmpfs from spreading back. Both steps need privilege, and a returned
    // reason makes the caller skip.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return std::nullopt;
}

// Takes the rest of the file system's space.
void Fill(const fs::path& file) {
    // Writes 4096-byte blocks until a write fails for lack of space. A short last write still
    // returns more than 0, and the next write ends the loop.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// Saving over an existing file whose content the disk or a size limit refuses.
struct FailedSave {
    const char* name;
    bool readOnlyFolder;  // so the file is written in place (by a user the folder stops)
    mode_t mode;
    std::size_t before, after;  // sizes of the old and the new content
    rlim_t limit;               // RLIM_INFINITY: none
    const char* outcome;
};

class FailedSaveTest : public ReplaceFileTest {
protected:
    // The reason (or "saved"), what the file holds afterwards and the folder's
    // names, all from a child process.
    std::string Save(const FailedSave& c, bool fullDisk) {
        // Each case gets its own folder. serial.txt holds before bytes of o, and the new content
        // is after bytes of n, so a mix of the two can be told apart.
        const fs::path row = folder / c.name;
        fs::create_directory(row);
        const std::string file = (row / "serial.txt").string();
        const std::string old(c.before, 'o');
        const std::string next(c.after, 'n');
        return InChild([&]() -> std::string {
            if (fullDisk) {
                if (auto why = MountSmallFileSystem(row)) return "cannot " + *why;
            }
            Put(file, old);
            ::chmod(file.c_str(), c.mode);
            // Filling comes after the old content and its mode are in place, so those steps still
            // had room.
            if (fullDisk) Fill(row / "filler");
            if (c.readOnlyFolder) ::chmod(row.c_str(), 0555);
            std::optional<std::string> reason;
            {
                // The dropped privileges and the limit both end with this scope, before the modes
                // are restored and the file is read.
                std::optional<Unprivileged> nobody;
                if (c.readOnlyFolder) nobody.emplace();
                FileSizeLimit limit(c.limit);
                reason = ReplaceFileContents(file, next);
            }
            ::chmod(row.c_str(), 0755);
            ::chmod(file.c_str(), 0644);  // a write-only file, to read what it holds
            const std::string now = Read(file);
            std::string names;
            for (const auto& name : NamesIn(row)) names += " " + name;
            // Gives reason | content | names, with saved when there is no reason and each name
            // preceded by a space.
            return reason.value_or("saved") + " | " +
                   (now == old    ? "old content"
                    : now == next ? "new content"
                                  : "mixed content of " + std::to_string(now.size()) + " bytes") +
                   " |" + names;
        });
    }
};

// With a 4096-byte limit, 6000 bytes through a new file fail and the old file is untouched.
// Written in place over 8000 bytes, they fail and the old content is put back. With mode 0222 the
// old content cannot be read back, so an 8000-byte mix is left. 100 bytes fit and are saved.
TEST_F(FailedSaveTest, ASizeLimitChangesNothingOrPutsTheOldContentBack) {
    // clang-format off
    const FailedSave cases[] = {
        {"through a new file", false, 0644, 8000, 6000, 4096, "File too large | old content | serial.txt"},
        {"in place, growing", true, 0666, 4002, 4200, 4096,
         "File too large | old content | serial.txt"},
        {"in place, within the old size", true, 0666, 8000, 6000, 4096,
         "File too large; the old content was put back | old content | serial.txt"},
        {"in place, write-only", true, 0222, 8000, 6000, 4096,
         "File too large; the old content could not be put back (Permission denied)"
         " | mixed content of 8000 bytes | serial.txt"},
        {"in place, shorter", true, 0666, 8000, 100, 4096, "saved | new content | serial.txt"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Save(c, false), c.outcome);
    }
}

// The 64 KiB tmpfs is filled before saving, so 8192 new bytes fail either way and the old 100
// remain, while 10 bytes fit over 100 in place. The whole test skips when no tmpfs can be mounted.
TEST_F(FailedSaveTest, AFullDiskChangesNothing) {
    // clang-format off
    const FailedSave cases[] = {
        {"through a new file", false, 0644, 100, 8192, RLIM_INFINITY,
         "No space left on device | old content | filler serial.txt"},
        {"in place", true, 0666, 100, 8192, RLIM_INFINITY,
         "No space left on device | old content | filler serial.txt"},
        {"in place, shorter", true, 0666, 100, 10, RLIM_INFINITY,
         "saved | new content | filler serial.txt"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = Save(c, true);
        if (outcome.starts_with("cannot "))
            GTEST_SKIP() << "no small file system to fill: " << outcome;
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST_F(FailedSaveTest, AFileLeftGrownByAFailedReservationIsSaid) {
    // The flag is set only around this Save, which the forked child inherits, and it is cleared
    // before the check so later tests reach the real calls. The result names both reasons: ENOSPC
    // from the reservation and EIO from the failed cut back.
    reservationFailsHalfway = true;
    const std::string outcome =
        Save({"in place, growing", true, 0666, 4000, 6000, RLIM_INFINITY, ""}, false);
    reservationFailsHalfway = false;
    EXPECT_EQ(outcome,
              "No space left on device; the old content could not be put back (Input/output "
              "error) | mixed content of 5999 bytes | serial.txt");
}

}  // namespace
}  // namespace pondrake::test
