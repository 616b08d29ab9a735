// The handle values the Win32 layer hands out, over the real registry.
#include <gtest/gtest.h>

#include "CountingRegistry.h"
#include "Win32Registry.h"

namespace pondrake::test {
namespace {

// CountingRegistry wraps the real layer and counts open handles. Opened keys get ids below
// 0x80000000, apart from the predefined roots. A second close of the same id is refused, while
// closing HKEY_LOCAL_MACHINE succeeds without touching the count.
TEST(Win32Registry, OpenedKeysGetSmallIdsAndCloseOnce) {
    Win32Registry win32;
    CountingRegistry registry(&win32);
    RegKey first = 0, second = 0;
    ASSERT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &first), 0);
    ASSERT_EQ(registry.RegOpenKeyExA(first, "Microsoft", 0, KEY_READ, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_LT(first, 0x80000000u);
    EXPECT_LT(second, 0x80000000u);
    EXPECT_EQ(registry.OpenHandles(), 2u);
    EXPECT_EQ(registry.RegCloseKey(second), ERROR_SUCCESS);
    EXPECT_EQ(registry.RegCloseKey(second), ERROR_INVALID_HANDLE);
    EXPECT_EQ(registry.RegCloseKey(first), ERROR_SUCCESS);
    EXPECT_EQ(registry.RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(registry.OpenHandles(), 0u);
}

// Ids that were never handed out, 0 included, are refused with ERROR_INVALID_HANDLE by every call.
TEST(Win32Registry, UnknownHandlesNeverReachTheSystem) {
    Win32Registry registry;
    RegKey key = 0;
    DWORD size = 0;
    char name[8];
    DWORD nameChars = sizeof name;
    for (RegKey bad : {RegKey{0}, RegKey{1}, RegKey{1234}, RegKey{0x7FFFFFFF}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(registry.RegOpenKeyExA(bad, "SOFTWARE", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
        EXPECT_EQ(registry.RegQueryValueExA(bad, "x", nullptr, nullptr, nullptr, &size),
                  ERROR_INVALID_HANDLE);
        EXPECT_EQ(
            registry.RegEnumValueA(bad, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
        EXPECT_EQ(registry.RegCloseKey(bad), ERROR_INVALID_HANDLE);
    }
    // A null out pointer is answered with 87 instead of opening anything.
    EXPECT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr), 87);
}

// A missing key returns the system's own code and leaves no handle counted as open.
TEST(Win32Registry, MissingKeyGivesTheSystemsCode) {
    Win32Registry win32;
    CountingRegistry registry(&win32);
    RegKey key = 0;
    EXPECT_EQ(registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pondrake\\Missing", 0, KEY_READ,
                                     &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.OpenHandles(), 0u);
}

}  // namespace
}  // namespace pondrake::test
