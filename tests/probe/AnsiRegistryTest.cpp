// The calls over a store that hands its data out in pieces of any size, as a
// file read a block at a time does: what arrives must not depend on where
// the pieces end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AnsiRegistry.h"
#include "CaseFold.h"
#include "RegistryData.h"

namespace pondrake::test {
namespace {

// Latin-1, a surrogate pair one "#", anything else "?": a pair cut in two
// on its way here shows as "??".
class PairCodePage final : public AnsiCodePage {
public:
    std::string ToAnsi(std::u16string_view text) const override {
        std::string ansi;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                ansi += '#';
                ++i;
            } else {
                ansi += c < 0x100 ? static_cast<char>(c) : '?';
            }
        }
        return ansi;
    }
    std::u16string FromAnsi(std::string_view bytes) const override {
        std::u16string text;
        for (const char b : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(b));
        return text;
    }
};

class PieceStore final : public RegistryStore {
public:
    struct Stored {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Stored> values;
    std::size_t piece = 1;    // bytes a piece
    std::size_t reads = 0;    // ReadData calls
    std::size_t told = 0;     // ValueAt calls
    bool offersMemo = false;  // a place for the ANSI size
    std::optional<std::uint64_t> memo;
    RegStatus openStatus = ERROR_SUCCESS;
    std::vector<std::vector<std::u16string>> opened;  // each open's parts
    std::vector<Node> released;

    Node Root() override { return 0; }
    // A key is its number of parts: the same path, the same node.
    RegStatus Open(Node, std::span<const std::u16string> parts, Node& found) override {
        opened.emplace_back(parts.begin(), parts.end());
        found = parts.size();
        return openStatus;
    }
    void Release(Node key) override { released.push_back(key); }
    std::optional<std::u16string> SubkeyName(Node, std::uint32_t) override { return std::nullopt; }
    std::optional<Value> FindValue(Node key, std::u16string_view folded) override {
        for (std::uint32_t i = 0; i < values.size(); ++i)
            if (FoldCase(values[i].name) == folded) return ValueAt(key, i);
        return std::nullopt;
    }
    std::optional<Value> ValueAt(Node, std::uint32_t index) override {
        ++told;
        if (index >= values.size()) return std::nullopt;
        return Value{values[index].name, values[index].type, index, offersMemo ? &memo : nullptr};
    }
    std::optional<std::u16string> ValueNameAt(Node, std::uint32_t index) override {
        if (index >= values.size()) return std::nullopt;
        return values[index].name;
    }
    void ReadData(const Value& value, const DataPieces& pieces) override {
        ++reads;
        const std::vector<BYTE>& data = values[value.ref].data;
        for (std::size_t at = 0; at < data.size(); at += piece)
            pieces(std::span<const BYTE>(data).subspan(at, std::min(piece, data.size() - at)));
    }
    std::uint64_t DataSize(const Value& value) override { return values[value.ref].data.size(); }
};

class PiecesOfData : public ::testing::Test {
protected:
    PairCodePage codePage;
    PieceStore* store = new PieceStore;
    AnsiRegistry registry{std::unique_ptr<RegistryStore>(store), codePage};

