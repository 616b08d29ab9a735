// Hives Windows did not finish writing: the transaction logs beside them are
// replayed in memory, or the hive is read as it is with a warning.
#include <gtest/gtest.h>

#include "HiveDump.h"
#include "HiveImage.h"
#include "HiveTestRegistry.h"

namespace pondrake::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks how dirty hives are read together with their transaction logs. The fixture builds two
// trees, before and after; WriteDirtyHive turns them into a primary image of before plus LOG1 and
// LOG2 contents whose entries lead to after. The tests compare dumps of what ReadHive returns with
// dumps of clean hives written from either tree, and count replayed pages with ReplayedPages. They
// cover replay across one or both logs in either file order, logs that cannot be used, a bad entry
// partway through, logs beside a clean hive, stale entries, and a header restored from the log.
class DirtyHives : public ::testing::Test {
protected:
    TestCodePage codePage;
    HiveKey before{u"ROOT"};
    HiveKey after{u"ROOT"};

    DirtyHives() {
        // Forty filler keys, each holding a 300-byte value, spread the hive over many pages.
        for (int i = 0; i < 40; ++i)
            before
                .Sub(u"Filler\\Key" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                     std::u16string(1, static_cast<char16_t>(u'0' + i / 26)))
                .Set(u"v", REG_BINARY, std::vector<BYTE>(300, static_cast<BYTE>(i)));
        before.Sub(u"Autodesk\\Inventor\\Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(u"23.0"));
        // The copy makes after differ from before only in the changed version string and the new
        // License key, whose 30000-byte value spans several pages.
        after = before;
        after.Sub(u"Autodesk\\Inventor\\Current Version")
            .Set(u"RegistryVersion", REG_SZ, StringData(u"24.0"));
        after.Sub(u"Autodesk\\Inventor\\24.0\\System\\License")
            .Set(u"SerialNumber", REG_SZ, StringData(u"400-87654321"))
            .Set(u"Big", REG_BINARY, std::vector<BYTE>(30000, 0x33));
    }

    std::vector<std::string> Dump(HiveRegistry& hive) { return HiveDumper(hive).Dump(); }
    // Writes the tree as a clean hive with no logs, giving the expected dump.
    std::vector<std::string> DumpOf(const HiveKey& tree) {
        return Dump(*ReadHive(WriteHive(tree), codePage));
    }
};

TEST_F(DirtyHives, LogEntriesAreReplayedInOrder) {
    struct Case {
        const char* name;
        std::size_t entries;
        std::size_t split;
        bool swapLogs;  // LOG2 holds the older entries
    };
    // SIZE_MAX as split keeps every entry in LOG1; a split of 2 puts two entries in each log.
    const Case cases[] = {{"one entry", 1, SIZE_MAX, false},
                          {"several entries in LOG1", 4, SIZE_MAX, false},
                          {"LOG1 then LOG2", 4, 2, false},
                          {"LOG2 then LOG1", 4, 2, true}};
    const auto expected = DumpOf(after);
    // Guards against a vacuous pass: the dumps must differ, or replay would prove nothing.
    ASSERT_NE(expected, DumpOf(before));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyHive dirty = WriteDirtyHive(before, after, c.entries, c.split);
        // After the swap, LOG2 holds the older entries, so replay must follow the entries' own
        // order rather than the file order.
        if (c.swapLogs) std::swap(dirty.log1, dirty.log2);
        auto hive = ReadHive(dirty.primary, codePage, dirty.log1, dirty.log2);
        EXPECT_EQ(Dump(*hive), expected);
        // Every page the log entries carry must be replayed.
        EXPECT_EQ(ReplayedPages(dirty.primary, dirty.log1, dirty.log2), dirty.pages);
        EXPECT_TRUE(hive->Warnings().empty());
    }
}

