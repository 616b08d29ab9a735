#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "RegistryDump.h"
#include "SerialLookup.h"
#include "VersionDetection.h"
#include "Windows1252CodePage.h"
#include "WineBlockWindow.h"
#include "WineRegistryFile.h"
#include "WineRegistryText.h"
#include "WineText.h"

namespace pondrake::test {
namespace {

using namespace std::string_literals;

const std::string kHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n";

std::string Hex2(char16_t c) {
    const char* digits = "0123456789abcdef";
    return {digits[(c >> 4) & 15], digits[c & 15]};
}

// ---- one value line, as Wine's loader reads it ----

struct ValueCase {
    const char* name;
    std::string lines;  // the value line and any lines after it
    bool kept;          // false: the line is dropped
    std::u16string valueName;
    DWORD type;
    std::string data;
};

class ValueLine : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueLine, DecodesAsWineDoes) {
    const ValueCase& c = GetParam();
    const auto value = wine::ParseValueLine(c.lines);
    ASSERT_EQ(value.has_value(), c.kept);
    if (!value) return;
    EXPECT_EQ(value->name, c.valueName);
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(std::string(value->data.begin(), value->data.end()), c.data);
}

const std::string k16383(16383, 'n');
const std::string kLongLine(1 << 20, 'a');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Forms, ValueLine,
    ::testing::Values(
        ValueCase{"PlainString", R"("a"="x y")", true, u"a", REG_SZ, U16(u"x y")},
        ValueCase{"StrPrefix", R"("a"=str:"x")", true, u"a", REG_SZ, U16(u"x")},
        ValueCase{"ExpandString", R"("a"=str(2):"%P%")", true, u"a", REG_EXPAND_SZ, U16(u"%P%")},
        ValueCase{"MultiString", R"("a"=str(7):"x\0y\0")", true, u"a", REG_MULTI_SZ,
                  U16(std::u16string(u"x\0y\0", 4))},
        ValueCase{"EmptyString", R"("a"="")", true, u"a", REG_SZ, U16(u"")},
        ValueCase{"Default", R"(@="d")", true, u"", REG_SZ, U16(u"d")},
        ValueCase{"QuotedAtIsAName", R"("@"="d")", true, u"@", REG_SZ, U16(u"d")},
        ValueCase{"BlanksAroundEquals", "  \"a\" \t=  dword:2a", true, u"a", REG_DWORD,
                  std::string("\x2a\0\0\0", 4)},
        ValueCase{"DwordShort", R"("a"=dword:1)", true, u"a", REG_DWORD, std::string("\1\0\0\0", 4)},
        ValueCase{"DwordKeepsLow32Bits", R"("a"=dword:123456789)", true, u"a", REG_DWORD,
                  "\x89\x67\x45\x23"},
        ValueCase{"DwordWithoutDigitsIsZero", R"("a"=dword:)", true, u"a", REG_DWORD,
                  std::string(4, '\0')},
        ValueCase{"DwordStopsAtGarbage", R"("a"=dword:12zz)", true, u"a", REG_DWORD,
                  std::string("\x12\0\0\0", 4)},
        ValueCase{"Binary", R"("a"=hex:01,ff,1)", true, u"a", REG_BINARY, "\x01\xff\x01"},
        ValueCase{"BinaryEmpty", R"("a"=hex:)", true, u"a", REG_BINARY, ""},
        ValueCase{"TypedHexKeepsBytes", R"("a"=hex(1):61,00,62)", true, u"a", REG_SZ,
                  std::string("a\0b", 3)},
        ValueCase{"TypedHexNone", R"("a"=hex(0):)", true, u"a", REG_NONE, ""},
        ValueCase{"TypedHexBigType", R"("a"=hex(ffff0012):01)", true, u"a", 0xffff0012u, "\x01"},
        ValueCase{"HexContinued", "\"a\"=hex(b):01,02,\\\n  03,\\\n  04\n\"b\"=\"x\"", true, u"a",
                  11, "\x01\x02\x03\x04"},
        ValueCase{"HexContinuedIntoEmptyLine", "\"a\"=hex:01,\\\n\n", true, u"a", REG_BINARY, "\x01"},
        ValueCase{"HexContinuedCrLf", "\"a\"=hex:01,\\\r\n  02\r\n", true, u"a", REG_BINARY,
                  "\x01\x02"},
        ValueCase{"Escapes", R"("a\"b\\"="\a\b\t\n\v\f\r\e\q\[")", true, u"a\"b\\", REG_SZ,
                  U16(u"\a\b\t\n\v\f\r\x1b" u"q[")},
        ValueCase{"OctalIsGreedyUpToThree", R"("a"="\101\0101\8\0")", true, u"a", REG_SZ,
                  U16(std::u16string(u"A\b18\0", 5))},
        ValueCase{"HexEscapeUpToFourDigits", R"("a"="\x41\x4142\xg")", true, u"a", REG_SZ,
                  U16(u"A\x4142xg")},
        ValueCase{"Utf8", "\"\xc3\xa9\"=\"\xe2\x82\xac\xf0\x9f\x98\x80\"", true, u"\u00e9", REG_SZ,
                  U16(u"\u20ac\U0001F600")},
        ValueCase{"InvalidUtf8Dropped", "\"a\"=\"x\xff\xc3y\xe2\x82z\"", true, u"a", REG_SZ,
                  U16(u"xyz")},
        ValueCase{"EncodedSurrogateKept", "\"a\"=\"\xed\xa0\x80\"", true, u"a", REG_SZ,
                  U16(std::u16string(1, char16_t{0xD800}))},
        ValueCase{"LongestName", "\"" + k16383 + "\"=\"\"", true,
                  std::u16string(k16383.begin(), k16383.end()), REG_SZ, U16(u"")},
        ValueCase{"LongData", "\"a\"=\"" + kLongLine + "\"", true, u"a", REG_SZ,
                  U16(std::u16string(kLongLine.begin(), kLongLine.end()))},
        // Name read, data not: the value is there, empty and untyped.
        ValueCase{"UnknownType", R"("a"=str(9):"x")", true, u"a", REG_NONE, ""},
        ValueCase{"UnterminatedString", R"("a"="x)", true, u"a", REG_NONE, ""},
        ValueCase{"TrailingBackslash", R"("a"="x\)", true, u"a", REG_NONE, ""},
        ValueCase{"HexByteTooBig", R"("a"=hex:100)", true, u"a", REG_NONE, ""},
        ValueCase{"HexGarbage", R"("a"=hex:01,zz)", true, u"a", REG_NONE, ""},
        ValueCase{"HexContinuedAtEnd", "\"a\"=hex:01,\\", true, u"a", REG_NONE, ""},
        ValueCase{"HexContinuedIntoGarbage", "\"a\"=hex:01,\\\n[Key]", true, u"a", REG_NONE, ""},
        ValueCase{"NulCutsLine", std::string("\"a\"=\"x\0y\"", 9), true, u"a", REG_NONE, ""},
        // Dropped lines.
        ValueCase{"NameUnterminated", R"("a=1)", false, u"", 0, ""},
        ValueCase{"NoEquals", R"("a" "x")", false, u"", 0, ""},
        ValueCase{"NameTooLong", "\"" + k16383 + "n\"=\"\"", false, u"", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Bytes handed out a few at a time, so that a reader's buffer ends anywhere.
class TrickleSource final : public ReadSource {
public:
    explicit TrickleSource(std::string_view text) : text_(text) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= text_.size()) return 0;
        return text_.copy(static_cast<char*>(into), std::min(size, std::size_t{7}), offset);
    }

private:
    std::string_view text_;
};

