/*
 * Builds registry hive files in memory from a tree of keys and values. HiveKey::Sub and Set grow
 * the tree, and WriteHive hands it to a Writer that lays out each key, list, value and data cell
 * through Bins, then puts a checksummed base block in front. Offsets stored in cells count from
 * the start of the bins data, which is why Bins begins at zero and the base block is added only at
 * the end. The remaining functions edit finished hives: AppendCells adds a bin of raw cells,
 * RepeatedListHive and RepeatedSegmentHive make lists that name one cell many times, and
 * WriteDirtyHive pairs a stale primary with log entries holding the changed pages.
 */
#include "HiveWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "CaseFold.h"
#include "HiveImage.h"

namespace pondrake::test {
namespace {

using hive::kPageSize;
namespace f = hive::format;

// Offset meaning no cell; it is used for absent lists, the class name and the root's parent.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kSegment = hive::kBigDataSegment;

// Little-endian store of the low 16 bits of v.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Low word at `at`, high word four bytes after it.
void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// True when every unit is below 0x100, so one byte per character loses nothing; an empty name
// qualifies.
bool FitsLatin1(std::u16string_view name) {
    return std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x100; });
}

// Latin-1 keeps each unit's low byte; otherwise each unit takes two bytes, low first. Example:
// u"Ab" gives 41 62, or 41 00 62 00.
std::vector<std::uint8_t> EncodeName(std::u16string_view name, bool latin1) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : name) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        if (!latin1) bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// The lh hint: hash times 37 plus the unit, with only ASCII a to z upper-cased, wrapping modulo
// 2^32. Example: "ab" gives 65*37+66 = 2471.
std::uint32_t UpperHash(std::u16string_view name) {
    std::uint32_t hash = 0;
    for (char16_t c : name) hash = hash * 37 + ((c >= u'a' && c <= u'z') ? c - 32 : c);
    return hash;
}

// The lf hint: low bytes of the first four units, the first in the lowest byte, with zeros where
// the name is shorter. Example: "ab" gives 0x6261.
std::uint32_t FirstFour(std::u16string_view name) {
    std::uint32_t hint = 0;
    for (std::size_t i = 0; i < 4 && i < name.size(); ++i)
        hint |= static_cast<std::uint32_t>(name[i] & 0xFF) << (8 * i);
    return hint;
}

// The hive bins data, cell by cell, in bins of 4 KB or more.
class Bins {
public:
    std::uint32_t Alloc(std::size_t size) {
        // Size plus the 4-byte size field, rounded up to 8: size 10 gives 16.
        const std::size_t cell = (size + 4 + 7) & ~std::size_t{7};
        // A cell never straddles two bins; without room, the current bin is closed and a new one
        // opened. Both ends start at 0, so the first call always opens a bin.
        if (binEnd_ - used_ < cell) NewBin(cell);
        const auto at = static_cast<std::uint32_t>(used_);
        // The size is stored negated, which marks the cell as in use; the returned offset points
        // at this field.
        Put32(bytes_, at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(cell)));
        used_ += cell;
        return at;
    }
    // Writes into the cell's data.
    void Fill(std::uint32_t cell, std::size_t at, const std::vector<std::uint8_t>& data) {
        // Data starts after the 4-byte size field, and the cell must already be large enough for
        // it.
        std::copy(data.begin(), data.end(), bytes_.begin() + cell + 4 + at);
    }
    void Put32In(std::uint32_t cell, std::size_t at, std::uint32_t v) {
        Put32(bytes_, cell + 4 + at, v);
    }
    void Put16In(std::uint32_t cell, std::size_t at, std::uint32_t v) {
        Put16(bytes_, cell + 4 + at, v);
    }
    // Call once, after the last Alloc: the tail of the last bin becomes a free cell, and the
    // buffer is moved out.
    std::vector<std::uint8_t> Finish() {
        CloseBin();
        return std::move(bytes_);
    }