// Whatever keeps the logs from being replayed: the hive as it is, and a warning.
TEST_F(DirtyHives, UnusableLogsLeaveTheHiveAsItIs) {
    struct Case {
        const char* name;
        std::function<void(DirtyHive&)> change;
        const char* warning;
    };
    // clang-format off
    const Case cases[] = {
        {"no logs", [](DirtyHive& d) { d.log1.clear(); }, "no usable transaction log"},
        {"old log format", [](DirtyHive& d) { d.log1[28] = 1; FixChecksum(d.log1); }, "format before Windows 8.1"},
        {"log header checksum", [](DirtyHive& d) { d.log1[100] ^= 1; }, "no usable transaction log"},
        {"entry hash", [](DirtyHive& d) { d.log1[512 + 200] ^= 1; }, "fails its checks"},
        {"entry header hash", [](DirtyHive& d) { d.log1[512 + 12] ^= 1; }, "fails its checks"},
        {"entry cut short", [](DirtyHive& d) { d.log1.resize(d.log1.size() - 4096); }, "fails its checks"},
    };
    // clang-format on
    const auto old = DumpOf(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirtyHive dirty = WriteDirtyHive(before, after);
        // Each case damages a fresh pair of logs, so a change never carries over into the next
        // case.
        c.change(dirty);
        auto hive = ReadHive(dirty.primary, codePage, dirty.log1, dirty.log2);
        EXPECT_EQ(Dump(*hive), old);
        // A log that cannot be used yields exactly one warning, naming the cause and saying recent
        // changes may be missing.
        ASSERT_EQ(hive->Warnings().size(), 1u);
        EXPECT_NE(hive->Warnings()[0].find(c.warning), std::string::npos) << hive->Warnings()[0];
        EXPECT_NE(hive->Warnings()[0].find("recent changes may be missing"), std::string::npos);
    }
}

TEST_F(DirtyHives, ABadEntryKeepsTheEntriesBeforeIt) {
    DirtyHive dirty = WriteDirtyHive(before, after, 3, 1);  // LOG1: entry 1, LOG2: entries 2 and 3
    dirty.log2[dirty.log2.size() - 100] ^= 1;               // in entry 3's pages
    auto hive = ReadHive(dirty.primary, codePage, dirty.log1, dirty.log2);
    // The runs of entries 1 and 2.
    EXPECT_EQ(ReplayedPages(dirty.primary, dirty.log1, dirty.log2), dirty.pages * 2 / 3);
    // Entries 1 and 2 are still replayed, and the damaged third entry yields a single warning.
    EXPECT_EQ(hive->Warnings().size(), 1u);
}

TEST_F(DirtyHives, LogsOfACleanHiveAreIgnored) {
    DirtyHive dirty = WriteDirtyHive(before, after);
    const Bytes clean = WriteHive(before, {5, 40});
    // The logs come from a dirty write, but the primary is clean, so they must be left unread.
    auto hive = ReadHive(clean, codePage, dirty.log1);
    EXPECT_EQ(Dump(*hive), DumpOf(before));
    EXPECT_EQ(ReplayedPages(clean, dirty.log1), 0u);
    EXPECT_TRUE(hive->Warnings().empty());
}

TEST_F(DirtyHives, StaleEntriesAreNotReplayed) {
    DirtyHive dirty = WriteDirtyHive(before, after);
    // The hive is already past the log's only entry.
    dirty.primary[4] = 51;
    // Offsets 4 and 8 hold the header's two sequence numbers. Keeping them unequal leaves the hive
    // marked as unfinished, so the log is still consulted.
    dirty.primary[8] = 50;
    // Recomputes the header checksum, so it is the sequence numbers, not a bad checksum, that this
    // case exercises.
    FixChecksum(dirty.primary);
    auto hive = ReadHive(dirty.primary, codePage, dirty.log1);
    EXPECT_EQ(Dump(*hive), DumpOf(before));
    EXPECT_EQ(ReplayedPages(dirty.primary, dirty.log1), 0u);
}

TEST_F(DirtyHives, AHeaderWithABadChecksumIsRestoredFromTheLog) {
    DirtyHive dirty = WriteDirtyHive(before, after);
    // Offset 508 lies in the header's checksum field. With the checksum failing, the header is
    // taken from the log, and replay still reaches after.
    dirty.primary[508] ^= 1;
    auto hive = ReadHive(dirty.primary, codePage, dirty.log1);
    EXPECT_EQ(Dump(*hive), DumpOf(after));
}

}  // namespace
}  // namespace pondrake::test
