// The one table of source kinds: what a path of no named kind is told to be,
// and a platform's openers reached by kind.
#include "SourceKinds.h"

#include <map>

#include <gtest/gtest.h>

namespace pondrake::test {
namespace {

using Kind = Source::Kind;
using Is = PathProbe::Is;

// One path's answers; "P/system.reg" is there when `wineRegistry` is.
struct Looks {
    Is is = Is::Missing;
    bool hive = false, windows = false, disk = false, wineRegistry = false;
};

class FakeProbe final : public PathProbe {
public:
    explicit FakeProbe(Looks looks) : looks_(looks) {}
    Is What(const std::filesystem::path& path) const override {
        if (path.filename() == "system.reg") return looks_.wineRegistry ? Is::File : Is::Missing;
        return looks_.is;
    }
    bool StartsLikeHive(const std::filesystem::path&) const override { return looks_.hive; }
    bool HoldsWindows(const std::filesystem::path&) const override { return looks_.windows; }
    bool IsDisk(const std::filesystem::path&) const override { return looks_.disk; }

private:
    Looks looks_;
};

struct KindCase {
    const char* name;
    Looks looks;
    Kind kind;          // when told
    const char* error;  // after the path, when none is
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindAtTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindAtTest, TellsOrSaysWhy) {
    const KindCase& c = GetParam();
    if (*c.error == '\0') {
        EXPECT_EQ(KindAt("p", "p", FakeProbe(c.looks)), c.kind);
        return;
    }
    try {
        KindAt("p", "p", FakeProbe(c.looks));
        ADD_FAILURE() << "told a kind";
    } catch (const RegistryError& error) {
        EXPECT_EQ(error.what(), std::string("p") + c.error);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Paths, KindAtTest,
    testing::Values(
        KindCase{"Hive", {.is = Is::File, .hive = true}, Kind::Hive, ""},
        KindCase{"HiveEndingLikeABootSector", {.is = Is::File, .hive = true, .disk = true},
                 Kind::Hive, ""},
        KindCase{"FileOfNoKindIsReadAsAHive", {.is = Is::File}, Kind::Hive, ""},
        KindCase{"DiskOrImage", {.is = Is::File, .disk = true}, Kind::Windows, ""},
        KindCase{"PartitionOfADisk", {.is = Is::Missing, .disk = true}, Kind::Windows, ""},
        KindCase{"WindowsTree", {.is = Is::Folder, .windows = true}, Kind::Windows, ""},
        KindCase{"WindowsTreeWithAWineRegistry",
                 {.is = Is::Folder, .windows = true, .wineRegistry = true}, Kind::Windows, ""},
        KindCase{"WinePrefix", {.is = Is::Folder, .wineRegistry = true}, Kind::Prefix, ""},
        KindCase{"FolderOfNoKind", {.is = Is::Folder}, Kind::Guess,
                 " holds no Windows installation or Wine registry"},
        KindCase{"Missing", {.is = Is::Missing}, Kind::Guess, " does not exist"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A platform that reads hives, and disks of two installations as Windows;
// every opener says which kind reached it.
class TwoKinds final : public SourcesByKind {
public:
    explicit TwoKinds(const PathProbe& probe) : SourcesByKind(u'.', probe) {
        Reads(Kind::Hive,
              [](const Source& source, const AnsiCodePage&,
                 const Warn&) -> std::unique_ptr<RegistryApi> {
                  throw RegistryError(source.path + " reached the hive's opener");
              });
        ReadsInstallations(Kind::Windows,
                           [](const Source& source, const AnsiCodePage&, const Warn&) {
                               std::vector<Installation> found;
                               for (const char* part : {"#1", "#2"})
                                   found.push_back({source.path + part, [] { return nullptr; }});
                               return found;
                           });
    }
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override { return nullptr; }
    std::filesystem::path PathOf(const std::string& path) const override { return path; }
    ListFile OpenList(const std::string&) const override { return {nullptr, std::fclose}; }
    std::size_t LongestPath() const override { return 1; }
};

class NoCodePage final : public AnsiCodePage {
public:
    std::string ToAnsi(std::u16string_view) const override { return {}; }
    std::u16string FromAnsi(std::string_view) const override { return {}; }
};

std::string OpenSays(const Source& source, Looks looks) {
    const FakeProbe probe(looks);
    const TwoKinds opener(probe);
    try {
        opener.Open(source, NoCodePage(), [](const std::string&) {});
        return "opened";
    } catch (const RegistryError& error) {
        return error.what();
    }
}

TEST(SourcesByKind, APathReachesTheOpenerOfItsKind) {
    EXPECT_EQ(OpenSays({Kind::Guess, "h"}, {.is = Is::File, .hive = true}),
              "h reached the hive's opener");
    EXPECT_EQ(OpenSays({Kind::Hive, "h"}, {}), "h reached the hive's opener");
}

TEST(SourcesByKind, AKindThePlatformDoesNotReadIsSaid) {
    EXPECT_EQ(OpenSays({Kind::Guess, "p"}, {.is = Is::Folder, .wineRegistry = true}),
              "p: Wine prefixes are read by the Linux program only");
}

// \\HOST is told by its words alone, never looked for on disk: a line that
// only starts so is a path (a share's file) like any other.
TEST(NamedByLine, AMachineNameAndNothingElse) {
    EXPECT_EQ(NamedByLine("\\\\PC1"), (Source{Kind::Remote, "\\\\PC1"}));
    for (const char* path : {"\\\\server\\share\\SOFTWARE", "\\\\", "\\\\a/b", "PC1", "\\PC1", ""})
        EXPECT_EQ(NamedByLine(path), std::nullopt) << path;
}

// Also when it comes as a path of no named kind (opened in the window),
// never asked of the file system.
TEST(SourcesByKind, AMachineWhereNoneIsReadIsSaid) {
    for (const Kind kind : {Kind::Remote, Kind::Guess})
        EXPECT_EQ(OpenSays({kind, "\\\\PC1"}, {.is = Is::File, .hive = true}),
                  "\\\\PC1: other machines' registries are read by the Windows program only");
}

TEST(SourcesByKind, OneRegistryOfSeveralIsAskedToBeNamed) {
    EXPECT_EQ(OpenSays({Kind::Windows, "d"}, {}),
              "d holds 2 Windows installations (d#1, d#2); name one, as in --windows d#1");
}

}  // namespace
}  // namespace pondrake::test
