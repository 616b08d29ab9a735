// Damaged hives: each gets a HiveError naming the file and what is wrong, or
// reads as far as it is intact; never a crash, a hang or a read past the data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "BytesSource.h"
#include "HiveDump.h"
#include "HiveImage.h"
#include "HiveTestRegistry.h"
#include "ProbeFixture.h"
#include "RegistryDump.h"
#include "SerialLookup.h"

namespace pondrake::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Le32(const Bytes& b, std::size_t at) { return pondrake::Le32(&b[at]); }

// The file offset of the n-th cell whose data starts with `signature`.
std::size_t CellAt(const Bytes& b, const char* signature, int n = 0) {
    for (std::size_t at = 4096 + 32; at + 8 <= b.size(); at += 8) {
        if (std::memcmp(&b[at + 4], signature, 2) == 0 && n-- == 0) return at;
    }
    ADD_FAILURE() << "no cell " << signature;
    return 0;
}
// The file offset of the key node named `name`.
std::size_t KeyAt(const Bytes& b, const std::string& name) {
    for (std::size_t at = 4096 + 32; at + 80 + name.size() <= b.size(); at += 8) {
        if (std::memcmp(&b[at + 4], "nk", 2) == 0 && b[at + 4 + 72] == name.size() &&
            std::memcmp(&b[at + 80], name.data(), name.size()) == 0)
            return at;
    }
    ADD_FAILURE() << "no key " << name;
    return 0;
}
std::uint32_t BinOffset(std::size_t fileOffset) {
    return static_cast<std::uint32_t>(fileOffset - 4096);
}

HiveKey SampleTree() {
    HiveKey root(u"ROOT");
    HiveKey& autodesk = root.Sub(u"Autodesk");
    autodesk.list = ListKind::ri;
    autodesk.leaves = ListKind::lf;
    autodesk.leafSize = 1;
    autodesk.Sub(u"Before");
    autodesk.Sub(u"Inventor\\Current Version").Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
    autodesk.Sub(u"Inventor\\24.0\\System\\License")
        .Set(u"SerialNumber", REG_SZ, StringData(u"400-87654321"))
        .Set(u"Big", REG_BINARY, std::vector<BYTE>(20000, 0x5A))
        .Set(u"Small", REG_DWORD, DwordData(3));
    root.Sub(u"Other").Set(u"x", REG_SZ, StringData(u"y"));
    return root;
}

struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool onOpen;          // the header is refused at once; else the walk throws
    const char* message;  // part of the HiveError's message; null: reads without one
};

