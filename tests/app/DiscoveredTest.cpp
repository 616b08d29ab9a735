// Which of the sources a run found on its own answers for the window and
// --print, and how the window names it.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "Console.h"
#include "Discovered.h"
#include "PosixSources.h"
#include "Windows1252CodePage.h"

namespace pondrake {
namespace {

const std::string kExamples = PONDRAKE_EXAMPLES;

TEST(UnnamedSources, OwnSourceFirstThenEachTreeFound) {
    EXPECT_EQ(UnnamedSources({}), (std::vector<Source>{{Source::Kind::Machine, {}}}));
    EXPECT_EQ(UnnamedSources({"/media/win", "/mnt/c"}),
              (std::vector<Source>{{Source::Kind::Machine, {}},
                                   {Source::Kind::Windows, "/media/win"},
                                   {Source::Kind::Windows, "/mnt/c"}}));
}

TEST(UnnamedSources, ADefaultThatIsNotThereOnlyWhenNothingIsFound) {
    EXPECT_EQ(UnnamedSources({}, true), (std::vector<Source>{{Source::Kind::Machine, {}}}));
    EXPECT_EQ(UnnamedSources({"/media/win"}, true),
              (std::vector<Source>{{Source::Kind::Windows, "/media/win"}}));
}

// A mount found that did not answer: its record says so, nothing of it read
// (here a tree that would read), and its label says so.
TEST(UnnamedSources, AMountThatDidNotAnswerIsItsReasonOnly) {
    const std::string why = "/mnt/w (fuse) did not answer within 0.9 s; skipped";
    const Source silent{Source::Kind::Windows, kExamples + "/windows", why};
    const PosixSources opener(u'.');
    const Windows1252CodePage codePage;
    const auto records = RecordsOf(opener, codePage, silent, true, [](const std::string&) {});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, Record::Status::Error);
    EXPECT_EQ(records[0].message, FromUtf8(why));
    EXPECT_EQ(SourceLabel(silent, u""), FromUtf8(kExamples + "/windows (did not answer)"));
}

// The default prefix is missing only when nobody named one and ~/.wine is not there.
struct DefaultCase {
    const char* name;
    std::optional<std::string> winePrefix;  // nullopt: unset
    bool homeWine;                          // ~/.wine is there
    bool missing;
};

class OwnSourceMissingTest : public testing::TestWithParam<DefaultCase> {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "WINEPREFIX"})
            if (const char* value = std::getenv(name)) kept_.emplace_back(name, value);
    }
    void TearDown() override {
        ::unsetenv("WINEPREFIX");
        for (const auto& [name, value] : kept_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> kept_;
};

TEST_P(OwnSourceMissingTest, OnlyAnUnnamedDefaultThatIsNotThere) {
    const DefaultCase& c = GetParam();
    const auto home =
        std::filesystem::path(testing::TempDir()) / ("default-" + std::string(c.name));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(c.homeWine ? home / ".wine" : home);
    ::setenv("HOME", home.c_str(), 1);
    if (c.winePrefix)
        ::setenv("WINEPREFIX", c.winePrefix->c_str(), 1);
    else
        ::unsetenv("WINEPREFIX");
    EXPECT_EQ(PosixSources(u'.').OwnSourceMissing(), c.missing);
    std::filesystem::remove_all(home);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Prefixes, OwnSourceMissingTest,
    testing::Values(DefaultCase{"NoneAtAll", std::nullopt, false, true},
                    DefaultCase{"EmptyWinePrefix", "", false, true},
                    DefaultCase{"HomeWine", std::nullopt, true, false},
                    DefaultCase{"NamedButMissing", "/nonexistent/prefix", false, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct FirstCase {
    const char* name;
    std::vector<Source> sources;
    std::size_t chosen;
};

class FirstWithInventorTest : public testing::TestWithParam<FirstCase> {};

TEST_P(FirstWithInventorTest, Chooses) {
    const PosixSources opener(u'.');
    EXPECT_EQ(FirstWithInventor(GetParam().sources, opener), GetParam().chosen);
}

// A prefix stands in for the platform's own source.
const Source kInstalled{Source::Kind::Prefix, kExamples + "/prefix"};
const Source kMissing{Source::Kind::Prefix, "/nonexistent/prefix"};
const Source kTree{Source::Kind::Windows, kExamples + "/windows"};
const Source kNoTree{Source::Kind::Windows, "/nonexistent/win"};
const Source kNotAHive{Source::Kind::Hive, kExamples + "/windows/README.md"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sources, FirstWithInventorTest,
    testing::Values(FirstCase{"OwnSourceWins", {kInstalled, kTree}, 0},
                    FirstCase{"NextOneThatHasIt", {kMissing, kNoTree, kNotAHive, kTree}, 3},
                    FirstCase{"NoneHasItOwnMessage", {kMissing, kNoTree, kNotAHive}, 0},
                    FirstCase{"OneSourceNotRead", {kMissing}, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(HasInventor, InstalledEvenWhenTooOldOrWithoutSerial) {
    Record record;
    record.version = u"Inventor 9.0";
    for (const auto status : {Record::Status::Ok, Record::Status::TooOld, Record::Status::NoSerial,
                              Record::Status::Error}) {
        record.status = status;
        EXPECT_TRUE(HasInventor(record)) << StatusName(status);
    }
    record.status = Record::Status::NotInstalled;
    EXPECT_FALSE(HasInventor(record));
    Record unread;  // a source that could not be read
    unread.status = Record::Status::Error;
    EXPECT_FALSE(HasInventor(unread));
}

TEST(SourceLabel, SaysWhatKindOfSource) {
    EXPECT_EQ(SourceLabel({Source::Kind::Machine, {}}, u"~/.wine (Wine prefix)"),
              u"~/.wine (Wine prefix)");
    EXPECT_EQ(SourceLabel({Source::Kind::Windows, "/media/Wïn"}, u""), u"/media/Wïn (Windows)");
    EXPECT_EQ(SourceLabel({Source::Kind::Hive, "S"}, u""), u"S (hive)");
    EXPECT_EQ(SourceLabel({Source::Kind::Prefix, "p"}, u""), u"p (Wine prefix)");
    EXPECT_EQ(SourceLabel({Source::Kind::BitLocker, "/dev/sdb3"}, u""),
              u"/dev/sdb3 (locked with BitLocker)");
    EXPECT_EQ(SourceLabel({Source::Kind::Guess, "g"}, u""), u"g");
}

}  // namespace
}  // namespace pondrake
