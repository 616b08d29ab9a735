/*
 * Reads a registry hive file. Open validates the base block, replays the logs when the hive is
 * dirty, and fixes the bounds held_ and content_ that later checks use. Cell bytes come through
 * Read, which prefers replayed pages to the file's own, read through a small least-recently-used
 * page cache. OpenCell, ReadCell and ReadRecord gate each cell by boundary, in-use flag, size and
 * signature. Keys, subkey lists, values and data are decoded on top of these, and lookups by
 * case-folded name are helped by list hints and by cached listings aged by the same clock_ as the
 * pages. The lookups and readers run inside Guarded, so failures surface as a HiveError naming the
 * file.
 */
#include "HiveImage.h"

#include <algorithm>
#include <cstring>

#include "CaseFold.h"
#include "NameHash.h"
#include "HiveError.h"

namespace pondrake {
namespace hive {
namespace {

namespace f = format;

// Name bytes as stored: one char16_t per byte when flagged Latin-1, otherwise little-endian UTF-16
// pairs, with a trailing odd byte ignored.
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

// The 64-bit FNV-1a of the folded name. FindValue sorts and searches by it, and still compares the
// names themselves, since different names can share a hash.
std::uint64_t FoldedHash(std::u16string_view folded) {
    return NameHash<std::uint64_t>().Add(folded).Value();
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
    // Letters a–z are raised and each unit is added as hash * 37 + c, wrapping mod 2^32: "ab"
    // gives 65 * 37 + 66 = 2471. Any unit at or above 0x80 gives no hint.
    std::uint32_t hash = 0;
    for (char16_t c : folded) {
        if (c >= 0x80) return std::nullopt;
        const char16_t upper = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        hash = hash * 37 + upper;
    }
    return hash;
}

// An lf hint as compared: its letters in lower case.
std::uint32_t LfKey(std::uint32_t hint) {
    // Lowers A–Z in each of the four bytes, so the bytes 'S','o','f','t' become 's','o','f','t'.
    std::uint32_t key = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t c = (hint >> (8 * i)) & 0xFF;
        if (c >= 'A' && c <= 'Z') c += 32;
        key |= c << (8 * i);
    }
    return key;
}

// The lf hint key a folded name fits, when it can fit any.
std::optional<std::uint32_t> LfKeyOf(std::u16string_view folded) {
    // Packs the first four units or fewer into bytes in the same order as LfKey, with zero bytes
    // for a shorter name, so it can be looked up among LfKey results. A non-ASCII unit among them
    // gives none.
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < 4 && i < folded.size(); ++i) {
        if (folded[i] >= 0x80) return std::nullopt;
        key |= static_cast<std::uint32_t>(folded[i]) << (8 * i);
    }
    return key;
}

// A hint fits when each of its lowered bytes equals the name's unit. Past a short name's end the
// next byte must be zero, and the check stops there: "ab" fits bytes 'A','B',0 whatever the fourth
// byte is.
bool LfHintFits(std::uint32_t hint, std::u16string_view folded) {
    for (std::size_t i = 0; i < 4; ++i) {
        char16_t c = static_cast<char16_t>((hint >> (8 * i)) & 0xFF);
        if (i >= folded.size()) return c == 0;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (folded[i] >= 0x80 || c != folded[i]) return false;
    }
    return true;
}

// The file's size up to `limit`, found by reads of one byte: a reader of any
// kind can tell it that way.
std::uint64_t SizeUpTo(ReadSource& file, std::uint64_t known, std::uint64_t limit) {
    std::uint8_t byte = 0;
    if (limit <= known || file.ReadAt(limit - 1, &byte, 1) == 1) return limit;
    std::uint64_t readable = known, beyond = limit - 1;  // bytes before `readable` exist
    while (beyond - readable > 1) {
        const std::uint64_t mid = readable + (beyond - readable) / 2;
        (file.ReadAt(mid, &byte, 1) == 1 ? readable : beyond) = mid;
    }
    // The loop leaves beyond - readable at most 1; one more read at readable decides which of the
    // two is the size.
    return file.ReadAt(readable, &byte, 1) == 1 ? beyond : readable;
}

// An element count against the room it needs in a cell of `size` bytes.
bool Fits(std::uint32_t size, std::uint64_t count, std::uint32_t width, std::uint32_t head = 0) {
    return head + count * width <= size;
}

}  // namespace

