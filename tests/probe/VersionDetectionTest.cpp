#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ProbeFixture.h"

namespace pondrake::test {
namespace {

TEST(GetParam, SplitsAtTheFirstDivider) {
    struct {
        std::u16string before, result, after;
    } const cases[] = {
        {u"5.3.1", u"5", u"3.1"}, {u"5.", u"5", u""}, {u".5", u"", u"5"},
        {u"5", u"5", u""},        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        std::u16string pstr = c.before;
        EXPECT_EQ(GetParam(pstr, u"."), c.result) << "PStr " << ::testing::PrintToString(c.before);
        EXPECT_EQ(pstr, c.after);
    }
    std::u16string pstr = u"a::b::c";
    EXPECT_EQ(GetParam(pstr, u"::"), u"a");
    EXPECT_EQ(pstr, u"b::c");
}

TEST(ParseLocaleNumber, FollowsTheDecimalSeparator) {
    struct {
        std::u16string text;
        char16_t separator;
        std::optional<double> value;  // none: type mismatch
    } const cases[] = {
        {u"5", u'.', 5},
        {u" 6 ", u'.', 6},
        {u"\t10", u'.', 10},
        {u"-4", u'.', -4},
        {u"+7", u'.', 7},
        {u"5.5", u'.', 5.5},
        {u".5", u'.', 0.5},
        {u"5,5", u',', 5.5},
        {u"5.5", u',', std::nullopt},
        {u"5,5", u'.', std::nullopt},
        {u"1a", u'.', std::nullopt},
        {u"", u'.', std::nullopt},
        {u" ", u'.', std::nullopt},
        {u"-", u'.', std::nullopt},
        {u".", u'.', std::nullopt},
        {u"1e3", u'.', std::nullopt},
        {u"1.2.3", u'.', std::nullopt},
        {u"--1", u'.', std::nullopt},
        {u"\u0665", u'.', std::nullopt},
        // Beyond a double: huge, never 0; as small as none, 0.
        {u"99999999999999999999", u'.', 1e20},
        {std::u16string(400, u'9'), u'.', std::numeric_limits<double>::infinity()},
        {u"-" + std::u16string(400, u'9'), u'.', -std::numeric_limits<double>::infinity()},
        {u"0." + std::u16string(400, u'0') + u"1", u'.', 0},
        // Long ones still rounded as written: past any cut the digits keep
        // deciding, and a long tail of zeros moves nothing.
        {u"0.1", u'.', 0.1},
        {u"1." + std::u16string(25000, u'0') + u"1", u'.', 1},
        {u"000" + std::u16string(300, u'1') + u"." + std::u16string(30000, u'0'), u'.',
         std::stod(std::string(300, '1'))},
        {u"9007199254740993." + std::u16string(1000, u'0') + u"1", u'.', 9007199254740994.0},
        {u"9007199254740993", u'.', 9007199254740992.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        if (c.value) {
            EXPECT_EQ(ParseLocaleNumber(c.text, c.separator), *c.value);  // to the last bit
        } else {
            try {
                ParseLocaleNumber(c.text, c.separator);
                ADD_FAILURE() << "no error raised";
            } catch (const VbError& e) {
                EXPECT_EQ(e.number(), 13);
                EXPECT_EQ(e.description(), "Type mismatch");
            }
        }
    }
}

constexpr char16_t kVersionKey[] = u"SOFTWARE\\Autodesk\\Inventor\\Current Version";
const std::u16string kNotInstalled = u"Autodesk Inventor has to be installed to use Plorvex";

std::u16string Refusal(const std::u16string& version) {
    return u"Sorry, Plorvex uses Inventor API routines that's only implemented from version "
           u"5.3\rThe actual version in the registrydatabase is Inventor " +
           version + u"\rStart Inventor in a later version and try again...";
}

struct VersionCase {
    const char* name;
    std::u16string valueName;
    DWORD type;
    std::vector<BYTE> data;
    // Outcome: a returned text, a message that ends the program, or an error.
    std::u16string result;
    std::u16string currentIVVersion;
    std::u16string message;
    int error;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

VersionCase Accepted(const char* name, std::u16string text, std::u16string current,
                     std::u16string valueName = u"RegistryVersion") {
    return {name, std::move(valueName), REG_SZ, StringData(text), text, std::move(current), {}, 0};
}
VersionCase Refused(const char* name, std::u16string text, std::u16string current) {
    return {name, u"RegistryVersion", REG_SZ, StringData(text), {}, current, Refusal(current), 0};
}
VersionCase Raises(const char* name, std::u16string text, int error, DWORD type = REG_SZ) {
    return {name, u"RegistryVersion", type, StringData(text), {}, {}, {}, error};
}

// clang-format off
const VersionCase kVersionCases[] = {
    Accepted("Plain", u"6.0", u"6.0"),
    Accepted("LowerCaseName", u"7.0", u"7.0", u"registryversion"),
    {"NameWithSuffixIsNotIt", u"RegistryVersion2", REG_SZ, StringData(u"7.0"), u"", u"", {}, 0},
    {"NameWithPrefixIsNotIt", u"XRegistryVersion", REG_SZ, StringData(u"7.0"), u"", u"", {}, 0},
    Accepted("FiveTwoCountsAsFiveThree", u"5.2", u"5.3"),
    Accepted("FiveThree", u"5.3", u"5.3"),
    Accepted("ThirdPieceIgnored", u"5.3.1", u"5.3"),
    Accepted("LetterPrefixStripped", u"R6.0", u"6.0"),
    Accepted("BlankEndsStripping", u"V 6.0", u" 6.0"),
    Accepted("HighCodesStripped", u"\u00E9\u20AC6.x1", u"6.1"),
    Accepted("MinorTen", u"5.10", u"5.10"),
    Accepted("Ten", u"10.0", u"10.0"),
    Accepted("MinorNotConvertedAboveFive", u"6.1a", u"6.1a"),
    Accepted("MajorBeyondADouble", std::u16string(400, u'9') + u".0",
             std::u16string(400, u'9') + u".0"),
    Refused("FourFive", u"4.5", u"4.5"),
    Refused("FiveOne", u"5.1", u"5.1"),
    Refused("LeadingZeroMinorEscapesRule", u"5.02", u"5.02"),
    Refused("LeadingZeroMajorEscapesRule", u"05.2", u"05.2"),
    Refused("NegativeMajor", u"-6.0", u"-6.0"),
    Raises("MinorOfLettersAndDigit", u"4.1a", 13),
    Raises("FiveOneA", u"5.1a", 13),
    Raises("NoDot", u"6", 5),
    Raises("LeadingDot", u".5", 5),
    Raises("LettersOnly", u"abc", 5),
    Raises("Empty", u"", 5),
    Raises("MajorOfPunctuation", u"5+.3", 13),
    Raises("ExpandStringNotDelivered", u"6.0", 5, REG_EXPAND_SZ),
    {"DwordIsDecimalTextWithoutDot", u"RegistryVersion", REG_DWORD, DwordData(7), {}, {}, {}, 5},
    {"ZeroByteStringIsEmpty", u"RegistryVersion", REG_SZ, {}, {}, {}, {}, 5},
};
// clang-format on

class GetInventorVersionCases : public ProbeFixture,
                                public ::testing::WithParamInterface<VersionCase> {};

TEST_P(GetInventorVersionCases, Outcome) {
    const VersionCase& c = GetParam();
    Key(kVersionKey)  // in name order
        .Set(u"Before", REG_SZ, StringData(u"1.0"))
        .Set(c.valueName, c.type, c.data);
    std::u16string current;
    std::u16string result = u"<none>";
    try {
        result = GetInventorVersion(context, current);
        EXPECT_TRUE(c.message.empty() && c.error == 0) << "returned normally";
        EXPECT_EQ(result, c.result);
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.reason, ProgramEnd::FatalMessage);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0], c.message);
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), c.error);
    }
    if (c.error == 0) {
        EXPECT_EQ(current, c.currentIVVersion);
    }
    if (c.message.empty()) {
        EXPECT_TRUE(messages.shown.empty());
    }
    EXPECT_EQ(registry.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, GetInventorVersionCases, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeFixture, VersionFollowsTheLocaleDecimalSeparator) {
    // "5,5" is the major piece; with a decimal comma it reads as 5.5.
    Key(kVersionKey).Set(u"RegistryVersion", REG_SZ, StringData(u"5,5.0"));
    context.decimalSeparator = u',';
    std::u16string current;
    EXPECT_EQ(GetInventorVersion(context, current), u"5,5.0");
    context.decimalSeparator = u'.';
    EXPECT_THROW(GetInventorVersion(context, current), VbError);
}

TEST_F(ProbeFixture, MissingHostEndsWithTheInstallMessage) {
    struct {
        const char* name;
        void (*arrange)(ProbeFixture&);
    } const cases[] = {
        {"no key", [](ProbeFixture&) {}},
        {"key without values", [](ProbeFixture& f) { f.Key(kVersionKey); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Local : ProbeFixture {
            void TestBody() override {}
        } f;
        c.arrange(f);
        std::u16string current;
        EXPECT_THROW(GetInventorVersion(f.context, current), ProgramEnd);
        EXPECT_EQ(f.messages.shown, std::vector<std::u16string>{kNotInstalled});
    }
}

}  // namespace
}  // namespace pondrake::test
