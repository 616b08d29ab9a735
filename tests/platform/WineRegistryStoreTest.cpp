// The store under the Wine reader's ANSI calls: folded paths in, keys or the
// status Wine gives out; names and data as Wine keeps them.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BytesSource.h"
#include "CaseFold.h"
#include "CountingSource.h"
#include "WineRegistryStore.h"

namespace pondrake::test {
namespace {

const std::string kHeader = "WINE REGISTRY Version 2\n";

WineRegistryStore Over(const std::string& body) {
    const std::string text = kHeader + body;
    return WineRegistryStore(
        std::make_unique<BytesSource>(std::vector<std::uint8_t>(text.begin(), text.end())),
        "system.reg");
}

// A link's lines, to an ASCII path below \Registry\Machine.
std::string LinkTo(const std::string& target) {
    std::string lines = "#link\n\"SymbolicLinkValue\"=hex(6):";
    const char* digits = "0123456789abcdef";
    for (const char c : "\\Registry\\Machine\\" + target)
        ((lines += digits[c >> 4]) += digits[c & 15]) += ",00,";
    lines.back() = '\n';
    return lines;
}

std::string Data(WineRegistryStore& store, const RegistryStore::Value& value) {
    std::string data;
    store.ReadData(value,
                   [&](std::span<const BYTE> piece) { data.append(piece.begin(), piece.end()); });
    EXPECT_EQ(store.DataSize(value), data.size());
    return data;
}

// Opens from the root; the status, and the node when found.
std::pair<RegStatus, RegistryStore::Node> Open(WineRegistryStore& store,
                                               std::vector<std::u16string> parts) {
    RegistryStore::Node node = 0;
    const RegStatus status = store.Open(store.Root(), parts, node);
    return {status, node};
}

TEST(WineStore, OpensByFoldedPathsWithWinesStatuses) {
    std::string chain;
    for (int i = 0; i < 33; ++i) {
        // Appended piece by piece: GCC 12 warns falsely on "literal" + std::string at -O2.
        chain.append("[L").append(std::to_string(i)).append("]\n");
        chain += LinkTo(std::string("L").append(std::to_string(i + 1)));
    }
    auto store = Over("[Software\\\\Acme] 1\n\"V\"=\"1\"\n" + chain);
    EXPECT_EQ(Open(store, {u"software", u"acme"}).first, ERROR_SUCCESS);
    const auto [status, software] = Open(store, {u"software"});  // implied by its subkey
    ASSERT_EQ(status, ERROR_SUCCESS);
    RegistryStore::Node acme = 0;
    EXPECT_EQ(store.Open(software, std::vector<std::u16string>{u"acme"}, acme), ERROR_SUCCESS);
    EXPECT_TRUE(store.FindValue(acme, u"v"));
    EXPECT_EQ(Open(store, {u"software", u"other"}).first, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(store, {u"l0"}).first, ERROR_INVALID_PARAMETER);  // 33 links
}

TEST(WineStore, SubkeysInWinesOrderSpeltAsFirstWritten) {
    auto store = Over("[K\\\\b] 1\n[K\\\\_x] 1\n[K\\\\A] 1\n[k\\\\B\\\\deep] 1\n[K\\\\a] 1\n");
    const auto [status, key] = Open(store, {u"k"});
    ASSERT_EQ(status, ERROR_SUCCESS);
    std::vector<std::u16string> names;
    for (std::uint32_t i = 0; const auto name = store.SubkeyName(key, i); ++i)
        names.push_back(*name);
    // By lower-cased name, as Wine lists them ("_" before the letters; Windows upper-cases).
    EXPECT_EQ(names, (std::vector<std::u16string>{u"_x", u"A", u"b"}));
}

// Subkeys are listed in the order of their folded names, compared without
// folding copies of them.
TEST(WineStore, FoldedLessOrdersAsFoldCase) {
    const std::vector<std::u16string> names{u"",       u"A",      u"a",       u"_x",      u"B",
                                            u"ab",     u"AB",     u"a\u00e4", u"A\u00c4", u"\u00c4",
                                            u"\u03a9", u"\u03c9", u"Z9",      u"z"};
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(FoldedLess{}(names[i], names[j]), FoldCase(names[i]) < FoldCase(names[j]))
                << "names " << i << " and " << j;
}

// A pass keeps each path as the start of an interest's path and the rest:
// split anywhere, paths order and match as the text they join.
TEST(WineStore, SplitPathsOrderAsTheTextTheyJoin) {
    const std::vector<std::u16string> paths{u"",     u"a\\", u"a\\b\\",   u"a-\\",
                                            u"ab\\", u"b\\", u"a\\b\\c\\"};
    const auto splits = [](std::u16string_view path) {
        std::vector<wine::SplitPath> all;
        for (std::size_t at = 0; at <= path.size(); ++at)
            all.push_back({path.substr(0, at), path.substr(at)});
        return all;
    };
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = 0; j < paths.size(); ++j)
            for (const auto& split : splits(paths[i])) {
                const auto& [x, y] = std::tie(paths[i], paths[j]);
                EXPECT_EQ(wine::StartsWith(split, y), x.starts_with(y))
                    << "paths " << i << " and " << j;
                for (const auto& other : splits(y))
                    EXPECT_EQ(wine::Compare(split, other), x <=> y)
                        << "paths " << i << " and " << j;
            }
}

TEST(WineStore, ValuesByFoldedNameAndIndexWithDataAsWindowsKeepsIt) {
    auto store = Over("[K] 1\n\"\xc3\x84rger\"=\"\xc3\xa9\"\n\"b\"=dword:2a\n@=hex:01,02\n");
    const auto [status, key] = Open(store, {u"k"});
    ASSERT_EQ(status, ERROR_SUCCESS);
    const auto umlaut = store.FindValue(key, FoldCase(u"\u00c4RGER"));
    ASSERT_TRUE(umlaut);
    EXPECT_EQ(umlaut->name, u"\u00c4rger");
    EXPECT_EQ(Data(store, *umlaut), std::string("\xe9\0\0\0", 4));  // UTF-16LE with its zero
    EXPECT_FALSE(store.FindValue(key, u"\u00c4rger"));              // names come folded
    std::vector<std::u16string> order;
    for (std::uint32_t i = 0; const auto value = store.ValueAt(key, i); ++i)
        order.push_back(value->name);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"", u"b", u"\u00c4rger"}));
    EXPECT_EQ(Data(store, *store.ValueAt(key, 0)), "\x01\x02");
    EXPECT_EQ(Data(store, *store.ValueAt(key, 1)), std::string("\x2a\0\0\0", 4));
}