// The header's words XORed together; results of all-ones or zero are moved to 0xFFFFFFFE and 1.
// Parse compares the stored checksum against this value.
std::uint32_t HeaderChecksum(const std::uint8_t* header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < f::base::kChecksummed; i += 4) sum ^= Le32(header + i);
    if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
    if (sum == 0) return 1;
    return sum;
}

BaseBlock BaseBlock::Parse(const std::uint8_t* header) {
    BaseBlock block;
    block.primarySequence = Le32(header + f::base::kPrimarySequence);
    block.secondarySequence = Le32(header + f::base::kSecondarySequence);
    block.major = Le32(header + f::base::kMajor);
    block.minor = Le32(header + f::base::kMinor);
    block.fileType = Le32(header + f::base::kFileType);
    block.root = Le32(header + f::base::kRootCell);
    block.binsSize = Le32(header + f::base::kBinsSize);
    block.checksumOk = HeaderChecksum(header) == Le32(header + f::base::kChecksum);
    return block;
}

// Runs work and lets a RegistryError pass unchanged. Out-of-memory and any other standard
// exception become a HiveError naming the hive, so callers see only RegistryError and its kinds.
template <class Work>
decltype(auto) Image::Guarded(Work&& work) {
    try {
        return work();
    } catch (const RegistryError&) {
        throw;  // the hive's damage or the file's own failure, said as it is
    } catch (const std::bad_alloc&) {
        throw HiveError(name_ + " cannot be read: there is not enough memory");
    } catch (const std::exception& e) {
        throw HiveError(name_ + " cannot be read: " + e.what());
    }
}

Image::Image(std::string name, std::unique_ptr<ReadSource> file, std::unique_ptr<ReadSource> log1,
             std::unique_ptr<ReadSource> log2, std::vector<std::string>& warnings)
    : name_(std::move(name)), file_(std::move(file)) {
    Guarded([&] { Open(std::move(log1), std::move(log2), warnings); });
}

void Image::Open(std::unique_ptr<ReadSource> log1, std::unique_ptr<ReadSource> log2,
                 std::vector<std::string>& warnings) {
    std::uint8_t header[f::base::kHeaderSize];
    const std::size_t got = file_->ReadAt(0, header, sizeof header);
    if (got < 4 || std::memcmp(header + f::base::kSignature, "regf", 4) != 0)
        throw HiveError(name_ + " is not a registry hive");
    // A header cut short is damage, while a file without the signature is not a hive at all.
    if (got < sizeof header) Damaged("the file ends inside its header");
    BaseBlock base = BaseBlock::Parse(header);
    if (base.major != 1)
        throw HiveError(name_ + " is a registry hive of an unknown format (version " +
                        std::to_string(base.major) + "." + std::to_string(base.minor) +
                        "; 1.x is read)");
    if (base.fileType != f::base::kHiveType)
        throw HiveError(name_ + " is a transaction log of a registry hive, not the hive itself");

    // Dirty when the checksum fails or the two sequence numbers differ; only then are the logs
    // read.
    const bool dirty = !base.checksumOk || base.primarySequence != base.secondarySequence;
    if (dirty) {
        Replay replay = ReplayLogs(base, log1.get(), log2.get());
        if (!base.checksumOk) {
            // Without a good header from the logs nothing can be trusted, so the hive is refused.
            // The larger minor version is kept: with header minor 5 and the log's 3, minor stays
            // 5.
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
    // binsSize must be a nonzero whole number of pages, and the root must start inside it; both
    // are checked after any replay.
    if (base.binsSize == 0 || base.binsSize % kPageSize != 0)
        Damaged("its header gives an impossible size (" + std::to_string(base.binsSize) + " bytes)");
    if (base.root >= base.binsSize) Damaged("its root key lies outside the file");
    root_ = base.root;
    binsSize_ = base.binsSize;
    minor_ = base.minor;
    // The header may claim far more than the file has; only what is really
    // there bounds counts and sizes.
    std::uint64_t inFile = SizeUpTo(*file_, got, std::uint64_t{kBaseBlockSize} + binsSize_);
    inFile = inFile > kBaseBlockSize ? inFile - kBaseBlockSize : 0;
    // Example: 64 pages of bins claimed, 10 held by the file, and replayed pages at page 3 and
    // page 12. Page 3 lies inside the file and adds nothing; page 12 makes held 13 pages and
    // content 11.
    std::uint64_t held = inFile, content = inFile;
    for (const auto& [offset, page] : replayed_) {
        if (offset + kPageSize <= inFile) continue;
        held = std::max<std::uint64_t>(held, offset + kPageSize);
        content += kPageSize;
    }
    // held_ bounds where a cell may lie. content_ approximates the bytes really available and
    // bounds how many keys, values and data bytes a record may claim.
    held_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(held, binsSize_));
    content_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(content, held_));
}