private:
    void CloseBin() {
        // The room left over becomes one free cell whose size is stored positive.
        if (binEnd_ > used_) Put32(bytes_, used_, static_cast<std::uint32_t>(binEnd_ - used_));
        used_ = binEnd_;
    }
    void NewBin(std::size_t cell) {
        CloseBin();
        // Room for the cell plus 32 bytes, rounded up to whole pages: a 16-byte cell gives 4096, a
        // 5000-byte cell 8192.
        const std::size_t size = (cell + 32 + kPageSize - 1) / kPageSize * kPageSize;
        const std::size_t start = bytes_.size();
        bytes_.resize(start + size);
        std::memcpy(&bytes_[start + f::hbin::kSignature], "hbin", 4);
        // A bin records its own offset from the start of the bins data, which is where bytes_
        // begins.
        Put32(bytes_, start + f::hbin::kOffset, static_cast<std::uint32_t>(start));
        Put32(bytes_, start + f::hbin::kSize, static_cast<std::uint32_t>(size));
        used_ = start + f::hbin::kHeaderSize;
        binEnd_ = start + size;
    }

    std::vector<std::uint8_t> bytes_;
    // Next free byte in the current bin; binEnd_ is where that bin ends.
    std::size_t used_ = 0;
    std::size_t binEnd_ = 0;
};

class Writer {
public:
    explicit Writer(const HiveLayout& layout) : layout_(layout) {}

