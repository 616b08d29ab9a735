/*
 * Exercises the in-memory registry from ProbeFixture through the ANSI calls of its RegistryApi and
 * through RegistryFunctions. Keys and values are written with UTF-16 names through the fixture's
 * Key and Set, then read back with ANSI names and sizes. The tests cover lookup without case,
 * Windows' subkey order, the two registry views, ANSI sizes and truncation, enumeration order and
 * refusal of unknown handles. A last test builds a chain 400000 keys deep to check that it can be
 * destroyed.
 */
#include <cstring>
#include <memory>
#include <string>

#include "MemoryRegistry.h"
#include "ProbeFixture.h"
#include "Windows1252CodePage.h"

namespace pondrake::test {
namespace {

// Opens path under HKEY_LOCAL_MACHINE for reading and expects success; the caller closes the
// handle.
class MemoryRegistryCalls : public ProbeFixture {
protected:
    RegistryApi& api = registry.Api();

    RegKey Open(const char* path) {
        RegKey key = 0;
        EXPECT_EQ(api.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), 0);
        return key;
    }
};

// The key is written with U+00C9 and opened, in other case, with byte 0xE9, which 1252 reads as
// U+00E9, so lookup folds case beyond ASCII. Size 2 is x plus its zero. After the close, and after
// the failed open, the handle count is 0.
TEST_F(MemoryRegistryCalls, NamesCompareWithoutCase) {
    Key(u"Software\\Caf\u00C9").Set(u"Value\u00C9", REG_SZ, StringData(u"x"));
    const RegKey key = Open("SOFTWARE\\caf\xE9");
    DWORD size = 0;
    EXPECT_EQ(api.RegQueryValueExA(key, "VALUE\xE9", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(api.RegCloseKey(key), 0);
    RegKey missing = 0;
    EXPECT_EQ(api.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

// Names are compared in upper case: A is 0x41, B 0x42 and _ 0x5F, so _ follows b. Plain byte order
// would put _ between A and b.
TEST_F(MemoryRegistryCalls, SubkeysInWindowsOrderUnderscoreAfterLetters) {
    for (const char16_t* name : {u"b", u"_", u"A"}) Key(std::u16string(u"K\\") + name);
    EXPECT_EQ(functions.GetRegSubKeyNames(HKEY_LOCAL_MACHINE, u"K"),
              (std::vector<std::u16string>{u"A", u"b", u"_"}));
}

TEST_F(MemoryRegistryCalls, WithoutWow6432NodeBothViewsAreTheOne) {
    Key(u"SOFTWARE\\Acme").Set(u"v", REG_SZ, StringData(u"x"));
    EXPECT_FALSE(functions.HasTwoViews());
    using View = RegistryFunctions::View;
    for (const View view : {View::Bits64, View::Bits32}) {
        functions.SetView(view);
        EXPECT_TRUE(functions.KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Acme"));
    }
    Key(u"SOFTWARE\\Wow6432Node");
    EXPECT_TRUE(functions.HasTwoViews());
    EXPECT_FALSE(functions.KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Acme"));  // still 32-bit
}

// U+00E9 becomes 0xE9, U+4E2D has no 1252 form and becomes ?, then come z and the zero: 4 bytes.
// The 2-byte buffer gets ERROR_MORE_DATA, with size set to the 4 bytes needed.
TEST_F(MemoryRegistryCalls, QueryReportsAnsiSizesAndMoreData) {
    auto k = Key(u"K");
    k.Set(u"s", REG_SZ, StringData(u"\u00E9\u4E2Dz"));  // 8 bytes UTF-16, 4 in ANSI
    k.Set(u"b", REG_BINARY, Bytes("\x01\x02\x03"));
    const RegKey key = Open("K");
    DWORD type = 0, size = 0;
    ASSERT_EQ(api.RegQueryValueExA(key, "s", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4u);
    char small[2];
    size = sizeof small;
    EXPECT_EQ(api.RegQueryValueExA(key, "s", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    char data[8] = {};
    size = sizeof data;
    ASSERT_EQ(api.RegQueryValueExA(key, "s", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              0);
    EXPECT_EQ(std::string(data, size), std::string("\xE9?z\0", 4));
    size = sizeof data;
    ASSERT_EQ(api.RegQueryValueExA(key, "b", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              0);
    EXPECT_EQ(std::string(data, size), "\x01\x02\x03");
    EXPECT_EQ(api.RegQueryValueExA(key, "none", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    api.RegCloseKey(key);
}

// Index 0 stays Second although it now holds the DWORD. The 6-byte buffer receives five letters
// and a zero, with ERROR_MORE_DATA and length left at 6. Index 2 lies past the two values.
TEST_F(MemoryRegistryCalls, EnumeratesInOrderAddedAndReplacesInPlace) {
    auto k = Key(u"K");
    k.Set(u"Second", REG_SZ, StringData(u"1"));
    k.Set(u"First", REG_SZ, StringData(u"2"));
    k.Set(u"SECOND", REG_DWORD, DwordData(3));  // same name: keeps place and spelling
    const RegKey key = Open("K");
    const char* expected[] = {"Second", "First"};
    for (DWORD i = 0; i < 2; ++i) {
        char name[16];
        DWORD length = sizeof name;
        DWORD type = 0;
        ASSERT_EQ(api.RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, nullptr), 0);
        EXPECT_STREQ(name, expected[i]);
        EXPECT_EQ(length, std::strlen(expected[i]));
        EXPECT_EQ(type, i == 0 ? REG_DWORD : REG_SZ);
    }
    char name[6];  // "Second" needs 7 with its zero
    DWORD length = sizeof name;
    EXPECT_EQ(api.RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_STREQ(name, "Secon");
    EXPECT_EQ(length, sizeof name);
    EXPECT_EQ(api.RegEnumValueA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    api.RegCloseKey(key);
}

// 1234 was never handed out by an open, so both calls refuse it.
TEST_F(MemoryRegistryCalls, BadHandlesAreRefused) {
    DWORD size = 0;
    EXPECT_EQ(api.RegQueryValueExA(1234, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.RegCloseKey(1234), ERROR_INVALID_HANDLE);
}

// Far deeper than any stack holds one frame per level.
TEST(MemoryRegistryDepth, DeepKeyChainIsTornDownWithoutRecursion) {
    // Each of the 400000 levels adds x and a backslash. codePage is declared before memory, so it
    // is destroyed after memory's reset.
    std::u16string path;
    for (int i = 0; i < 400000; ++i) path += u"x\\";
    const Windows1252CodePage codePage;
    auto memory = std::make_unique<MemoryRegistry>(codePage);
    memory->LocalMachine().Sub(path).Set(u"v", REG_SZ, StringData(u"1"));
    ASSERT_NE(memory->LocalMachine().Find(path), nullptr);
    memory.reset();
}

}  // namespace
}  // namespace pondrake::test
