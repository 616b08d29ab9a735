// The window reading another source: chosen from its menu, opened or
// dropped. A source with a message keeps the answer the window had.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Discovered.h"
#include "HiveFormat.h"
#include "HiveWriter.h"
#include "MemoryWindow.h"
#include "PosixSources.h"
#include "Program.h"
#include "RecordingPlatform.h"
#include "Windows1252CodePage.h"

namespace pondrake {
namespace {

// The examples folder comes from the PONDRAKE_EXAMPLES macro. Tests append "/prefix", "/windows"
// and paths below them, and the serials noted beside prefix_ and tree_ are what the Serial()
// checks expect.
const std::string kExamples = PONDRAKE_EXAMPLES;
// Log entries for message boxes begin with "box: ", as every comparison below shows. This entry is
// what a source holding no installation produces, as missing_ and FakeDiscovery's default both do.
constexpr char16_t kNotInstalled[] = u"box: Autodesk Inventor has to be installed to use Plorvex";
// A dropped path arrives as a source of no named kind, so host.open(kRaising.path) reaches the
// same throw as choosing kRaising from the menu.
const Source kRaising{Source::Kind::Guess, "/raising"};

// The Linux program's sources, but opening kRaising throws what `raise` throws.
class RaisingSources final : public SourceOpener {
public:
    RaisingSources() : SourceOpener(u'.') {}
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override { return posix_.MakeCodePage(); }
    std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                      const Warn& warn) const override {
        // Only a source equal to kRaising calls raise. If raise was never set, calling the empty
        // std::function throws std::bad_function_call, so only WindowRaisedTest, which sets it in
        // SetUp, may open kRaising.
        if (source == kRaising) raise();
        // Every other source goes to the real Linux sources, so the example folders read as they
        // do in the program.
        return posix_.Open(source, codePage, warn);
    }
    std::filesystem::path PathOf(const std::string& path) const override {
        return posix_.PathOf(path);
    }
    ListFile OpenList(const std::string& name) const override { return posix_.OpenList(name); }
    std::size_t LongestPath() const override { return posix_.LongestPath(); }

    // This is public so WindowRaisedTest::SetUp can install each parameter's throw before anything
    // is opened.
    std::function<void()> raise;

private:
    PosixSources posix_{u'.'};
};

// Nothing is displayed. The fake keeps what the window run hands it: the save callback, the quit
// status, the title, and the menu's labels, mark and callbacks. A test then drives the window by
// calling choose and open as a user would.
class FakeHost final : public WindowHost {
public:
    Platform& Services() override { return platform; }
    Window& Form() override { return window; }
    // Only onSave is kept. A test saves by calling host.save(), and a save that is still empty
    // proves Show was never called.
    void Show(std::function<void()> onSave) override { save = std::move(onSave); }
    int RunEventLoop() override { return 0; }
    void Quit(int status) override { quit = status; }
    void ShowSource(std::u16string_view label) override { title = label; }
    // Each offer replaces the whole menu state, so labels, shown and both callbacks always reflect
    // the latest offer. Tests count sources through labels.size() after opens.
    void OfferSources(const std::vector<std::u16string>& offered, std::size_t marked,
                      std::function<void(std::size_t)> chooseOne,
                      std::function<void(const std::string&)> openOne) override {
        labels = offered;
        shown = marked;
        choose = std::move(chooseOne);
        open = std::move(openOne);
    }