// Looking through text data without decoding it stops where decoding does.
TEST(WineText, SkippingStopsWhereDecodingDoes) {
    // clang-format off
    const std::string texts[] = {
        R"(abc" rest)", R"(a\"b" rest)", R"(a\\" rest)", R"(a\\\" x" rest)", "a\\", "a\\\r\n\" x",
        "\\\xc3\xa9\" x", "\xc3\" x", "a\0b\" x"s, "a\r\nb\" x", "a\rb\" x", R"(\x4142" x)", R"(\101" x)",
        "no end", "\"", std::string(100, 'n') + "\\\"" + std::string(70, '\\') + "\" x",
    };
    // clang-format on
    const auto decodedEnd = [](wine::LineReader& in) {
        const auto how = wine::DecodeText(in, '"', [](char16_t) { return true; });
        return how == wine::TextEnd::Found ? std::optional(in.Offset()) : std::nullopt;
    };
    const auto skippedEnd = [](wine::LineReader& in) {
        const auto how = in.SkipText('"');
        return how == wine::LineReader::Skipped::Found ? std::optional(in.Offset()) : std::nullopt;
    };
    for (const std::string& text : texts) {
        wine::LineReader decoded(text), skipped(text);
        const auto expected = decodedEnd(decoded);
        EXPECT_EQ(skippedEnd(skipped), expected) << text;
        TrickleSource source(text);
        wine::LineReader trickled(source, 0, 16);
        EXPECT_EQ(skippedEnd(trickled), expected) << text;
    }
}

