#include <string>

#include "ProbeFixture.h"

#ifndef _WIN32
#include <iconv.h>

#include "IconvCodePage.h"
#include "Windows1252CodePage.h"
#endif

namespace pondrake::test {
namespace {

struct ToAnsiCase {
    const char* name;
    std::u16string text;
    std::string ansi;
};

// What WideCharToMultiByte(1252, 0, ...) gives on Windows, best fit included.
// clang-format off
const ToAnsiCase kToAnsi[] = {
    {"Ascii", u"abc", "abc"},
    {"In1252", u"\u00E9\u20AC\u2019", "\xE9\x80\x92"},
    {"BestFitThenOwn", u"\u0101\u0153", "a\x9C"},
    {"NoFit", u"\u4E2D", "?"},
    {"LoneSurrogate", std::u16string(1, char16_t{0xD800}) + u"x", "?x"},
    {"PairIsTwoHalves", u"\U0001F600x", "??x"},
    {"InnerZero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    // Where iconv's transliteration drops or spells out what Windows fits or keeps.
    {"ByteOrderMark", u"a\uFEFFb", "a?b"},
    {"ZeroWidthSpace", u"a\u200Bb", "a?b"},
    {"CombiningAcute", u"e\u0301", "e\xB4"},
    {"CapitalSharpS", u"\u1E9E", "?"},
    {"AngstromSign", u"\u212B", "\xC5"},
    {"GreekMu", u"\u03BC", "\xB5"},
    {"UndefinedBytesAsCodePoints", u"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},
    {"FullwidthLetter", u"\uFF21", "A"},
};
// clang-format on

class CodePageToAnsi : public ProbeFixture, public ::testing::WithParamInterface<ToAnsiCase> {};

// The platform's ANSI code page, with the system set to Windows-1252.
TEST_P(CodePageToAnsi, ConvertsAsWindows) {
    const AnsiCodePage& cp = codePage;
    EXPECT_EQ(cp.ToAnsi(GetParam().text), GetParam().ansi);
}

INSTANTIATE_TEST_SUITE_P(Windows1252, CodePageToAnsi, ::testing::ValuesIn(kToAnsi),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeFixture, CodePageReadsEveryByteAsWindows) {
    const AnsiCodePage& cp = codePage;
    // Bytes 1252 leaves undefined come back as the code point of that value.
    EXPECT_EQ(cp.FromAnsi("\x81\x8D\x8F\x90\x9D\xE9\x80"),
              u"\u0081\u008D\u008F\u0090\u009D\u00E9\u20AC");
    // Every byte survives the way back.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(cp.ToAnsi(cp.FromAnsi(byte)), byte) << b;
    }
}

#ifndef _WIN32
// iconv as the oracle wherever it converts a character exactly: the table
// made from the code page file must agree with it on all of those, both ways.
std::string Iconv(const char* to, const char* from, std::string in) {
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "no iconv";
    std::string out(8, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - outLeft);
    return out;
}

TEST(CodePageTable, AgreesWithIconvWhereIconvConvertsExactly) {
    const Windows1252CodePage cp;
    int exact = 0;
    for (unsigned c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string unit{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        const std::string oracle = Iconv("CP1252", "UTF-16LE", unit);
        if (oracle.size() != 1) continue;
        ++exact;
        ASSERT_EQ(cp.ToAnsi(std::u16string(1, static_cast<char16_t>(c))), oracle) << std::hex << c;
    }
    EXPECT_GE(exact, 251);  // all of 1252's characters
    for (int b = 0; b < 256; ++b) {
        const std::string oracle =
            Iconv("UTF-16LE", "CP1252", std::string(1, static_cast<char>(b)));
        const char16_t expected =
            oracle.size() == 2 ? static_cast<char16_t>(static_cast<unsigned char>(oracle[0]) |
                                                       static_cast<unsigned char>(oracle[1]) << 8)
                               : static_cast<char16_t>(b);
        EXPECT_EQ(cp.FromAnsi(std::string(1, static_cast<char>(b))), std::u16string(1, expected))
            << b;
    }
}

// The oracle converts the code pages the program has no table of.
TEST(CodePageTable, OtherCodePagesThroughIconv) {
    const IconvCodePage utf8("UTF-8");
    EXPECT_EQ(utf8.ToAnsi(u"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(utf8.FromAnsi("\xC3\xA9"), u"\u00E9");
}
#endif

}  // namespace
}  // namespace pondrake::test
