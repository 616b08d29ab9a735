// Records as a terminal, a spreadsheet and a script get them: a serial from a
// hive someone else wrote must not drive the terminal, open as a formula or
// carry a NUL byte out.
#include <gtest/gtest.h>

#include <string>

#include "Console.h"
#include "Report.h"

namespace pondrake::test {
namespace {

Record WithSerial(std::u16string serial) {
    Record record;
    record.source = "src";
    record.view = "64-bit";
    record.versionText = u"24.0";
    record.version = u"Inventor 24.0";
    record.serial = std::move(serial);
    record.current = true;
    return record;
}

struct TextCase {
    const char* name;
    std::u16string serial;
    std::string shown;  // the serial's part of the text line, UTF-8
};

// clang-format off
const TextCase kText[] = {
    {"Plain", u"400-12345678", "400-12345678"},
    {"NonAsciiAsItIs", u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD"},
    {"EscapeSequence", u"400-\x1b[31mred", R"("400-\x1b[31mred")"},
    {"BellAndLineBreaks", u"a\ab\r\nc", R"("a\x07b\r\nc")"},
    {"TabAndDelete", u"a\tb\x7f", R"("a\tb\x7f")"},
    {"EightBitControl", u"\u009b2J", R"("\x9b2J")"},
    {"BackslashAloneAsItIs", u"C:\\x1b", "C:\\x1b"},
    {"BackslashBesideAControl", u"\\x1b\x1b", R"("\\x1b\x1b")"},
    {"QuoteInsideAsItIs", u"a\"b", "a\"b"},
    {"LeadingQuote", u"\"a\"", R"("\"a\"")"},
    {"CutAtNul", std::u16string(u"400-1\0\x1b[2Jsecret", 15), "400-1"},
    {"Empty", u"", ""},
};
// clang-format on

class ReportText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReportText, ControlCharactersShownVisibly) {
    const std::string line = ToUtf8(TextLine(WithSerial(GetParam().serial)));
    EXPECT_EQ(line, "src: Inventor 24.0 (64-bit): " + GetParam().shown + " (current)\n");
}

INSTANTIATE_TEST_SUITE_P(Serials, ReportText, ::testing::ValuesIn(kText),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportTextLine, SourceAndMessageQuotedToo) {
    Record record;
    record.source = "/mnt/\x1b]0;title\x07";
    record.status = Record::Status::Error;
    record.message = u"line one\rline \x1b[2J two";
    EXPECT_EQ(ToUtf8(TextLine(record)), R"("/mnt/\x1b]0;title\x07": "line one line \x1b[2J two")"
                                        "\n");
}

// A message on stderr: each line of the box on its own, quoted only where needed.
TEST(ReportTerminalLines, EachLineOnItsOwn) {
    EXPECT_EQ(TerminalLines(u"a\rb \x1b[2J\r\nc"), u"a\n\"b \\x1b[2J\"\nc\n");
    EXPECT_EQ(TerminalLines(u"one"), u"one\n");
    EXPECT_EQ(TerminalLines(u"a\r"), u"a\n\n");
}

TEST(ReportTerminalText, ViewOfTheTextWhenNothingIsQuoted) {
    const std::u16string serial = u"400-12345678";
    std::u16string quoted;
    EXPECT_EQ(TerminalText(serial, quoted).data(), serial.data());
    EXPECT_TRUE(quoted.empty());
}

struct CsvCase {
    const char* name;
    std::u16string serial;
    std::string cell;
};

// OWASP's CSV injection list, and the mark itself so that it always comes off.
// clang-format off
const CsvCase kCsv[] = {
    {"Plain", u"400-12345678", "400-12345678"},
    {"Hyperlink", u"=HYPERLINK(\"http://x\")", R"c("'=HYPERLINK(""http://x"")")c"},
    {"Plus", u"+1", "'+1"},
    {"Minus", u"-1", "'-1"},
    {"At", u"@SUM(A1)", "'@SUM(A1)"},
    {"Tab", u"\t=1", "'\t=1"},
    {"CarriageReturn", u"\r=1", "\"'\r=1\""},
    {"TheMarkItself", u"'=1", "''=1"},
    {"InsideIsNoFormula", u"a=1-2", "a=1-2"},
    {"CutAtNul", std::u16string(u"ab\0,=c", 6), "ab"},
};
// clang-format on

class ReportCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(ReportCsv, NoCellOpensAsAFormula) {
    EXPECT_EQ(CsvRow(WithSerial(GetParam().serial)),
              "src,64-bit,24.0,Inventor 24.0," + GetParam().cell + ",true,ok,,,\r\n");
}

INSTANTIATE_TEST_SUITE_P(Serials, ReportCsv, ::testing::ValuesIn(kCsv),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportCsvRow, EveryTextCellNeutralised) {
    Record record = WithSerial(u"x");
    record.source = "-src";
    record.versionText = u"=24.0";
    record.status = Record::Status::Error;
    record.message = u"@boom";
    EXPECT_EQ(CsvRow(record), "'-src,64-bit,'=24.0,Inventor 24.0,x,true,error,'@boom,,\r\n");
}

TEST(ReportJson, ExactButCutAtNul) {
    Record record = WithSerial(std::u16string(u"=1\x1b\0rest", 8));
    record.versionText = std::u16string(u"24.0\0x", 6);
    EXPECT_EQ(JsonLine(record),
              R"({"source":"src","view":"64-bit","version_text":"24.0","version":"Inventor 24.0",)"
              R"("serial":"=1\u001b","current":true,"status":"ok","message":""})"
              "\n");
}

}  // namespace
}  // namespace pondrake::test
