// The hive reader through the calls, over hives of every layout the writer
// makes: list kinds, name encodings, data kept inline, in a cell or in parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CountingRegistry.h"
#include "HiveDump.h"
#include "HiveTestRegistry.h"
#include "RegistryDump.h"

namespace pondrake::test {
namespace {

// Runs the hive reader through the registry calls over hives written in every layout the writer
// offers: each subkey list kind, Latin-1 and UTF-16 names, and data kept inline, in a cell or in
// big-data parts. Each test builds a tree under root, then Read writes it with a layout and opens
// it through ReadHive in the test code page. Names and strings come back in that code page;
// characters it cannot hold turn into '?' or a best fit. CountingRegistry wraps the hive in some
// tests to check that every handle opened has been closed.
class HiveCalls : public ::testing::Test {
protected:
    TestCodePage codePage;
    HiveKey root{u"ROOT"};

    // The default layout is whatever HiveLayout's defaults give.
    std::unique_ptr<HiveRegistry> Read(const HiveLayout& layout = {}) {
        return ReadHive(WriteHive(root, layout), codePage);
    }
    // Records a failure if the key cannot be opened, but still returns the subkeys seen.
    static std::vector<std::string> SubkeyNames(HiveRegistry& hive, const char* path) {
        const SeenKey seen = ReadKey(hive, path);
        EXPECT_EQ(seen.open, ERROR_SUCCESS);
        return seen.subkeys;
    }
    // Null for the reserved, class, class size and time arguments, so only the name is asked for.
    static RegStatus EnumKey(RegistryApi& hive, RegKey key, DWORD index, char* name, DWORD* chars) {
        return hive.RegEnumKeyExA(key, index, name, chars, nullptr, nullptr, nullptr, nullptr);
    }
};

// ---- subkey lists of each kind, found by name in any case, listed in order ----

struct ListCase {
    const char* name;
    ListKind list;
    ListKind leaves;
    // The number of names per leaf, used only when list is ri.
    std::size_t leafSize;
};

class SubkeyLists : public HiveCalls, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SubkeyLists, FindAndEnumerate) {
    const ListCase& c = GetParam();
    HiveKey& parent = root.Sub(u"Parent");
    parent.list = c.list;
    parent.leaves = c.leaves;
    parent.leafSize = c.leafSize;
    const std::u16string names[] = {u"Zeta", u"alpha",        u"Caf\u00E9", u"B\u00FCr\u00F6",
                                    u"Mid",  u"\u4E2D\u6587", u"Last One"};
    // Each subkey holds a value naming itself, so opening a key shows which one was found.
    for (const auto& n : names) parent.Sub(n).Set(u"Which", REG_SZ, StringData(n));
    auto hive = Read();
    CountingRegistry calls(hive.get());

    // In the lists' order, which is that of the upper-cased names.
    EXPECT_EQ(SubkeyNames(*hive, "SOFTWARE\\Parent"),
              (std::vector<std::string>{"alpha", "B\xFCr\xF6", "Caf\xE9", "Last One", "Mid", "Zeta",
                                        "??"}));
    // Found in another case, also beyond ASCII.
    // clang-format off
    const std::pair<const char*, std::string> lookups[] = {
        {"SOFTWARE\\PARENT\\zeta", "Zeta"},  {"software\\parent\\ALPHA", "alpha"},
        {"SOFTWARE\\Parent\\CAF\xC9", "Caf\xE9"}, {"SOFTWARE\\Parent\\B\xDCR\xD6", "B\xFCr\xF6"},
        {"SOFTWARE\\Parent\\last one", "Last One"}};
    // clang-format on
    for (const auto& [path, which] : lookups) {
        const SeenKey seen = ReadKey(calls, path);
        ASSERT_EQ(seen.open, ERROR_SUCCESS) << path;
        ASSERT_EQ(seen.values.size(), 1u);
        // String data comes back in ANSI with its terminating zero.
        EXPECT_EQ(seen.values[0].data, which + '\0') << path;
    }
    // "Zet" is only a prefix of "Zeta", and Zeta has no subkeys, so neither path is found.
    EXPECT_EQ(ReadKey(calls, "SOFTWARE\\Parent\\Zet").open, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadKey(calls, "SOFTWARE\\Parent\\Zeta\\Deeper").open, ERROR_FILE_NOT_FOUND);
    // ReadKey must have closed every handle it opened.
    EXPECT_EQ(calls.OpenHandles(), 0u);
}

// clang-format off
const ListCase kListCases[] = {
    {"FastLeaf", ListKind::lf, ListKind::lf, 0},
    {"HashLeaf", ListKind::lh, ListKind::lf, 0},
    {"IndexLeaf", ListKind::li, ListKind::lf, 0},
    {"IndexRootOfFastLeaves", ListKind::ri, ListKind::lf, 2},
    {"IndexRootOfHashLeaves", ListKind::ri, ListKind::lh, 3},
    {"IndexRootOfIndexLeaves", ListKind::ri, ListKind::li, 1},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Kinds, SubkeyLists, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HiveCalls, NameHintsThatLieDoNotHideKeys) {
    HiveKey& parent = root.Sub(u"Parent");
    parent.list = ListKind::lh;
    parent.Sub(u"First");
    parent.Sub(u"Second");
    std::vector<std::uint8_t> bytes = WriteHive(root);
    // Every hash in every lh list swapped for another's.
    for (std::size_t i = 4096; i + 20 < bytes.size(); i += 8) {
        if (bytes[i + 4] == 'l' && bytes[i + 5] == 'h' && bytes[i + 6] == 2) {
            // Swaps the first entry's hash at +12 with the second's at +20.
            std::swap_ranges(&bytes[i + 12], &bytes[i + 16], &bytes[i + 20]);
        }
    }
    auto hive = ReadHive(bytes, codePage);
    // Both keys are still found, so a mismatched hash cannot hide a key.
    EXPECT_EQ(ReadKey(*hive, "SOFTWARE\\Parent\\second").open, ERROR_SUCCESS);
    EXPECT_EQ(ReadKey(*hive, "SOFTWARE\\Parent\\FIRST").open, ERROR_SUCCESS);
}

// ---- value data as stored: inline, in a cell, in big-data parts ----

struct DataCase {
    const char* name;
    std::size_t size;
    std::uint32_t minor;
};

class ValueData : public HiveCalls, public ::testing::WithParamInterface<DataCase> {};

TEST_P(ValueData, ReadBackExactly) {
    const DataCase& c = GetParam();
    std::vector<BYTE> data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + i / 251);
    std::u16string text;
    // The text has size / 2 characters, so in UTF-16 it takes about the same number of bytes as
    // the binary value.
    for (std::size_t i = 0; i < c.size / 2; ++i) text += static_cast<char16_t>(u'a' + i % 26);
    root.Sub(u"Data").Set(u"Binary", REG_BINARY, data).Set(u"Text", REG_SZ, Utf16Data(text));
    // The second layout field is left at 1. Big-data parts hold 16344 bytes each: 40000 needs
    // three parts, while 32688 is exactly 2 × 16344. Minor version 3 keeps even 40000 bytes in one
    // cell.
    auto hive = Read({c.minor, 1});

