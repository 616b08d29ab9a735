#include "OrderedReading.h"

#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NamedSources.h"
#include "Report.h"

namespace pondrake::test {
namespace {

// A code page that cannot be made, however often it is asked for.
class NoCodePage final : public NamedSources {
public:
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override { throw 42; }
};

// The sources named, each a hive, read with --all: one thread for one source,
// else every core.
void ReadAll(const std::vector<std::string>& names, const SourceOpener& opener,
             const RecordSink& write) {
    Options options;
    for (const std::string& name : names) options.sources.push_back({Source::Kind::Hive, name});
    SourceQueue queue(options, nullptr, opener.LongestPath(), {});
    const Warn quiet = [](const std::string&) {};
    OrderedReader(queue, opener, true, true, quiet).Run(write);
}

std::vector<std::string> LinesOf(const std::vector<std::string>& names,
                                 const SourceOpener& opener = NamedSources()) {
    std::vector<std::string> lines;
    ReadAll(names, opener, [&lines](Record record) {
        lines.push_back(ToUtf8(TextLine(record)));
        return true;
    });
    return lines;
}

// Slow sources before quick ones, few records beside many: each source's
// records whole, in the order of the run and as the source alone gives them.
TEST(OrderedReader, SourcesOfVeryDifferentSpeedInTheirOrder) {
    const std::vector<std::string> names{"slow-300", "many-700", "ok-1",    "slow-100",
                                         "many-300", "slow-1",   "slow-50", "ok-2"};
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        const auto alone = LinesOf({name});
        expected.insert(expected.end(), alone.begin(), alone.end());
    }
    EXPECT_EQ(expected.size(), 1008u);
    EXPECT_EQ(LinesOf(names), expected);
}

// "ask-N" asks its question after N milliseconds of reading, once the
// sources before it are read, and is then read as "ok-N".
class AskingSources final : public NamedSources {
public:
    std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                      const Warn& warn) const override {
        if (!source.path.starts_with("ask-")) return NamedSources::Open(source, codePage, warn);
        const std::string number = source.path.substr(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(number)));
        WaitForEarlierSources();
        {
            const std::lock_guard lock(mutex_);
            asked.push_back(source.path);
        }
        return NamedSources::Open({source.kind, "ok-" + number}, codePage, warn);
    }

    mutable std::vector<std::string> asked;

private:
    mutable std::mutex mutex_;
};

// Read side by side, the sources that ask the user ask in the run's order,
// however quickly each comes to its question.
TEST(OrderedReader, QuestionsComeInTheRunsOrder) {
    const std::vector<std::string> names{"ask-300", "ok-1", "ask-0", "ask-150", "ask-1"};
    AskingSources opener;
    EXPECT_EQ(LinesOf(names, opener).size(), names.size());
    EXPECT_EQ(opener.asked, (std::vector<std::string>{"ask-300", "ask-0", "ask-150", "ask-1"}));
    WaitForEarlierSources();  // on no reading thread: at once
}

// Whatever a source's reading throws is that source's record; the others are
// read and written in their order.
struct FailureCase {
    const char* name;
    bool codePage;  // the code page cannot be made
    std::vector<std::string> sources;
    std::vector<std::string> lines;
};

class SourceFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SourceFailures, AreTheirSourcesRecords) {
    const FailureCase& c = GetParam();
    EXPECT_EQ(c.codePage ? LinesOf(c.sources, NoCodePage()) : LinesOf(c.sources), c.lines);
}

// clang-format off
const FailureCase kFailureCases[] = {
    {"OutOfMemoryAmongOthers",
     false,
     {"ok-1", "bad-alloc", "ok-2", "unreadable", "ok-3"},
     {"ok-1: Inventor 24.0 (32-bit): 400-1 (current)\n",
      "bad-alloc: not enough memory to read it\n",
      "ok-2: Inventor 24.0 (32-bit): 400-2 (current)\n",
      "unreadable: unreadable is not a registry\n",
      "ok-3: Inventor 24.0 (32-bit): 400-3 (current)\n"}},
    {"OutOfMemoryAlone", false, {"bad-alloc"}, {"bad-alloc: not enough memory to read it\n"}},
    {"NoCodePageOnAnyThread",
     true,
     {"ok-1", "ok-2", "ok-3"},
     {"ok-1: it could not be read\n", "ok-2: it could not be read\n",
      "ok-3: it could not be read\n"}},
    {"NoCodePageAlone", true, {"ok-1"}, {"ok-1: it could not be read\n"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(OrderedReader, SourceFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer that stops, by saying so or by throwing, at its `at`th record: it is
// handed no record after that one (none again as the source's failure), the
// reading threads are stopped and joined, and what it threw comes out once.
struct StopCase {
    const char* name;
    enum class Stop { Refuses, OutOfMemory, Throws } stop;
    std::size_t at;
    std::vector<std::string> sources;
};

class WriterStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(WriterStops, AtOnceAndOnce) {
    const StopCase& c = GetParam();
    std::size_t handed = 0;
    const RecordSink write = [&](Record) {
        if (++handed < c.at) return true;
        if (c.stop == StopCase::Stop::OutOfMemory) throw std::bad_alloc();
        if (c.stop == StopCase::Stop::Throws) throw std::runtime_error("the console broke");
        return false;
    };
    const NamedSources opener;
    switch (c.stop) {
        case StopCase::Stop::Refuses: EXPECT_NO_THROW(ReadAll(c.sources, opener, write)); break;
        case StopCase::Stop::OutOfMemory:
            EXPECT_THROW(ReadAll(c.sources, opener, write), std::bad_alloc);
            break;
        case StopCase::Stop::Throws:
            EXPECT_THROW(ReadAll(c.sources, opener, write), std::runtime_error);
            break;
    }
    EXPECT_EQ(handed, c.at);
}

const std::vector<std::string> kManySources{"many-700", "many-600", "ok-1",    "many-500",
                                            "many-400", "slow-20",  "many-300"};

// clang-format off
const StopCase kStopCases[] = {
    {"RefusesWhileThreadsRead", StopCase::Stop::Refuses, 10, kManySources},
    {"OutOfMemoryWhileThreadsRead", StopCase::Stop::OutOfMemory, 10, kManySources},
    {"ThrowsWhileThreadsRead", StopCase::Stop::Throws, 10, kManySources},
    {"ThrowsAtTheLastRecord", StopCase::Stop::Throws, 2507, kManySources},
    {"RefusesOnOneThread", StopCase::Stop::Refuses, 3, {"many-700"}},
    {"OutOfMemoryOnOneThread", StopCase::Stop::OutOfMemory, 1, {"ok-1"}},
    {"ThrowsOnOneThread", StopCase::Stop::Throws, 3, {"many-700"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(OrderedReader, WriterStops, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pondrake::test
