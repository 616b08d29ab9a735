#include "HiveImage.h"

#include <algorithm>
#include <cstring>

#include "CaseFold.h"
#include "HiveError.h"

namespace pondrake {
namespace hive {
namespace {

constexpr std::uint16_t kCompressedName = 0x0020;  // key node: Latin-1 name
constexpr std::uint16_t kAsciiValueName = 0x0001;  // value node: Latin-1 name
constexpr std::uint32_t kInlineData = 0x80000000u;

std::u16string DecodeName(const std::vector<std::uint8_t>& bytes, std::size_t from,
                          std::size_t length, bool latin1) {
    std::u16string name;
    if (latin1) {
        name.assign(bytes.begin() + from, bytes.begin() + from + length);
    } else {
        name.resize(length / 2);
        for (std::size_t i = 0; i < name.size(); ++i)
            name[i] = static_cast<char16_t>(Le16(&bytes[from + 2 * i]));
    }
    return name;
}

std::string Hex(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            text += digits[digit];
            started = true;
        }
    }
    return text;
}

// The name hints of lf and lh lists, from a name that is plain ASCII; an
// empty result where no hint can be trusted.
std::optional<std::uint32_t> LhHash(std::u16string_view folded) {
    std::uint32_t hash = 0;
    for (char16_t c : folded) {
        if (c >= 0x80) return std::nullopt;
        const char16_t upper = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        hash = hash * 37 + upper;
    }
    return hash;
}

bool LfHintFits(std::uint32_t hint, std::u16string_view folded) {
    for (std::size_t i = 0; i < 4; ++i) {
        char16_t c = static_cast<char16_t>((hint >> (8 * i)) & 0xFF);
        if (i >= folded.size()) return c == 0;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (folded[i] >= 0x80 || c != folded[i]) return false;
    }
    return true;
}

}  // namespace

std::uint32_t HeaderChecksum(const std::uint8_t* header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 508; i += 4) sum ^= Le32(header + i);
    if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
    if (sum == 0) return 1;
    return sum;
}

BaseBlock BaseBlock::Parse(const std::uint8_t* header) {
    BaseBlock block;
    block.primarySequence = Le32(header + 4);
    block.secondarySequence = Le32(header + 8);
    block.major = Le32(header + 20);
    block.minor = Le32(header + 24);
    block.fileType = Le32(header + 28);
    block.root = Le32(header + 36);
    block.binsSize = Le32(header + 40);
    block.checksumOk = HeaderChecksum(header) == Le32(header + 508);
    return block;
}

Image::Image(std::string name, std::unique_ptr<ReadSource> file, std::unique_ptr<ReadSource> log1,
             std::unique_ptr<ReadSource> log2, std::vector<std::string>& warnings)
    : name_(std::move(name)), file_(std::move(file)) {
    std::uint8_t header[512];
    const std::size_t got = file_->ReadAt(0, header, sizeof header);
    if (got < 4 || std::memcmp(header, "regf", 4) != 0)
        throw HiveError(name_ + " is not a registry hive");
    if (got < sizeof header) Damaged("the file ends inside its header");
    BaseBlock base = BaseBlock::Parse(header);
    if (base.major != 1)
        throw HiveError(name_ + " is a registry hive of an unknown format (version " +
                        std::to_string(base.major) + "." + std::to_string(base.minor) +
                        "; 1.x is read)");
    if (base.fileType != 0)
        throw HiveError(name_ + " is a transaction log of a registry hive, not the hive itself");

    const bool dirty = !base.checksumOk || base.primarySequence != base.secondarySequence;
    if (dirty) {
        Replay replay = ReplayLogs(base, log1.get(), log2.get());
        if (!base.checksumOk) {
            if (!replay.logBase) Damaged("its header's checksum is wrong and no transaction log restores it");
            const std::uint32_t keepMinor = base.minor;
            base = *replay.logBase;
            base.minor = std::max(base.minor, keepMinor);
        }
        if (replay.binsSize != 0) base.binsSize = replay.binsSize;
        replayed_ = std::move(replay.pages);
        replayedPages_ = replay.pageCount;
        if (!replay.problem.empty())
            warnings.push_back(name_ + " was not closed cleanly and " + replay.problem +
                               ": recent changes may be missing");
    }
    if (base.binsSize == 0 || base.binsSize % kPageSize != 0)
        Damaged("its header gives an impossible size (" + std::to_string(base.binsSize) + " bytes)");
    if (base.root >= base.binsSize) Damaged("its root key lies outside the file");
    root_ = base.root;
    binsSize_ = base.binsSize;
    minor_ = base.minor;
}