    const SeenKey seen = ReadKey(*hive, "SOFTWARE\\Data");
    ASSERT_EQ(seen.values.size(), 2u);
    // Values come back in the order they were set.
    EXPECT_EQ(seen.values[0].data, std::string(data.begin(), data.end()));
    EXPECT_EQ(seen.values[0].type, REG_BINARY);
    EXPECT_EQ(seen.values[1].data, std::string(text.begin(), text.end()));

    RegKey key = 0;
    ASSERT_EQ(hive->RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Data", 0, KEY_READ, &key), 0);
    DWORD size = 0, type = 0;
    EXPECT_EQ(hive->RegQueryValueExA(key, "binary", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // With no buffer given, the call still reports the full size.
    EXPECT_EQ(size, c.size);
    hive->RegCloseKey(key);
}

// clang-format off
const DataCase kDataCases[] = {
    {"Empty", 0, 5},           {"OneByteInline", 1, 5},     {"FourBytesInline", 4, 5},
    {"FiveBytesInCell", 5, 5}, {"LargestCell", 16344, 5},   {"SmallestBigData", 16345, 5},
    {"ThreeParts", 40000, 5},  {"PartsEndExactly", 32688, 6}, {"OldVersionOneCell", 40000, 3},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Sizes, ValueData, ::testing::ValuesIn(kDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the calls' own rules, as the other registries keep them ----

TEST_F(HiveCalls, OpensBelowSoftwareOnlyAndRelativeToHandles) {
    root.Sub(u"Autodesk\\Inventor\\Current Version")
        .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
    auto hive = Read();
    // Below HKLM only SOFTWARE exists, and a path must start from it.
    EXPECT_EQ(ReadKey(*hive, "SYSTEM\\Autodesk").open, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadKey(*hive, "Autodesk").open, ERROR_FILE_NOT_FOUND);
    // Leading, doubled and trailing backslashes are accepted.
    EXPECT_EQ(ReadKey(*hive, "\\SOFTWARE\\\\Autodesk\\").open, ERROR_SUCCESS);

    CountingRegistry calls(hive.get());
    RegKey autodesk = 0, version = 0, same = 0;
    ASSERT_EQ(calls.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Autodesk", 0, KEY_READ, &autodesk),
              0);
    ASSERT_EQ(calls.RegOpenKeyExA(autodesk, "inventor\\CURRENT VERSION", 0, KEY_READ, &version), 0);
    // A null subkey name opens a further handle to the same key, making three open handles.
    ASSERT_EQ(calls.RegOpenKeyExA(version, nullptr, 0, KEY_READ, &same), 0);
    char data[8] = {};
    DWORD size = sizeof data, type = 0;
    EXPECT_EQ(calls.RegQueryValueExA(same, "registryversion", nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &size),
              0);
    // The five bytes include the string's terminating zero.
    EXPECT_EQ(std::string(data, size), std::string("24.0\0", 5));
    EXPECT_EQ(calls.OpenHandles(), 3u);
    for (RegKey k : {same, version, autodesk}) EXPECT_EQ(calls.RegCloseKey(k), ERROR_SUCCESS);
    // A handle that is already closed is invalid.
    EXPECT_EQ(calls.RegCloseKey(autodesk), ERROR_INVALID_HANDLE);
    EXPECT_EQ(calls.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
    // 4321 is not a handle this registry opened.
    EXPECT_EQ(calls.RegOpenKeyExA(4321, "x", 0, KEY_READ, &same), ERROR_INVALID_HANDLE);
    EXPECT_EQ(calls.RegQueryValueExA(4321, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    // The root lists SOFTWARE and nothing else.
    EXPECT_EQ(SubkeyNames(*hive, ""), std::vector<std::string>{"SOFTWARE"});
}

TEST_F(HiveCalls, SizesMoreDataAndNames) {
    // In ANSI, é, 中 and z each take one byte (中 as '?'), plus the zero, making 4 bytes.
    root.Sub(u"K")
        .Set(u"Second", REG_SZ, StringData(u"\u00E9\u4E2Dz"))  // 8 bytes UTF-16, 4 in ANSI
        .Set(u"", REG_DWORD, DwordData(7))
        .Set(u"Wide\u0101", REG_MULTI_SZ, StringData(u"a"));
    // values[0] is "Second", now stored with a UTF-16 name.
    root.Sub(u"K").values[0].utf16Name = true;
    root.Sub(u"K\\Longish Name");
    auto hive = Read();
    RegKey key = 0;
    ASSERT_EQ(hive->RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", 0, KEY_READ, &key), 0);

    DWORD type = 0, size = 0;
    ASSERT_EQ(hive->RegQueryValueExA(key, "SECOND", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(size, 4u);
    char small[2];
    size = sizeof small;
    EXPECT_EQ(hive->RegQueryValueExA(key, "second", nullptr, &type, reinterpret_cast<BYTE*>(small),
                                     &size),
              ERROR_MORE_DATA);
    // When data does not fit, size still reports the 4 bytes needed.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(hive->RegQueryValueExA(key, "second", nullptr, &type, reinterpret_cast<BYTE*>(small),
                                     nullptr),
              ERROR_INVALID_PARAMETER);
    // A null name means the value with the empty name, which holds the DWORD.
    EXPECT_EQ(hive->RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size),
              0);  // the default value
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(hive->RegQueryValueExA(key, "missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);

    char name[6];  // "Second" needs 7 with its zero
    DWORD chars = sizeof name;
    EXPECT_EQ(hive->RegEnumValueA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // The name is cut to five characters plus its zero.
    EXPECT_STREQ(name, "Secon");
    chars = sizeof name;
    EXPECT_EQ(hive->RegEnumValueA(key, 2, name, &chars, nullptr, &type, nullptr, nullptr),
              ERROR_SUCCESS);
    // chars is 6 again, so "Widea" and its zero fit exactly.
    EXPECT_STREQ(name, "Widea");  // best fit of the code page
    // Index 3 is past the key's three values.
    EXPECT_EQ(hive->RegEnumValueA(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(hive->RegEnumValueA(key, 0, nullptr, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);

    chars = sizeof name;
    EXPECT_EQ(EnumKey(*hive, key, 0, name, &chars), ERROR_MORE_DATA);
    // On ERROR_MORE_DATA, chars is left at the buffer size.
    EXPECT_EQ(chars, sizeof name);
    char longer[32];
    char className[4] = "x";
    DWORD classChars = sizeof className;
    chars = sizeof longer;
    EXPECT_EQ(hive->RegEnumKeyExA(key, 0, longer, &chars, nullptr, className, &classChars, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(longer, "Longish Name");
    // The class is overwritten with an empty string and its length set to 0.
    EXPECT_STREQ(className, "");
    EXPECT_EQ(classChars, 0u);
    // The key has only one subkey.
    EXPECT_EQ(EnumKey(*hive, key, 1, name, &chars), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(EnumKey(*hive, 999, 0, name, &chars), ERROR_INVALID_HANDLE);
    hive->RegCloseKey(key);
}

// UTF-16 key names must be matched case-insensitively against Latin-1 paths (É is 0xC9) and listed
// back in Latin-1.
TEST_F(HiveCalls, KeyNamesInUtf16AreFoundLikeLatin1Ones) {
    root.Sub(u"Wide").utf16Name = true;
    root.Sub(u"Wide\\Caf\u00E9").utf16Name = true;
    auto hive = Read();
    EXPECT_EQ(ReadKey(*hive, "SOFTWARE\\WIDE\\CAF\xC9").open, ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(*hive, "SOFTWARE\\wide"), std::vector<std::string>{"Caf\xE9"});
}

}  // namespace
}  // namespace pondrake::test