    std::vector<std::uint8_t> Write(const HiveKey& root) {
        // All keys are laid out first, so the key count is known when the single security record
        // is made; each key's security field is then patched to point at it.
        const std::uint32_t rootCell = Key(root, kNone, true);
        security_ = Security();
        for (std::uint32_t key : keys_) bins_.Put32In(key, f::nk::kSecurity, security_);
        std::vector<std::uint8_t> data = bins_.Finish();
        std::vector<std::uint8_t> file(hive::kBaseBlockSize);
        std::memcpy(file.data(), "regf", 4);
        // Both sequence numbers are equal, so the base block describes a completely written hive.
        Put32(file, f::base::kPrimarySequence, layout_.sequence);
        Put32(file, f::base::kSecondarySequence, layout_.sequence);
        Put32(file, f::base::kMajor, 1);
        Put32(file, f::base::kMinor, layout_.minor);
        Put32(file, f::base::kFileFormat, 1);
        Put32(file, f::base::kRootCell, rootCell);
        Put32(file, f::base::kBinsSize, static_cast<std::uint32_t>(data.size()));
        Put32(file, f::base::kClustering, 1);
        // The checksum is taken after every header field is set and before the bins are appended.
        FixChecksum(file);
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }

private:
    std::uint32_t Key(const HiveKey& key, std::uint32_t parent, bool root) {
        // Latin-1 unless the key forces UTF-16 or a unit does not fit; the flag below records
        // which encoding was used.
        const bool latin1 = !key.utf16Name && FitsLatin1(key.name);
        const std::vector<std::uint8_t> name = EncodeName(key.name, latin1);
        // The node is allocated before its subkeys, values and lists, so its list fields are
        // patched in below once those offsets exist.
        const std::uint32_t cell = bins_.Alloc(f::nk::kName + name.size());
        keys_.push_back(cell);
        std::vector<std::uint8_t> head(f::nk::kName);
        head[0] = 'n';
        head[1] = 'k';
        Put16(head, f::nk::kFlags,
              (latin1 ? f::nk::kCompressedName : 0) | (root ? f::nk::kRootFlags : 0));
        Put32(head, f::nk::kParent, parent);
        Put32(head, f::nk::kSubkeyCount, static_cast<std::uint32_t>(key.subkeys.size()));
        Put32(head, f::nk::kVolatileSubkeyList, kNone);
        Put32(head, f::nk::kValueCount, static_cast<std::uint32_t>(key.values.size()));
        Put32(head, f::nk::kClassName, kNone);
        Put16(head, f::nk::kNameLength, static_cast<std::uint32_t>(name.size()));
        bins_.Fill(cell, 0, head);
        bins_.Fill(cell, f::nk::kName, name);

        // Windows keeps subkey lists in the order of the upper-cased names.
        std::vector<const HiveKey*> sorted;
        for (const HiveKey& sub : key.subkeys) sorted.push_back(&sub);
        // stable_sort keeps names that upper-case alike in the order they were added.
        std::stable_sort(sorted.begin(), sorted.end(), [](const HiveKey* a, const HiveKey* b) {
            return UpperCase(a->name) < UpperCase(b->name);
        });
        std::vector<std::pair<std::uint32_t, const HiveKey*>> children;
        // Subkeys are written depth-first, each with this node as its parent.
        for (const HiveKey* sub : sorted) children.emplace_back(Key(*sub, cell, false), sub);
        // A key without subkeys gets no list at all.
        bins_.Put32In(cell, f::nk::kSubkeyList, children.empty() ? kNone : List(key, children));
        std::vector<std::uint32_t> values;
        for (const HiveValue& value : key.values) values.push_back(Value(value));
        std::uint32_t valueList = kNone;
        if (!values.empty()) {
            // A plain array of 4-byte cell offsets, in the order the values were set.
            valueList = bins_.Alloc(4 * values.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                bins_.Put32In(valueList, 4 * i, values[i]);
        }
        bins_.Put32In(cell, f::nk::kValueList, valueList);
        return cell;
    }

    std::uint32_t Leaf(ListKind kind,
                       const std::vector<std::pair<std::uint32_t, const HiveKey*>>& keys) {
        // li entries are bare offsets; lf and lh add a 4-byte hint after each one.
        const std::size_t width =
            kind == ListKind::li ? f::list::kPlainWidth : f::list::kHintedWidth;
        // Every entry goes into this one leaf; ri indexes are built by List.
        const std::uint32_t cell = bins_.Alloc(f::list::kElements + width * keys.size());
        const char* signature = kind == ListKind::li ? "li" : kind == ListKind::lf ? "lf" : "lh";
        bins_.Fill(
            cell, 0,
            {static_cast<std::uint8_t>(signature[0]), static_cast<std::uint8_t>(signature[1])});
        bins_.Put16In(cell, f::list::kCount, static_cast<std::uint32_t>(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::size_t at = f::list::kElements + width * i;
            bins_.Put32In(cell, at, keys[i].first);
            if (kind == ListKind::lf)
                bins_.Put32In(cell, at + f::list::kHint, FirstFour(keys[i].second->name));
            if (kind == ListKind::lh)
                bins_.Put32In(cell, at + f::list::kHint, UpperHash(keys[i].second->name));
        }
        return cell;
    }

    std::uint32_t List(const HiveKey& key,
                       const std::vector<std::pair<std::uint32_t, const HiveKey*>>& children) {
        // Only ri splits the children. Groups of leafSize (at least 1) go into leaves of kind
        // key.leaves, and the ri cell lists those leaves in order.
        if (key.list != ListKind::ri) return Leaf(key.list, children);
        std::vector<std::uint32_t> leaves;
        const std::size_t step = std::max<std::size_t>(1, key.leafSize);
        for (std::size_t i = 0; i < children.size(); i += step) {
            const auto end = children.begin() + std::min(children.size(), i + step);
            leaves.push_back(Leaf(key.leaves, {children.begin() + i, end}));
        }
        const std::uint32_t cell =
            bins_.Alloc(f::list::kElements + f::list::kPlainWidth * leaves.size());
        bins_.Fill(cell, 0, {'r', 'i'});
        bins_.Put16In(cell, f::list::kCount, static_cast<std::uint32_t>(leaves.size()));
        for (std::size_t i = 0; i < leaves.size(); ++i)
            bins_.Put32In(cell, f::list::kElements + f::list::kPlainWidth * i, leaves[i]);
        return cell;
    }

    std::uint32_t Value(const HiveValue& value) {
        const bool latin1 = !value.utf16Name && FitsLatin1(value.name);
        const std::vector<std::uint8_t> name = EncodeName(value.name, latin1);
        const std::uint32_t cell = bins_.Alloc(f::vk::kName + name.size());
        std::vector<std::uint8_t> head(f::vk::kName);
        head[0] = 'v';
        head[1] = 'k';
        Put16(head, f::vk::kNameLength, static_cast<std::uint32_t>(name.size()));
        const auto size = static_cast<std::uint32_t>(value.data.size());
        std::uint32_t offset = 0;
        // Data of up to kMaxInline bytes lives in the data field itself, packed low byte first,
        // with the inline flag set in the size; empty data gives 0.
        if (size <= f::vk::kMaxInline) {
            for (std::size_t i = 0; i < size; ++i)
                offset |= std::uint32_t{value.data[i]} << (8 * i);
            Put32(head, f::vk::kDataSize, size | f::vk::kInlineData);
        } else {
            // Big data is used only above one segment's size and only for minors that have it; all
            // other data goes in one cell, however large.
            offset = size > kSegment && layout_.minor >= f::db::kFromMinor ? BigData(value.data)
                                                                           : Blob(value.data);
            Put32(head, f::vk::kDataSize, size);
        }
        Put32(head, f::vk::kData, offset);
        Put32(head, f::vk::kType, value.type);
        Put16(head, f::vk::kFlags, latin1 ? f::vk::kAsciiName : 0);
        bins_.Fill(cell, 0, head);
        bins_.Fill(cell, f::vk::kName, name);
        return cell;
    }

    std::uint32_t Blob(const std::vector<std::uint8_t>& data) {
        const std::uint32_t cell = bins_.Alloc(data.size());
        bins_.Fill(cell, 0, data);
        return cell;
    }

    std::uint32_t BigData(const std::vector<std::uint8_t>& data) {
        std::vector<std::uint32_t> segments;
        // Full segments of kSegment bytes and a shorter last one, each in its own cell; 2.5
        // segments' worth gives three cells.
        for (std::size_t at = 0; at < data.size(); at += kSegment) {
            // Windows leaves 4 bytes spare after each part; other readers rely on them.
            const auto end = data.begin() + std::min(data.size(), at + kSegment);
            std::vector<std::uint8_t> part(data.begin() + at, end);
            const std::uint32_t cell = bins_.Alloc(part.size() + 4);
            bins_.Fill(cell, 0, part);
            segments.push_back(cell);
        }
        // The offset list is allocated after the segments, and the db cell after the list, naming
        // the count and the list.
        const std::uint32_t list = bins_.Alloc(f::list::kPlainWidth * segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i)
            bins_.Put32In(list, f::list::kPlainWidth * i, segments[i]);
        const std::uint32_t cell = bins_.Alloc(f::db::kSize);
        bins_.Fill(cell, 0, {'d', 'b'});
        bins_.Put16In(cell, f::db::kSegmentCount, static_cast<std::uint32_t>(segments.size()));
        bins_.Put32In(cell, f::db::kSegmentList, list);
        return cell;
    }

    // One security record that every key shares; the reader skips it.
    std::uint32_t Security() {
        const std::vector<std::uint8_t> descriptor = {1, 0, 0x04, 0x80, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0,    0,    0, 0, 0, 0, 0, 0};
        const std::uint32_t cell = bins_.Alloc(20 + descriptor.size());
        bins_.Fill(cell, 0, {'s', 'k'});
        // Forward and back links point at the cell itself: a list of one record.
        bins_.Put32In(cell, f::sk::kFlink, cell);
        bins_.Put32In(cell, f::sk::kBlink, cell);
        // One reference per key, matching the patch loop in Write.
        bins_.Put32In(cell, f::sk::kReferences, static_cast<std::uint32_t>(keys_.size()));
        bins_.Put32In(cell, f::sk::kDescriptorSize, static_cast<std::uint32_t>(descriptor.size()));
        bins_.Fill(cell, f::sk::kDescriptor, descriptor);
        return cell;
    }

    HiveLayout layout_;
    Bins bins_;
    // Offset of every key node, in allocation order, for that patch.
    std::vector<std::uint32_t> keys_;
    std::uint32_t security_ = kNone;
};

// A log starts with a copy of the hive's base block, retyped as the new log type, with both
// sequences set and the checksum redone.
std::vector<std::uint8_t> LogHeader(const std::vector<std::uint8_t>& hive, std::uint32_t sequence) {
    std::vector<std::uint8_t> header(hive.begin(), hive.begin() + f::base::kHeaderSize);
    Put32(header, f::base::kPrimarySequence, sequence);
    Put32(header, f::base::kSecondarySequence, sequence);
    Put32(header, f::base::kFileType, f::base::kNewLogType);
    FixChecksum(header);
    return header;
}

}  // namespace

// Walks a backslash path, matching each part by folded case and appending any missing key with the
// part's own spelling. Empty parts are skipped, so an empty path returns this key and doubled
// backslashes count once.
HiveKey& HiveKey::Sub(std::u16string_view path) {
    HiveKey* key = this;
    while (!path.empty()) {
        const auto cut = path.find(u'\\');
        const auto part = path.substr(0, cut);
        if (!part.empty()) {
            auto it = std::find_if(key->subkeys.begin(), key->subkeys.end(), [&](const HiveKey& k) {
                return FoldCase(k.name) == FoldCase(part);
            });
            if (it == key->subkeys.end()) {
                key->subkeys.emplace_back().name.assign(part.begin(), part.end());
                it = key->subkeys.end() - 1;
            }
            key = &*it;
        }
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return *key;
}

// A name already present in any case keeps its first spelling and its place, and only its type and
// data change; the key is returned for chaining.
HiveKey& HiveKey::Set(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const HiveValue& v) { return FoldCase(v.name) == FoldCase(name); });
    if (it == values.end()) {
        values.push_back(HiveValue{std::u16string(name), type, std::move(data)});
    } else {
        it->type = type;
        it->data = std::move(data);
    }
    return *this;
}

