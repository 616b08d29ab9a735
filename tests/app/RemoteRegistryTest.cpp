// Other machines' registries as the Windows program reads them, on a pretend
// network: the messages of hosts that do not answer, the limit on a host that
// hangs, and many hosts waited for side by side, their records in order.
#include "RemoteRegistry.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrderedReading.h"
#include "RemoteHosts.h"
#include "Report.h"

namespace pondrake::test {
namespace {

using namespace std::chrono_literals;

const Warn kQuiet = [](const std::string&) {};

std::vector<Record> Read(const std::string& host, const RemoteSources& sources, bool all = false) {
    const Windows1252CodePage codePage;
    return RecordsOf(sources, codePage, {Source::Kind::Remote, "\\\\" + host}, all, kQuiet);
}

struct RefusalCase {
    const char* name;
    RegStatus status;
    const char* message;  // after \\HOST
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const std::string kWhatToDo =
    "check that H is on and reachable, start the Remote Registry "
    "service on H, or run Pondrake there";

// clang-format off
const RefusalCase kRefusals[] = {
    {"NoSuchHostOrOff", 53, " did not answer: "},
    {"ServiceStoppedRpc", 1722, " did not answer: "},
    {"ServiceStoppedInterface", 1717, " did not answer: "},
    {"HostUnreachable", 1232, " did not answer: "},
    {"AccessDenied", 5, "access to \\\\status-5's registry was denied: run Pondrake as an administrator of status-5"},
    {"LogonFailure", 1326, "access to \\\\status-1326's registry was denied: run Pondrake as an administrator of status-1326"},
    {"NoMachineName", 1214, " names no machine: give its name or address, as in --remote PC1"},
    {"AnyOther", 4321, "'s registry could not be reached: reason 4321"},
};
// clang-format on

class HostRefuses : public ::testing::TestWithParam<RefusalCase> {};

// Each its own record, failed, saying what to do.
TEST_P(HostRefuses, ItsRecordSaysWhatToDo) {
    const RefusalCase& c = GetParam();
    const RemoteSources sources(std::make_shared<PretendNetwork>(), 10s);
    const std::string host = "status-" + std::to_string(c.status);
    const auto records = Read(host, sources);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "\\\\" + host);
    EXPECT_EQ(records[0].status, Record::Status::Error);
    EXPECT_EQ(ExitStatusOf(records), 1);
    std::string expected = c.message;
    if (expected == " did not answer: ") {
        std::string todo = kWhatToDo;
        for (auto at = todo.find(" H"); at != std::string::npos; at = todo.find(" H", at + 1))
            todo.replace(at + 1, 1, host);
        expected = "\\\\" + host + expected + todo;
    } else if (expected.front() != 'a') {
        expected = "\\\\" + host + expected;
    }
    EXPECT_EQ(ToUtf8(records[0].message), expected);
}

INSTANTIATE_TEST_SUITE_P(RemoteRegistry, HostRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteRegistry, ReadsWhatTheHostHolds) {
    const RemoteSources sources(std::make_shared<PretendNetwork>(), 10s);
    const auto records = Read("ok-7", sources, true);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].source, "\\\\ok-7");
    EXPECT_EQ(records[0].status, Record::Status::Ok);
    EXPECT_EQ(records[0].version, u"Inventor 24.0");
    EXPECT_EQ(records[0].serial, u"400-7");
}

TEST(RemoteRegistry, NoHostNamed) {
    for (const char* name : {"\\\\", "", "\\\\a/b", "\\\\a\\b", "\\\\b\xc3\xbcro", "\\\\a b"}) {
        EXPECT_THROW(HostOf(name), RegistryError) << name;
    }
    EXPECT_EQ(HostOf("\\\\PC1"), "PC1");
    EXPECT_EQ(HostOf("pc1.example"), "pc1.example");
}

// The limit ends the wait while the host still hangs: the gate opens only after.
TEST(RemoteRegistry, AHostThatNeverAnswersIsGivenUpAtTheLimit) {
    const auto network = std::make_shared<PretendNetwork>();
    const RemoteSources sources(network, 50ms);
    const auto records = Read("stuck-1", sources);
    network->gate().Open();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, Record::Status::Error);
    EXPECT_EQ(ToUtf8(records[0].message),
              "\\\\stuck-1 did not answer within 0.05 s: check that stuck-1 is on and reachable, "
              "start the Remote Registry service on stuck-1, or run Pondrake there (--timeout "
              "waits longer)");
}

TEST(RemoteRegistry, AHostThatStopsAnsweringWhileReadIsGivenUp) {
    const auto network = std::make_shared<PretendNetwork>();
    const RemoteSources sources(network, 50ms);
    for (const char* host : {"stalls-0", "stalls-1", "stalls-3"}) {
        const auto records = Read(host, sources);
        ASSERT_EQ(records.size(), 1u) << host;
        EXPECT_EQ(ToUtf8(records[0].message), "\\\\" + std::string(host) +
                                                  " stopped answering while its registry was read "
                                                  "(nothing within 0.05 s)");
    }
    network->gate().Open();
}

