// The hive image below the registry calls: data told by size and handed out
// in pieces, and failures of any kind reaching the caller as HiveError.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "BytesSource.h"
#include "CaseFold.h"
#include "HiveError.h"
#include "HiveImage.h"
#include "HiveWriter.h"
#include "RegistryData.h"

namespace pondrake::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises hive::Image directly, beneath the registry calls. Hives are built in memory with
// WriteHive and read either from a BytesSource or from a FailingSource that breaks at a chosen
// read. Opened declares warnings before image, so the vector exists by the time the image is
// constructed with a reference to it. The tests cover four things: data sizes told and read in
// pieces, subkey lookups before and after enumeration for each list kind, value lookups in short
// and long lists holding a duplicated name, and read failures that must reach the caller as
// HiveError naming the hive.
struct Opened {
    std::vector<std::string> warnings;
    hive::Image image;

    // With no source given, the bytes are wrapped in a BytesSource; with a source given, the bytes
    // are ignored.
    explicit Opened(Bytes bytes, std::unique_ptr<ReadSource> source = nullptr)
        : image("SOFTWARE",
                source ? std::move(source) : std::make_unique<BytesSource>(std::move(bytes)),
                nullptr, nullptr, warnings) {}

    // Callers pass both names in lower case, such as u"data" for the key written as "Data",
    // because these lookups take names already case-folded.
    hive::ValueNode Value(std::u16string_view key, std::u16string_view folded) {
        const auto node = image.FindSubkey(image.Key(image.Root()), key);
        EXPECT_TRUE(node.has_value());
        const auto value = image.FindValue(image.Key(*node), folded);
        EXPECT_TRUE(value.has_value());
        return *value;
    }
};

// minor becomes the first field of the layout passed to WriteHive.
struct SizeCase {
    const char* name;
    std::size_t size;
    std::uint32_t minor;
};

class DataOfAValue : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DataOfAValue, IsToldBySizeAndHandedOutInPieces) {
    const SizeCase& c = GetParam();
    Bytes data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    HiveKey root(u"ROOT");
    root.Sub(u"Data").Set(u"Blob", REG_BINARY, data);
    Opened hive(WriteHive(root, {c.minor, 1}));
    const hive::ValueNode value = hive.Value(u"data", u"blob");

    EXPECT_EQ(hive.image.DataSize(value), c.size);
    Bytes joined;
    std::size_t pieces = 0;
    // Every piece must be non-empty and at most 64 KiB, and the pieces joined in order must equal
    // the data written.
    hive.image.ReadData(value, [&](const std::uint8_t* bytes, std::size_t size) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, 64u * 1024);
        joined.insert(joined.end(), bytes, bytes + size);
        ++pieces;
    });
    EXPECT_EQ(joined, data);
    EXPECT_EQ(hive.image.Data(value), data);
    // For 200000 bytes, 200000 / 65536 rounds down to 3, so at least three pieces are needed. For
    // small sizes the bound is 0, so empty data may produce no callback at all.
    EXPECT_GE(pieces, c.size / (64 * 1024));
}