void FixChecksum(std::vector<std::uint8_t>& header) {
    // Call after any header edit, or the stored checksum no longer matches the header bytes.
    Put32(header, f::base::kChecksum, hive::HeaderChecksum(header.data()));
}

// Adds one bin after the last, holding each cell rounded to 8 plus the bin header, rounded up to
// whole pages. It returns each cell's offset from the start of the bins data and updates the
// header's bins size and checksum. Nothing points at the new cells until the caller stores an
// offset.
std::vector<std::uint32_t> AppendCells(std::vector<std::uint8_t>& hive,
                                       const std::vector<std::vector<std::uint8_t>>& cells) {
    std::size_t total = f::hbin::kHeaderSize;
    for (const auto& data : cells) total += (data.size() + f::cell::kSizeField + 7) / 8 * 8;
    // A total of 5000 bytes gives an 8192-byte bin.
    const std::size_t size = (total + kPageSize - 1) / kPageSize * kPageSize;
    const std::size_t start = hive.size();
    // Like a Writer bin, the offset counts from the start of the bins data, not of the file.
    const auto binOffset = static_cast<std::uint32_t>(start - hive::kBaseBlockSize);
    hive.resize(start + size);
    std::memcpy(&hive[start + f::hbin::kSignature], "hbin", 4);
    Put32(hive, start + f::hbin::kOffset, binOffset);
    Put32(hive, start + f::hbin::kSize, static_cast<std::uint32_t>(size));
    std::vector<std::uint32_t> offsets;
    std::size_t at = start + f::hbin::kHeaderSize;
    for (const auto& data : cells) {
        const std::size_t cell = (data.size() + f::cell::kSizeField + 7) / 8 * 8;
        Put32(hive, at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(cell)));
        std::copy(data.begin(), data.end(),
                  hive.begin() + static_cast<std::ptrdiff_t>(at + f::cell::kSizeField));
        offsets.push_back(static_cast<std::uint32_t>(at - hive::kBaseBlockSize));
        at += cell;
    }
    if (at < start + size)
        Put32(hive, at, static_cast<std::uint32_t>(start + size - at));  // free rest
    // The bins size is set from the file's length, so appending again stays consistent.
    Put32(hive, f::base::kBinsSize, static_cast<std::uint32_t>(hive.size() - hive::kBaseBlockSize));
    FixChecksum(hive);
    return offsets;
}

