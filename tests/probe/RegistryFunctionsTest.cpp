/*
 * Checks what RegistryFunctions hands back through its in/out arguments when it reads one value or
 * lists value names from the fixture's registry. It covers how each value type is converted, when
 * the caller's slot or array is kept, and how a name or key path is replaced by its ANSI form.
 * GetRegValueCases runs a table of types and raw data through GetRegValue. Other tests cover
 * missing keys, a failing data read and long names, and ValueNameArray is checked on its own for
 * its resize and bounds rules. Most tests also check that no handle is left open once the call
 * returns.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ProbeFixture.h"

namespace pondrake::test {
namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Pondrake\\Test";

// One row of the GetRegValue table: the stored type and raw bytes, the return value expected, and
// what the slot must hold afterwards.
struct ValueCase {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    VbBool result;
    std::u16string delivered;  // the slot starts as "before"
};
// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const ValueCase kValueCases[] = {
    {"StringDropsItsZero", REG_SZ, StringData(u"abc"), kTrue, u"abc"},
    {"StringWithoutZeroIsWhole", REG_SZ, Utf16Data(u"abc"), kTrue, u"abc"},
    {"StringOfZeroBytesIsEmpty", REG_SZ, {}, kTrue, u""},
    {"StringOfOneZeroIsEmpty", REG_SZ, StringData(u""), kTrue, u""},
    {"StringOddLengthLosesHalfUnit", REG_SZ, Bytes(std::string("a\0b\0c", 5)), kTrue, u"ab"},
    {"StringKeepsInnerZero", REG_SZ, StringData(std::u16string(u"a\0b", 3)), kTrue,
     std::u16string(u"a\0b", 3)},
    {"StringNonAnsiBecomesBestFit", REG_SZ, StringData(u"\u0101\u4E2D\u00E9"), kTrue,
     u"a?\u00E9"},
    {"MultiStringKeepsEachZero", REG_MULTI_SZ, StringData(std::u16string(u"a\0b\0", 4)), kTrue,
     std::u16string(u"a\0b\0", 4)},
    {"MultiStringOfZeroBytesIsEmpty", REG_MULTI_SZ, {}, kTrue, u""},
    {"DwordAsDecimal", REG_DWORD, DwordData(5), kTrue, u"5"},
    {"DwordAllBitsSetIsMinusOne", REG_DWORD, DwordData(0xFFFFFFFF), kTrue, u"-1"},
    {"DwordTopBitSetIsNegative", REG_DWORD, DwordData(0x80000000), kTrue, u"-2147483648"},
    {"DwordShortDataPadsWithZero", REG_DWORD, Bytes("\x07"), kTrue, u"7"},
    {"DwordTooLongFailsAndKeepsSlot", REG_DWORD, Bytes("12345678"), kFalse, u"before"},
    {"ExpandStringNotDelivered", REG_EXPAND_SZ, StringData(u"%PATH%"), kTrue, u"before"},
    {"BinaryNotDelivered", REG_BINARY, Bytes("\x01\x02"), kTrue, u"before"},
    {"NoneNotDelivered", REG_NONE, {}, kTrue, u"before"},
};
// clang-format on

class GetRegValueCases : public ProbeFixture, public ::testing::WithParamInterface<ValueCase> {};

// The value is stored as Value but asked for as VALUE, so every row also checks that names match
// in any case. The DWORD rows show the number is read as signed: 0xFFFFFFFF gives -1, 0x80000000
// gives -2147483648, and a single byte 7 is padded to 7.
TEST_P(GetRegValueCases, DeliversAsWindowsAnsiCallsDo) {
    const ValueCase& c = GetParam();
    Key(kKey).Set(u"Value", c.type, c.data);
    std::u16string name = u"VALUE";
    std::u16string slot = u"before";
    EXPECT_EQ(functions.GetRegValue(HKEY_LOCAL_MACHINE, kKey, name, slot), c.result);
    EXPECT_EQ(slot, c.delivered);
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

// Each row becomes its own test, named by its name field.
INSTANTIATE_TEST_SUITE_P(Types, GetRegValueCases, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// There are two ways to miss: the key is absent, or the key exists but the value does not. Both
// give kFalse and keep the slot.
TEST_F(ProbeFixture, GetRegValueFailuresKeepTheSlot) {
    Key(kKey).Set(u"Present", REG_SZ, StringData(u"x"));

    struct {
        std::u16string key, value;
    } const cases[] = {
        {u"SOFTWARE\\Missing", u"Present"},
        {kKey, u"Missing"},
    };
    for (const auto& c : cases) {
        std::u16string name = c.value;
        std::u16string slot = u"kept";
        EXPECT_EQ(functions.GetRegValue(HKEY_LOCAL_MACHINE, c.key, name, slot), kFalse);
        EXPECT_EQ(slot, u"kept");
    }
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

// The size query passes no data buffer and succeeds. Only the second query, the one that brings a
// buffer, is denied, so the slot must survive a size step that worked.
TEST_F(ProbeFixture, GetRegValueFailingDataReadKeepsTheSlot) {
    // The size query succeeds; the read of the data does not.
    class FailSecondQuery final : public ForwardingRegistry {
    public:
        using ForwardingRegistry::ForwardingRegistry;
        RegStatus RegQueryValueExA(RegKey k, const char* n, DWORD* r, DWORD* t, BYTE* d,
                                   DWORD* c) override {
            // The data pointer is all that tells the two queries apart.
            return d != nullptr ? ERROR_ACCESS_DENIED
                                : ForwardingRegistry::RegQueryValueExA(k, n, r, t, d, c);
        }
    } failing(&registry.Api());
    // Reads go through the wrapper, while the Key helper below still writes to the registry it
    // wraps.
    RegistryFunctions reader(failing, codePage);

    Key(kKey).Set(u"Text", REG_SZ, StringData(u"abc"));
    Key(kKey).Set(u"Number", REG_DWORD, DwordData(1));
    // A string and a DWORD must both fail the same way at the data step.
    for (std::u16string name : {u"Text", u"Number"}) {
        std::u16string slot = u"kept";
        EXPECT_EQ(reader.GetRegValue(HKEY_LOCAL_MACHINE, kKey, name, slot), kFalse);
        EXPECT_EQ(slot, u"kept");
    }
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

// The key path's é is in the code page, but the name's ā best-fits to a. The name argument is
// overwritten with Name and that is what gets looked up, so the stored name is not found. The
// const keyPath stays as given.
TEST_F(ProbeFixture, GetRegValueReplacesNameAndReadsKeyPathOnly) {
    Key(u"SOFTWARE\\Caf\u00E9").Set(u"N\u0101me", REG_SZ, StringData(u"v"));
    const std::u16string keyPath = u"SOFTWARE\\Caf\u00E9";
    std::u16string name = u"N\u0101me";  // not in the code page: best-fit "Name"
    std::u16string slot;
    // The best-fit name is what the registry is asked for, and is not there.
    EXPECT_EQ(functions.GetRegValue(HKEY_LOCAL_MACHINE, keyPath, name, slot), kFalse);
    EXPECT_EQ(name, u"Name");
    EXPECT_EQ(keyPath, u"SOFTWARE\\Caf\u00E9");
}

// Added in name order, which is the order Windows lists them in as well.
TEST_F(ProbeFixture, GetRegValueNamesListsInEnumerationOrder) {
    // The values are stored in name order, default first, and the array indices follow that
    // listing: UBound 2 means three names.
    Key(kKey)
        .Set(u"", REG_SZ, StringData(u"default"))
        .Set(u"alpha", REG_DWORD, DwordData(2))
        .Set(u"Zeta", REG_SZ, StringData(u"1"));
    ValueNameArray names;
    std::u16string keyPath = kKey;
    ASSERT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names), kTrue);
    ASSERT_EQ(names.UBound(), 2);
    EXPECT_EQ(names[0], u"");
    EXPECT_EQ(names[1], u"alpha");
    EXPECT_EQ(names[2], u"Zeta");
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

// A key with no values gives kFalse and does not size an unsized array, so UBound still throws
// VbError.
TEST_F(ProbeFixture, GetRegValueNamesWithoutNamesLeavesArrayAsItWas) {
    Key(kKey);  // no values
    ValueNameArray unsized;
    std::u16string keyPath = kKey;
    EXPECT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, unsized), kFalse);
    EXPECT_FALSE(unsized.IsSized());
    EXPECT_THROW(unsized.UBound(), VbError);

    // Not cleared first: a sized array stays as it was, and counts as listed.
    ValueNameArray sized;
    // ReDimPreserve(1) gives indices 0 to 1, as UBound 1 shows.
    sized.ReDimPreserve(1);
    sized.Set(0, u"old0");
    sized.Set(1, u"old1");
    // The key still has no values, yet the result is kTrue because the array was already sized,
    // and the old names stay.
    EXPECT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, sized), kTrue);
    EXPECT_EQ(sized.UBound(), 1);
    EXPECT_EQ(sized[1], u"old1");

    // With one value present, the array is cut down to bound 0 and holds that name.
    Key(kKey).Set(u"only", REG_SZ, StringData(u"x"));
    EXPECT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, sized), kTrue);
    EXPECT_EQ(sized.UBound(), 0);
    EXPECT_EQ(sized[0], u"only");
}

// The names lie one after another: resizing keeps those that fit, and a
// name replaced in the middle leaves the others as they were.
TEST(ValueNameArrayTest, KeepsEachNameThroughResizesAndReplacements) {
    ValueNameArray names;
    // ReDimPreserve(2) makes indices 0 to 2.
    names.ReDimPreserve(2);
    for (const auto& [index, name] :
         {std::pair<std::size_t, std::u16string>{0, u"a"}, {1, u"bb"}, {2, u"c"}})
        names.Set(index, name);
    // Index 1 is replaced by a longer name and index 0 by an empty one, and neither change may
    // disturb index 2.
    names.Set(1, u"longer");
    names.Set(0, u"");
    EXPECT_EQ(names[0], u"");
    EXPECT_EQ(names[1], u"longer");
    EXPECT_EQ(names[2], u"c");
    // Shrinking to bound 1 drops c. Growing back to 3 adds empty names, while longer stays at
    // index 1.
    names.ReDimPreserve(1);
    names.ReDimPreserve(3);
    EXPECT_EQ(names.UBound(), 3);
    EXPECT_EQ(names[1], u"longer");
    EXPECT_EQ(names[2], u"");
    // Index 4 is past bound 3, and a default-built array has never been sized. Reading or writing
    // there must raise SubscriptOutOfRange.
    const std::vector<std::function<void()>> outside{[&] { names[4]; }, [&] { names.Set(4, u"x"); },
                                                     [] { ValueNameArray().Set(0, u"x"); }};
    for (const auto& call : outside) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const VbError& error) {
            EXPECT_EQ(error.number(), VbError::SubscriptOutOfRange);
        }
    }
}

// A missing key gives kFalse and leaves a fresh array unsized.
TEST_F(ProbeFixture, GetRegValueNamesMissingKey) {
    ValueNameArray names;
    std::u16string keyPath = u"SOFTWARE\\Missing";
    EXPECT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names), kFalse);
    EXPECT_FALSE(names.IsSized());
}

// The path is replaced by its ANSI form even though the key is missing: 中 becomes ? and ā
// best-fits to a.
TEST_F(ProbeFixture, GetRegValueNamesReplacesKeyPathByAnsiFormEvenWhenMissing) {
    std::u16string keyPath = u"SOFTWARE\\\u4E2D\u0101";
    ValueNameArray names;
    EXPECT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names), kFalse);
    EXPECT_EQ(keyPath, u"SOFTWARE\\?a");
}

// Listed names come back through the code page, so é survives and 中 becomes ?.
TEST_F(ProbeFixture, GetRegValueNamesNamesInAnsiForm) {
    Key(kKey).Set(u"Caf\u00E9\u4E2D", REG_SZ, StringData(u"x"));
    ValueNameArray names;
    std::u16string keyPath = kKey;
    ASSERT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names), kTrue);
    EXPECT_EQ(names[0], u"Caf\u00E9?");
}

// Names of 2000 bytes or more used to end the listing; they are listed whole,
// and so are the names after them.
class LongNames : public ProbeFixture, public ::testing::WithParamInterface<std::size_t> {};

// The lengths fall on either side of 2000 and go up to 16383. Each long name must come back whole,
// with the name after it still listed.
TEST_P(LongNames, AreListedInFullWithTheNamesAfterThem) {
    const std::u16string longName(GetParam(), u'n');
    Key(kKey)  // in name order
        .Set(u"before", REG_SZ, StringData(u"1"))
        .Set(longName, REG_SZ, StringData(u"2"))
        .Set(u"z_after", REG_SZ, StringData(u"3"));
    ValueNameArray names;
    std::u16string keyPath = kKey;
    ASSERT_EQ(functions.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names), kTrue);
    ASSERT_EQ(names.UBound(), 2);
    EXPECT_EQ(names[1], longName);
    EXPECT_EQ(names[2], u"z_after");
}

// Each length runs as its own test, named by the number.
INSTANTIATE_TEST_SUITE_P(Lengths, LongNames, ::testing::Values(1999, 2000, 5000, 16383),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace pondrake::test