void Image::Damaged(const std::string& what) const { throw HiveError(name_ + " is damaged: " + what); }

void Image::Read(std::uint32_t offset, void* into, std::size_t size) {
    if (static_cast<std::uint64_t>(offset) + size > binsSize_)
        Damaged("a record at " + Hex(offset) + " reaches past the end of the hive data");
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const std::uint32_t index = offset / kPageSize;
        const std::size_t within = offset % kPageSize;
        const std::size_t take = std::min(size, kPageSize - within);
        const auto replayed = replayed_.find(index * kPageSize);
        if (replayed != replayed_.end()) {
            std::memcpy(out, replayed->second.data() + within, take);
        } else {
            Page* page = nullptr;
            for (Page& p : cache_)
                if (p.index == index) page = &p;
            if (page == nullptr) {
                page = &*std::min_element(cache_.begin(), cache_.end(),
                                          [](const Page& a, const Page& b) { return a.used < b.used; });
                page->index = 0xFFFFFFFFu;
                page->valid = file_->ReadAt(kBaseBlockSize + static_cast<std::uint64_t>(index) * kPageSize,
                                            page->bytes.data(), kPageSize);
                page->index = index;
            }
            page->used = ++clock_;
            if (within + take > page->valid) Damaged("the file is cut short");
            std::memcpy(out, page->bytes.data() + within, take);
        }
        out += take;
        offset += static_cast<std::uint32_t>(take);
        size -= take;
    }
}

Image::Cell Image::OpenCell(std::uint32_t offset, const char* what) {
    if (offset >= binsSize_ || binsSize_ - offset < 8)
        Damaged(std::string(what) + " lies outside the hive data (at " + Hex(offset) + ")");
    std::uint8_t raw[4];
    Read(offset, raw, 4);
    const auto signedSize = static_cast<std::int32_t>(Le32(raw));
    const std::uint64_t size = signedSize < 0 ? -static_cast<std::int64_t>(signedSize) : signedSize;
    if (size < 8 || offset + size > binsSize_)
        Damaged(std::string(what) + " at " + Hex(offset) + " has an impossible size");
    return {offset + 4, static_cast<std::uint32_t>(size - 4)};
}

std::vector<std::uint8_t> Image::ReadCell(const Cell& cell, std::size_t size, const char* what) {
    if (size > cell.size) Damaged(std::string(what) + " at " + Hex(cell.data - 4) + " is cut short");
    if (size == 0) return {};
    // A size the header allows but the file does not hold fails here, before
    // memory is taken for it.
    std::uint8_t last = 0;
    Read(static_cast<std::uint32_t>(cell.data + size - 1), &last, 1);
    std::vector<std::uint8_t> bytes(size);
    Read(cell.data, bytes.data(), size);
    return bytes;
}

std::vector<std::uint8_t> Image::ReadRecord(const Cell& cell, std::uint32_t offset,
                                            const char* signature, std::size_t size,
                                            const char* what) {
    const std::vector<std::uint8_t> head = ReadCell(cell, 2, what);
    if (head[0] != signature[0] || head[1] != signature[1])
        Damaged("the record at " + Hex(offset) + " is not " + what);
    return ReadCell(cell, size, what);
}