namespace {

// The bins size the hostile hives claim in place of their real one.
constexpr std::uint32_t kClaimedBins = 0xFFFFF000u;

// A small tree: a version value, a license serial and an empty key named Other. String data is
// given as UTF-16LE bytes with a terminator, and the serial's four bytes are what
// RepeatedSegmentHive looks for.
HiveKey InventorTree() {
    HiveKey root(u"ROOT");
    root.Sub(u"Autodesk\\Inventor\\Current Version")
        .Set(u"RegistryVersion", REG_SZ, {'2', 0, '4', 0, '.', 0, '0', 0, 0, 0});
    root.Sub(u"Autodesk\\Inventor\\24.0\\System\\License")
        .Set(u"SerialNumber", REG_SZ, {'1', 0, 0, 0});
    root.Sub(u"Other");
    return root;
}

// The offset in the bins data of the key node named `name` (Latin-1).
std::uint32_t KeyNamed(const std::vector<std::uint8_t>& hive, std::string_view name) {
    // Cells start on 8-byte boundaries, so each such offset is tried as a node. The name is
    // compared byte for byte, so only Latin-1 names are found, and the first match wins.
    for (std::size_t at = hive::kBaseBlockSize + f::hbin::kHeaderSize;
         at + 80 + name.size() <= hive.size(); at += 8) {
        const std::size_t data = at + f::cell::kSizeField;
        if (hive[data] == 'n' && hive[data + 1] == 'k' &&
            Le16(&hive[data + f::nk::kNameLength]) == name.size() &&
            std::memcmp(&hive[data + f::nk::kName], name.data(), name.size()) == 0)
            return static_cast<std::uint32_t>(at - hive::kBaseBlockSize);
    }
    throw std::logic_error("no key of that name");
}

void ClaimBins(std::vector<std::uint8_t>& hive, std::uint32_t bins) {
    // The checksum is refreshed so that it matches the edited header.
    Put32(hive, f::base::kBinsSize, bins);
    FixChecksum(hive);
}

}  // namespace

