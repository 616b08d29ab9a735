// pondrake.com reading \\HOST through RegConnectRegistry. Wine connects to the
// machine's own name only: the network itself is never reached here, so the
// records are checked against what the local registry holds.
//   remote_tests.exe PONDRAKE_COM [gtest options]
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Console.h"
#include "Files.h"
#include "ProgramArgument.h"
#include "RegistryData.h"
#include "Win32RegistryWriter.h"

#include <windows.h>

namespace pondrake::test {
namespace {

namespace fs = std::filesystem;

std::wstring g_program;

constexpr ::DWORD kPatience = 120000;  // ms: Wine's first start on a busy machine
constexpr char16_t kSerial64[] = u"400-64646464";
constexpr char16_t kSerial32[] = u"400-32323232";

struct Ran {
    ::DWORD status = 0;
    std::string out;
};

// The program with `arguments`, its standard output from a file.
Ran RunProgram(const std::wstring& arguments) {
    const fs::path out = fs::temp_directory_path() / "pondrake-remote-out.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring commandLine = L"\"" + g_program + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    Ran run;
    if (!CreateProcessW(g_program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start the program: error " << GetLastError();
        CloseHandle(file);
        return run;
    }
    if (WaitForSingleObject(process.hProcess, kPatience) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end";
        TerminateProcess(process.hProcess, 99);
    }
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(file);
    run.out = ReadBytes(out);
    fs::remove(out);
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    ::DWORD size = sizeof name;
    EXPECT_TRUE(GetComputerNameA(name, &size));
    return name;
}

std::wstring Wide(const std::string& utf8) {
    const std::u16string wide = FromUtf8(utf8);
    return {wide.begin(), wide.end()};
}

// Inventor in both views, each with a serial of its own.
class Remote : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char16_t* root : {u"SOFTWARE\\Autodesk", u"SOFTWARE\\Wow6432Node\\Autodesk"})
            DeleteRegistryTree(root);
        const auto install = [](std::u16string root, const char16_t* version,
                                const char16_t* serial) {
            SetRegistryValue(root + u"\\Autodesk\\Inventor\\Current Version", u"RegistryVersion",
                             REG_SZ, StringData(version));
            SetRegistryValue(root + u"\\Autodesk\\Inventor\\" + version + u"\\System\\License",
                             u"SerialNumber", REG_SZ, StringData(serial));
        };
        install(u"SOFTWARE", u"24.0", kSerial64);
        install(u"SOFTWARE\\Wow6432Node", u"23.0", kSerial32);
        host = ComputerName();
    }
    void TearDown() override {
        for (const char16_t* root : {u"SOFTWARE\\Autodesk", u"SOFTWARE\\Wow6432Node\\Autodesk"})
            DeleteRegistryTree(root);
    }

    std::string host;
};

// Both views, as the machine's own registry gives them, named \\HOST.
TEST_F(Remote, TheMachinesOwnNameReadsWhatTheLocalRegistryHolds) {
    const Ran remote = RunProgram(L"--all --format csv --remote " + Wide(host));
    EXPECT_EQ(remote.status, 0u) << remote.out;
    const Ran local = RunProgram(L"--all --format csv");
    std::vector<std::string> expected;
    for (std::string line : Lines(local.out)) {
        if (line.rfind("HKEY_LOCAL_MACHINE,", 0) == 0)
            expected.push_back("\\\\" + host + line.substr(18));
        else if (line.rfind("source,", 0) == 0)
            expected.push_back(line);
    }
    EXPECT_EQ(Lines(remote.out), expected);
    EXPECT_NE(remote.out.find(",64-bit,24.0,Inventor 24.0,400-64646464,true,ok,"),
              std::string::npos)
        << remote.out;
    EXPECT_NE(remote.out.find(",32-bit,23.0,Inventor 23.0,400-32323232,false,ok,"),
              std::string::npos)
        << remote.out;
}

TEST_F(Remote, AHostThatDoesNotAnswerIsItsOwnRecord) {
    const Ran run =
        RunProgram(L"--format csv --remote pondrake-no-such-host --remote " + Wide(host));
    EXPECT_EQ(run.status, 1u);
    const auto lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1].rfind("\\\\pondrake-no-such-host,,,,,false,error,", 0), 0u) << lines[1];
    EXPECT_NE(
        lines[1].find(" did not answer: check that pondrake-no-such-host is on and reachable, "
                      "start the Remote Registry service on pondrake-no-such-host, or run "
                      "Pondrake there"),
        std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("\\\\" + host + ",", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(",ok,"), std::string::npos) << lines[2];
}

// Hosts, hives and hosts that do not answer, in the list's order.
TEST_F(Remote, AListMixingHostsAndHivesKeepsItsOrder) {
    const fs::path list = fs::temp_directory_path() / "pondrake-remote-list.txt";
    {
        std::ofstream out(list, std::ios::binary);
        out << "\\\\" << host << "\r\n"
            << PONDRAKE_SAMPLE_HIVE << "\n\\\\pondrake-no-such-host\n\\\\" << host << "\n";
    }
    const Ran run = RunProgram(L"--format csv --sources \"" + list.wstring() + L"\"");
    fs::remove(list);
    std::vector<std::string> sources;
    for (const std::string& line : Lines(run.out))
        sources.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(sources, (std::vector<std::string>{"source", "\\\\" + host, PONDRAKE_SAMPLE_HIVE,
                                                 "\\\\pondrake-no-such-host", "\\\\" + host}))
        << run.out;
    EXPECT_EQ(run.status, 1u);
}

}  // namespace
}  // namespace pondrake::test

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fputs("usage: remote_tests.exe PONDRAKE_COM\n", stderr);
        return 2;
    }
    pondrake::test::g_program = pondrake::test::ProgramArgument(argv[1]);
    return RUN_ALL_TESTS();
}