// ---- key lines and the first line ----

// The parts of a key line's path (the text after "["), or nothing when Wine
// would not create the key.
std::optional<std::vector<std::u16string>> KeyPath(std::string_view afterBracket) {
    wine::LineReader in(afterBracket);
    std::vector<std::u16string> parts;
    if (wine::ReadKeyPath(in, nullptr, true, parts) != wine::KeyLine::Related) return std::nullopt;
    return parts;
}

TEST(WineKeyLine, PathParts) {
    using Parts = std::vector<std::u16string>;
    EXPECT_EQ(KeyPath(R"(Software\\Acme] 1733990400)"), (Parts{u"Software", u"Acme"}));
    EXPECT_EQ(KeyPath(R"(\\A\\\\B\\])"), (Parts{u"A", u"B"}));  // empty parts skipped
    EXPECT_EQ(KeyPath(R"(a\[1\]\x263a])"), (Parts{u"a[1]\u263a"}));
    EXPECT_EQ(KeyPath("]"), Parts{});
    EXPECT_EQ(KeyPath(std::string(255, 'k') + "]"), Parts{std::u16string(255, u'k')});
    EXPECT_FALSE(KeyPath(std::string(256, 'k') + "]"));
    EXPECT_FALSE(KeyPath(R"(Software\\Acme)"));
}

// Wine's loader compares the whole first line with one text.
TEST(WineHeader, OnlyTheLineWineWrites) {
    EXPECT_TRUE(wine::IsRegistryHeader("WINE REGISTRY Version 2"));
    for (const char* bad :
         {"", "WINE REGISTRY Version 1", "WINE REGISTRY Version 3", "WINE REGISTRY Version 22",
          "WINE REGISTRY Version 2AAAA", "WINE REGISTRY Version 02", "WINE REGISTRY Version 2 ",
          "WINE REGISTRY Version  2", "wine registry version 2", "WINE REGISTRY Version",
          "REGEDIT4", "\xef\xbb\xbfWINE REGISTRY Version 2"})
        EXPECT_FALSE(wine::IsRegistryHeader(bad)) << bad;
}

// ---- whole files through the five calls ----

class WineFile : public ::testing::Test {
protected:
    Windows1252CodePage codePage;

    SeenKey Read(const std::string& body, const std::string& path) {
        WineText file = WineFromText(kHeader + body, codePage);
        return ReadKey(file, path);
    }
    static SeenValue Sz(std::string name, std::string text) {
        return {std::move(name), REG_SZ, std::move(text) + '\0'};
    }
};

TEST_F(WineFile, ValuesComeSortedByFoldedNameWithTheLaterLineWinning) {
    const std::string body =
        "[Software\\\\Acme] "
        "1\n\"b\"=\"1\"\n\"_\"=\"2\"\n\"B\"=\"3\"\n\"A\"=\"4\"\n\"ab\"=\"5\"\n@=\"6\"\n"
        "[software\\\\ACME]\n\"a\"=\"7\"\n";
    // '_' (0x5f) comes before letters once they are lower-cased, after them
    // when upper-cased.
    const SeenKey seen = Read(body, "SOFTWARE\\acme");
    ASSERT_EQ(seen.open, 0);
    EXPECT_EQ(seen.values, (std::vector<SeenValue>{Sz("", "6"), Sz("_", "2"), Sz("A", "7"),
                                                   Sz("ab", "5"), Sz("b", "3")}));
}

TEST_F(WineFile, SubkeysAsWineListsThem) {
    // Implied keys are listed too, each once in its first spelling, in the
    // order of lower-cased names ("_" before the letters); a key line that a
    // hex value swallows is none.
    const std::string body =
        "[K\\\\beta\\\\deep]\n[k\\\\Alpha]\n\"h\"=hex:01,\\\n[K\\\\Swallowed]\n"
        "[K\\\\_u]\n[K\\\\BETA]\n[Kx\\\\no]\n";
    EXPECT_EQ(Read(body, "K").subkeys, (std::vector<std::string>{"_u", "Alpha", "beta"}));
    EXPECT_EQ(Read(body, "K\\beta").subkeys, std::vector<std::string>{"deep"});
    EXPECT_TRUE(Read(body, "K\\Alpha").subkeys.empty());
}

