/*
 * Checks FindSerialNumber, which reads the License key under the given version and returns text
 * from values whose names contain SerialNumber in any case. A table of value sets is stored under
 * version 7.0. Each run checks the result, that no message is shown, that the version argument is
 * unchanged, and that no handle stays open. Further tests cover a missing or empty key and a
 * version that is put into the path as given.
 */
#include <string>
#include <vector>

#include "ProbeFixture.h"
#include "SerialLookup.h"
#include "VersionDetection.h"

namespace pondrake::test {
namespace {

// One value to store: its name, registry type and raw bytes.
struct Value {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

// One table row: the values in the License key and the text FindSerialNumber must return.
struct SerialCase {
    const char* name;
    std::vector<Value> values;
    std::u16string result;
};
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const SerialCase kSerialCases[] = {
    {"Exact", {{u"SerialNumber", REG_SZ, StringData(u"123-45678901")}}, u"123-45678901"},
    {"AnyCaseAnyAffix",
     {{u"productserialnumberx", REG_SZ, StringData(u"111")}},
     u"111"},
    {"NotMatching",
     {{u"Serial Number", REG_SZ, StringData(u"1")},
      {u"Serial_Number", REG_SZ, StringData(u"2")},
      {u"SerialNo", REG_SZ, StringData(u"3")}},
     u""},
    {"LastReadWins",  // values in name order, as Windows lists them
     {{u"ASerialNumber", REG_SZ, StringData(u"first")},
      {u"Other", REG_SZ, StringData(u"x")},
      {u"ZSerialNumber", REG_SZ, StringData(u"second")}},
     u"second"},
    {"Dword", {{u"SerialNumber", REG_DWORD, DwordData(42)}}, u"42"},
    {"DwordAllBitsSet", {{u"SerialNumber", REG_DWORD, DwordData(0xFFFFFFFF)}}, u"-1"},
    {"ExpandStringAloneGivesEmpty", {{u"SerialNumber", REG_EXPAND_SZ, StringData(u"x")}}, u""},
    {"BinaryKeepsEarlierText",
     {{u"ASerialNumber", REG_SZ, StringData(u"earlier")},
      {u"BSerialNumber", REG_BINARY, Bytes("\x01")}},
     u"earlier"},
    {"ZeroByteString", {{u"SerialNumber", REG_SZ, {}}}, u""},
};
// clang-format on

class FindSerialNumberCases : public ProbeFixture,
                              public ::testing::WithParamInterface<SerialCase> {};

// The values are set in the order listed, which is name order. When two names match, the later one
// replaces the earlier. A matching binary value leaves what was already found, and an expand
// string alone gives empty text.
TEST_P(FindSerialNumberCases, Outcome) {
    const SerialCase& c = GetParam();
    auto key = Key(u"SOFTWARE\\Autodesk\\Inventor\\7.0\\System\\License");
    for (const Value& v : c.values) key.Set(v.name, v.type, v.data);
    std::u16string version = u"7.0";
    EXPECT_EQ(FindSerialNumber(context, version), c.result);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(version, u"7.0");
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Serials, FindSerialNumberCases, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Version 7.0 has no key, 8.0 has a key with no values, and an empty version names a path that is
// not there. Each gives empty text and shows no message.
TEST_F(ProbeFixture, SerialKeyMissingOrEmptyGivesEmptyTextSilently) {
    Key(u"SOFTWARE\\Autodesk\\Inventor\\8.0\\System\\License");  // no values
    for (std::u16string version : {u"7.0", u"8.0", u""}) {
        EXPECT_EQ(FindSerialNumber(context, version), u"");
    }
    EXPECT_TRUE(messages.shown.empty());
}

// Spaces around the version are kept, so the key whose name includes them is the one found.
TEST_F(ProbeFixture, SerialVersionIsInsertedUnchanged) {
    Key(u"SOFTWARE\\Autodesk\\Inventor\\ 5.3 \\System\\License")
        .Set(u"SerialNumber", REG_SZ, StringData(u"padded"));
    std::u16string version = u" 5.3 ";
    EXPECT_EQ(FindSerialNumber(context, version), u"padded");
}

}  // namespace
}  // namespace pondrake::test