    // The value as RegQueryValueExA hands it out into a buffer of its size.
    std::string Query(const char* name) {
        DWORD size = 0;
        EXPECT_EQ(
            registry.RegQueryValueExA(HKEY_LOCAL_MACHINE, name, nullptr, nullptr, nullptr, &size),
            ERROR_SUCCESS);
        std::string data(size, '\0');
        EXPECT_EQ(registry.RegQueryValueExA(HKEY_LOCAL_MACHINE, name, nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(data.data()), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(size, data.size());
        return data;
    }
};

TEST_F(PiecesOfData, TextIsTheSameWhereverThePiecesEnd) {
    // A pair across the 4096 units converted at a time, a pair at the end,
    // and an odd byte after the last unit.
    std::u16string text(4095, u'a');
    text += u"\U0001F600bc\u00E9\u4E2D\U0001F600";
    std::vector<BYTE> data = StringData(text);
    data.push_back(0x41);
    store->values = {{u"Text", REG_SZ, data}, {u"Binary", REG_BINARY, {1, 2, 3, 4, 5, 6, 7}}};
    const std::string expected = std::string(4095, 'a') + "#bc\xE9?#" + std::string(1, '\0');
    for (const std::size_t piece : {1u, 3u, 7u, 8190u, 8191u, 1u << 20}) {
        SCOPED_TRACE(piece);
        store->piece = piece;
        EXPECT_EQ(Query("text"), expected);
        EXPECT_EQ(Query("BINARY"), std::string("\1\2\3\4\5\6\7"));
    }
}

TEST_F(PiecesOfData, ABufferTooSmallIsNeverWrittenPast) {
    store->values = {{u"Text", REG_SZ, StringData(u"abcdef")},
                     {u"Binary", REG_BINARY, {1, 2, 3, 4}}};
    for (const char* name : {"Text", "Binary"}) {
        SCOPED_TRACE(name);
        BYTE data[5] = {0, 0, 0, 0xEE, 0xEE};
        DWORD size = 3;
        EXPECT_EQ(
            registry.RegQueryValueExA(HKEY_LOCAL_MACHINE, name, nullptr, nullptr, data, &size),
            ERROR_MORE_DATA);
        EXPECT_EQ(size, std::string(name) == "Text" ? 7u : 4u);
        EXPECT_EQ(data[3], 0xEE);
    }
}

// Where the store keeps the ANSI size, text is converted for the size only
// once, and a buffer known to be too small costs no read.
TEST_F(PiecesOfData, AKeptSizeSavesReads) {
    store->values = {{u"Text", REG_SZ, StringData(u"abc")}};
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        store->offersMemo = offered;
        store->memo.reset();
        store->reads = 0;
        EXPECT_EQ(Query("Text"), std::string("abc\0", 4));
        char small[2];
        DWORD size = sizeof small;
        EXPECT_EQ(registry.RegQueryValueExA(HKEY_LOCAL_MACHINE, "Text", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(small), &size),
                  ERROR_MORE_DATA);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(store->reads, offered ? 2u : 3u);
    }
}

// A listing that asks for names alone (counting them first) asks the store
// for names only; one that asks for the data's size reads the value.
TEST_F(PiecesOfData, ANameAloneIsAllTheStoreIsAskedFor) {
    store->values = {{u"Caf\u00E9", REG_SZ, StringData(u"abc")}};
    struct Case {
        bool withSize;
        std::size_t asked;  // values told and data read
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.withSize);
        store->reads = store->told = 0;
        char name[8];
        DWORD chars = sizeof name, type = 0, size = 0;
        EXPECT_EQ(registry.RegEnumValueA(HKEY_LOCAL_MACHINE, 0, name, &chars, nullptr,
                                         c.withSize ? &type : nullptr, nullptr,
                                         c.withSize ? &size : nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::string(name, chars), "Caf\xE9");
        EXPECT_EQ(store->told, c.asked);
        EXPECT_EQ(store->reads, c.asked);
        chars = sizeof name;
        EXPECT_EQ(registry.RegEnumValueA(HKEY_LOCAL_MACHINE, 1, name, &chars, nullptr, nullptr,
                                         nullptr, nullptr),
                  ERROR_NO_MORE_ITEMS);
        EXPECT_EQ(registry.RegEnumValueA(HKEY_LOCAL_MACHINE, 0, nullptr, &chars, nullptr, nullptr,
                                         nullptr, nullptr),
                  ERROR_INVALID_PARAMETER);
    }
}

TEST_F(PiecesOfData, TheStoreGetsFoldedPartsAndHasTheLastWordOnOpens) {
    RegKey key = 0;
    ASSERT_EQ(
        registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\\\Caf\xC9\\", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    EXPECT_EQ(store->opened.back(), (std::vector<std::u16string>{u"software", u"caf\u00E9"}));
    EXPECT_EQ(registry.RegCloseKey(key), ERROR_SUCCESS);
    // Wine refuses a path through too many links with its own code.
    store->openStatus = ERROR_INVALID_PARAMETER;
    EXPECT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Link", 0, KEY_READ, &key),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(registry.RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(PiecesOfData, AKeyIsReleasedWhenItsLastHandleCloses) {
    RegKey first = 0, second = 0, other = 0;
    ASSERT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A\\B", 0, KEY_READ, &first),
              ERROR_SUCCESS);
    ASSERT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "C\\D", 0, KEY_READ, &second),
              ERROR_SUCCESS);
    ASSERT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "E", 0, KEY_READ, &other), ERROR_SUCCESS);
    EXPECT_EQ(registry.RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_TRUE(store->released.empty()) << "still held by the second handle";
    EXPECT_EQ(registry.RegCloseKey(second), ERROR_SUCCESS);
    EXPECT_EQ(store->released, std::vector<RegistryStore::Node>{2});
    EXPECT_EQ(registry.RegCloseKey(second), ERROR_INVALID_HANDLE);
    EXPECT_EQ(registry.RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(store->released, std::vector<RegistryStore::Node>{2}) << "the root is never released";
    EXPECT_EQ(registry.RegCloseKey(other), ERROR_SUCCESS);
    EXPECT_EQ(store->released, (std::vector<RegistryStore::Node>{2, 1}));
}

}  // namespace
}  // namespace pondrake::test
