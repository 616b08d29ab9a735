#pragma once
// Writes registry hives for the tests, in the layouts Windows uses: subkey
// lists of each kind, names Latin-1 or UTF-16, data inline, in a cell or split
// into big-data segments, and dirty hives with the logs that complete them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake::test {

enum class ListKind { lf, lh, li, ri };

struct HiveValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool utf16Name = false;  // UTF-16 even where Latin-1 would do
};

struct HiveKey {
    explicit HiveKey(std::u16string keyName = {}) : name(std::move(keyName)) {}

    std::u16string name;
    std::vector<HiveValue> values;
    std::vector<HiveKey> subkeys;
    ListKind list = ListKind::lh;    // how the subkeys are listed
    ListKind leaves = ListKind::lf;  // with ri: the kind of its leaves
    std::size_t leafSize = 2;        // with ri: keys per leaf
    bool utf16Name = false;

    // The key below this one ("\"-separated), created when missing.
    HiveKey& Sub(std::u16string_view path);
    // Adds a value, or replaces the type and data of the one of that name.
    HiveKey& Set(std::u16string_view name, DWORD type, std::vector<BYTE> data);
};

struct HiveLayout {
    std::uint32_t minor = 5;
    std::uint32_t sequence = 1;  // both sequence numbers of a clean hive
};

std::vector<std::uint8_t> WriteHive(const HiveKey& root, const HiveLayout& layout = {});

// A hive written as `before` whose logs hold the pages that make it `after`.
struct DirtyHive {
    std::vector<std::uint8_t> primary;
    std::vector<std::uint8_t> log1;
    std::vector<std::uint8_t> log2;  // empty when all entries went to log1
    std::size_t pages = 0;           // page runs in the logs' entries
};

// entries: how many log entries carry the changed pages (one page run each,
// at least one entry); split: entries from this one on go to log2.
DirtyHive WriteDirtyHive(const HiveKey& before, const HiveKey& after, std::size_t entries = 1,
                         std::size_t split = SIZE_MAX);

// Sets the header's checksum after a test changed it.
void FixChecksum(std::vector<std::uint8_t>& header);

// Adds a hive bin at the end of a written hive with each of `cells` in a used
// cell of its own, updates the header's size and returns the cells' offsets.
std::vector<std::uint32_t> AppendCells(std::vector<std::uint8_t>& hive,
                                       const std::vector<std::vector<std::uint8_t>>& cells);

// Hives that claim far more than they hold, as an attacker would write them;
// the Inventor keys sit behind each claim, and the header claims 4 GB of bins.
// The root's subkeys: an index root naming one lh list of `entries`
// elements (all the same key) `copies` times.
std::vector<std::uint8_t> RepeatedListHive(std::size_t copies, std::uint16_t entries);
// The serial number: big data whose `references` segments are all one cell.
std::vector<std::uint8_t> RepeatedSegmentHive(std::uint16_t references);

}  // namespace pondrake::test