KeyNode Image::Key(std::uint32_t offset) {
    const Cell cell = OpenCell(offset, "a key");
    std::vector<std::uint8_t> bytes = ReadRecord(cell, offset, "nk", 76, "a key");
    KeyNode key;
    key.offset = offset;
    key.subkeyCount = Le32(&bytes[20]);
    key.subkeyList = Le32(&bytes[28]);
    key.valueCount = Le32(&bytes[36]);
    key.valueList = Le32(&bytes[40]);
    const std::uint16_t flags = Le16(&bytes[2]);
    const std::uint16_t nameLength = Le16(&bytes[72]);
    bytes = ReadCell(cell, 76u + nameLength, "a key");
    key.name = DecodeName(bytes, 76, nameLength, (flags & kCompressedName) != 0);
    return key;
}

std::vector<Image::Entry> Image::SubkeyEntries(const KeyNode& key, char& kind) {
    if (key.offset == listedKey_) {
        kind = listedKind_;
        return listed_;
    }
    std::vector<Entry> entries;
    kind = 'i';
    if (key.subkeyCount == 0) return entries;
    // Each element takes at least 4 bytes and each key node far more: a count
    // beyond that is damage, not a reason to loop.
    if (key.subkeyCount > binsSize_ / 8) Damaged("the key at " + Hex(key.offset) + " claims too many subkeys");

    auto readList = [&](std::uint32_t offset, bool top) {
        const Cell cell = OpenCell(offset, "a subkey list");
        const std::vector<std::uint8_t> head = ReadCell(cell, 4, "a subkey list");
        const std::uint16_t count = Le16(&head[2]);
        const char a = static_cast<char>(head[0]), b = static_cast<char>(head[1]);
        std::size_t width = 0;
        if (a == 'l' && (b == 'f' || b == 'h')) width = 8;
        else if ((a == 'l' && b == 'i') || (a == 'r' && b == 'i')) width = 4;
        else Damaged("the record at " + Hex(offset) + " is not a subkey list");
        if (b == 'i' && a == 'r' && !top)
            Damaged("the subkey list at " + Hex(offset) + " nests index lists");
        const std::vector<std::uint8_t> bytes = ReadCell(cell, 4 + width * count, "a subkey list");
        struct List {
            char kind;
            std::vector<std::uint8_t> bytes;
            std::uint16_t count;
            std::size_t width;
        };
        return List{a == 'r' ? 'r' : b, bytes, count, width};
    };
    auto addLeaf = [&](const auto& list) {
        if (entries.size() + list.count > key.subkeyCount)
            Damaged("the subkey lists of the key at " + Hex(key.offset) + " hold more keys than it has");
        for (std::size_t i = 0; i < list.count; ++i) {
            const std::uint8_t* at = &list.bytes[4 + i * list.width];
            entries.push_back({Le32(at), list.width == 8 ? Le32(at + 4) : 0});
        }
    };
    const auto top = readList(key.subkeyList, true);
    if (top.kind == 'r') {
        for (std::size_t i = 0; i < top.count; ++i) {
            const auto leaf = readList(Le32(&top.bytes[4 + 4 * i]), false);
            addLeaf(leaf);
            kind = leaf.kind == 'i' ? kind : leaf.kind;
        }
    } else {
        addLeaf(top);
        kind = top.kind;
    }
    listedKey_ = key.offset;
    listedKind_ = kind;
    listed_ = entries;
    return entries;
}

