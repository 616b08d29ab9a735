#pragma once
// The hive file seen through its cells: the base block, the pages replayed
// from transaction logs over the file's own, and the records the registry
// calls follow. Every offset and length is checked before use.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HiveFormat.h"
#include "LittleEndian.h"
#include "ReadSource.h"

namespace pondrake::hive {

inline constexpr std::uint32_t kBaseBlockSize = format::base::kSize;
inline constexpr std::uint32_t kPageSize = 4096;
inline constexpr std::uint32_t kBigDataSegment = format::db::kSegment;

// The XOR of the header's first 508 bytes, with Windows' two special values.
std::uint32_t HeaderChecksum(const std::uint8_t* header);

// Marvin32 over data, as the transaction log entries carry it.
std::uint64_t Marvin32(std::uint64_t seed, const std::uint8_t* data, std::size_t size);
inline constexpr std::uint64_t kLogHashSeed = 0x82EF4D887A4E55C5ull;

struct BaseBlock {
    std::uint32_t primarySequence = 0;
    std::uint32_t secondarySequence = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t fileType = 0;
    std::uint32_t root = 0;
    std::uint32_t binsSize = 0;
    bool checksumOk = false;

    static BaseBlock Parse(const std::uint8_t* header);  // 512 bytes
};

// The outcome of replaying the logs of a hive that was not cleanly written.
struct Replay {
    std::map<std::uint32_t, std::vector<std::uint8_t>> pages;  // by offset in the bins data
    std::optional<BaseBlock> logBase;                          // the newest valid log's header
    std::uint32_t binsSize = 0;  // of the last entry applied; 0 when none was
    std::string problem;         // why recent changes may be missing, if they may
};

// Replays the new-format logs after `primary` as Windows does when it loads a
// hive: the logs in the order of their sequence numbers, the entries that
// follow the primary's, each checked by its hashes. The files are only read.
Replay ReplayLogs(const BaseBlock& primary, ReadSource* log1, ReadSource* log2);

struct KeyNode {
    std::uint32_t offset = 0;
    std::uint32_t subkeyCount = 0;
    std::uint32_t subkeyList = 0;
    std::uint32_t valueCount = 0;
    std::uint32_t valueList = 0;
    std::u16string name;
};

struct ValueNode {
    std::u16string name;
    std::uint32_t type = 0;
    std::uint32_t rawSize = 0;  // the high bit: data kept in dataOffset itself
    std::uint32_t dataOffset = 0;
};

// Every count and size the hive claims is held against the bytes the file
// really has (not the size its header claims), so no hive takes more memory
// than a small multiple of its own size. Whatever goes wrong inside, callers
// see HiveError only.
class Image {
public:
    using Sink = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

    // Throws HiveError when the header is not that of a hive this reads.
    Image(std::string name, std::unique_ptr<ReadSource> file, std::unique_ptr<ReadSource> log1,
          std::unique_ptr<ReadSource> log2, std::vector<std::string>& warnings);

    std::uint32_t Root() const { return root_; }

    KeyNode Key(std::uint32_t offset);
    // By the folded name; the hive's name hints only choose what is read first.
    std::optional<std::uint32_t> FindSubkey(const KeyNode& key, std::u16string_view folded);
    // In the order of the key's lists; enumerating by index reads them once.
    std::optional<std::uint32_t> SubkeyAt(const KeyNode& key, std::uint32_t index);
    std::optional<ValueNode> FindValue(const KeyNode& key, std::u16string_view folded);
    std::optional<ValueNode> ValueAt(const KeyNode& key, std::uint32_t index);
    // The data's size as the value node gives it, without reading the data.
    std::uint32_t DataSize(const ValueNode& value);
    // The data in pieces of at most 64 KB, in order. Every part is checked
    // before the first piece is handed over.
    void ReadData(const ValueNode& value, const Sink& sink);
    std::vector<std::uint8_t> Data(const ValueNode& value);

private:
    // The pages and the gate for every cell: HiveCells.cpp.
    struct Cell {
        std::uint32_t data;  // offset of the cell's data
        std::uint32_t size;  // bytes of data
    };
    struct Page {
        std::uint32_t index = 0xFFFFFFFFu;
        std::size_t valid = 0;
        std::uint64_t used = 0;
        std::array<std::uint8_t, kPageSize> bytes{};
    };