void Image::Damaged(const std::string& what) const { throw HiveError(name_ + " is damaged: " + what); }

// Every cell byte goes through here. A read that crosses a page boundary takes the first page's
// tail, then the next page's head, each from a replayed page or the cache.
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
                // The least recently used slot by clock_. clock_ is shared with the listing
                // caches, so its values only order uses and do not count them.
                page = &*std::min_element(cache_.begin(), cache_.end(),
                                          [](const Page& a, const Page& b) { return a.used < b.used; });
                // Cleared first: if ReadAt throws, the slot matches no page instead of keeping its
                // old index over half-replaced bytes.
                page->index = 0xFFFFFFFFu;
                page->valid = file_->ReadAt(kBaseBlockSize + static_cast<std::uint64_t>(index) * kPageSize,
                                            page->bytes.data(), kPageSize);
                page->index = index;
            }
            page->used = ++clock_;
            // valid may be short at the end of the file; the cached page still serves reads that
            // stay within its valid bytes.
            if (within + take > page->valid) Damaged("the file is cut short");
            std::memcpy(out, page->bytes.data() + within, take);
        }
        out += take;
        offset += static_cast<std::uint32_t>(take);
        size -= take;
    }
}

// Windows and hivex refuse a cell that is free or off the 8-byte grid; so
// does this, rather than read what a cell no longer holds.
Image::Cell Image::OpenCell(std::uint32_t offset, const char* what) {
    // A cell must start below held_ with room for at least 8 bytes, the smallest cell, before
    // held_.
    if (offset >= held_ || held_ - offset < 8)
        Damaged(std::string(what) + " lies outside the hive data (at " + Hex(offset) + ")");
    if (offset % f::cell::kAlignment != 0)
        Damaged(std::string(what) + " at " + Hex(offset) + " is not on a cell's boundary");
    std::uint8_t raw[f::cell::kSizeField];
    Read(offset, raw, sizeof raw);
    // A positive size means the cell is free; zero and other impossible values fall to the size
    // checks after it.
    const auto signedSize = static_cast<std::int32_t>(Le32(raw));
    if (signedSize > 0) Damaged(std::string(what) + " at " + Hex(offset) + " is in a free cell");
    // The negation is done in 64 bits: a field of 0x80000000 would overflow in 32 bits, and here
    // it becomes 2^31, which offset + size > held_ rejects.
    const std::uint64_t size = static_cast<std::uint64_t>(-static_cast<std::int64_t>(signedSize));
    if (size < 8 || size % f::cell::kAlignment != 0 || offset + size > held_)
        Damaged(std::string(what) + " at " + Hex(offset) + " has an impossible size");
    // The returned Cell starts after the size field and counts only data: a size field of -16 at
    // 0x1000 gives data at 0x1004, 12 bytes long.
    return {offset + f::cell::kSizeField, static_cast<std::uint32_t>(size - f::cell::kSizeField)};
}

