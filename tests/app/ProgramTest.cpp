/*
 * Runs RunSources end to end: arguments go through ParseOptions, sources come from NamedSources,
 * whose source names choose what each source yields, and StringConsole catches both streams as
 * UTF-8 strings. RunOn joins these and returns the exit status with both streams, and Lines splits
 * the output so whole runs can be compared line by line. The tests cover record order across the
 * command line and source lists, failing sources that become records while the run goes on, each
 * format's exact bytes, list lines that are refused, the window-like output of --print, and how
 * ExitStatusOf ranks statuses.
 */
#include "Program.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "NamedSources.h"

namespace pondrake::test {
namespace {

// The streams as strings.
class StringConsole final : public Console {
public:
    // Standard output goes through Append, so the closed and throws flags can make it fail or
    // throw.
    bool Out(std::u16string_view lines) override { return Append(out, ToUtf8(lines)); }
    // Error output bypasses Append and ignores both flags, so a test whose console throws on
    // output can still read the error message the run writes here.
    bool Err(std::u16string_view lines) override {
        err += ToUtf8(lines);
        return true;
    }
    bool OutBytes(std::string_view bytes) override { return Append(out, bytes); }
    // The text a failed write is reported with; the same value is returned whatever went wrong.
    std::u16string LastError() const override { return u"closed"; }

    std::string out, err;
    // When set, every output write returns false, as a console whose stream was closed would.
    bool closed = false;
    bool throws = false;  // as formatting does when memory runs out

private:
    // Checks throws before closed, so a console with both flags set throws rather than refusing.
    bool Append(std::string& to, std::string_view bytes) {
        if (throws) throw std::bad_alloc();
        if (closed) return false;
        to += bytes;
        return true;
    }
};

struct Outcome {
    int status;
    std::string out, err;
};

// Runs one program invocation with default options and a fresh console, returning the status and
// both captured streams.
Outcome RunOn(const std::vector<std::string>& arguments) {
    const ParsedOptions parsed = ParseOptions(arguments, OptionSet{});
    // A parse error would make the run meaningless, so it is reported here but the run still goes
    // on with whatever options were parsed.
    EXPECT_EQ(parsed.error, "");
    StringConsole console;
    const int status = RunSources(parsed.options, NamedSources(), console);
    return {status, console.out, console.err};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splits on '\n' only: a final newline adds no empty element, and a CSV line's "\r" stays on
    // the line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The middle of an ok-N text record; for example "ok-1" + kReadLine + "1 (current)" is the full
// line for ok-1.
const char kReadLine[] = ": Inventor 24.0 (32-bit): 400-";

TEST(RunSources, AnyFailureIsItsSourcesRecordAndTheRunGoesOn) {
    const Outcome run = RunOn({"--print", "--hive", "ok-1", "--hive", "bad-alloc", "--hive",
                               "runtime", "--hive", "unreadable", "--hive", "ok-2"});
    // Status 1 because some records carry a message, even though the other sources were read.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  std::string("ok-1") + kReadLine + "1 (current)",
                                  "bad-alloc: not enough memory to read it",
                                  "runtime: it could not be read: iconv_open: Invalid argument",
                                  "unreadable: unreadable is not a registry",
                                  std::string("ok-2") + kReadLine + "2 (current)"}));
}