// The probe opens a key again right after closing it: the key released last
// stays, the one released before it goes, its node serving the next key and
// its path opening afresh. A key opened again is in use: it never goes.
TEST(WineStore, TheKeyReleasedLastStaysTheOneBeforeGoes) {
    auto store = Over("[A] 1\n\"V\"=\"a\"\n[B] 1\n\"V\"=\"b\"\n[C] 1\n\"V\"=\"c\"\n");
    const auto value = [&store](RegistryStore::Node key) {
        return Data(store, *store.FindValue(key, u"v"));
    };
    const auto a = Open(store, {u"a"});
    ASSERT_EQ(a.first, ERROR_SUCCESS);
    store.Release(a.second);
    store.Release(store.Root());  // never let go
    EXPECT_EQ(Open(store, {u"a"}).second, a.second);
    const auto b = Open(store, {u"b"});
    ASSERT_EQ(b.first, ERROR_SUCCESS);
    store.Release(b.second);
    EXPECT_EQ(value(a.second), std::string("a\0\0\0", 4));
    store.Release(a.second);  // B goes
    const auto c = Open(store, {u"c"});
    EXPECT_EQ(c.second, b.second);
    EXPECT_EQ(value(c.second), std::string("c\0\0\0", 4));
    const auto again = Open(store, {u"b"});
    ASSERT_EQ(again.first, ERROR_SUCCESS);
    EXPECT_NE(again.second, c.second);
    EXPECT_EQ(value(again.second), std::string("b\0\0\0", 4));
    EXPECT_EQ(value(c.second), std::string("c\0\0\0", 4));
    EXPECT_FALSE(store.SubkeyName(store.Root(), 3));
    EXPECT_EQ(store.SubkeyName(store.Root(), 1), u"B");
}