TEST_F(WineFile, KeysImpliedBySubkeysExist) {
    const std::string body = "[A\\\\B\\\\C]\n\"v\"=\"1\"\n";
    for (const char* path : {"A", "a\\b", "A\\B\\C", "A\\\\B\\", ""})
        EXPECT_EQ(Read(body, path).open, 0) << path;
    for (const char* path : {"B", "A\\C", "A\\B\\C\\D", "A\\BC", "AB"})
        EXPECT_EQ(Read(body, path).open, 2) << path;
    EXPECT_TRUE(Read(body, "A\\B").values.empty());
}

struct DamageCase {
    const char* name;
    std::string body;
    std::string path;
    RegStatus open;
    std::vector<SeenValue> values;
};

class WineDamage : public WineFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(WineDamage, SkipsWhatWineSkips) {
    const DamageCase& c = GetParam();
    const SeenKey seen = Read(c.body, c.path);
    EXPECT_EQ(seen.open, c.open);
    EXPECT_EQ(seen.values, c.values);
}

const SeenValue kX{"x", REG_SZ, std::string("1\0", 2)};
const SeenValue kY{"y", REG_SZ, std::string("2\0", 2)};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, WineDamage,
    ::testing::Values(
        DamageCase{"ValuesBeforeAnyKey", "\"x\"=\"0\"\n[K]\n\"y\"=\"2\"\n", "K", 0, {kY}},
        DamageCase{"AfterUnreadableKeyLine", "[K]\n\"x\"=\"1\"\n[K\\\\L\n  \"y\"=\"2\"\n", "K", 0, {kX}},
        DamageCase{"UnreadableKeyNotCreated", "[K]\n[K\\\\L\n\"y\"=\"2\"\n", "K\\L", 2, {}},
        DamageCase{"GarbageAndOptionsIgnored",
                   "[K]\n#time=1\n#class=\"c\"\ngarbage\n; \"z\"=\"3\"\n\n  \"x\"=\"1\"\n", "K", 0, {kX}},
        DamageCase{"CrLfLines", "[K]\r\n\"x\"=\"1\"\r\n", "K", 0, {kX}},
        DamageCase{"NulCutsKeyLine", "[K\0]\n\"x\"=\"1\"\n"s, "K", 2, {}},
        DamageCase{"NulBeforeBracketIsNoKeyLine", "[K]\n\0[L]\n\"x\"=\"1\"\n"s, "K",
                   0, {kX}},
        DamageCase{"CutInTheMiddle", "[K]\n\"x\"=\"1\"\n\"y\"=\"2", "K", 0,
                   {kX, {"y", REG_NONE, ""}}},
        DamageCase{"UntypedDataKept", "[K]\n\"x\"=hex(0):01,02\n", "K", 0, {{"x", REG_NONE, "\x01\x02"}}},
        DamageCase{"HexGoesOnIntoEmptyLine", "[K]\n\"x\"=hex:01,\\\n\n\"y\"=\"2\"\n", "K", 0,
                   {{"x", REG_BINARY, "\x01"}, kY}},
        DamageCase{"BadDataReplacesEarlierValue", "[K]\n\"x\"=\"1\"\n\"X\"=hex:zz\n", "K", 0,
                   {{"x", REG_NONE, ""}}},
        // A hex list that goes on swallows the key line below it, so the
        // values after it stay with the key above.
        DamageCase{"ContinuationSwallowsKeyLine", "[K]\n\"a\"=hex:01,\\\n[L]\n\"x\"=\"1\"\n", "K", 0,
                   {{"a", REG_NONE, ""}, kX}},
        DamageCase{"SwallowedKeyLineIsNoKey", "[K]\n\"a\"=hex:01,\\\n[L]\n\"x\"=\"1\"\n", "L", 2, {}},
        DamageCase{"SwallowedValueLineDoesNotGoOn",
                   "[K]\n\"a\"=hex:01,\\\n\"b\"=hex:02,\\\n[L]\n\"x\"=\"1\"\n", "L", 0, {kX}},
        DamageCase{"ContinuationWithoutKeyGoesNowhere", "\"a\"=hex:01,\\\n[L]\n\"x\"=\"1\"\n", "L",
                   0, {kX}},
        DamageCase{"LongUnclosedKeyLine", "[K]\n\"x\"=\"1\"\n[K" + std::string(1 << 20, 'x') + "\n\"y\"=\"2\"\n",
                   "K", 0, {kX}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Later lookups below a parent already scanned for use what that scan noted;
// they must still see keys written in every form.
TEST_F(WineFile, SiblingsOfAKeyLookedUpBefore) {
    WineText file = WineFromText(kHeader + R"([Soft\\Inv\\Current] 1
"v"="1"
[Soft\\Inv\\\x0032\\Lic]
"s"="2"
  [soft\\INV\\3\\Lic]
"s"="3"
[Soft\\Inv\\4\\Lic]
"a"=hex:01,\\
[Soft\\Inv\\5]
"s"="4"
[Soft\\\xe9\\6]
)",
                                 codePage);
    EXPECT_EQ(ReadKey(file, "Soft\\Inv\\Current").values, (std::vector<SeenValue>{Sz("v", "1")}));
    EXPECT_EQ(ReadKey(file, "Soft\\Inv\\2\\Lic").values, (std::vector<SeenValue>{Sz("s", "2")}));
    EXPECT_EQ(ReadKey(file, "Soft\\Inv\\3\\LIC").values, (std::vector<SeenValue>{Sz("s", "3")}));
    EXPECT_EQ(ReadKey(file, "Soft\\Inv\\4\\Lic").values,
              (std::vector<SeenValue>{{"a", REG_NONE, ""}, Sz("s", "4")}));
    EXPECT_EQ(ReadKey(file, "Soft\\Inv\\5").open, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadKey(file, "Soft\\Inv").open, 0);
    EXPECT_EQ(ReadKey(file, "Soft\\Inv\\6").open, ERROR_FILE_NOT_FOUND);
}

TEST_F(WineFile, OpensThroughLinksAsWineDoes) {
    std::string link = "#link\n\"SymbolicLinkValue\"=hex(6):";
    for (char16_t c : std::u16string(u"\\REGISTRY\\Machine\\T")) link += Hex2(c) + ",00,";
    link.resize(link.size() - 1);
    // A key line below the link before the link's own line makes a key of the
    // link's own, hidden behind it.
    const std::string body =
        "[L\\\\Under]\n[L]\n" + link +
        "\n\"own\"=\"x\"\n[T]\n\"t\"=\"1\"\n"
        "[T\\\\Sub]\n\"s\"=\"2\"\n[Self]\n#link\n\"SymbolicLinkValue\"=hex(6):\n";
    EXPECT_EQ(Read(body, "L").values, (std::vector<SeenValue>{Sz("t", "1")}));
    EXPECT_EQ(Read(body, "L").subkeys, std::vector<std::string>{"Sub"});
    EXPECT_EQ(Read(body, "l\\sub").values, (std::vector<SeenValue>{Sz("s", "2")}));
    EXPECT_EQ(Read(body, "L\\Under").open, ERROR_FILE_NOT_FOUND);  // hidden behind the link
    EXPECT_EQ(Read(body, "Self").open, ERROR_FILE_NOT_FOUND);      // points nowhere
    // A link deep down, below keys without lines of their own (as Wine's
    // Software\Wow6432Node\Classes is): the rest of the path goes on from the target.
    const std::string deep = "[A\\\\B\\\\L]\n" + link + "\n[T\\\\Sub\\\\Deeper]\n\"d\"=\"3\"\n";
    EXPECT_EQ(Read(deep, "A\\B\\L\\Sub\\Deeper").values, (std::vector<SeenValue>{Sz("d", "3")}));
}

std::u16string U16Number(int n) {
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

std::string LinkLines(const std::u16string& target) {
    std::string link = "#link\n\"SymbolicLinkValue\"=hex(6):";
    for (char16_t c : u"\\REGISTRY\\Machine\\" + target) link += Hex2(c) + ",00,";
    link.back() = '\n';
    return link;
}

// Wine follows 32 links one after the other; past that, or round a loop, it
// refuses the path as an invalid parameter.
TEST_F(WineFile, LinkChainsAsLongAsWineFollows) {
    EXPECT_EQ(Read("[L]\n" + LinkLines(u"L"), "L").open, ERROR_INVALID_PARAMETER);
    for (const auto& [links, open] : {std::pair{32, 0}, {33, ERROR_INVALID_PARAMETER}}) {
        std::string body;
        for (int i = 0; i < links; ++i)
            // Appended piece by piece: GCC 12 warns falsely on "literal" + std::string at -O2.
            body.append("[L").append(std::to_string(i)).append("]\n") +=
                LinkLines(i + 1 == links ? u"T" : std::u16string(u"L").append(U16Number(i + 1)));
        body += "[T]\n\"t\"=\"1\"\n";
        EXPECT_EQ(Read(body, "L0").open, open) << links << " links";
    }
}

// Keys deeper than Windows allows are never found, however the file has them.
TEST_F(WineFile, KeysDeeperThanWindowsAllowsAreMissing) {
    for (const auto& [depth, open] : {std::pair{512, 0}, {513, 2}, {100000, 2}}) {
        std::string line, path;
        for (int i = 0; i < depth; ++i) line += "\\\\k", path += "\\k";
        EXPECT_EQ(Read("[" + line + "]\n\"v\"=\"1\"\n", path).open, open) << depth;
    }
}

TEST_F(WineFile, StringDataReachesTheAnsiCallsConverted) {
    const SeenKey seen = Read("[K]\n\"s\"=\"\\x101\\x20ac\"\n\"odd\"=hex(1):61,00,62\n", "K");
    EXPECT_EQ(seen.values, (std::vector<SeenValue>{{"odd", REG_SZ, "a"}, Sz("s", "a\x80")}));
}

TEST_F(WineFile, HandlesOpenRelativeToOthersAndCloseOnce) {
    WineText file = WineFromText(kHeader + "[A\\\\B]\n\"x\"=\"1\"\n", codePage);
    RegKey a = 0, b = 0;
    ASSERT_EQ(file.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "a", 0, KEY_READ, &a), 0);
    ASSERT_EQ(file.RegOpenKeyExA(a, "b", 0, KEY_READ, &b), 0);
    DWORD size = 0;
    EXPECT_EQ(file.RegQueryValueExA(b, "X", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(file.RegCloseKey(a), 0);
    EXPECT_EQ(file.RegCloseKey(a), ERROR_INVALID_HANDLE);
    RegKey c = 0;
    EXPECT_EQ(file.RegOpenKeyExA(a, "b", 0, KEY_READ, &c), ERROR_INVALID_HANDLE);
    EXPECT_EQ(file.RegCloseKey(b), 0);
}

// ---- files on disk ----

class WinePrefixDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name =
            (std::filesystem::temp_directory_path() / "pondrake-prefix-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void Write(const std::string& text) {
        std::ofstream(dir / "system.reg", std::ios::binary) << text;
    }
    static std::string Slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path dir;
    Windows1252CodePage codePage;
};

TEST_F(WinePrefixDir, NoFileMeansNoKeys) {
    auto file = WineRegistryFile::ForPrefix(dir, codePage);
    EXPECT_FALSE(file.FileExists());
    EXPECT_EQ(ReadKey(file, "Software").open, ERROR_FILE_NOT_FOUND);
    auto none = WineRegistryFile::ForPrefix({}, codePage);
    EXPECT_EQ(ReadKey(none, "Software").open, ERROR_FILE_NOT_FOUND);
}

TEST_F(WinePrefixDir, OtherFilesAreNamedInTheError) {
    for (const std::string& text :
         {std::string(), std::string("REGEDIT4\n[K]\n"), std::string("\0\x01\x02garbage", 10)}) {
        Write(text);
        try {
            WineRegistryFile::ForPrefix(dir, codePage);
            ADD_FAILURE() << "no error for " << text;
        } catch (const WineRegistryError& error) {
            EXPECT_EQ(error.what(), (dir / "system.reg").string() + " is not a Wine registry file");
        }
    }
    std::filesystem::remove(dir / "system.reg");
    std::filesystem::create_directory(dir / "system.reg");
    EXPECT_THROW(WineRegistryFile::ForPrefix(dir, codePage), WineRegistryError);
}

TEST_F(WinePrefixDir, LeavesTheFileAsItWas) {
    const std::string text = kHeader + "[K]\n\"x\"=\"1\"\n\"y\"=hex:01,\\\n  02\n";
    Write(text);
    ::chmod((dir / "system.reg").c_str(), 0444);
    struct stat before {};
    ::stat((dir / "system.reg").c_str(), &before);
    {
        auto file = WineRegistryFile::ForPrefix(dir, codePage);
        EXPECT_EQ(ReadKey(file, "K").values.size(), 2u);
        EXPECT_EQ(ReadKey(file, "missing").open, 2);
    }
    struct stat after {};
    ::stat((dir / "system.reg").c_str(), &after);
    EXPECT_EQ(Slurp(dir / "system.reg"), text);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // nothing made
}

TEST_F(WinePrefixDir, HundredMegabyteLineIsSkipped) {
    {
        std::ofstream out(dir / "system.reg", std::ios::binary);
        out << kHeader << "[K]\n\"" << std::string(100 << 20, 'n') << "\"=\"0\"\n\"x\"=\"1\"\n";
    }
    auto file = WineRegistryFile::ForPrefix(dir, codePage);
    EXPECT_EQ(ReadKey(file, "K").values, (std::vector<SeenValue>{{"x", REG_SZ, "1\0"s}}));
}

// The file is read in blocks; key lines that start at, just before or across
// the end of a block must be found.
TEST_F(WinePrefixDir, KeyLinesAtTheSeamsOfTheScan) {
    constexpr std::size_t kPiece = wine::kScanBlockBytes;
    std::string text = kHeader;
    // Pads with a comment line so that the next line starts `before` bytes ahead of a seam.
    const auto padTo = [&](std::size_t seam, std::size_t before) {
        const std::size_t at = seam * kPiece - before;
        text += ";" + std::string(at - text.size() - 2, 'c') + "\n";
    };
    padTo(1, 0);
    text += "[A]\n\"v\"=\"1\"\n";
    padTo(2, 1);
    text += "[B]\n\"v\"=\"2\"\n";
    padTo(3, 1);
    text += "  [C]\n\"v\"=\"3\"\n";
    padTo(4, 5);
    text += "[Dee]\n\"v\"=\"4\"\n";
    Write(text);
    auto file = WineRegistryFile::ForPrefix(dir, codePage);
    for (const auto& [key, data] : {std::pair{"A", "1"}, {"B", "2"}, {"C", "3"}, {"Dee", "4"}})
        EXPECT_EQ(ReadKey(file, key).values, (std::vector<SeenValue>{{"v", REG_SZ, data + "\0"s}}))
            << key;
}

// Whether a key line is one, or the hex value above it takes it, does not
// depend on where the blocks of the scan cut the lines: on disk the reader
// answers as it does over the same text in memory, for every cut.
TEST_F(WinePrefixDir, HexValuesGoingOnAcrossTheSeamsOfTheScan) {
    struct Case {
        const char* name;
        std::string lines;  // "K" is looked up
        RegStatus open;
    };
    std::string longHex;
    for (int i = 0; i < 7000; ++i) longHex += "01,";
    // clang-format off
    const Case cases[] = {
        {"SwallowedByHexAbove", "[O]\n\"a\"=hex:01,\\\n  02,\\\n[K]\n\"x\"=\"1\"\n", 2},
        {"PathAbove", "[O]\n\"p\"=\"C:\\\\w\\\\\"\n[K]\n\"x\"=\"1\"\n", 0},
        {"JunkAfterBackslash", "[O]\n\"a\"=hex:05\\ junk\r\n [K]\n\"x\"=\"1\"\n", 2},
        {"LongJunkAfterBackslash", "[O]\n\"a\"=hex:01,\\" + std::string(20000, 'j') + "\n[K]\n\"x\"=\"1\"\n", 2},
        {"UncreatedKeyAbove", "[O\n\"a\"=hex:01,\\\n[K]\n\"x\"=\"1\"\n", 0},
        {"OverlongKeyAbove", "[" + std::string(256, 'o') + "]\n\"a\"=hex:01,\\\n[K]\n", 0},
        {"LongHexLineAbove", "[O]\n\"a\"=hex:" + longHex + "\\\n[K]\n\"x\"=\"1\"\n", 2},
        {"LongTextLineAbove", "[O]\n\"s\"=\"" + std::string(20000, 'x') + "\\\\\"\n[K]\n\"x\"=\"1\"\n", 0},
        {"BlanksBeforeABracketInALine", "\"a\"=\"1\"" + std::string(20000, ' ') + "[K]\n\"x\"=\"1\"\n", 2},
        {"BracketInsideALine", "[O]\n\"a\"=\"x [K]\"\n\"b\"=hex:01,\\\n;[K]\n", 2},
        {"KeptValuesAndSubkeys", "[K]\n\"x\"=\"1\"\n\"h\"=hex:01,\\\n  02\n[O]\n[K\\\\Sub]\n\t[k\\\\SUB\\\\2]\n",
         0},
    };
    // clang-format on
    for (const Case& c : cases) {
        WineText memory = WineFromText(kHeader + c.lines, codePage);
        const SeenKey expected = ReadKey(memory, "K");
        EXPECT_EQ(expected.open, c.open) << c.name;
        // Every cut near either end of the lines, and one in the middle.
        const std::size_t size = c.lines.size();
        for (std::size_t cut = 0; cut < size; ++cut) {
            if (cut >= 48 && cut + 48 < size && cut != size / 2) continue;
            Write(kHeader + ";" +
                  std::string(wine::kScanBlockBytes - cut - kHeader.size() - 2, 'c') + "\n" +
                  c.lines);
            auto file = WineRegistryFile::ForPrefix(dir, codePage);
            const SeenKey seen = ReadKey(file, "K");
            EXPECT_EQ(seen.open, expected.open) << c.name << " cut " << cut;
            EXPECT_EQ(seen.values, expected.values) << c.name << " cut " << cut;
            EXPECT_EQ(seen.subkeys, expected.subkeys) << c.name << " cut " << cut;
        }
    }
}

TEST_F(WinePrefixDir, NonRegularFilesAreRefusedWithoutWaiting) {
    const auto file = dir / "system.reg";
    const std::function<void()> makers[] = {
        [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },  // no writer: open() would wait
        [&] { std::filesystem::create_symlink("/dev/null", file); },
    };
    for (const auto& make : makers) {
        std::filesystem::remove(file);
        make();
        try {
            WineRegistryFile::ForPrefix(dir, codePage);
            ADD_FAILURE() << "no error";
        } catch (const WineRegistryError& error) {
            EXPECT_EQ(error.what(), file.string() + " is not a Wine registry file");
        }
    }
}

// Data too long to keep while scanning is read again from the file when asked for.
TEST_F(WinePrefixDir, LongDataIsReadWhenAskedFor) {
    const std::string serial(300000, 's');
    std::string hex;
    for (int i = 0; i < 50000; ++i) hex += i % 20 == 19 ? "41,\\\n  " : "41,";
    Write(kHeader + "[K]\n\"Serial\"=\"" + serial + "\"\n\"Hex\"=hex:" + hex + "42\n");
    auto file = WineRegistryFile::ForPrefix(dir, codePage);
    EXPECT_EQ(ReadKey(file, "K").values,
              (std::vector<SeenValue>{{"Hex", REG_BINARY, std::string(50000, 'A') + "B"},
                                      {"Serial", REG_SZ, serial + '\0'}}));
}

TEST_F(WineFile, LongDataInMemoryIsReadWhenAskedFor) {
    const std::string serial(100000, 's');
    EXPECT_EQ(Read("[K]\n\"s\"=\"" + serial + "\"\n", "K").values,
              (std::vector<SeenValue>{Sz("s", serial)}));
}

// What was read stays consistent: data that is no longer where the scan saw
// it is an error, never other bytes or a crash.
TEST_F(WinePrefixDir, DataChangedAfterTheScanIsAnError) {
    const std::string serial(100000, 's');
    Write(kHeader + "[K]\n\"Serial\"=\"" + serial + "\"\n");
    auto file = WineRegistryFile::ForPrefix(dir, codePage);
    RegKey key = 0;
    ASSERT_EQ(file.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), 0);
    for (const std::string& now : {kHeader, kHeader + "[K]\n\"Serial\"=\"" + serial.substr(10)}) {
        ::truncate((dir / "system.reg").c_str(), 0);
        std::ofstream(dir / "system.reg", std::ios::binary | std::ios::in) << now;
        DWORD size = 0;
        EXPECT_THROW(file.RegQueryValueExA(key, "Serial", nullptr, nullptr, nullptr, &size),
                     WineRegistryError);
    }
}

TEST(WinePrefixLocation, FromEnvironment) {
    struct Case {
        const char* wineprefix;  // nullptr: unset
        const char* home;
        const char* expected;
    } const cases[] = {
        {"/p", "/h", "/p"},
        {"", "/h", "/h/.wine"},
        {nullptr, "/h", "/h/.wine"},
        {nullptr, nullptr, ""},
    };
    const std::string savedPrefix = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        c.wineprefix ? ::setenv("WINEPREFIX", c.wineprefix, 1) : ::unsetenv("WINEPREFIX");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(DefaultWinePrefix(), std::filesystem::path(c.expected));
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    savedPrefix.empty() ? ::unsetenv("WINEPREFIX") : ::setenv("WINEPREFIX", savedPrefix.c_str(), 1);
}

class RecordedMessages final : public UserMessages {
public:
    void Show(std::u16string_view text) override { shown.emplace_back(text); }
    std::vector<std::u16string> shown;
};

TEST(WineSamplePrefix, ProbeFindsVersionAndSerial) {
    Windows1252CodePage codePage;
    auto file = WineRegistryFile::ForPrefix(PONDRAKE_SAMPLE_PREFIX, codePage);
    RegistryFunctions functions(file, codePage);
    RecordedMessages messages;
    ProbeContext context{functions, messages};
    std::u16string current;
    std::u16string version = GetInventorVersion(context, current);
    EXPECT_EQ(current, u"24.0");
    EXPECT_EQ(FindSerialNumber(context, version), u"400-12345678");
    EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
}  // namespace pondrake::test