TEST(RunSources, EveryCoreReads) {
    // With fewer than two cores, the sources cannot be read at the same time, so the check below
    // would say nothing.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
    const Outcome run = RunOn({"--print", "--hive", "pair-1", "--hive", "pair-2"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The run passes only if the word "alone" appears nowhere in the output.
    EXPECT_EQ(run.out.find("alone"), std::string::npos) << run.out;
}

TEST(RunSources, RecordsInTheOrderOfTheCommandLineAndTheList) {
    const std::string list = testing::TempDir() + "program-test-order";
    // The blank line and the whitespace-only line yield no record, and the "\r" of the CRLF line
    // is not part of ok-4's name.
    std::ofstream(list) << "ok-3\n\n  \nok-4\r\n";
    const Outcome run = RunOn({"--hive", "ok-5", "--prefix", "ok-1", "--windows", "ok-2",
                               "--sources", list, "--print", "--hive", "ok-6"});
    std::vector<std::string> expected;
    for (const char* name : {"ok-5", "ok-1", "ok-2", "ok-3", "ok-4", "ok-6"})
        expected.push_back(name + std::string(kReadLine) + name[3] + " (current)");
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(run.status, 0);
    std::filesystem::remove(list);
}

// Sources with more versions than a source may read ahead of the writing,
// read on every core: each source's records whole and in the order one alone
// gives them.
TEST(RunSources, ManyVersionsOfManySourcesInOrder) {
    std::vector<std::string> arguments{"--all"}, expected;
    for (const char* name : {"many-700", "many-500", "ok-1", "many-300", "many-600"}) {
        const Outcome alone = RunOn({"--all", "--hive", name});
        EXPECT_EQ(alone.status, 0) << name;
        const auto lines = Lines(alone.out);
        expected.insert(expected.end(), lines.begin(), lines.end());
        arguments.insert(arguments.end(), {"--hive", name});
    }
    // Guards the comparison below: if the single-source runs gave too few lines, matching them
    // would prove little.
    EXPECT_EQ(expected.size(), 2105u);
    const Outcome run = RunOn(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out), expected);
}

// A console that throws while a record is printed ends the run as a failed
// write does, whether the sources are read on one thread, on several, or
// printed as the window shows them.
TEST(RunSources, AThrowingConsoleEndsTheRunAsAFailedWrite) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--format", "json", "--hive", "ok-1"},
          {"--all", "--hive", "ok-1", "--hive", "many-600", "--hive", "ok-2", "--hive", "ok-3"},
          {"--print", "--hive", "ok-1"}}) {
        // Each case's first argument differs ("--format", "--all", "--print"), which is enough to
        // tell a failure's case.
        SCOPED_TRACE(arguments.front());
        StringConsole console;
        console.throws = true;
        EXPECT_EQ(RunSources(ParseOptions(arguments, OptionSet{}).options, NamedSources(), console),
                  1);
        // Exactly one message is expected, so the failed write is reported once however many
        // threads were reading.
        EXPECT_EQ(console.err, "pondrake: the output could not be written: not enough memory\n");
    }
}

// Each format's bytes, a header only where the format has one.
struct FormatCase {
    const char* format;
    std::string out;
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, PrintEveryRecordAsTheFormatSays) {
    const Outcome run =
        RunOn({"--all", "--format", GetParam().format, "--hive", "ok-1", "--hive", "none"});
    // Status 1 comes from the "none" source, which is not installed; its record is still printed
    // in every format.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, GetParam().out);
}

// clang-format off
const FormatCase kFormatCases[] = {
    {"text",
     std::string("ok-1") + kReadLine + "1 (current)\n" +
         "none: Autodesk Inventor has to be installed to use Plorvex\n"},
    {"json",
     R"({"source":"ok-1","view":"32-bit","version_text":"24.0","version":"Inventor 24.0",)"
     R"("serial":"400-1","current":true,"status":"ok","message":""})"
     "\n"
     R"({"source":"none","view":"32-bit","version_text":"","version":"","serial":"",)"
     R"("current":false,"status":"not-installed","message":"Autodesk Inventor has to be )"
     R"(installed to use Plorvex"})"
     "\n"},
    {"csv",
     "source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors\r\n"
     "ok-1,32-bit,24.0,Inventor 24.0,400-1,true,ok,,,\r\n"
     "none,32-bit,,,,false,not-installed,Autodesk Inventor has to be installed to use "
     "Plorvex,,\r\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(RunSources, Formats, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.format); });

// Only a locked record names a recovery key ID and protectors; JSON leaves
// them out of the others, CSV leaves their cells empty.
TEST(RunSources, ALockedSourceHasARecordOfItsOwnWithItsKeyId) {
    struct Case {
        const char* format;
        std::string ok, locked;
    } const cases[] = {
        {"csv", "ok-1,32-bit,24.0,Inventor 24.0,400-1,true,ok,,,\r",
         "locked,,,,,false,locked,locked is locked with BitLocker: give its key,"
         "64311DEA-4587-4029-924A-BA299647998E,password;recovery_key\r"},
        {"json",
         R"({"source":"ok-1","view":"32-bit","version_text":"24.0","version":"Inventor 24.0",)"
         R"("serial":"400-1","current":true,"status":"ok","message":""})",
         R"({"source":"locked","view":"","version_text":"","version":"","serial":"",)"
         R"("current":false,"status":"locked","message":"locked is locked with BitLocker: give )"
         R"(its key","recovery_key_id":"64311DEA-4587-4029-924A-BA299647998E",)"
         R"("protectors":["password","recovery_key"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const Outcome run = RunOn({"--format", c.format, "--hive", "ok-1", "--hive", "locked"});
        EXPECT_EQ(run.status, 1);
        const auto lines = Lines(run.out);
        // Without this, indexing lines.size() - 2 below would underflow on short output.
        ASSERT_GE(lines.size(), 2u);
        // Only the last two lines are compared, so a CSV header or anything else before them does
        // not matter.
        EXPECT_EQ(lines[lines.size() - 2], c.ok);
        EXPECT_EQ(lines.back(), c.locked);
    }
}