std::vector<std::uint8_t> Image::ReadCell(const Cell& cell, std::size_t size, const char* what) {
    if (size > cell.size) Damaged(std::string(what) + " at " + Hex(cell.data - 4) + " is cut short");
    std::vector<std::uint8_t> bytes(size);
    if (size != 0) Read(cell.data, bytes.data(), size);
    return bytes;
}

std::vector<std::uint8_t> Image::ReadRecord(const Cell& cell, std::uint32_t offset,
                                            const char* signature, std::size_t size,
                                            const char* what) {
    // Only the two signature letters are read first, so a cell of another kind is named as such
    // rather than as cut short.
    const std::vector<std::uint8_t> head = ReadCell(cell, 2, what);
    if (head[0] != signature[0] || head[1] != signature[1])
        Damaged("the record at " + Hex(offset) + " is not " + what);
    return ReadCell(cell, size, what);
}

KeyNode Image::Key(std::uint32_t offset) {
    return Guarded([&] {
        // The fixed part up to the name is read first, then the whole record again with the name
        // length it gives; ReadCell bounds each read by the cell.
        const Cell cell = OpenCell(offset, "a key");
        std::vector<std::uint8_t> bytes = ReadRecord(cell, offset, "nk", f::nk::kName, "a key");
        KeyNode key;
        key.offset = offset;
        key.subkeyCount = Le32(&bytes[f::nk::kSubkeyCount]);
        key.subkeyList = Le32(&bytes[f::nk::kSubkeyList]);
        key.valueCount = Le32(&bytes[f::nk::kValueCount]);
        key.valueList = Le32(&bytes[f::nk::kValueList]);
        const std::uint16_t flags = Le16(&bytes[f::nk::kFlags]);
        const std::uint16_t nameLength = Le16(&bytes[f::nk::kNameLength]);
        bytes = ReadCell(cell, f::nk::kName + nameLength, "a key");
        key.name = DecodeName(bytes, f::nk::kName, nameLength, (flags & f::nk::kCompressedName) != 0);
        return key;
    });
}

// Reads the signature and the 16-bit count together. lf and lh take 8 bytes per element, li and ri
// 4; kind returns 'f', 'h', 'i', or 'r' for an index root.
Image::Leaf Image::OpenList(std::uint32_t offset, bool top, char& kind) {
    const Cell cell = OpenCell(offset, "a subkey list");
    const std::vector<std::uint8_t> head = ReadCell(cell, f::list::kElements, "a subkey list");
    const char a = static_cast<char>(head[0]), b = static_cast<char>(head[1]);
    std::uint32_t width = 0;
    if (a == 'l' && (b == 'f' || b == 'h')) width = f::list::kHintedWidth;
    else if ((a == 'l' || a == 'r') && b == 'i') width = f::list::kPlainWidth;
    else Damaged("the record at " + Hex(offset) + " is not a subkey list");
    // An index root may only be the top list; ri inside ri is refused, so the walk goes two levels
    // at most.
    if (a == 'r' && !top) Damaged("the subkey list at " + Hex(offset) + " nests index lists");
    const std::uint16_t count = Le16(&head[f::list::kCount]);
    // Elements must fit after the 4-byte head: 100 lf elements need 4 + 800 bytes of cell data.
    if (!Fits(cell.size, count, width, f::list::kElements))
        Damaged("a subkey list at " + Hex(offset) + " is cut short");
    kind = a == 'r' ? 'r' : b;
    return {cell, count, kind};
}