    test::RecordingPlatform platform;
    test::MemoryWindow window;
    std::function<void()> save;
    // This stays empty unless Quit is called, which lets tests check that a failed read did not
    // end the run.
    std::optional<int> quit;
    std::u16string title;
    std::vector<std::u16string> labels;
    std::size_t shown = 0;
    std::function<void(std::size_t)> choose;
    std::function<void(const std::string&)> open;
};

class WindowSourcesTest : public testing::Test {
protected:
    // `first` is the index of the source read at start-up. The open callback discards warnings.
    // Calling Start again replaces the previous run through emplace.
    StartUp Start(std::vector<Source> sources, std::size_t first = 0) {
        WindowSources offered{std::move(sources), first,
                              [this](const Source& source) {
                                  return opener_.Open(source, codePage_, [](const std::string&) {});
                              },
                              [](const Source& source) { return SourceLabel(source, u"own"); }};
        // run_ is declared last, so it is destroyed before wiring_, host, opener_ and codePage_,
        // all of which it was built from or reaches through the open callback's captured `this`.
        run_.emplace(wiring_, host, std::move(offered));
        return run_->Start();
    }
    std::u16string Serial() const { return host.window.Text(role::SerialValue); }
    // The message of a source's one record.
    std::u16string Said(const Source& source) {
        // This reads the source outside the window, through RecordsOf, so its message can be
        // compared with the window's box. Anything other than exactly one record yields "not one
        // record", which no expectation matches.
        const auto records =
            RecordsOf(opener_, codePage_, source, false, [](const std::string&) {});
        return records.size() == 1 ? records[0].message : u"not one record";
    }
    std::u16string Version() const { return host.window.Text(role::VersionValue); }

