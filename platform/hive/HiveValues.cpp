// Values: a key's value list (a long one read whole and indexed by its names'
// hashes), value nodes, and their data, kept in the node itself, in one cell
// or, from hive version 1.4, in big data segments ('db').
#include <algorithm>
#include <cstring>

#include "CaseFold.h"
#include "HiveImageParts.h"
#include "NameHash.h"

namespace pondrake::hive {
namespace {

namespace f = format;

// A 64-bit hash of a name that is already folded, used to sort long value lists. Different names
// can share a hash, so callers still compare the names themselves.
std::uint64_t FoldedHash(std::u16string_view folded) {
    return NameHash<std::uint64_t>().Add(folded).Value();
}

}  // namespace

// Each entry takes kPlainWidth bytes, so a count above content_ / kPlainWidth could never fit in
// the hive. That check runs before any cell is opened. The cell returned is known to hold
// valueCount entries.
Image::Cell Image::ValueList(const KeyNode& key) {
    if (key.valueCount > content_ / f::list::kPlainWidth)
        Damaged("the key at " + Hex(key.offset) + " claims too many values");
    const Cell cell = OpenCell(key.valueList, "a value list");
    if (!Fits(cell.size, key.valueCount, f::list::kPlainWidth))
        Damaged("a value list at " + Hex(key.valueList) + " is cut short");
    return cell;
}

Image::ValueListing* Image::ListedValues(const KeyNode& key) {
    // Lists of up to 64 values are read in place on each call. A longer list is read once into a
    // single cached slot.
    constexpr std::uint32_t kShortList = 64;
    if (key.valueCount <= kShortList) return nullptr;
    ValueListing& listed = valueListing_;
    // The slot is matched by list offset and count; any other long list replaces it.
    if (listed.list == key.valueList && listed.count == key.valueCount) return &listed;
    // The slot is cleared before reading. If the read throws, the slot keeps a count of zero,
    // which no key that gets this far can match.
    listed = {};
    const Cell list = ValueList(key);
    std::vector<std::uint8_t> bytes(std::size_t{key.valueCount} * f::list::kPlainWidth);
    Read(list.data, bytes.data(), bytes.size());
    std::vector<std::uint32_t> values(key.valueCount);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = Le32(&bytes[f::list::kPlainWidth * i]);
    // The raw bytes are freed before the sorted copy is made, so the bytes, the offsets and the
    // copy are never all held at once.
    std::vector<std::uint8_t>().swap(bytes);
    // A value listed twice would be listed twice, and would let a small file
    // hand out a name of 16,383 characters millions of times.
    std::vector<std::uint32_t> sorted = values;
    // After sorting, any offset that appears twice stands next to its twin, where adjacent_find
    // finds it.
    std::ranges::sort(sorted);
    const auto twice = std::ranges::adjacent_find(sorted);
    if (twice != sorted.end())
        Damaged("the value list at " + Hex(key.valueList) + " names the value at " + Hex(*twice) +
                " twice");
    // byHash starts empty; FindValue fills it at the first lookup.
    listed = {key.valueList, key.valueCount, std::move(values), {}};
    return &listed;
}

// Reads the fixed part up to the name first, because the name's length is known only from it. Then
// it reads the cell again through the end of the name. The flag decides whether DecodeName takes
// the bytes as one byte per character.
ValueNode Image::Value(std::uint32_t offset) {
    const Cell cell = OpenCell(offset, "a value");
    std::vector<std::uint8_t> bytes = ReadRecord(cell, offset, "vk", f::vk::kName, "a value");
    ValueNode value;
    const std::uint16_t nameLength = Le16(&bytes[f::vk::kNameLength]);
    value.rawSize = Le32(&bytes[f::vk::kDataSize]);
    value.dataOffset = Le32(&bytes[f::vk::kData]);
    value.type = Le32(&bytes[f::vk::kType]);
    const bool latin1 = (Le16(&bytes[f::vk::kFlags]) & f::vk::kAsciiName) != 0;
    bytes = ReadCell(cell, f::vk::kName + nameLength, "a value");
    value.name = DecodeName(bytes, f::vk::kName, nameLength, latin1);
    return value;
}

std::optional<ValueNode> Image::FindValue(const KeyNode& key, std::u16string_view folded) {
    return Guarded([&]() -> std::optional<ValueNode> {
        // With no values, no list cell is opened, so an unset list offset is never read.
        if (key.valueCount == 0) return std::nullopt;
        if (ValueListing* listed = ListedValues(key)) {
            // Hashed at the first lookup: a list only enumerated needs none.
            if (listed->byHash.empty()) {
                // Holds pairs of (hash of the folded name, list index). After sorting, entries
                // with equal hashes stand in index order.
                std::vector<std::pair<std::uint64_t, std::uint32_t>> byHash(listed->values.size());
                for (std::uint32_t i = 0; i < byHash.size(); ++i)
                    byHash[i] = {FoldedHash(FoldCase(Value(listed->values[i]).name)), i};
                std::ranges::sort(byHash);
                listed->byHash = std::move(byHash);  // whole, or not at all when a value is damaged
            }
            const std::uint64_t hash = FoldedHash(folded);
            // In list order among equal hashes: the first of two equal names wins, as below.
            const auto first =
                std::ranges::lower_bound(listed->byHash, std::pair{hash, std::uint32_t{0}});
            // Names are compared because a hash match does not prove a name match.
            for (auto it = first; it != listed->byHash.end() && it->first == hash; ++it)
                if (ValueNode value = Value(listed->values[it->second]);
                    FoldCase(value.name) == folded)
                    return value;
            return std::nullopt;
        }
        // A short list is read 4096 bytes at a time, each chunk holding 4096 / kPlainWidth
        // entries. The first value in list order whose folded name matches is returned.
        const Cell list = ValueList(key);
        std::array<std::uint8_t, 4096> chunk;
        constexpr std::uint32_t kPerChunk = chunk.size() / f::list::kPlainWidth;
        for (std::uint32_t i = 0; i < key.valueCount;) {
            const std::uint32_t take = std::min(key.valueCount - i, kPerChunk);
            Read(list.data + i * f::list::kPlainWidth, chunk.data(), take * f::list::kPlainWidth);
            for (std::uint32_t j = 0; j < take; ++j) {
                ValueNode value = Value(Le32(&chunk[j * f::list::kPlainWidth]));
                if (FoldCase(value.name) == folded) return value;
            }
            i += take;
        }
        return std::nullopt;
    });
}

std::optional<ValueNode> Image::ValueAt(const KeyNode& key, std::uint32_t index) {
    return Guarded([&]() -> std::optional<ValueNode> {
        if (key.valueCount == 0) return std::nullopt;
        // A long list's offsets are already in memory, so the index is checked against the cached
        // count.
        if (const ValueListing* listed = ListedValues(key))
            return index < listed->count ? std::optional(Value(listed->values[index]))
                                         : std::nullopt;
        const Cell list = ValueList(key);
        // ValueList runs before the index check, so a damaged list throws even for an index out of
        // range.
        if (index >= key.valueCount) return std::nullopt;
        std::uint8_t raw[f::list::kPlainWidth];
        Read(list.data + index * f::list::kPlainWidth, raw, sizeof raw);
        return Value(Le32(raw));
    });
}

// When the kInlineData bit is set, the data lies in the dataOffset field itself. The remaining
// bits give the size either way. An inline size above kMaxInline, or any other size beyond
// content_, is damage.
std::uint32_t Image::DataSize(const ValueNode& value) {
    return Guarded([&] {
        const std::uint32_t size = value.rawSize & ~f::vk::kInlineData;
        const bool inlined = (value.rawSize & f::vk::kInlineData) != 0;
        if (inlined ? size > f::vk::kMaxInline : size > content_)
            Damaged("a value's data at " + Hex(value.dataOffset) + " has an impossible size");
        return size;
    });
}

std::vector<Image::Cell> Image::DataParts(const ValueNode& value, std::uint32_t size) {
    const Cell cell = OpenCell(value.dataOffset, "a value's data");
    // Big-data segments are tried only when all of these hold: the hive is version 1.4 or later,
    // the data is longer than one segment, the cell can hold a db header, and the cell starts with
    // "db". In every other case the data lies in one cell.
    if (minor_ >= f::db::kFromMinor && size > f::db::kSegment && cell.size >= f::db::kSize) {
        const std::vector<std::uint8_t> head = ReadCell(cell, f::db::kSize, "a value's data");
        if (std::memcmp(&head[f::cell::kSignature], "db", f::cell::kSignatureSize) == 0) {
            const std::uint16_t segments = Le16(&head[f::db::kSegmentCount]);
            // Rounds up. For example, a size of 2 × kSegment + 1 needs 3 segments, and the last of
            // them gives 1 byte. Extra segments in the record are allowed but never read.
            const std::uint32_t needed = (size + f::db::kSegment - 1) / f::db::kSegment;
            if (segments < needed)
                Damaged("a value's data at " + Hex(value.dataOffset) + " is cut short");
            const Cell list = OpenCell(Le32(&head[f::db::kSegmentList]), "a value's data");
            const std::vector<std::uint8_t> offsets =
                ReadCell(list, std::size_t{f::list::kPlainWidth} * needed, "a value's data");
            std::vector<Cell> parts;
            std::uint32_t found = 0;
            for (std::uint32_t i = 0; i < needed; ++i) {
                const Cell segment =
                    OpenCell(Le32(&offsets[f::list::kPlainWidth * i]), "a value's data");
                // Every segment gives kSegment bytes except the last, which gives what remains.
                const std::uint32_t take = std::min(size - found, f::db::kSegment);
                if (take > segment.size) Damaged("a part of a value's data is cut short");
                parts.push_back({segment.data, take});
                found += take;
            }
            // Parts that share a cell would let a small file hand out any
            // amount of data.
            std::vector<std::uint32_t> starts(parts.size());
            // The check works on data starts. The message subtracts kSizeField so that it names
            // where the cell begins.
            std::transform(parts.begin(), parts.end(), starts.begin(),
                           [](const Cell& c) { return c.data; });
            std::sort(starts.begin(), starts.end());
            const auto twice = std::adjacent_find(starts.begin(), starts.end());
            if (twice != starts.end())
                Damaged("a value's data at " + Hex(value.dataOffset) + " uses the cell at " +
                        Hex(*twice - f::cell::kSizeField) + " twice");
            return parts;
        }
    }
    // The data lies in a single cell, which must hold all of it.
    if (size > cell.size) Damaged("a value's data at " + Hex(value.dataOffset) + " is cut short");
    return {{cell.data, size}};
}

void Image::ReadData(const ValueNode& value, const Sink& sink) {
    Guarded([&] {
        const std::uint32_t size = DataSize(value);
        // Inline bytes are taken low byte first. For example, size 2 with dataOffset 0x00004241
        // gives 0x41, 0x42.
        if ((value.rawSize & f::vk::kInlineData) != 0) {
            std::uint8_t data[f::vk::kMaxInline];
            for (std::uint32_t i = 0; i < size; ++i)
                data[i] = static_cast<std::uint8_t>(value.dataOffset >> (8 * i));
            if (size != 0) sink(data, size);
            return;
        }
        // Empty data opens no cell at all.
        if (size == 0) return;
        std::vector<std::uint8_t> piece;
        for (const Cell& part : DataParts(value, size)) {
            for (std::uint32_t done = 0; done < part.size;) {
                // Each piece is at most 64 KiB, so memory stays small whatever the data size. The
                // buffer is reused between calls, so a sink must copy what it keeps.
                const std::uint32_t take = std::min<std::uint32_t>(part.size - done, 64 * 1024);
                piece.resize(take);
                Read(part.data + done, piece.data(), take);
                sink(piece.data(), take);
                done += take;
            }
        }
    });
}

std::vector<std::uint8_t> Image::Data(const ValueNode& value) {
    return Guarded([&] {
        std::vector<std::uint8_t> data;
        // DataSize throws on an impossible size before the memory is reserved.
        data.reserve(DataSize(value));
        ReadData(value, [&](const std::uint8_t* bytes, std::size_t size) {
            data.insert(data.end(), bytes, bytes + size);
        });
        return data;
    });
}

}  // namespace pondrake::hive