// clang-format off
const SizeCase kSizeCases[] = {
    {"Empty", 0, 5},           {"Inline", 3, 5},          {"InlineFull", 4, 5},
    {"OneCell", 5, 5},         {"OneSegment", 16344, 5},  {"TwoSegments", 16345, 5},
    {"ManySegments", 200000, 5}, {"OldFormatOneCell", 200000, 3},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Sizes, DataOfAValue, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Telling the size reads none of the data: a query for it is answered even
// where the data itself is damaged.
TEST(ValueDataSize, NeedsNoReadOfTheData) {
    HiveKey root(u"ROOT");
    root.Sub(u"Data").Set(u"Blob", REG_BINARY, Bytes(100, 1));
    Bytes bytes = WriteHive(root);
    Opened probe(bytes);
    const hive::ValueNode value = probe.Value(u"data", u"blob");
    // dataOffset counts from the start of the hive bins, which follow the base block, so adding
    // kBaseBlockSize gives the data cell's offset in the file.
    const std::size_t cell = hive::kBaseBlockSize + value.dataOffset;
    // A cell's size is a little-endian signed 32-bit number that is negative while the cell is in
    // use. Zeroing its top byte makes it positive.
    bytes[cell + 3] = 0;  // a free cell now
    Opened hive(bytes);
    // The size comes from the value node alone, so the damaged cell does not affect it.
    EXPECT_EQ(hive.image.DataSize(value), 100u);
    EXPECT_THROW(hive.image.Data(value), HiveError);
}

// A lookup finds the same key whether the list is read as it goes or was
// already read whole for enumeration (and its hints sorted).
std::string ListName(ListKind kind) {
    switch (kind) {
        case ListKind::lf: return "lf";
        case ListKind::lh: return "lh";
        case ListKind::li: return "li";
        case ListKind::ri: return "ri";
    }
    // Reached only for a value outside the four listed kinds.
    return "";
}

class Lookups : public ::testing::TestWithParam<ListKind> {};

TEST_P(Lookups, AgreeBeforeAndAfterEnumeration) {
    HiveKey root(u"ROOT");
    HiveKey& parent = root.Sub(u"Parent");
    parent.list = GetParam();
    parent.leaves = ListKind::lh;
    // With the lh leaves holding three names each, an ri list spreads the eight names over three
    // leaves.
    parent.leafSize = 3;
    // The names mix case, non-ASCII text and prefixes of one another ("A", "Ab", "abcd",
    // "Abcdef"), so only a whole-name match finds the right key.
    const std::u16string names[] = {u"Zeta",      u"alpha",        u"Ab",     u"A",
                                    u"Caf\u00E9", u"\u4E2D\u6587", u"Abcdef", u"abcd"};
    for (const std::u16string& name : names) parent.Sub(name);
    Opened hive(WriteHive(root));
    const hive::KeyNode key =
        hive.image.Key(*hive.image.FindSubkey(hive.image.Key(hive.image.Root()), u"parent"));
    // Every name is looked up before any SubkeyAt call, so these lookups run before the list has
    // been read whole.
    std::vector<std::optional<std::uint32_t>> streamed;
    for (const std::u16string& name : names)
        streamed.push_back(hive.image.FindSubkey(key, FoldCase(name)));
    std::size_t listed = 0;
    while (hive.image.SubkeyAt(key, static_cast<std::uint32_t>(listed))) ++listed;
    EXPECT_EQ(listed, std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        ASSERT_TRUE(streamed[i].has_value());
        EXPECT_EQ(hive.image.Key(*streamed[i]).name, names[i]);
        // The same lookup, repeated after enumeration, must give the same key.
        EXPECT_EQ(hive.image.FindSubkey(key, FoldCase(names[i])), streamed[i]);
    }
    // "abc" extends "Ab" and begins "abcd" and "Abcdef", but it names no key.
    EXPECT_FALSE(hive.image.FindSubkey(key, u"abc").has_value());
}

INSTANTIATE_TEST_SUITE_P(Lists, Lookups,
                         ::testing::Values(ListKind::lf, ListKind::lh, ListKind::li, ListKind::ri),
                         [](const auto& info) { return ListName(info.param); });

// A long value list is read once and looked up by its names' hashes, a short
// one read through: both find the same values, the first of two equal names
// (a damaged hive may hold them) in list order.
class ValueLookups : public ::testing::TestWithParam<int> {};

TEST_P(ValueLookups, FindWhatTheListHolds) {
    const int count = GetParam();
    HiveKey root(u"ROOT");
    HiveKey& key = root.Sub(u"Many");
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) {
        // Index 2 gets a non-ASCII name. Every other index gets "Value", a letter, then one 'x'
        // per full 26; for example, i = 27 gives "ValueBx".
        names.push_back(i == 2
                            ? u"Caf\u00E9"
                            : u"Value" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                  std::u16string(static_cast<std::size_t>(i / 26), u'x'));
        // Each value's data is its own index, so reading the data shows which entry was found.
        key.Set(names.back(), REG_DWORD, DwordData(static_cast<std::uint32_t>(i)));
    }
    Bytes bytes = WriteHive(root);
    // The second value takes the first one's name.
    const auto second =
        std::search(bytes.begin(), bytes.end(), std::begin("ValueB"), std::end("ValueB") - 1);
    // end minus one drops the string literal's terminating zero. The sixth byte of the first match
    // becomes 'A', so that name reads "ValueA".
    ASSERT_NE(second, bytes.end());
    *(second + 5) = 'A';
    Opened hive(std::move(bytes));
    const hive::KeyNode many =
        hive.image.Key(*hive.image.FindSubkey(hive.image.Key(hive.image.Root()), u"many"));
    const auto number = [&](const hive::ValueNode& value) {
        return Le32(hive.image.Data(value).data());
    };
    for (int i = count - 1; i >= 0; --i) {
        SCOPED_TRACE(i);
        const auto at = hive.image.ValueAt(many, static_cast<std::uint32_t>(i));
        ASSERT_TRUE(at);
        EXPECT_EQ(number(*at), static_cast<std::uint32_t>(i));
        const auto found = hive.image.FindValue(many, FoldCase(at->name));
        ASSERT_TRUE(found);
        // Value 1 now shares value 0's name, so a lookup by that name returns value 0, the first
        // of the two in list order.
        EXPECT_EQ(number(*found), i == 1 ? 0u : static_cast<std::uint32_t>(i));
    }
    // An index equal to count is one past the last value.
    EXPECT_FALSE(hive.image.ValueAt(many, static_cast<std::uint32_t>(count)));
    // There is no default value. "valueb" no longer matches any name exactly, and "value" and
    // "caf" are only prefixes.
    for (const std::u16string_view missing : {u"", u"valueb", u"value", u"caf"})
        EXPECT_FALSE(hive.image.FindValue(many, missing));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ValueLookups, ::testing::Values(3, 64, 65, 300));

