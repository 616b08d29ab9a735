// The pieces of the Windows program that need no window.
#include <gtest/gtest.h>

#include "Console.h"
#include "Options.h"
#include "Win32Platform.h"

namespace pondrake::test {
namespace {

TEST(ParseOptions, ModesAndErrors) {
    struct {
        std::vector<std::u16string> arguments;
        Options::Mode mode;
        std::u16string error;  // beginning of
    } const cases[] = {
        {{}, Options::Window, u""},
        {{u"--print"}, Options::Print, u""},
        {{u"--print", u"--print"}, Options::Print, u""},
        {{u"--help"}, Options::Help, u""},
        {{u"/?"}, Options::Help, u""},
        {{u"--print", u"--version"}, Options::Version, u""},
        {{u"--version", u"--help"}, Options::Help, u""},
        {{u"--prefix", u"C:\\x"}, Options::Usage, u"--prefix names a Wine prefix"},
        {{u"--prefix=C:\\x"}, Options::Usage, u"--prefix names a Wine prefix"},
        {{u"--help", u"--bogus"}, Options::Usage, u"unknown argument --bogus"},
        {{u"--PRINT"}, Options::Usage, u"unknown argument --PRINT"},
        {{u""}, Options::Usage, u"unknown argument "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Options options = ParseOptions(c.arguments);
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_EQ(options.error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(options.error.empty(), c.error.empty());
    }
}

TEST(DialogFilter, PartsEndWithZeros) {
    EXPECT_EQ(DialogFilter(u"TXT Files (*.TXT)|*.TXT"),
              std::u16string(u"TXT Files (*.TXT)\0*.TXT\0\0", 25));
    EXPECT_EQ(DialogFilter(u""), std::u16string(u"\0\0", 2));
}

TEST(FolderOf, CutsAtTheLastSeparator) {
    EXPECT_EQ(FolderOf(u"C:\\Tools\\pondrake.exe"), u"C:\\Tools");
    EXPECT_EQ(FolderOf(u"C:\\pondrake.exe"), u"C:");
    EXPECT_EQ(FolderOf(u"\\\\server\\share\\a/b.exe"), u"\\\\server\\share\\a");
    EXPECT_EQ(FolderOf(u"pondrake.exe"), u"");
}

TEST(WithCrLf, EveryLineBreakBecomesCrLf) {
    EXPECT_EQ(WithCrLf(u"a\rb\nc\r\nd\r"), u"a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(WithCrLf(u"\r\r\n"), u"\r\n\r\n");
}

}  // namespace
}  // namespace pondrake::test
