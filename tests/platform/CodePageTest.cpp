#include <string>

#include "ProbeFixture.h"

namespace pondrake::test {
namespace {

// The platform's ANSI code page, with the system set to Windows-1252.
TEST_F(ProbeFixture, CodePageConvertsLikeWindowsCodePage1252) {
    const AnsiCodePage& cp = codePage;
    struct {
        std::u16string text;
        std::string ansi;
    } const toAnsi[] = {
        {u"abc", "abc"},
        {u"\u00E9\u20AC\u2019", "\xE9\x80\x92"},
        {u"\u0101\u0153", "a\x9C"},  // best fit, then a character 1252 has
        {u"\u4E2D", "?"},
        {std::u16string(1, char16_t{0xD800}) + u"x", "?x"},  // lone surrogate
        {u"\U0001F600x", "??x"},  // one "?" per half of the pair, as Wine's calls give
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : toAnsi) EXPECT_EQ(cp.ToAnsi(c.text), c.ansi);
    // Bytes 1252 leaves undefined come back as the code point of that value.
    EXPECT_EQ(cp.FromAnsi("\x81\x8D\xE9\x80"), u"\u0081\u008D\u00E9\u20AC");
}

}  // namespace
}  // namespace pondrake::test