void Image::ForEachEntry(const KeyNode& key, const std::function<bool(const Entry&)>& visit) {
    // Returns before the list offset is used, so a key with no subkeys needs no list. kMinKeyCell
    // is 80 bytes, so 8192 bytes of content allow at most 102 subkeys.
    if (key.subkeyCount == 0) return;
    // Each subkey is a key node of its own, which takes a cell of at least
    // kMinKeyCell bytes: a count beyond that is damage, not a reason to loop.
    if (key.subkeyCount > content_ / f::kMinKeyCell)
        Damaged("the key at " + Hex(key.offset) + " claims too many subkeys");

    std::uint64_t seen = 0;
    // Returns false when the visit is over.
    auto walkLeaf = [&](const Leaf& leaf) {
        // seen counts keys across all leaves. Lists that together claim more than subkeyCount are
        // damage, and this check also bounds the walk.
        if (seen + leaf.count > key.subkeyCount)
            Damaged("the subkey lists of the key at " + Hex(key.offset) + " hold more keys than it has");
        seen += leaf.count;
        const std::uint32_t width = leaf.kind == 'i' ? f::list::kPlainWidth : f::list::kHintedWidth;
        std::array<std::uint8_t, 4096> chunk;
        for (std::uint32_t i = 0; i < leaf.count;) {
            // Elements are read in 4096-byte chunks, 512 lf/lh or 1024 li at a time, so a whole
            // list is never held at once; li entries carry hint 0.
            const std::uint32_t take = std::min<std::uint32_t>(leaf.count - i, chunk.size() / width);
            Read(leaf.cell.data + f::list::kElements + i * width, chunk.data(), take * width);
            for (std::uint32_t j = 0; j < take; ++j) {
                const std::uint8_t* at = &chunk[j * width];
                const Entry entry{Le32(at), width == f::list::kHintedWidth ? Le32(at + f::list::kHint) : 0,
                                  leaf.kind};
                // A visit that returns false stops this leaf and, through walkLeaf's result, the
                // remaining leaves.
                if (!visit(entry)) return false;
            }
            i += take;
        }
        return true;
    };

    char kind = 'i';
    const Leaf top = OpenList(key.subkeyList, true, kind);
    // A leaf list at the top is walked directly; only an index root needs its leaves gathered.
    if (kind != 'r') {
        walkLeaf(top);
        return;
    }
    // An index root names each leaf once; one that repeats a leaf would
    // multiply a small file into billions of keys.
    std::vector<std::uint32_t> leaves(top.count);
    if (top.count != 0) {
        std::vector<std::uint8_t> bytes(top.count * std::size_t{f::list::kPlainWidth});
        Read(top.cell.data + f::list::kElements, bytes.data(), bytes.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) leaves[i] = Le32(&bytes[f::list::kPlainWidth * i]);
    }
    std::vector<std::uint32_t> sorted = leaves;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
        Damaged("the subkey list at " + Hex(key.subkeyList) + " names the list at " + Hex(*twice) + " twice");
    for (std::uint32_t offset : leaves) {
        // Each leaf is opened as not top, so an index root among them is refused; each leaf's kind
        // overwrites kind.
        if (!walkLeaf(OpenList(offset, false, kind))) return;
    }
}

// A slot matches by list offset and subkey count. used 0 marks an empty or reset slot, which never
// matches, and a hit makes the slot the most recent.
Image::Listing* Image::FindListed(const KeyNode& key) {
    for (Listing& listing : listed_) {
        if (listing.list == key.subkeyList && listing.count == key.subkeyCount && listing.used != 0) {
            listing.used = ++clock_;
            return &listing;
        }
    }
    return nullptr;
}

