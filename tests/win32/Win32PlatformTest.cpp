// The pieces of the Windows program that need no window.
#include <gtest/gtest.h>

#include "Win32Console.h"
#include "Win32Platform.h"

namespace pondrake::test {
namespace {

// Each `|` becomes a NUL, and two NULs end the whole filter. The 17-character label, a NUL,
// "*.TXT" and two NULs give 25 units. The length is given explicitly because the literal itself
// contains NULs.
TEST(DialogFilter, PartsEndWithZeros) {
    EXPECT_EQ(DialogFilter(u"TXT Files (*.TXT)|*.TXT"),
              std::u16string(u"TXT Files (*.TXT)\0*.TXT\0\0", 25));
    EXPECT_EQ(DialogFilter(u""), std::u16string(u"\0\0", 2));
}

// Either separator counts, whichever comes last. In "a/b.exe" the cut falls at the `/`, and a bare
// file name gives an empty folder.
TEST(FolderOf, CutsAtTheLastSeparator) {
    EXPECT_EQ(FolderOf(u"C:\\Tools\\pondrake.exe"), u"C:\\Tools");
    EXPECT_EQ(FolderOf(u"C:\\pondrake.exe"), u"C:");
    EXPECT_EQ(FolderOf(u"\\\\server\\share\\a/b.exe"), u"\\\\server\\share\\a");
    EXPECT_EQ(FolderOf(u"pondrake.exe"), u"");
}

// One backslash is added unless the path already ends in one. A trailing `/` does not count, and
// extra trailing backslashes are kept as they are.
TEST(ValidPath, EndsWithOneBackslash) {
    // clang-format off
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"", u"\\"},
        {u"C:\\Tools", u"C:\\Tools\\"},
        {u"C:\\", u"C:\\"},
        {u"C:\\Tools\\\\", u"C:\\Tools\\\\"},
        {u"/home/me/", u"/home/me/\\"},
        {u"\\\\server\\share", u"\\\\server\\share\\"},
    };
    // clang-format on
    for (const auto& [path, valid] : cases)
        EXPECT_EQ(ValidPath(path), valid) << ::testing::PrintToString(path);
}

// CR, LF and CRLF each end a line, and every line comes back ending in CRLF. "\r\r\n" is therefore
// two empty lines.
TEST(WithCrLf, MessageLinesEndInCrLf) {
    EXPECT_EQ(WithCrLf(MessageLines(u"a\rb\nc\r\nd\r")), u"a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(WithCrLf(MessageLines(u"\r\r\n")), u"\r\n\r\n");
}

}  // namespace
}  // namespace pondrake::test