    template <class Work>
    decltype(auto) Guarded(Work&& work);
    void Open(std::unique_ptr<ReadSource> log1, std::unique_ptr<ReadSource> log2,
              std::vector<std::string>& warnings);
    [[noreturn]] void Damaged(const std::string& what) const;
    void Read(std::uint32_t offset, void* into, std::size_t size);
    Cell OpenCell(std::uint32_t offset, const char* what);
    std::vector<std::uint8_t> ReadCell(const Cell& cell, std::size_t size, const char* what);
    // The cell's first `size` bytes, once its two-letter signature is checked.
    std::vector<std::uint8_t> ReadRecord(const Cell& cell, std::uint32_t offset,
                                         const char* signature, std::size_t size, const char* what);

    // Subkey lists: HiveSubkeys.cpp.
    // One list element: the key node, the name hint beside it and the kind of
    // its list ('f', 'h' or 'i'; 'i' carries no hint).
    struct Entry {
        std::uint32_t node;
        std::uint32_t hint;
        char kind;
    };
    // A subkey list read whole for enumeration, with its hints in order, so
    // that a lookup in it reads only the keys whose hint fits.
    struct Listing {
        std::uint32_t list = 0xFFFFFFFFu;
        std::uint32_t count = 0;
        std::uint64_t used = 0;
        std::vector<Entry> entries;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> byHint;  // hint key, position
    };
    // A leaf list: lf, lh or li.
    struct Leaf {
        Cell cell;
        std::uint16_t count;
        char kind;
    };

    // Calls visit(entry) for the key's list elements in order, leaves of an
    // index root joined, until it returns false; only a few KB are held.
    void ForEachEntry(const KeyNode& key, const std::function<bool(const Entry&)>& visit);
    Leaf OpenList(std::uint32_t offset, bool top, char& kind);
    const Listing& Listed(const KeyNode& key);
    Listing* FindListed(const KeyNode& key);

    // Value lists, values and their data: HiveValues.cpp.
    // A long value list read whole once, checked to name each value once;
    // from its first lookup on, with its names' folded hashes in order, so
    // that a lookup reads only the values whose hash fits (the probe looks up
    // each name it listed).
    struct ValueListing {
        std::uint32_t list = 0xFFFFFFFFu;
        std::uint32_t count = 0;
        std::vector<std::uint32_t> values;
        std::vector<std::pair<std::uint64_t, std::uint32_t>>
            byHash;  // hash, position; once looked up
    };

    Cell ValueList(const KeyNode& key);
    // Null for a short list, read through instead.
    ValueListing* ListedValues(const KeyNode& key);
    ValueNode Value(std::uint32_t offset);
    // Where the data's bytes lie, each part checked.
    std::vector<Cell> DataParts(const ValueNode& value, std::uint32_t size);

    std::string name_;
    std::unique_ptr<ReadSource> file_;
    std::uint32_t root_ = 0;
    std::uint32_t binsSize_ = 0;
    std::uint32_t held_ = 0;     // the end of the data that can be read
    std::uint32_t content_ = 0;  // the bytes of it that are really there
    std::uint32_t minor_ = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> replayed_;
    std::array<Page, 16> cache_;
    std::uint64_t clock_ = 0;
    // The lists last enumerated: a walk that goes down and comes back finds
    // its parent's list still read.
    std::array<Listing, 4> listed_;
    ValueListing valueListing_;  // the long value list read last
};

}  // namespace pondrake::hive