const Image::Listing& Image::Listed(const KeyNode& key) {
    if (Listing* found = FindListed(key)) return *found;
    // The least recently used slot is reset before filling, so if the walk throws, the slot stays
    // empty rather than half filled.
    Listing& slot = *std::min_element(listed_.begin(), listed_.end(),
                                      [](const Listing& a, const Listing& b) { return a.used < b.used; });
    slot = Listing{};
    std::vector<Entry> entries;
    ForEachEntry(key, [&](const Entry& entry) {
        entries.push_back(entry);
        return true;
    });
    // A key listed twice would be enumerated twice, and would let a small
    // file claim any number of keys.
    std::vector<std::uint32_t> nodes(entries.size());
    std::transform(entries.begin(), entries.end(), nodes.begin(), [](const Entry& e) { return e.node; });
    std::sort(nodes.begin(), nodes.end());
    const auto twice = std::adjacent_find(nodes.begin(), nodes.end());
    if (twice != nodes.end())
        Damaged("the subkey lists of the key at " + Hex(key.offset) + " name the key at " + Hex(*twice) +
                " twice");
    // byHint pairs each hinted entry's key with its index: raw lh hints, lf hints through LfKey,
    // and no pair for li entries. After sorting, equal keys stay in list order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> byHint;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == 'h') byHint.emplace_back(entries[i].hint, i);
        if (entries[i].kind == 'f') byHint.emplace_back(LfKey(entries[i].hint), i);
    }
    std::sort(byHint.begin(), byHint.end());
    slot.list = key.subkeyList;
    slot.count = key.subkeyCount;
    slot.entries = std::move(entries);
    slot.byHint = std::move(byHint);
    slot.used = ++clock_;
    return slot;
}

std::optional<std::uint32_t> Image::FindSubkey(const KeyNode& key, std::u16string_view folded) {
    return Guarded([&]() -> std::optional<std::uint32_t> {
        // The lh hash of the name, absent for a non-ASCII name; an lh entry then never counts as
        // hinted and waits for the second pass.
        const std::optional<std::uint32_t> hash = LhHash(folded);
        auto hinted = [&](const Entry& entry) {
            if (entry.kind == 'h') return hash && entry.hint == *hash;
            if (entry.kind == 'f') return LfHintFits(entry.hint, folded);
            return false;
        };
        std::optional<std::uint32_t> found;
        // Keys whose hint fits first: usually the only one read.
        for (int pass = 0; pass < 2 && !found; ++pass) {
            auto check = [&](const Entry& entry) {
                // Each pass visits only its own half, hinted entries in pass 0 and the rest in
                // pass 1, so no key is read twice.
                if (hinted(entry) != (pass == 0)) return true;
                if (FoldCase(Key(entry.node).name) == folded) found = entry.node;
                return !found;
            };
            // A list already read for enumeration is not read again, and
            // only the keys whose hints fit are read first.
            if (const Listing* listing = FindListed(key)) {
                if (pass == 0) {
                    std::vector<std::uint32_t> fits;
                    // Both hint keys are searched, lh's hash and lf's packed letters, since the
                    // leaves under one index root may be of different kinds. check re-tests each
                    // found entry by its own kind's rule.
                    for (const auto hintKey : {hash, LfKeyOf(folded)}) {
                        if (!hintKey) continue;
                        const auto range = std::equal_range(
                            listing->byHint.begin(), listing->byHint.end(), std::make_pair(*hintKey, 0u),
                            [](const auto& a, const auto& b) { return a.first < b.first; });
                        for (auto it = range.first; it != range.second; ++it) fits.push_back(it->second);
                    }
                    // Sorted and made unique: the same index can come from both searches when the
                    // two keys are equal, and sorting restores list order, so the first matching
                    // key in the list wins.
                    std::sort(fits.begin(), fits.end());
                    fits.erase(std::unique(fits.begin(), fits.end()), fits.end());
                    for (std::uint32_t at : fits)
                        if (!check(listing->entries[at])) break;
                } else {
                    for (const Entry& entry : listing->entries)
                        if (!check(entry)) break;
                }
            } else {
                ForEachEntry(key, check);
            }
        }
        return found;
    });
}