// A source that fails in a way of its own at its n-th read.
class FailingSource final : public ReadSource {
public:
    FailingSource(Bytes bytes, std::size_t failAt, std::function<void()> fail)
        : bytes_(std::move(bytes)), failAt_(failAt), fail_(std::move(fail)) {}
    // reads_ counts every call, from zero. At call number failAt_, fail_ runs before the read; if
    // fail_ returns instead of throwing, the read goes ahead unchanged.
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (reads_++ == failAt_) fail_();
        return bytes_.ReadAt(offset, into, size);
    }

private:
    BytesSource bytes_;
    std::size_t reads_ = 0;
    std::size_t failAt_;
    std::function<void()> fail_;
};

struct FailureCase {
    const char* name;
    std::size_t failAt;  // 0: while the header is read
    // Runs at the chosen read and throws the failure under test.
    std::function<void()> fail;
    // Text that the caught HiveError's what() must contain.
    const char* message;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReachTheCallerAsHiveError) {
    const FailureCase& c = GetParam();
    HiveKey root(u"ROOT");
    // There are 200 subkeys, each with a 300-byte value, so the walk needs many reads; the subkey
    // names run "KeyAa" to "KeyZa", then "KeyAb", and so on. The value is named v.
    for (int i = 0; i < 200; ++i)
        root.Sub(u"Key" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                 std::u16string(1, static_cast<char16_t>(u'a' + i / 26)))
            .Set(u"v", REG_BINARY, Bytes(300, 2));
    const Bytes bytes = WriteHive(root);
    // The try also encloses the Image constructor, so a failure while the header is read is caught
    // as well.
    try {
        std::vector<std::string> warnings;
        hive::Image image("SOFTWARE", std::make_unique<FailingSource>(bytes, c.failAt, c.fail),
                          nullptr, nullptr, warnings);
        const hive::KeyNode top = image.Key(image.Root());
        for (std::uint32_t i = 0; auto node = image.SubkeyAt(top, i); ++i) {
            const auto value = image.ValueAt(image.Key(*node), 0);
            ASSERT_TRUE(value.has_value());
            image.Data(*value);
        }
        // Reached only when the whole walk finished without the failure firing.
        FAIL() << "read without the failure";
    } catch (const HiveError& e) {
        // Whatever was thrown, the message must name the hive and carry the cause: "not enough
        // memory" for bad_alloc, or the source's own text.
        EXPECT_NE(std::string(e.what()).find("SOFTWARE"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (...) {
        FAIL() << "an exception other than HiveError";
    }
}

// clang-format off
const FailureCase kFailureCases[] = {
    {"OutOfMemoryOnOpen", 0, [] { throw std::bad_alloc(); }, "not enough memory"},
    {"OutOfMemoryWhileWalking", 12, [] { throw std::bad_alloc(); }, "not enough memory"},
    {"SourceFailsOnItsOwn", 12, [] { throw std::runtime_error("the disk image ended"); }, "the disk image ended"},
    {"SourceSaysHiveError", 12, [] { throw HiveError("cannot read SOFTWARE: I/O error"); }, "I/O error"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Sources, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pondrake::test
