#include <cstring>
#include <string>

#include "ProbeFixture.h"

namespace pondrake::test {
namespace {

TEST(IconvCodePage, ConvertsLikeWindowsCodePage1252) {
    IconvCodePage cp;
    struct {
        std::u16string text;
        std::string ansi;
    } const toAnsi[] = {
        {u"abc", "abc"},
        {u"\u00E9\u20AC\u2019", "\xE9\x80\x92"},
        {u"\u0101\u0153", "a\x9C"},  // best fit, then a character 1252 has
        {u"\u4E2D", "?"},
        {std::u16string(1, char16_t{0xD800}) + u"x", "?x"},  // lone surrogate
        {u"\U0001F600x", "??x"},  // one "?" per half of the pair, as Wine's calls give
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : toAnsi) EXPECT_EQ(cp.ToAnsi(c.text), c.ansi);
    // Bytes 1252 leaves undefined come back as the code point of that value.
    EXPECT_EQ(cp.FromAnsi("\x81\x8D\xE9\x80"), u"\u0081\u008D\u00E9\u20AC");
}

class MemoryRegistryCalls : public ProbeFixture {
protected:
    RegKey Open(const char* path) {
        RegKey key = 0;
        EXPECT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), 0);
        return key;
    }
};

TEST_F(MemoryRegistryCalls, NamesCompareWithoutCase) {
    Key(u"Software\\Caf\u00C9").Set(u"Value\u00C9", REG_SZ, StringData(u"x"));
    const RegKey key = Open("SOFTWARE\\caf\xE9");
    DWORD size = 0;
    EXPECT_EQ(registry.RegQueryValueExA(key, "VALUE\xE9", nullptr, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(registry.RegCloseKey(key), 0);
    RegKey missing = 0;
    EXPECT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Other", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

TEST_F(MemoryRegistryCalls, QueryReportsAnsiSizesAndMoreData) {
    auto& k = Key(u"K");
    k.Set(u"s", REG_SZ, StringData(u"\u00E9\u4E2Dz"));  // 8 bytes UTF-16, 4 in ANSI
    k.Set(u"b", REG_BINARY, Bytes("\x01\x02\x03"));
    const RegKey key = Open("K");
    DWORD type = 0, size = 0;
    ASSERT_EQ(registry.RegQueryValueExA(key, "s", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 4u);
    char small[2];
    size = sizeof small;
    EXPECT_EQ(registry.RegQueryValueExA(key, "s", nullptr, &type, reinterpret_cast<BYTE*>(small),
                                        &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    char data[8] = {};
    size = sizeof data;
    ASSERT_EQ(registry.RegQueryValueExA(key, "s", nullptr, &type, reinterpret_cast<BYTE*>(data),
                                        &size),
              0);
    EXPECT_EQ(std::string(data, size), std::string("\xE9?z\0", 4));
    size = sizeof data;
    ASSERT_EQ(registry.RegQueryValueExA(key, "b", nullptr, &type, reinterpret_cast<BYTE*>(data),
                                        &size),
              0);
    EXPECT_EQ(std::string(data, size), "\x01\x02\x03");
    EXPECT_EQ(registry.RegQueryValueExA(key, "none", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    registry.RegCloseKey(key);
}

TEST_F(MemoryRegistryCalls, EnumeratesInOrderAddedAndReplacesInPlace) {
    auto& k = Key(u"K");
    k.Set(u"Second", REG_SZ, StringData(u"1"));
    k.Set(u"First", REG_SZ, StringData(u"2"));
    k.Set(u"SECOND", REG_DWORD, DwordData(3));  // same name: keeps place and spelling
    const RegKey key = Open("K");
    const char* expected[] = {"Second", "First"};
    for (DWORD i = 0; i < 2; ++i) {
        char name[16];
        DWORD length = sizeof name;
        DWORD type = 0;
        ASSERT_EQ(registry.RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, nullptr), 0);
        EXPECT_STREQ(name, expected[i]);
        EXPECT_EQ(length, std::strlen(expected[i]));
        EXPECT_EQ(type, i == 0 ? REG_DWORD : REG_SZ);
    }
    char name[6];  // "Second" needs 7 with its zero
    DWORD length = sizeof name;
    EXPECT_EQ(registry.RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_STREQ(name, "Secon");
    EXPECT_EQ(length, sizeof name);
    EXPECT_EQ(registry.RegEnumValueA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    registry.RegCloseKey(key);
}

TEST_F(MemoryRegistryCalls, BadHandlesAreRefused) {
    DWORD size = 0;
    EXPECT_EQ(registry.RegQueryValueExA(1234, "x", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(registry.RegCloseKey(1234), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace pondrake::test