// A list's line that cannot be a path is that line's error record.
struct ListCase {
    const char* name;
    std::string list;
    std::vector<std::string> lines;
};

class ListLines : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListLines, RefusedWithTheirNumber) {
    // A file of its own: the cases run side by side.
    const std::string list = testing::TempDir() + "program-test-list-" + GetParam().name;
    // Binary mode writes the bytes exactly as given, keeping embedded NULs and line endings
    // untranslated.
    std::ofstream(list, std::ios::binary) << GetParam().list;
    const Outcome run = RunOn({"--sources", list, "--format", "text", "--all"});
    // Removed before the checks, so a failing expectation does not leave the file behind.
    std::filesystem::remove(list);
    std::vector<std::string> expected;
    for (std::string line : GetParam().lines) {
        for (std::size_t at; (at = line.find("LIST")) != std::string::npos;)
            line.replace(at, 4, list);
        expected.push_back(line);
    }
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(run.status, 1);
}

// clang-format off
const ListCase kListCases[] = {
    {"NulByte",
     std::string("ok-1\nok-2\0garbage\nok-3\n", 23),
     {std::string("ok-1") + kReadLine + "1 (current)", "LIST:2: line 2 of LIST holds a NUL byte",
      std::string("ok-3") + kReadLine + "3 (current)"}},
    {"LineLongerThanAPathEndsTheList",
     "ok-1\n" + std::string(33, 'x') + "\nok-2\n",
     {std::string("ok-1") + kReadLine + "1 (current)",
      "LIST:2: line 2 of LIST is longer than the longest path (32 bytes); the rest of the list "
      "is not read"}},
    {"EndlessLine", std::string(1 << 20, '\0'),
     {"LIST:1: line 1 of LIST is longer than the longest path (32 bytes); the rest of the list "
      "is not read"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(RunSources, ListLines, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One source as text: the window's two lines, or what it would have said and
// the status the window's start-up ends with.
struct PrintCase {
    const char* name;
    std::string source;
    int status;
    std::string out, err;
};

class PrintOne : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintOne, AsTheWindowStarts) {
    const PrintCase& c = GetParam();
    const Outcome run = RunOn({"--print", "--hive", c.source});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
}

// clang-format off
const PrintCase kPrintCases[] = {
    {"Read", "ok-7", 0, "Version: 24.0\nSerial: 400-7\n", ""},
    {"NotInstalled", "none", 1, "", "Autodesk Inventor has to be installed to use Plorvex\n"},
    {"Unreadable", "unreadable", 1, "", "unreadable is not a registry\n"},
    {"OutOfMemory", "bad-alloc", 1, "", "not enough memory to read it\n"},
    {"Locked", "locked", 1, "", "locked is locked with BitLocker: give its key\n"},
    {"RunTimeError", "bad-version", 3, "",
     "Run-time error '5': Invalid procedure call or argument\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(RunSources, PrintOne, ::testing::ValuesIn(kPrintCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ok records are default-constructed Records, which the first check shows count as status 0.
TEST(ExitStatusAfter, ARunTimeErrorOutranksAMessageWhateverTheOrder) {
    Record ok, message, runTime;
    message.status = Record::Status::NotInstalled;
    runTime.status = Record::Status::Error;
    runTime.runTimeError = true;
    EXPECT_EQ(ExitStatusOf({ok, ok}), 0);
    EXPECT_EQ(ExitStatusOf({ok, message, ok}), 1);
    // The run-time error comes first here and last in the order below; both give 3, so the rank
    // does not depend on position.
    EXPECT_EQ(ExitStatusOf({runTime, message, ok}), 3);
    EXPECT_EQ(ExitStatusOf({message, runTime, ok}), 3);
}

}  // namespace
}  // namespace pondrake::test