// Reads the whole hive as a program would: a clear HiveError (naming the file
// and containing `message`), or no error when message is null.
void ExpectOutcome(const Bytes& bytes, bool onOpen, const char* message) {
    TestCodePage codePage;
    std::unique_ptr<HiveRegistry> hive;
    try {
        hive = std::make_unique<HiveRegistry>(
            "/mnt/win/SOFTWARE", std::make_unique<BytesSource>(bytes), nullptr, nullptr, codePage);
        ASSERT_FALSE(onOpen) << "opened";
        HiveDumper(*hive, {10000, 64}).Dump();
        EXPECT_EQ(message, nullptr) << "read without an error";
    } catch (const HiveError& e) {
        ASSERT_NE(message, nullptr) << e.what();
        EXPECT_EQ(onOpen, hive == nullptr) << e.what();
        EXPECT_NE(std::string(e.what()).find("/mnt/win/SOFTWARE"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, ClearOutcome) {
    const DamageCase& c = GetParam();
    Bytes bytes = WriteHive(SampleTree());
    c.damage(bytes);
    ExpectOutcome(bytes, c.onOpen, c.message);
}

// clang-format off
const DamageCase kDamageCases[] = {
    {"NotAHive", [](Bytes& b) { b[0] = 'R'; }, true, "is not a registry hive"},
    {"Empty", [](Bytes& b) { b.clear(); }, true, "is not a registry hive"},
    {"HeaderCutShort", [](Bytes& b) { b.resize(300); }, true, "is damaged: the file ends inside its header"},
    {"UnknownMajorVersion", [](Bytes& b) { Put32(b, 20, 2); FixChecksum(b); }, true, "unknown format (version 2.5"},
    {"LogGivenAsHive", [](Bytes& b) { Put32(b, 28, 6); FixChecksum(b); }, true, "is a transaction log"},
    {"BadChecksumWithoutLogs", [](Bytes& b) { b[508] ^= 1; }, true, "checksum is wrong"},
    {"RootOutside", [](Bytes& b) { Put32(b, 36, 0x7FFFFFF0); FixChecksum(b); }, true, "root key lies outside"},
    {"BinsSizeNotInPages", [](Bytes& b) { Put32(b, 40, 1000); FixChecksum(b); }, true, "impossible size"},
    {"RootIsNoKey", [](Bytes& b) { b[4096 + 32 + 4] = 'x'; }, false, "is not a key"},
    {"IndexRootListsItself",
     [](Bytes& b) { const auto ri = CellAt(b, "ri"); Put32(b, ri + 8, BinOffset(ri)); }, false,
     "nests index lists"},
    {"LeafPointsBackToItsParent",
     [](Bytes& b) { const auto lf = CellAt(b, "lf", 1); Put32(b, lf + 8, BinOffset(KeyAt(b, "Autodesk"))); },
     false, nullptr},
    {"LeafPointsAtAValue",
     [](Bytes& b) { const auto lf = CellAt(b, "lf", 1); Put32(b, lf + 8, BinOffset(CellAt(b, "vk"))); },
     false, "is not a key"},
    {"ListOffsetOutside",
     [](Bytes& b) { Put32(b, KeyAt(b, "Autodesk") + 4 + 28, 0xFFFFFF00u); }, false, "lies outside the hive data"},
    {"ZeroSizedCell", [](Bytes& b) { Put32(b, KeyAt(b, "Current Version"), 0); }, false, "impossible size"},
    {"CellLargerThanTheData", [](Bytes& b) { Put32(b, KeyAt(b, "Current Version"), 0x80000008u); }, false,
     "impossible size"},
    {"ZeroSizedBinIsNotFollowed", [](Bytes& b) { Put32(b, 4096 + 8, 0); }, false, nullptr},
    {"TooManySubkeys", [](Bytes& b) { Put32(b, KeyAt(b, "Autodesk") + 4 + 20, 0xFFFFFFFFu); }, false,
     "claims too many subkeys"},
    {"ListsHoldMoreKeysThanCounted", [](Bytes& b) { Put32(b, KeyAt(b, "Autodesk") + 4 + 20, 1); }, false,
     "hold more keys than it has"},
    {"TooManyValues", [](Bytes& b) { Put32(b, KeyAt(b, "License") + 4 + 36, 0x7FFFFFFFu); }, false,
     "claims too many values"},
    {"ValueListCutShort", [](Bytes& b) { Put32(b, KeyAt(b, "License") + 4 + 36, 4); }, false,
     "a value list at"},
    {"ValueDataOutside", [](Bytes& b) { Put32(b, CellAt(b, "vk") + 4 + 8, 0x7FFFFFF0u); }, false,
     "value's data lies outside"},
    {"InlineDataTooLong", [](Bytes& b) { Put32(b, CellAt(b, "vk", 2) + 4 + 4, 0x80000008u); }, false,
     "impossible size"},
    {"BigDataMissingAPart", [](Bytes& b) { b[CellAt(b, "db") + 6] = 1; }, false, "is cut short"},
    {"NameLongerThanItsCell", [](Bytes& b) { b[KeyAt(b, "Other") + 4 + 72] = 200; }, false, "a key at"},
    // Windows and hivex take neither a free cell nor one off the 8-byte grid.
    {"KeyInAFreeCell", [](Bytes& b) { Put32(b, KeyAt(b, "Current Version"), 0x60); }, false, "is in a free cell"},
    {"ValueListOffTheGrid", [](Bytes& b) { Put32(b, KeyAt(b, "License") + 4 + 40, Le32(b, KeyAt(b, "License") + 4 + 40) + 4); },
     false, "is not on a cell's boundary"},
    {"CellSizeOffTheGrid", [](Bytes& b) { Put32(b, KeyAt(b, "Current Version"), Le32(b, KeyAt(b, "Current Version")) + 4); },
     false, "impossible size"},
    // Claims beyond what the file holds.
    {"HeaderClaimsMoreBinsThanTheFileHas", [](Bytes& b) { Put32(b, 40, 0xFFFFF000u); FixChecksum(b); }, false, nullptr},
    {"IndexRootNamesALeafTwice",
     [](Bytes& b) { const auto ri = CellAt(b, "ri"); Put32(b, ri + 4 + 8, Le32(b, ri + 4 + 4)); }, false,
     "names the list at"},
    {"ListNamesAKeyTwice",
     [](Bytes& b) {
         const std::size_t lh = 4096 + Le32(b, 4096 + 32 + 4 + 28);  // the root's list
         Put32(b, lh + 4 + 12, Le32(b, lh + 4 + 4));
     },
     false, "twice"},
    {"BigDataUsesOneSegmentTwice",
     [](Bytes& b) {
         const std::size_t list = 4096 + Le32(b, CellAt(b, "db") + 4 + 4);
         Put32(b, list + 4 + 4, Le32(b, list + 4));
     },
     false, "twice"},
    {"ValueLargerThanTheFile",
     [](Bytes& b) { Put32(b, 40, 0xFFFFF000u); FixChecksum(b); Put32(b, CellAt(b, "vk") + 4 + 4, 0x7FFFF000u); }, false,
     "impossible size"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Hives, Damage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hives written to make a small file claim billions of keys or bytes: each
// ends in a clear error at once, taking no more memory than the file's size.
struct ClaimCase {
    const char* name;
    std::function<Bytes()> make;
    const char* message;
};

class Claims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(Claims, AreRefusedAsDamage) {
    const ClaimCase& c = GetParam();
    ExpectOutcome(c.make(), false, c.message);
}

// clang-format off
const ClaimCase kClaimCases[] = {
    {"IndexRootRepeatsAHugeLeaf", [] { return RepeatedListHive(8192, 65535); }, "claims too many subkeys"},
    {"IndexRootRepeatsALeaf", [] { return RepeatedListHive(3, 4); }, "names the list at"},
    {"BigDataRepeatsOneSegment", [] { return RepeatedSegmentHive(6000); }, "impossible size"},
    {"ValueListNamesAValueTwice",
     [] {
         HiveKey root(u"ROOT");
         HiveKey& many = root.Sub(u"Many");
         for (char16_t i = 0; i < 100; ++i)
             many.Set(std::u16string{u'v', static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10)},
                      REG_DWORD, DwordData(i));
         Bytes b = WriteHive(root);
         const std::size_t list = 4096 + Le32(b, KeyAt(b, "Many") + 4 + 40);
         Put32(b, list + 4 + 4 * 99, Le32(b, list + 4));
         return b;
     },
     "names the value at"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Hives, Claims, ::testing::ValuesIn(kClaimCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the cells on a lookup's path are read: damage beside it goes unnoticed,
// damage on it reaches the probe's caller as HiveError.
TEST(HiveDamageOnThePath, DecidesWhetherTheProbeFails) {
    TestCodePage codePage;
    Bytes bytes = WriteHive(SampleTree());
    bytes[KeyAt(bytes, "Before") + 4] = 'x';
    Put32(bytes, KeyAt(bytes, "Other") + 4 + 40, 0x7FFFFFF0u);
    auto probe = [&](const Bytes& hive) {
        auto registry = ReadHive(hive, codePage);
        RegistryFunctions functions(*registry, codePage);
        RecordingMessages messages;
        ProbeContext context{functions, messages};
        std::u16string current;
        std::u16string version = GetInventorVersion(context, current);
        return FindSerialNumber(context, version);
    };
    EXPECT_EQ(probe(bytes), u"400-87654321");
    EXPECT_THROW(ReadKey(*ReadHive(bytes, codePage), "SOFTWARE\\Other"), HiveError);

    Put32(bytes, KeyAt(bytes, "License") + 4 + 40, 0x7FFFFFF0u);
    try {
        probe(bytes);
        FAIL() << "read a damaged value list";
    } catch (const HiveError& e) {
        EXPECT_NE(std::string(e.what()).find("SOFTWARE is damaged: a value list lies outside"),
                  std::string::npos)
            << e.what();
    }
}

// Cut anywhere: either the cut missed everything the walk reads, or a clear error.
TEST(HiveCutShort, EveryCutReadsFullyOrFailsClearly) {
    TestCodePage codePage;
    const Bytes bytes = WriteHive(SampleTree());
    const auto full = HiveDumper(*ReadHive(bytes, codePage)).Dump();
    std::size_t failed = 0;
    for (std::size_t cut = 0; cut < bytes.size(); cut += (cut % 4096 < 64 ? 4 : 61)) {
        const Bytes shorter(bytes.begin(), bytes.begin() + cut);
        try {
            auto hive = std::make_unique<HiveRegistry>(
                "SOFTWARE", std::make_unique<BytesSource>(shorter), nullptr, nullptr, codePage);
            EXPECT_EQ(HiveDumper(*hive).Dump(), full) << "cut at " << cut;
        } catch (const HiveError& e) {
            ++failed;
            const std::string message = e.what();
            EXPECT_TRUE(message.find("is damaged: ") != std::string::npos ||
                        message.find("is not a registry hive") != std::string::npos)
                << "cut at " << cut << ": " << message;
        }
    }
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace pondrake::test