// One lh leaf with `entries` entries all naming Other, one ri that lists that leaf `copies` times,
// and the root's subkey list pointed at the ri: a single key counted many times. Example: 100
// copies of 65535 entries claim 6553500 subkeys.
std::vector<std::uint8_t> RepeatedListHive(std::size_t copies, std::uint16_t entries) {
    std::vector<std::uint8_t> hive = WriteHive(InventorTree());
    const std::uint32_t root = Le32(&hive[f::base::kRootCell]);
    const std::uint32_t other = KeyNamed(hive, "Other");
    std::vector<std::uint8_t> lh(f::list::kElements + f::list::kHintedWidth * std::size_t{entries});
    lh[0] = 'l';
    lh[1] = 'h';
    Put16(lh, f::list::kCount, entries);
    for (std::size_t i = 0; i < entries; ++i) {
        Put32(lh, f::list::kElements + f::list::kHintedWidth * i, other);
        // Each hint is Other's own hash, so every entry's hint matches its name.
        Put32(lh, f::list::kElements + f::list::kHintedWidth * i + f::list::kHint,
              UpperHash(u"Other"));
    }
    const std::uint32_t leaf = AppendCells(hive, {lh})[0];
    std::vector<std::uint8_t> ri(f::list::kElements + f::list::kPlainWidth * copies);
    ri[0] = 'r';
    ri[1] = 'i';
    Put16(ri, f::list::kCount, static_cast<std::uint32_t>(copies));
    for (std::size_t i = 0; i < copies; ++i)
        Put32(ri, f::list::kElements + f::list::kPlainWidth * i, leaf);
    const std::uint32_t index = AppendCells(hive, {ri})[0];
    // File offset of the root node's data: base block, then the cell offset, then the size field.
    const std::size_t node = hive::kBaseBlockSize + root + f::cell::kSizeField;
    // This replaces the root's own list, so its real subkeys are no longer reached through it.
    Put32(hive, node + f::nk::kSubkeyList, index);
    Put32(hive, node + f::nk::kSubkeyCount, static_cast<std::uint32_t>(copies * entries));
    ClaimBins(hive, kClaimedBins);
    return hive;
}

std::vector<std::uint8_t> RepeatedSegmentHive(std::uint16_t references) {
    std::vector<std::uint8_t> hive = WriteHive(InventorTree());
    // One segment's data plus the 4 spare bytes.
    std::vector<std::uint8_t> segment(kSegment + 4);
    // Digits at the even bytes and zeros at the odd ones read as the UTF-16 text 0123456789,
    // repeated.
    for (std::size_t i = 0; i < kSegment; i += 2)
        segment[i] = static_cast<std::uint8_t>('0' + i / 2 % 10);
    const std::uint32_t part = AppendCells(hive, {segment})[0];
    // Every entry of the segment list names the same cell.
    std::vector<std::uint8_t> list(f::list::kPlainWidth * std::size_t{references});
    for (std::size_t i = 0; i < references; ++i) Put32(list, f::list::kPlainWidth * i, part);
    const std::uint32_t segments = AppendCells(hive, {list})[0];
    std::vector<std::uint8_t> db(f::db::kSize);
    db[0] = 'd';
    db[1] = 'b';
    Put16(db, f::db::kSegmentCount, references);
    Put32(db, f::db::kSegmentList, segments);
    const std::uint32_t big = AppendCells(hive, {db})[0];
    // The serial's value node: the one whose data is "1".
    for (std::size_t at = hive::kBaseBlockSize; at + 32 <= hive.size(); at += 8) {
        const std::size_t data = at + f::cell::kSizeField;
        // The serial's four bytes '1', 0, 0, 0, packed inline, make a data field equal to '1'
        // (0x31).
        if (hive[data] == 'v' && hive[data + 1] == 'k' && Le32(&hive[data + f::vk::kData]) == '1') {
            // The size claims `references` full segments, and the inline flag is gone, so the data
            // is looked up through the db cell.
            Put32(hive, data + f::vk::kDataSize, static_cast<std::uint32_t>(references * kSegment));
            Put32(hive, data + f::vk::kData, big);
        }
    }
    ClaimBins(hive, kClaimedBins);
    return hive;
}

