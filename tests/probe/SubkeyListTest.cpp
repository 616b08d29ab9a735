// The fifth call: a key's subkeys by index, in the registry's order, as every
// registry layer gives them.
#include <string>
#include <vector>

#include "ProbeFixture.h"

namespace pondrake::test {
namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Pondrake\\Test";

TEST_F(ProbeFixture, SubkeysComeInTheOrderOfTheirNamesInAnyCase) {
    for (const char16_t* name : {u"beta", u"Alpha", u"Zeta\\deeper", u"\u00C4rger"})
        Key(std::u16string(kKey) + u"\\" + name);
    EXPECT_EQ(functions.GetRegSubKeyNames(HKEY_LOCAL_MACHINE, kKey),
              (std::vector<std::u16string>{u"Alpha", u"beta", u"Zeta", u"\u00C4rger"}));
    EXPECT_EQ(functions.GetRegSubKeyNames(HKEY_LOCAL_MACHINE, std::u16string(kKey) + u"\\Alpha"),
              std::vector<std::u16string>{});
    EXPECT_EQ(functions.GetRegSubKeyNames(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pondrake\\Missing"),
              std::nullopt);
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

TEST_F(ProbeFixture, SubkeyCallCodes) {
    Key(std::u16string(kKey) + u"\\Longer");
    RegistryApi& api = registry.Api();
    RegKey key = 0;
    ASSERT_EQ(api.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pondrake\\Test", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char name[16];
    DWORD chars = 6;  // "Longer" needs 7 with its zero
    EXPECT_EQ(api.RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    chars = sizeof name;
    EXPECT_EQ(api.RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, chars), "Longer");
    chars = sizeof name;
    EXPECT_EQ(api.RegEnumKeyExA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(api.RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(api.RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace pondrake::test