std::optional<std::uint32_t> Image::SubkeyAt(const KeyNode& key, std::uint32_t index) {
    return Guarded([&]() -> std::optional<std::uint32_t> {
        const Listing& listing = Listed(key);
        if (index >= listing.entries.size()) return std::nullopt;
        return listing.entries[index].node;
    });
}

Image::Cell Image::ValueList(const KeyNode& key) {
    // Each value offset takes 4 bytes, so content_ / 4 is an upper bound: 4096 bytes of content
    // allow 1024 values.
    if (key.valueCount > content_ / f::list::kPlainWidth)
        Damaged("the key at " + Hex(key.offset) + " claims too many values");
    const Cell cell = OpenCell(key.valueList, "a value list");
    if (!Fits(cell.size, key.valueCount, f::list::kPlainWidth))
        Damaged("a value list at " + Hex(key.valueList) + " is cut short");
    return cell;
}

// Lists of more than 64 values are read once into the single valueListing_ slot, matched by offset
// and count. Shorter lists return null and are read directly each time.
Image::ValueListing* Image::ListedValues(const KeyNode& key) {
    constexpr std::uint32_t kShortList = 64;
    if (key.valueCount <= kShortList) return nullptr;
    ValueListing& listed = valueListing_;
    if (listed.list == key.valueList && listed.count == key.valueCount) return &listed;
    // Reset before filling: a count of 0 never matches a list of more than 64, so a throw leaves
    // nothing stale.
    listed = {};
    const Cell list = ValueList(key);
    std::vector<std::uint8_t> bytes(std::size_t{key.valueCount} * f::list::kPlainWidth);
    Read(list.data, bytes.data(), bytes.size());
    std::vector<std::uint32_t> values(key.valueCount);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = Le32(&bytes[f::list::kPlainWidth * i]);
    std::vector<std::uint8_t>().swap(bytes);
    // A value listed twice would be listed twice, and would let a small file
    // hand out a name of 16,383 characters millions of times.
    std::vector<std::uint32_t> sorted = values;
    std::ranges::sort(sorted);
    const auto twice = std::ranges::adjacent_find(sorted);
    if (twice != sorted.end())
        Damaged("the value list at " + Hex(key.valueList) + " names the value at " + Hex(*twice) + " twice");
    listed = {key.valueList, key.valueCount, std::move(values), {}};
    return &listed;
}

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
        if (key.valueCount == 0) return std::nullopt;
        if (ValueListing* listed = ListedValues(key)) {
            // Hashed at the first lookup: a list only enumerated needs none.
            if (listed->byHash.empty()) {
                std::vector<std::pair<std::uint64_t, std::uint32_t>> byHash(listed->values.size());
                // Builds the hash table by reading every value's name. One damaged value throws
                // and leaves byHash empty, so the next lookup tries again.
                for (std::uint32_t i = 0; i < byHash.size(); ++i)
                    byHash[i] = {FoldedHash(FoldCase(Value(listed->values[i]).name)), i};
                std::ranges::sort(byHash);
                listed->byHash = std::move(byHash);  // whole, or not at all when a value is damaged
            }
            const std::uint64_t hash = FoldedHash(folded);
            // In list order among equal hashes: the first of two equal names wins, as below.
            const auto first = std::ranges::lower_bound(listed->byHash, std::pair{hash, std::uint32_t{0}});
            for (auto it = first; it != listed->byHash.end() && it->first == hash; ++it)
                if (ValueNode value = Value(listed->values[it->second]); FoldCase(value.name) == folded)
                    return value;
            return std::nullopt;
        }
        const Cell list = ValueList(key);
        std::array<std::uint8_t, 4096> chunk;
        // 1024 offsets per 4096-byte chunk. The first value whose folded name matches wins, and
        // later values are never read.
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
        if (const ValueListing* listed = ListedValues(key))
            return index < listed->count ? std::optional(Value(listed->values[index])) : std::nullopt;
        const Cell list = ValueList(key);
        if (index >= key.valueCount) return std::nullopt;
        std::uint8_t raw[f::list::kPlainWidth];
        Read(list.data + index * f::list::kPlainWidth, raw, sizeof raw);
        return Value(Le32(raw));
    });
}