// A call given up leaves the caller's buffers alone when it ends later, and
// every call after it is refused at once; closing never throws (it is made on
// the way out of a failure).
TEST(RemoteRegistry, ACallGivenUpNeverWritesIntoTheCallersBuffers) {
    const auto network = std::make_shared<PretendNetwork>();
    auto registry = ConnectRemote("stalls-1", network, 20ms);
    RegKey key = 0;
    ASSERT_EQ(registry->RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                      "SOFTWARE\\Autodesk\\Inventor\\24.0\\System\\License", 0,
                                      KEY_READ, &key),
              ERROR_SUCCESS);
    {
        auto data = std::make_unique<BYTE[]>(64);
        DWORD size = 64, type = 0;
        EXPECT_THROW(
            registry->RegQueryValueExA(key, "SerialNumber", nullptr, &type, data.get(), &size),
            RegistryError);
        EXPECT_EQ(size, 64u);
        EXPECT_EQ(type, 0u);
    }  // the buffer is gone before the host answers
    DWORD size = 8;
    char name[8];
    EXPECT_THROW(registry->RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
                 RegistryError);
    EXPECT_NE(registry->RegCloseKey(key), ERROR_SUCCESS);
    network->gate().Open();
    registry.reset();
    std::this_thread::sleep_for(50ms);  // the host's thread answers into its own copies
}

// Records of a run through the ordered reader, one line each.
std::vector<std::string> LinesOf(SourceQueue& queue, const SourceOpener& opener) {
    std::vector<std::string> lines;
    OrderedReader(queue, opener, false, false, kQuiet).Run([&](Record record) {
        lines.push_back(record.source + " " + ToUtf8(record.serial) +
                        (record.message.empty() ? "" : " failed"));
        return true;
    });
    return lines;
}

// Far more hosts than cores wait at once, hives and hosts alike keep the
// list's order, and a host given up at its limit is only its own record.
TEST(RemoteRegistry, HostsAreWaitedForSideBySideInTheListsOrder) {
    constexpr int kStuck = 40;
    const auto network = std::make_shared<PretendNetwork>();
    const RemoteSources sources(network, 60s);
    const std::filesystem::path list =
        std::filesystem::temp_directory_path() / ("pondrake-hosts-" + std::to_string(::getpid()));
    std::vector<std::string> expected;
    {
        std::ofstream out(list, std::ios::binary);
        for (int i = 0; i < kStuck; ++i) {
            out << "\\\\stuck-" << i << "\n";
            expected.push_back("\\\\stuck-" + std::to_string(i) + "  failed");
            if (i % 10 == 0) {
                out << "ok-" << i << "\n\\\\slow-" << i << "\r\n";
                expected.push_back("ok-" + std::to_string(i) + " 400-" + std::to_string(i));
                expected.push_back("\\\\slow-" + std::to_string(i) + " 400-" + std::to_string(i));
            }
        }
    }
    Options options;
    options.sourcesFile = list.string();
    auto file = sources.OpenList(*options.sourcesFile);
    SourceQueue queue(options, file.get(), sources.LongestPath(), {});
    std::thread opener([&] {
        // Only once every host that hangs is being waited for, they all answer.
        EXPECT_TRUE(network->gate().Holds(kStuck, 60s));
        network->gate().Open();
    });
    const auto lines = LinesOf(queue, sources);
    opener.join();
    std::filesystem::remove(list);
    EXPECT_EQ(lines, expected);
}

// Hosts get threads of their own, hives still no more at once than there are
// cores; many records of hives behind a host that hangs never stall the run.
TEST(RemoteRegistry, HivesBesideHostsAreReadNoMoreAtOnceThanTheCores) {
    const auto network = std::make_shared<PretendNetwork>();
    const auto load = std::make_shared<HiveLoad>();
    load->each = 20ms;
    const RemoteSources sources(network, 200ms, load);
    Options options;
    options.sources.push_back({Source::Kind::Remote, "\\\\stuck-0"});
    std::vector<std::string> expected{"\\\\stuck-0  failed"};
    const int hives = 3 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < hives; ++i) {
        options.sources.push_back({Source::Kind::Hive, "ok-" + std::to_string(i)});
        options.sources.push_back({Source::Kind::Remote, "\\\\slow-" + std::to_string(i)});
        for (const char* kind : {"ok-", "\\\\slow-"})
            expected.push_back(kind + std::to_string(i) + " 400-" + std::to_string(i));
    }
    SourceQueue queue(options, nullptr, sources.LongestPath(), {});
    EXPECT_EQ(LinesOf(queue, sources), expected);
    network->gate().Open();
    EXPECT_GE(load->most, 1);
    EXPECT_LE(load->most, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

}  // namespace
}  // namespace pondrake::test