// A key's lines are read again when it is opened: a file whose lines moved
// since they were found says so instead of giving other lines.
TEST(WineStore, LinesThatMovedSinceTheyWereFoundAreRefused) {
    // The file's bytes, changed by the test.
    struct Changing final : public ReadSource {
        std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
            return bytes->ReadAt(offset, into, size);
        }
        std::unique_ptr<BytesSource> bytes;
    };
    const auto bytesOf = [](const std::string& text) {
        return std::make_unique<BytesSource>(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    std::string text = kHeader + "[Software\\\\Acme\\\\X] 1\n\"V\"=\"1\"\n" +
                       "[Software\\\\Acme\\\\Y] 1\n\"V\"=\"2\"\n[Z] 1\n";
    auto file = std::make_unique<Changing>();
    Changing& changing = *file;
    changing.bytes = bytesOf(text);
    ReadCounts counts;
    WineRegistryStore store(std::make_unique<CountingSource>(std::move(file), counts),
                            "system.reg");
    ASSERT_EQ(Open(store, {u"software", u"acme", u"x"}).first, ERROR_SUCCESS);  // Y found too
    text.insert(text.find("\"2\""), "\"W\"=\"longer\"\n");
    changing.bytes = bytesOf(text);
    try {
        Open(store, {u"software", u"acme", u"y"});
        FAIL() << "no error";
    } catch (const WineRegistryError& error) {
        EXPECT_STREQ(error.what(), "system.reg changed while it was read");
    }
    EXPECT_EQ(counts.Passes(), 1u);
}

// A key's values are read again from their lines when asked for: a line
// that no longer holds the value the key's lines held is refused, or (renamed)
// no longer found; never other data under the old name.
TEST(WineStore, AValueWhoseLineChangedSinceItsKeyWasReadIsRefused) {
    struct Changing final : public ReadSource {
        std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
            return BytesSource(std::vector<std::uint8_t>(text.begin(), text.end()))
                .ReadAt(offset, into, size);
        }
        std::string text;
    };
    const std::string before = kHeader + "[K] 1\n\"V\"=\"12\"\n";
    for (const std::string& after : {kHeader + "[K] 1\n\"W\"=\"12\"\n",   // renamed
                                     kHeader + "[K] 1\n\"V\"=\"123\"\n",  // longer
                                     kHeader + "[K] 1\n\"V\"=hex:1\n",    // shorter
                                     kHeader + "[K] 1\n"}) {              // gone
        SCOPED_TRACE(after);
        auto file = std::make_unique<Changing>();
        Changing& changing = *file;
        changing.text = before;
        WineRegistryStore store(std::move(file), "system.reg");
        const auto [status, key] = Open(store, {u"k"});
        ASSERT_EQ(status, ERROR_SUCCESS);
        changing.text = after;
        EXPECT_THROW(store.ValueAt(key, 0), WineRegistryError);
        try {
            EXPECT_FALSE(store.FindValue(key, u"v"));
        } catch (const WineRegistryError&) {
        }
    }
}

// A key's values in Wine's order: a name given again keeps its first spelling
// (on its own line) and the data of its last; a lookup finds each name
// whatever the order it is asked in, galloping on from the one found last.
TEST(WineKeyValues, OrderedMergedAndFoundInAnyOrder) {
    // Lines at 100, 200, ... in file order.
    const std::vector<std::u16string> lines{u"b", u"A", u"d", u"a", u"C", u"f", u"e", u"D"};
    wine::KeyValues values;
    for (const auto& name : lines) EXPECT_TRUE(values.Count(name));
    for (std::size_t i = 0; i < lines.size(); ++i)
        values.Add(100 * (i + 1), 100 * (i + 1) + 9, lines[i]);
    values.Order();
    const std::vector<std::u16string> names{u"A", u"b", u"C", u"d", u"e", u"f"};
    const std::vector<std::uint64_t> last{400, 100, 500, 800, 700, 600},
        spelt{200, 100, 500, 300, 700, 600};
    ASSERT_EQ(values.Size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(values.Line(i), last[i]) << i;
        EXPECT_EQ(values.SpeltAt(i), spelt[i]) << i;
        EXPECT_TRUE(values.Holds(i, FoldCase(names[i]), last[i] + 9)) << i;
        EXPECT_FALSE(values.Holds(i, FoldCase(names[i]), last[i] + 8)) << i;
    }
    const auto find = [&](std::u16string_view folded) {
        return values.Find([&](std::size_t i) { return CompareFolded(names[i], folded); });
    };
    for (const std::vector<std::size_t>& asked :
         {std::vector<std::size_t>{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {2, 5, 0, 3, 3, 1, 4}}) {
        for (const std::size_t i : asked) EXPECT_EQ(find(FoldCase(names[i])), i) << i;
        for (const std::u16string_view missing : {u"", u"bb", u"c0", u"g"})
            EXPECT_FALSE(find(missing));
    }
}

// With no file there is nothing to pass over: a pass would read through no file.
TEST(WineStore, NoFileHasOnlyAnEmptyRoot) {
    WineRegistryStore store(nullptr, "system.reg");
    EXPECT_FALSE(store.SubkeyName(store.Root(), 0));
    EXPECT_FALSE(store.ValueAt(store.Root(), 0));
    EXPECT_EQ(Open(store, {u"software"}).first, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace pondrake::test