std::optional<std::uint32_t> Image::FindSubkey(const KeyNode& key, std::u16string_view folded) {
    char kind = 'i';
    const std::vector<Entry> entries = SubkeyEntries(key, kind);
    const std::optional<std::uint32_t> hash = kind == 'h' ? LhHash(folded) : std::nullopt;
    auto hinted = [&](const Entry& entry) {
        if (kind == 'h') return hash && entry.hint == *hash;
        if (kind == 'f') return LfHintFits(entry.hint, folded);
        return false;
    };
    // Keys whose hint fits first: usually the only one read.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Entry& entry : entries) {
            if (hinted(entry) != (pass == 0)) continue;
            if (FoldCase(Key(entry.node).name) == folded) return entry.node;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> Image::SubkeyAt(const KeyNode& key, std::uint32_t index) {
    char kind = 'i';
    const std::vector<Entry> entries = SubkeyEntries(key, kind);
    if (index >= entries.size()) return std::nullopt;
    return entries[index].node;
}

std::vector<std::uint32_t> Image::ValueOffsets(const KeyNode& key) {
    std::vector<std::uint32_t> offsets;
    if (key.valueCount == 0) return offsets;
    if (key.valueCount > binsSize_ / 4) Damaged("the key at " + Hex(key.offset) + " claims too many values");
    const Cell cell = OpenCell(key.valueList, "a value list");
    const std::vector<std::uint8_t> bytes = ReadCell(cell, 4u * key.valueCount, "a value list");
    offsets.resize(key.valueCount);
    for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = Le32(&bytes[4 * i]);
    return offsets;
}

ValueNode Image::Value(std::uint32_t offset) {
    const Cell cell = OpenCell(offset, "a value");
    std::vector<std::uint8_t> bytes = ReadRecord(cell, offset, "vk", 20, "a value");
    ValueNode value;
    const std::uint16_t nameLength = Le16(&bytes[2]);
    value.rawSize = Le32(&bytes[4]);
    value.dataOffset = Le32(&bytes[8]);
    value.type = Le32(&bytes[12]);
    const bool latin1 = (Le16(&bytes[16]) & kAsciiValueName) != 0;
    bytes = ReadCell(cell, 20u + nameLength, "a value");
    value.name = DecodeName(bytes, 20, nameLength, latin1);
    return value;
}

std::optional<ValueNode> Image::FindValue(const KeyNode& key, std::u16string_view folded) {
    for (std::uint32_t offset : ValueOffsets(key)) {
        ValueNode value = Value(offset);
        if (FoldCase(value.name) == folded) return value;
    }
    return std::nullopt;
}

std::optional<ValueNode> Image::ValueAt(const KeyNode& key, std::uint32_t index) {
    const std::vector<std::uint32_t> offsets = ValueOffsets(key);
    if (index >= offsets.size()) return std::nullopt;
    return Value(offsets[index]);
}

std::vector<std::uint8_t> Image::Data(const ValueNode& value) {
    const std::uint32_t size = value.rawSize & ~kInlineData;
    if ((value.rawSize & kInlineData) != 0) {
        if (size > 4) Damaged("a value's data at " + Hex(value.dataOffset) + " has an impossible size");
        std::vector<std::uint8_t> data(size);
        for (std::uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(value.dataOffset >> (8 * i));
        return data;
    }
    if (size == 0) return {};
    if (size > binsSize_) Damaged("a value's data at " + Hex(value.dataOffset) + " has an impossible size");
    const Cell cell = OpenCell(value.dataOffset, "a value's data");
    if (minor_ >= 4 && size > kBigDataSegment && cell.size >= 8) {
        const std::vector<std::uint8_t> head = ReadCell(cell, 8, "a value's data");
        if (head[0] == 'd' && head[1] == 'b') {
            const std::uint16_t segments = Le16(&head[2]);
            const Cell list = OpenCell(Le32(&head[4]), "a value's data");
            const std::vector<std::uint8_t> offsets = ReadCell(list, 4u * segments, "a value's data");
            // The parts are checked first, so that memory is taken only for
            // data the file holds.
            std::vector<Cell> parts;
            std::size_t found = 0;
            for (std::size_t i = 0; i < segments && found < size; ++i) {
                const Cell segment = OpenCell(Le32(&offsets[4 * i]), "a value's data");
                const std::size_t take = std::min<std::size_t>(size - found, kBigDataSegment);
                if (take > segment.size) Damaged("a part of a value's data is cut short");
                std::uint8_t last = 0;
                Read(static_cast<std::uint32_t>(segment.data + take - 1), &last, 1);
                parts.push_back({segment.data, static_cast<std::uint32_t>(take)});
                found += take;
            }
            if (found < size) Damaged("a value's data at " + Hex(value.dataOffset) + " is cut short");
            std::vector<std::uint8_t> data(size);
            std::size_t done = 0;
            for (const Cell& part : parts) {
                Read(part.data, data.data() + done, part.size);
                done += part.size;
            }
            return data;
        }
    }
    return ReadCell(cell, size, "a value's data");
}

}  // namespace hive

}  // namespace pondrake