std::vector<std::uint8_t> WriteHive(const HiveKey& root, const HiveLayout& layout) {
    // A fresh Writer each time, so nothing carries over between hives.
    return Writer(layout).Write(root);
}

DirtyHive WriteDirtyHive(const HiveKey& before, const HiveKey& after, std::size_t entries,
                         std::size_t split) {
    constexpr std::uint32_t kSequence = 40;
    DirtyHive dirty;
    // The stale primary is the before-state at minor 5 and sequence 40.
    dirty.primary = WriteHive(before, {5, kSequence});
    // Windows bumps the first number before writing and the second after: a
    // crash in between leaves them apart.
    Put32(dirty.primary, 4, kSequence + 1);
    // Byte 4 now holds 41 against the 40 written by WriteHive; the checksum is redone to match.
    FixChecksum(dirty.primary);
    // The after-state is used only as the source of the pages to log.
    const std::vector<std::uint8_t> target = WriteHive(after, {5, kSequence});
    const std::uint32_t binsSize = Le32(&target[f::base::kBinsSize]);

    std::vector<std::uint32_t> changed;
    for (std::uint32_t page = 0; page < binsSize; page += kPageSize) {
        const std::size_t at = hive::kBaseBlockSize + page;
        // Pages are compared over the target's bins; a page past the primary's end always counts
        // as changed.
        if (at + kPageSize > dirty.primary.size() ||
            !std::equal(target.begin() + at, target.begin() + at + kPageSize,
                        dirty.primary.begin() + at))
            changed.push_back(page);
    }
    // With no difference, page 0 is still logged, so each log holds at least one entry.
    if (changed.empty()) changed.push_back(0);
    // At least one entry, and never more entries than there are pages.
    entries = std::clamp<std::size_t>(entries, 1, changed.size());

    std::vector<std::uint8_t>* log = &dirty.log1;
    std::uint32_t sequence = kSequence;
    *log = LogHeader(dirty.primary, sequence);
    for (std::size_t e = 0; e < entries; ++e) {
        // From entry `split` on, entries go to the second log, whose header carries the sequence
        // of the first entry it holds.
        if (e == split) {
            log = &dirty.log2;
            *log = LogHeader(dirty.primary, sequence);
        }
        // Pages are shared out evenly: with 5 pages and 2 entries, entry 0 takes pages 0 and 1,
        // and entry 1 takes pages 2 to 4.
        const std::size_t first = changed.size() * e / entries;
        const std::size_t last = changed.size() * (e + 1) / entries;
        // Entry header: signature at 0, size at 4, sequence at 12, bins size at 16, page count at
        // 20, and two hashes at 24 and 32.
        std::vector<std::uint8_t> entry(40);
        std::memcpy(entry.data(), "HvLE", 4);
        // Sequences rise by one per entry, starting at the primary's 40.
        Put32(entry, 12, sequence++);
        Put32(entry, 16, binsSize);
        Put32(entry, 20, static_cast<std::uint32_t>(last - first));
        for (std::size_t i = first; i < last; ++i) {
            entry.resize(entry.size() + 8);
            // Each reference gives the page's offset in the bins and its length of one page.
            Put32(entry, entry.size() - 8, changed[i]);
            Put32(entry, entry.size() - 4, kPageSize);
        }
        for (std::size_t i = first; i < last; ++i) {
            const auto at = target.begin() + hive::kBaseBlockSize + changed[i];
            entry.insert(entry.end(), at, at + kPageSize);
        }
        // Entries are padded to whole 512-byte sectors.
        entry.resize((entry.size() + 511) / 512 * 512);
        Put32(entry, 4, static_cast<std::uint32_t>(entry.size()));
        // The data hash covers everything after the header; it is stored before the header hash,
        // whose 32 bytes include it.
        Put64(entry, 24, hive::Marvin32(hive::kLogHashSeed, entry.data() + 40, entry.size() - 40));
        Put64(entry, 32, hive::Marvin32(hive::kLogHashSeed, entry.data(), 32));
        log->insert(log->end(), entry.begin(), entry.end());
        dirty.pages += last - first;
    }
    return dirty;
}

}  // namespace pondrake::test
