// The one command line of both programs.
#include "Options.h"

#include <gtest/gtest.h>

#include "Console.h"

namespace pondrake::test {
namespace {

using Mode = Options::Mode;

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    bool onLinux;  // the Linux programs' options, else the Windows program's
    Mode mode;
    const char* error;  // a part of it; empty: none
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const OptionCase kOptionCases[] = {
    {"None", {}, true, Mode::Window, ""},
    {"Print", {"--print"}, true, Mode::Print, ""},
    {"PrintTwice", {"--print", "--print"}, true, Mode::Print, ""},
    {"Help", {"--help"}, true, Mode::Help, ""},
    {"WindowsHelp", {"/?"}, false, Mode::Help, ""},
    {"VersionWinsOverPrint", {"--print", "--version"}, true, Mode::Version, ""},
    {"HelpWinsOverVersion", {"--version", "--help"}, true, Mode::Help, ""},
    {"UsageErrorWinsOverHelp", {"--help", "--bogus"}, true, Mode::Window, "--bogus"},
    {"NamesAreCaseSensitive", {"--PRINT"}, true, Mode::Window, "--PRINT"},
    {"EmptyArgument", {""}, true, Mode::Window, "not expected"},
    {"StrayArgument", {"--print", "extra"}, true, Mode::Window, "extra"},
    {"PrefixWithoutValue", {"--print", "--prefix"}, true, Mode::Window, "--prefix"},
    {"TwoSourcesForTheWindow", {"--prefix", "a", "--hive", "b"}, true, Mode::Window,
     "the window reads one source only"},
    {"TwoSourcesPrinted", {"--print", "--prefix", "a", "--prefix", "b"}, true, Mode::Print, ""},
    {"AllPrints", {"--all"}, true, Mode::Print, ""},
    {"FormatPrints", {"--format", "csv"}, true, Mode::Print, ""},
    {"SourcesPrint", {"--sources", "-"}, true, Mode::Print, ""},
    {"UnknownFormat", {"--format", "xml"}, true, Mode::Window, "xml"},
    {"HiveWithoutValue", {"--hive"}, true, Mode::Window, "--hive"},
    {"PrefixOnWindows", {"--prefix", "C:\\x"}, false, Mode::Window,
     "--prefix names a Wine prefix"},
    {"PrefixWithEqualsOnWindows", {"--prefix=C:\\x"}, false, Mode::Window,
     "--prefix names a Wine prefix"},
    {"KeyFileForTheWindow", {"--key-file", "k", "--windows", "d"}, true, Mode::Window, ""},
    {"KeyFileWithoutValue", {"--print", "--key-file"}, true, Mode::Window, "--key-file"},
    {"KeyFileOnWindows", {"--print", "--key-file", "k"}, false, Mode::Window,
     "Windows unlocks BitLocker drives itself"},
    {"KeysAndListBothFromStandardInput", {"--key-file", "-", "--sources", "-"}, true, Mode::Window,
     "cannot both read standard input"},
    {"KeysFromStandardInputListFromAFile", {"--key-file", "-", "--sources", "l"}, true, Mode::Print,
     ""},
    {"RemoteOnWindows", {"--remote", "PC1"}, false, Mode::Window, ""},
    {"RemoteOnLinux", {"--print", "--remote", "PC1"}, true, Mode::Window,
     "--remote reads a Windows machine's registry over the network; run pondrake.com"},
    {"RemoteWithoutValue", {"--print", "--remote"}, false, Mode::Window, "--remote"},
    {"TimeoutPrintsNothingByItself", {"--timeout", "2.5"}, false, Mode::Window, ""},
    {"TimeoutZero", {"--print", "--timeout", "0"}, false, Mode::Window, "--timeout"},
    {"TimeoutNegative", {"--print", "--timeout=-3"}, false, Mode::Window, "--timeout"},
    {"TimeoutNotANumber", {"--print", "--timeout", "soon"}, false, Mode::Window, "--timeout"},
    {"TimeoutOverADay", {"--print", "--timeout", "90000"}, false, Mode::Window, "--timeout"},
};
// clang-format on

class ParseOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, ModeOrUsageError) {
    const OptionCase& c = GetParam();
    const ParsedOptions parsed =
        ParseOptions(c.arguments, OptionSet{c.onLinux, c.onLinux, !c.onLinux});
    EXPECT_EQ(parsed.options.mode, c.mode);
    if (*c.error == '\0')
        EXPECT_EQ(parsed.error, "");
    else
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(Options, ParseOptionsTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseOptions, PrefixBytesAsGiven) {
    const std::string folder = "/tmp/\xff\xfe prefix";
    for (const auto& arguments : {std::vector<std::string>{"--prefix", folder},
                                  std::vector<std::string>{"--prefix=" + folder}}) {
        const ParsedOptions parsed = ParseOptions(arguments, OptionSet{});
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.options.sources, (std::vector<Source>{{Source::Kind::Prefix, folder}}));
    }
}

TEST(ParseOptions, SourcesInTheOrderOfTheCommandLine) {
    const ParsedOptions parsed = ParseOptions(
        {"--windows", "w", "--hive", "h1", "--prefix", "p", "--sources", "list", "--format", "json",
         "--key-file", "k1", "--all", "--hive=h2", "--key-file=k2"},
        OptionSet{});
    ASSERT_EQ(parsed.error, "");
    using Kind = Source::Kind;
    EXPECT_EQ(
        parsed.options.sources,
        (std::vector<Source>{
            {Kind::Windows, "w"}, {Kind::Hive, "h1"}, {Kind::Prefix, "p"}, {Kind::Hive, "h2"}}));
    EXPECT_EQ(parsed.options.sourcesAt, 3u);  // the list's lines between p and h2
    EXPECT_EQ(parsed.options.format, Options::Format::Json);
    EXPECT_TRUE(parsed.options.all);
    EXPECT_EQ(parsed.options.sourcesFile, "list");
    EXPECT_EQ(parsed.options.keyFiles, (std::vector<std::string>{"k1", "k2"}));
}

// A machine is kept as its records name it, however it was given; the limit
// in milliseconds, never rounded to nothing.
TEST(ParseOptions, RemoteHostsAndTheirLimit) {
    const OptionSet windows{false, false, true};
    const ParsedOptions parsed = ParseOptions({"--print", "--remote", "PC1", "--hive", "h",
                                               "--remote=\\\\pc2.example", "--timeout", "2.5"},
                                              windows);
    ASSERT_EQ(parsed.error, "");
    using Kind = Source::Kind;
    EXPECT_EQ(parsed.options.sources, (std::vector<Source>{{Kind::Remote, "\\\\PC1"},
                                                           {Kind::Hive, "h"},
                                                           {Kind::Remote, "\\\\pc2.example"}}));
    EXPECT_EQ(parsed.options.timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(ParseOptions({"--print"}, windows).options.timeout, std::chrono::seconds(15));
    EXPECT_EQ(ParseOptions({"--timeout", "0.0001"}, windows).options.timeout.count(), 1);
}

TEST(HelpText, NamesTheProgramEveryOptionAndTheStatuses) {
    const std::string help = HelpText(OptionSet{});
    for (const char* part : {"pondrake [OPTIONS]", "--print", "--prefix DIR", "--hive FILE",
                             "--windows PATH", "--sources FILE", "--all", "--format text|json|csv",
                             "--key-file FILE", "--help", "--version", "Exit statuses:", "  3  ",
                             "Examples:", "--remote HOST", "--timeout SECONDS", "(default: 15)"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    const std::string windows = HelpText(OptionSet{false, false, true});
    EXPECT_NE(windows.find("--remote HOST"), std::string::npos);
    EXPECT_EQ(windows.find("--prefix"), std::string::npos);
    EXPECT_EQ(windows.find("--key-file"), std::string::npos);
}

// One file per --key-file, as the option takes them, and the terminal that
// is asked when none is given.
TEST(HelpText, SaysHowKeysAreGiven) {
    const std::string help = HelpText(OptionSet{});
    EXPECT_EQ(help.find("--key-file FILE ..."), std::string::npos);
    for (const char* part : {"one file per --key-file", "recovery key file Windows saved",
                             "USB stick", "a terminal is asked"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(UsageLine, NamesEachValueAsTheHelpDoes) {
    for (const bool onLinux : {true, false}) {
        const OptionSet set{onLinux, onLinux, !onLinux};
        const std::string usage = UsageLine(set), help = HelpText(set);
        std::vector<std::string> options;
        for (auto at = usage.find("[--"); at != std::string::npos; at = usage.find("[--", at + 1))
            options.push_back(usage.substr(at + 1, usage.find(']', at) - at - 1));
        for (const std::string& option : options)
            EXPECT_NE(help.find(option), std::string::npos) << option;
        EXPECT_NE(std::find(options.begin(), options.end(), "--sources FILE"), options.end());
        EXPECT_EQ(usage.find("--prefix") != std::string::npos, onLinux);
        EXPECT_EQ(usage.find("--key-file") != std::string::npos, onLinux);
        EXPECT_EQ(usage.find("--remote") != std::string::npos, !onLinux);
    }
}

TEST(Utf8, RoundTripAndReplacement) {
    EXPECT_EQ(FromUtf8("a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"), u"a\u00e4\u20ac\U0001F600");
    EXPECT_EQ(ToUtf8(u"a\u00e4\u20ac\U0001F600"), "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(FromUtf8("\xff"
                       "a\xc3"),
              u"\uFFFDa\uFFFD");
    EXPECT_EQ(FromUtf8("\xed\xa0\x80"), u"\uFFFD");  // an encoded surrogate
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(MessageLines, EveryBreakOfABoxIsOneLine) {
    EXPECT_EQ(MessageLines(u"a\rb\nc\r\nd\r"), u"a\nb\nc\nd\n");
}

}  // namespace
}  // namespace pondrake::test