    FakeHost host;
    RaisingSources opener_;
    Windows1252CodePage codePage_;
    const Source prefix_{Source::Kind::Prefix, kExamples + "/prefix"};  // 400-12345678
    const Source tree_{Source::Kind::Windows, kExamples + "/windows"};  // 400-87654321
    // As a prefix, /nonexistent reads to a record carrying the not-installed message rather than
    // to a throw.
    const Source missing_{Source::Kind::Prefix, "/nonexistent"};

private:
    // wiring_ is declared after codePage_ because it is built from it, and members initialise in
    // declaration order.
    Wiring wiring_{codePage_, u'.'};
    std::optional<WindowRun> run_;
};

TEST_F(WindowSourcesTest, StartUpNamesItsSourceAndOffersEveryOne) {
    // Starting at index 1 reads the tree. The missing prefix at index 0 is offered but never read,
    // which the empty log confirms.
    ASSERT_EQ(Start({missing_, tree_}, 1), StartUp::WindowShown);
    EXPECT_EQ(Serial(), u"400-87654321");
    EXPECT_EQ(host.title, FromUtf8(kExamples) + u"/windows (Windows)");
    EXPECT_EQ(host.labels,
              (std::vector<std::u16string>{u"/nonexistent (Wine prefix)",
                                           FromUtf8(kExamples) + u"/windows (Windows)"}));
    EXPECT_TRUE(host.platform.log.empty());
}

TEST_F(WindowSourcesTest, StartUpMessageEndsTheRunAsBefore) {
    // Starting on a source whose record carries a message ends with FatalMessage and one box. An
    // empty save shows the window was never shown.
    EXPECT_EQ(Start({missing_, tree_}, 0), StartUp::FatalMessage);
    EXPECT_EQ(host.platform.log, std::vector<std::u16string>{kNotInstalled});
    EXPECT_FALSE(host.save);  // never shown
}

TEST_F(WindowSourcesTest, ChosenSourceReplacesTheAnswerAndTheSaveUsesIt) {
    ASSERT_EQ(Start({prefix_, tree_}), StartUp::WindowShown);
    // choose(1) switches to the tree. The save that follows writes the tree's serial, not the
    // prefix's, so saving uses the answer chosen last.
    host.choose(1);
    EXPECT_EQ(Serial(), u"400-87654321");
    EXPECT_EQ(host.title, FromUtf8(kExamples) + u"/windows (Windows)");
    host.window.SetText(role::UserName, u"me");
    host.platform.dialogAnswer = u"/tmp/out.txt";
    host.save();
    EXPECT_EQ(host.platform.written, "400-87654321\r\n");
}

TEST_F(WindowSourcesTest, ChosenSourceWithAMessageKeepsTheAnswer) {
    ASSERT_EQ(Start({prefix_, missing_}), StartUp::WindowShown);
    // Choosing the missing prefix logs its box, yet version, serial and title stay the prefix's
    // and no quit happens. choose(0) afterwards shows choices still work.
    host.choose(1);
    EXPECT_EQ(host.platform.log, std::vector<std::u16string>{kNotInstalled});
    EXPECT_EQ(Version(), u"Inventor 24.0");
    EXPECT_EQ(Serial(), u"400-12345678");
    EXPECT_EQ(host.title, FromUtf8(kExamples) + u"/prefix (Wine prefix)");
    EXPECT_FALSE(host.quit);
    host.choose(0);  // and the window goes on reading
    EXPECT_EQ(Serial(), u"400-12345678");
}

struct OpenCase {
    const char* name;
    std::string path;       // below the examples
    std::u16string serial;  // after the open
    // Only the first five characters of the first log entry are compared, so u"box: " means some
    // message was shown and empty means none.
    std::u16string box;     // the message, or empty
    // A successful open appends one source to the single start-up source, giving 2. A failed open
    // leaves 1.
    std::size_t offered;    // sources in the menu afterwards
};

class WindowOpenTest : public WindowSourcesTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(WindowOpenTest, OpensWhatIsThere) {
    ASSERT_EQ(Start({prefix_}), StartUp::WindowShown);
    host.open(kExamples + GetParam().path);
    EXPECT_EQ(Serial(), GetParam().serial);
    // The message's wording is left to other tests; only the presence of a box is checked here.
    EXPECT_EQ(host.platform.log.empty() ? u"" : host.platform.log[0].substr(0, 5), GetParam().box);
    EXPECT_EQ(host.labels.size(), GetParam().offered);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Paths, WindowOpenTest,
    testing::Values(
        OpenCase{"WindowsFolder", "/windows", u"400-87654321", u"", 2},
        OpenCase{"Hive", "/windows/Windows/System32/config/SOFTWARE", u"400-87654321", u"", 2},
        OpenCase{"PrefixFolder", "/prefix", u"400-12345678", u"", 2},
        OpenCase{"NotAHive", "/windows/README.md", u"400-12345678", u"box: ", 1},
        OpenCase{"Missing", "/nothing-here", u"400-12345678", u"box: ", 1}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(WindowSourcesTest, OpeningTheSameTwiceOffersItOnce) {
    // Opening the same path twice still leaves two labels, so an already offered path is not
    // appended again.
    ASSERT_EQ(Start({prefix_}), StartUp::WindowShown);
    host.open(kExamples + "/windows");
    host.open(kExamples + "/windows");
    EXPECT_EQ(host.labels.size(), 2u);
    // A dropped path is labelled by its path alone, without the " (Windows)" a named Windows
    // source gets.
    EXPECT_EQ(host.title, FromUtf8(kExamples) + u"/windows");
}

// The menu marks the source whose answer is shown: where the start-up read,
// after a choice or an open, and still there after a read that failed.
TEST_F(WindowSourcesTest, MenuMarksTheSourceShown) {
    // Trace: the start reads index 1. Choosing 0 marks 0. Choosing 2 fails and the mark stays at
    // 0. Opening the hive appends it as index 3 and marks it. The missing path fails, adds nothing
    // and leaves 3. Choosing 1 marks 1. That gives 3 start-up sources plus the hive, 4 labels.
    ASSERT_EQ(Start({prefix_, tree_, missing_}, 1), StartUp::WindowShown);
    EXPECT_EQ(host.shown, 1u);
    host.choose(0);
    EXPECT_EQ(host.shown, 0u);
    host.choose(2);  // not installed
    EXPECT_EQ(host.shown, 0u);
    host.open(kExamples + "/windows/Windows/System32/config/SOFTWARE");
    EXPECT_EQ(host.shown, 3u);
    host.open(kExamples + "/nothing-here");
    EXPECT_EQ(host.shown, 3u);
    host.choose(1);
    EXPECT_EQ(host.shown, 1u);
    EXPECT_EQ(host.labels.size(), 4u);
}

// Whatever a source throws, the window says what its record says; at
// start-up that ends the run, later the window keeps the answer it had.
struct RaisedCase {
    const char* name;
    std::function<void()> raise;
    // This is the message the single record carries for this throw; the window's box is it with
    // "box: " in front.
    std::u16string message;
};
void PrintTo(const RaisedCase& c, std::ostream* os) { *os << c.name; }

class WindowRaisedTest : public WindowSourcesTest, public testing::WithParamInterface<RaisedCase> {
protected:
    // SetUp runs before each test body, so raise is set before Start or RecordsOf can open
    // kRaising.
    void SetUp() override { opener_.raise = GetParam().raise; }
    std::u16string Box() const { return u"box: " + GetParam().message; }
};

TEST_P(WindowRaisedTest, RecordSaysIt) {
    // RecordsOf turns every thrown value into one record with a message. A RegistryError keeps its
    // text, bad_alloc gives a memory message, another std::exception follows "it could not be
    // read: ", and anything else gives that phrase alone.
    const auto records = RecordsOf(opener_, codePage_, kRaising, false, [](const std::string&) {});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, GetParam().message);
}

TEST_P(WindowRaisedTest, AtStartUpTheRunEnds) {
    // kRaising is first and `first` defaults to 0, so the start-up read throws and the run ends.
    EXPECT_EQ(Start({kRaising, prefix_}), StartUp::FatalMessage);
    EXPECT_EQ(host.platform.log, std::vector<std::u16string>{Box()});
    EXPECT_FALSE(host.save);
}

TEST_P(WindowRaisedTest, ChosenOrDroppedTheAnswerStays) {
    ASSERT_EQ(Start({prefix_, kRaising}), StartUp::WindowShown);
    // Choosing and dropping both reach the throw, one box each. The failed open appends nothing,
    // so two labels remain.
    host.choose(1);
    host.open(kRaising.path);
    EXPECT_EQ(host.platform.log, (std::vector<std::u16string>{Box(), Box()}));
    EXPECT_EQ(Version(), u"Inventor 24.0");
    EXPECT_EQ(Serial(), u"400-12345678");
    EXPECT_EQ(host.title, FromUtf8(kExamples) + u"/prefix (Wine prefix)");
    EXPECT_EQ(host.labels.size(), 2u);
    EXPECT_FALSE(host.quit);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Thrown, WindowRaisedTest,
    testing::Values(
        RaisedCase{"RegistryError", [] { throw RegistryError("/raising is not a registry hive"); },
                   u"/raising is not a registry hive"},
        RaisedCase{"OutOfMemory", [] { throw std::bad_alloc(); }, u"not enough memory to read it"},
        RaisedCase{"LibraryFailure", [] { throw std::runtime_error("libfsntfs: no MFT"); },
                   u"it could not be read: libfsntfs: no MFT"},
        RaisedCase{"AnythingElse", [] { throw 7; }, u"it could not be read"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The Linux sources with discovery faked: the trees found, and whether the
// default prefix is missing; the platform's own source holds no Inventor.
class FakeDiscovery final : public SourceOpener {
public:
    // `silent`: mounts found that did not answer, after the trees.
    FakeDiscovery(std::vector<std::string> found, bool ownMissing, std::vector<Source> silent = {})
        : SourceOpener(u'.'),
          found_(std::move(found)),
          ownMissing_(ownMissing),
          silent_(std::move(silent)) {}
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override { return posix_.MakeCodePage(); }
    std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                      const Warn& warn) const override {
        // The platform's own source is redirected to a prefix at /nonexistent, so the default
        // never holds an installation. Other sources read normally.
        const bool own = source.kind == Source::Kind::Machine;
        return posix_.Open(own ? Source{Source::Kind::Prefix, "/nonexistent"} : source, codePage,
                           warn);
    }
    std::filesystem::path PathOf(const std::string& path) const override { return path; }
    ListFile OpenList(const std::string& name) const override { return posix_.OpenList(name); }
    std::size_t LongestPath() const override { return posix_.LongestPath(); }
    // The trees handed back here stand in for what discovery found.
    std::vector<std::string> Discover() const override { return found_; }
    std::vector<Source> DiscoverSources() const override {
        // silent_ goes after whatever the base class builds, the order OfferedAfterTheTreesFound
        // expects.
        std::vector<Source> sources = SourceOpener::DiscoverSources();
        sources.insert(sources.end(), silent_.begin(), silent_.end());
        return sources;
    }
    // When true, the default source is left out of the menu, as the TreeWithoutTheDefault case
    // shows.
    bool OwnSourceMissing() const override { return ownMissing_; }
    std::u16string OwnSourceLabel() const override { return u"~/.wine (Wine prefix)"; }

private:
    PosixSources posix_{u'.'};
    std::vector<std::string> found_;
    bool ownMissing_;
    std::vector<Source> silent_;
};

class QuietConsole final : public Console {
public:
    // Every write reports success and prints nothing.
    bool Out(std::u16string_view) override { return true; }
    bool Err(std::u16string_view) override { return true; }
    bool OutBytes(std::string_view) override { return true; }
    std::u16string LastError() const override { return {}; }
};

struct UnnamedCase {
    const char* name;
    bool treeFound, ownMissing;
    int status;
    // The entry u"TREE" stands for the tree's label, which depends on the examples path and is
    // filled in by the test.
    std::vector<std::u16string> labels;  // the menu; the title is the last
};
void PrintTo(const UnnamedCase& c, std::ostream* os) { *os << c.name; }

class WindowUnnamedTest : public testing::TestWithParam<UnnamedCase> {};

TEST_P(WindowUnnamedTest, OffersOnlySourcesThatAreThere) {
    const UnnamedCase& c = GetParam();
    const std::string tree = kExamples + "/windows";
    FakeHost host;
    QuietConsole console;
    const FakeDiscovery opener(c.treeFound ? std::vector{tree} : std::vector<std::string>{},
                               c.ownMissing);
    // When the default is offered, its read fails, so the tree is shown and the title equals the
    // last label. With nothing found and the default missing, the run returns 1 and offers
    // nothing.
    EXPECT_EQ(RunWindow(Options{}, opener, host, console), c.status);
    std::vector<std::u16string> labels;
    for (const std::u16string& label : c.labels)
        labels.push_back(label == u"TREE" ? FromUtf8(tree) + u" (Windows)" : label);
    EXPECT_EQ(host.labels, labels);
    EXPECT_EQ(host.title, labels.empty() ? u"" : labels.back());
    if (c.status != 0) {
        EXPECT_EQ(host.platform.log, std::vector<std::u16string>{kNotInstalled});
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Found, WindowUnnamedTest,
    testing::Values(UnnamedCase{"TreeBesideTheDefault", true, false, 0,
                                {u"~/.wine (Wine prefix)", u"TREE"}},
                    UnnamedCase{"TreeWithoutTheDefault", true, true, 0, {u"TREE"}},
                    UnnamedCase{"NothingFoundTheDefaultAnswers", false, true, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A mount that did not answer in time is offered, named so; choosing it says
// why it was skipped and touches nothing of it (here a tree that would read).
const std::string kWhy = kExamples + "/windows (fuse.ntfs-3g) did not answer within 0.9 s; skipped";
// The third field is the reason the mount was skipped. The window labels this source "(did not
// answer)", and choosing it shows the reason without reading the tree, although that path would
// read.
const Source kUnanswered{Source::Kind::Windows, kExamples + "/windows", kWhy};

TEST(WindowUnanswered, OfferedAfterTheTreesFound) {
    FakeHost host;
    QuietConsole console;
    const FakeDiscovery opener({kExamples + "/windows"}, false, {kUnanswered});
    ASSERT_EQ(RunWindow(Options{}, opener, host, console), 0);
    const std::u16string tree = FromUtf8(kExamples + "/windows");
    EXPECT_EQ(host.labels,
              (std::vector<std::u16string>{u"~/.wine (Wine prefix)", tree + u" (Windows)",
                                           tree + u" (did not answer)"}));
    // Index 1 is the tree: the mark goes to neither the failing default at 0 nor the unanswered
    // mount at 2.
    EXPECT_EQ(host.shown, 1u);
}

TEST(WindowUnanswered, NoStandInForADefaultThatIsNotThere) {
    // Only what was looked into replaces the default's own message.
    FakeHost host;
    QuietConsole console;
    // With no trees found, a missing default and only an unanswered mount, the run ends with the
    // default's message, not the mount's reason.
    const FakeDiscovery opener({}, true, {kUnanswered});
    EXPECT_EQ(RunWindow(Options{}, opener, host, console), 1);
    EXPECT_EQ(host.platform.log, std::vector<std::u16string>{kNotInstalled});
}

TEST_F(WindowSourcesTest, AMountThatDidNotAnswerSaysSoWhenChosen) {
    ASSERT_EQ(Start({prefix_, kUnanswered}), StartUp::WindowShown);
    // The box is the stored reason, and both the serial and the mark stay on the prefix.
    host.choose(1);
    EXPECT_EQ(host.platform.log, std::vector<std::u16string>{u"box: " + FromUtf8(kWhy)});
    EXPECT_EQ(Serial(), u"400-12345678");
    EXPECT_EQ(host.shown, 0u);
}

// A folder named on the command line, listed in --sources and dropped on the
// window: whatever its opener finds wrong is said alike on every road.
struct RoadCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;  // fills the folder
    // Guess means no option names this kind, so only the listed and dropped roads are checked.
    Source::Kind named;  // the option that names it; Guess: none does
    std::string said;    // the message after the folder's path
};
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class WindowRoadsTest : public WindowSourcesTest, public testing::WithParamInterface<RoadCase> {};

void Write(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    // Parent folders are created first so `make` can place the hive deep inside the case's folder.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Write(const std::filesystem::path& file, std::string_view text) {
    Write(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// This is relative to a Windows tree, and the expected messages put it after the folder's path and
// a "/".
const char kHive[] = "Windows/System32/config/SOFTWARE";

TEST_P(WindowRoadsTest, SaysTheOpenersOwnError) {
    // Each case gets its own folder named after it, removed first so leftovers from an earlier run
    // cannot change what the opener finds.
    const auto folder =
        std::filesystem::path(testing::TempDir()) / ("roads-" + std::string(GetParam().name));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    GetParam().make(folder);
    const std::u16string expected = FromUtf8(folder.string() + GetParam().said);

    // The same message is expected on three roads: listed with no kind, named by the case's kind,
    // and dropped on the window, where the prefix's serial stays.
    EXPECT_EQ(Said({Source::Kind::Guess, folder.string()}), expected) << "listed";
    if (GetParam().named != Source::Kind::Guess) {
        EXPECT_EQ(Said({GetParam().named, folder.string()}), expected) << "named";
    }
    ASSERT_EQ(Start({prefix_}), StartUp::WindowShown);
    host.open(folder.string());
    EXPECT_EQ(host.platform.log, std::vector<std::u16string>{u"box: " + expected}) << "dropped";
    EXPECT_EQ(Serial(), u"400-12345678");
    std::filesystem::remove_all(folder);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Folders, WindowRoadsTest,
    testing::Values(
        RoadCase{"TreeWithoutAHive",
                 [](const auto& folder) { Write(folder / kHive, "not a hive\n"); },
                 Source::Kind::Windows, std::string("/") + kHive + " is not a registry hive"},
        RoadCase{"TreeWithADamagedHive",
                 [](const auto& folder) {
                     std::vector<std::uint8_t> hive = test::WriteHive(test::HiveKey(u"ROOT"));
                     // Setting the top byte of the root cell's 32-bit little-endian offset makes
                     // that offset at least 0x7F000000, far past any bin of this small hive.
                     hive[hive::format::base::kRootCell + 3] = 0x7F;  // far beyond the bins
                     // The checksum is recomputed after the edit, so the hive fails on the root
                     // key's position rather than on a checksum mismatch.
                     test::FixChecksum(hive);
                     Write(folder / kHive, hive);
                 },
                 Source::Kind::Windows,
                 std::string("/") + kHive + " is damaged: its root key lies outside the file"},
        RoadCase{"PrefixWithoutAWineRegistry",
                 [](const auto& folder) { Write(folder / "system.reg", "not a registry\n"); },
                 Source::Kind::Prefix, "/system.reg is not a Wine registry file"},
        RoadCase{"Neither", [](const auto&) {}, Source::Kind::Guess,
                 " holds no Windows installation or Wine registry"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace pondrake
