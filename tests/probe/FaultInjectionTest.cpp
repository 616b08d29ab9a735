// Registry calls that fail where a real registry would need other rights or
// another user.
#include <string>
#include <vector>

#include "ProbeFixture.h"
#include "SerialLookup.h"
#include "VersionDetection.h"

namespace pondrake::test {
namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Pondrake\\Test";
// The host's version key: the test below denies opening it, and that must end the program with the
// install message.
constexpr char16_t kVersionKey[] = u"SOFTWARE\\Autodesk\\Inventor\\Current Version";
constexpr char16_t kLicenseKey[] = u"SOFTWARE\\Autodesk\\Inventor\\7.0\\System\\License";

// Every injected fault makes the chosen call return ERROR_ACCESS_DENIED. With no match given, the
// fault still hits that call, and the Open and Enum cases below rely on this.
class Faults : public ProbeFixture {
public:
    void Inject(FaultyRegistry::Call call, std::string_view match = {}) {
        faults.Inject(call, ERROR_ACCESS_DENIED, match);
    }
};

// A registry of its own for each case of a table.
struct Fresh : Faults {
    // The empty TestBody lets the fixture be built as a plain object inside a loop. Each pass gets
    // a new registry and a new fault list, so a fault from one case is not carried into the next.
    void TestBody() override {}
};

// Only the query of the value named Denied fails. GetRegValue gives kFalse, leaves the caller's
// slot untouched, and still closes the key it opened.
TEST_F(Faults, GetRegValueDeniedValueKeepsTheSlot) {
    Key(kKey).Set(u"Denied", REG_SZ, StringData(u"x"));
    Inject(FaultyRegistry::Call::Query, "Denied");
    std::u16string name = u"Denied";
    std::u16string slot = u"kept";
    EXPECT_EQ(functions.GetRegValue(HKEY_LOCAL_MACHINE, kKey, name, slot), kFalse);
    EXPECT_EQ(slot, u"kept");
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

// Denying the open of the key, or the listing of its values, gives kFalse in both cases. The array
// is left unsized and no handle is left open.
TEST(FaultsTable, GetRegValueNamesDeniedKeyOrEnumeration) {
    for (auto call : {FaultyRegistry::Call::Open, FaultyRegistry::Call::Enum}) {
        Fresh f;
        f.Key(kKey).Set(u"v", REG_SZ, StringData(u"x"));
        f.Inject(call);
        ValueNameArray names;
        std::u16string keyPath = kKey;
        EXPECT_EQ(f.functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names), kFalse);
        EXPECT_FALSE(names.IsSized());
        EXPECT_EQ(f.registry.OpenHandleCount(), 0u);
    }
}

// A denied open of the version key is treated like a missing install: the one message is shown and
// ProgramEnd is thrown.
TEST_F(Faults, DeniedVersionKeyEndsWithTheInstallMessage) {
    Key(kVersionKey).Set(u"RegistryVersion", REG_SZ, StringData(u"6.0"));
    Inject(FaultyRegistry::Call::Open);
    std::u16string current;
    EXPECT_THROW(GetInventorVersion(context, current), ProgramEnd);
    EXPECT_EQ(messages.shown,
              std::vector<std::u16string>{u"Autodesk Inventor has to be installed to use Plorvex"});
}

// Here the key opens but reading the value is denied. The version comes back empty, current stays
// empty and no message is shown, unlike the denied open above.
TEST_F(Faults, UnreadableVersionValueIsSkippedSilently) {
    Key(kVersionKey).Set(u"RegistryVersion", REG_SZ, StringData(u"6.0"));
    Inject(FaultyRegistry::Call::Query, "RegistryVersion");
    std::u16string current = u"";
    EXPECT_EQ(GetInventorVersion(context, current), u"");
    EXPECT_EQ(current, u"");
    EXPECT_TRUE(messages.shown.empty());
}

// The license key holds three values in name order, and only the value named in the case is
// unreadable.
TEST(FaultsTable, UnreadableSerialValueEndsOnlyWhenItsNameMatches) {
    struct {
        const char* name;
        const char* unreadable;
        bool ends;
    } const cases[] = {
        {"matching, after a readable one", "SerialNumber2", true},
        {"not matching", "Other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh f;
        f.Key(kLicenseKey)
            .Set(u"Other", REG_SZ, StringData(u"x"))
            .Set(u"SerialNumber", REG_SZ, StringData(u"ok"))
            .Set(u"SerialNumber2", REG_SZ, StringData(u"x"));
        f.Inject(FaultyRegistry::Call::Query, c.unreadable);
        std::u16string version = u"7.0";
        // A denied read of SerialNumber2 matches the serial pattern, so it ends the program even
        // though SerialNumber was read before it. A denied read of Other is passed over, and the
        // last matching value, SerialNumber2, gives x.
        if (c.ends) {
            EXPECT_THROW(FindSerialNumber(f.context, version), ProgramEnd);
            EXPECT_EQ(f.messages.shown,
                      std::vector<std::u16string>{
                          u"No serialnumber information in registrydatabase, ending..."});
        } else {
            EXPECT_EQ(FindSerialNumber(f.context, version), u"x");
            EXPECT_TRUE(f.messages.shown.empty());
        }
        // The key must be closed on both paths, including the one that throws.
        EXPECT_EQ(f.registry.OpenHandleCount(), 0u);
    }
}

}  // namespace
}  // namespace pondrake::test