// The high bit marks data held in the offset field itself, at most 4 bytes; other data may not
// exceed content_. For example, 0x80000002 is 2 inline bytes, and 0x80000005 is damage.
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
    // Big data needs minor 4 or above, more than 16344 bytes and room for the db header.
    // Otherwise, or when the signature is not db, the cell holds the data directly.
    if (minor_ >= f::db::kFromMinor && size > f::db::kSegment && cell.size >= f::db::kSize) {
        const std::vector<std::uint8_t> head = ReadCell(cell, f::db::kSize, "a value's data");
        if (head[0] == 'd' && head[1] == 'b') {
            const std::uint16_t segments = Le16(&head[f::db::kSegmentCount]);
            // Segments needed, rounded up: 40000 bytes need 3, holding 16344, 16344 and 7312
            // bytes. Extra segments listed in the record are ignored.
            const std::uint32_t needed = (size + f::db::kSegment - 1) / f::db::kSegment;
            if (segments < needed) Damaged("a value's data at " + Hex(value.dataOffset) + " is cut short");
            const Cell list = OpenCell(Le32(&head[f::db::kSegmentList]), "a value's data");
            const std::vector<std::uint8_t> offsets =
                ReadCell(list, std::size_t{f::list::kPlainWidth} * needed, "a value's data");
            std::vector<Cell> parts;
            std::uint32_t found = 0;
            for (std::uint32_t i = 0; i < needed; ++i) {
                const Cell segment = OpenCell(Le32(&offsets[f::list::kPlainWidth * i]), "a value's data");
                const std::uint32_t take = std::min(size - found, f::db::kSegment);
                // Each segment contributes only take bytes of its cell, so the parts add up to
                // exactly size.
                if (take > segment.size) Damaged("a part of a value's data is cut short");
                parts.push_back({segment.data, take});
                found += take;
            }
            // Parts that share a cell would let a small file hand out any
            // amount of data.
            std::vector<std::uint32_t> starts(parts.size());
            std::transform(parts.begin(), parts.end(), starts.begin(), [](const Cell& c) { return c.data; });
            std::sort(starts.begin(), starts.end());
            const auto twice = std::adjacent_find(starts.begin(), starts.end());
            if (twice != starts.end())
                Damaged("a value's data at " + Hex(value.dataOffset) + " uses the cell at " +
                        Hex(*twice - f::cell::kSizeField) + " twice");
            return parts;
        }
    }
    if (size > cell.size) Damaged("a value's data at " + Hex(value.dataOffset) + " is cut short");
    return {{cell.data, size}};
}

void Image::ReadData(const ValueNode& value, const Sink& sink) {
    Guarded([&] {
        const std::uint32_t size = DataSize(value);
        if ((value.rawSize & f::vk::kInlineData) != 0) {
            std::uint8_t data[f::vk::kMaxInline];
            // Inline bytes come from dataOffset, lowest byte first: size 2 with dataOffset
            // 0x00001234 gives 0x34, then 0x12.
            for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(value.dataOffset >> (8 * i));
            if (size != 0) sink(data, size);
            return;
        }
        if (size == 0) return;
        std::vector<std::uint8_t> piece;
        for (const Cell& part : DataParts(value, size)) {
            for (std::uint32_t done = 0; done < part.size;) {
                // At most 64 KB per sink call, with one buffer reused, so memory stays bounded
                // whatever the value's size.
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
        // Reserves the checked size once; ReadData delivers exactly that many bytes, in order.
        data.reserve(DataSize(value));
        ReadData(value, [&](const std::uint8_t* bytes, std::size_t size) { data.insert(data.end(), bytes, bytes + size); });
        return data;
    });
}

}  // namespace hive

}  // namespace pondrake
