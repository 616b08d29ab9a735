// Key nodes and their subkey lists: lf and lh leaves with name hints, li
// leaves without, and ri index roots over leaves. A lookup uses the hints to
// choose what it reads first, never to decide what it finds.
#include <algorithm>

#include "CaseFold.h"
#include "HiveImageParts.h"

namespace pondrake::hive {
namespace {

namespace f = format;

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

// An lf hint as compared: its letters in lower case.
std::uint32_t LfKey(std::uint32_t hint) {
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
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < 4 && i < folded.size(); ++i) {
        if (folded[i] >= 0x80) return std::nullopt;
        key |= static_cast<std::uint32_t>(folded[i]) << (8 * i);
    }
    return key;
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

KeyNode Image::Key(std::uint32_t offset) {
    return Guarded([&] {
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
        key.name =
            DecodeName(bytes, f::nk::kName, nameLength, (flags & f::nk::kCompressedName) != 0);
        return key;
    });
}

Image::Leaf Image::OpenList(std::uint32_t offset, bool top, char& kind) {
    const Cell cell = OpenCell(offset, "a subkey list");
    const std::vector<std::uint8_t> head = ReadCell(cell, f::list::kElements, "a subkey list");
    const char a = static_cast<char>(head[f::cell::kSignature]);
    const char b = static_cast<char>(head[f::cell::kSignature + 1]);
    std::uint32_t width = 0;
    if (a == 'l' && (b == 'f' || b == 'h'))
        width = f::list::kHintedWidth;
    else if ((a == 'l' || a == 'r') && b == 'i')
        width = f::list::kPlainWidth;
    else
        Damaged("the record at " + Hex(offset) + " is not a subkey list");
    if (a == 'r' && !top) Damaged("the subkey list at " + Hex(offset) + " nests index lists");
    const std::uint16_t count = Le16(&head[f::list::kCount]);
    if (!Fits(cell.size, count, width, f::list::kElements))
        Damaged("a subkey list at " + Hex(offset) + " is cut short");
    kind = a == 'r' ? 'r' : b;
    return {cell, count, kind};
}

void Image::ForEachEntry(const KeyNode& key, const std::function<bool(const Entry&)>& visit) {
    if (key.subkeyCount == 0) return;
    // Each subkey is a key node of its own, which takes a cell of at least
    // kMinKeyCell bytes: a count beyond that is damage, not a reason to loop.
    if (key.subkeyCount > content_ / f::kMinKeyCell)
        Damaged("the key at " + Hex(key.offset) + " claims too many subkeys");

    std::uint64_t seen = 0;
    // Returns false when the visit is over.
    auto walkLeaf = [&](const Leaf& leaf) {
        if (seen + leaf.count > key.subkeyCount)
            Damaged("the subkey lists of the key at " + Hex(key.offset) +
                    " hold more keys than it has");
        seen += leaf.count;
        const std::uint32_t width = leaf.kind == 'i' ? f::list::kPlainWidth : f::list::kHintedWidth;
        std::array<std::uint8_t, 4096> chunk;
        for (std::uint32_t i = 0; i < leaf.count;) {
            const std::uint32_t take =
                std::min<std::uint32_t>(leaf.count - i, chunk.size() / width);
            Read(leaf.cell.data + f::list::kElements + i * width, chunk.data(), take * width);
            for (std::uint32_t j = 0; j < take; ++j) {
                const std::uint8_t* at = &chunk[j * width];
                const Entry entry{Le32(at),
                                  width == f::list::kHintedWidth ? Le32(at + f::list::kHint) : 0,
                                  leaf.kind};
                if (!visit(entry)) return false;
            }
            i += take;
        }
        return true;
    };

    char kind = 'i';
    const Leaf top = OpenList(key.subkeyList, true, kind);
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
        for (std::size_t i = 0; i < leaves.size(); ++i)
            leaves[i] = Le32(&bytes[f::list::kPlainWidth * i]);
    }
    std::vector<std::uint32_t> sorted = leaves;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
        Damaged("the subkey list at " + Hex(key.subkeyList) + " names the list at " + Hex(*twice) +
                " twice");
    for (std::uint32_t offset : leaves) {
        if (!walkLeaf(OpenList(offset, false, kind))) return;
    }
}

Image::Listing* Image::FindListed(const KeyNode& key) {
    for (Listing& listing : listed_) {
        if (listing.list == key.subkeyList && listing.count == key.subkeyCount &&
            listing.used != 0) {
            listing.used = ++clock_;
            return &listing;
        }
    }
    return nullptr;
}

const Image::Listing& Image::Listed(const KeyNode& key) {
    if (Listing* found = FindListed(key)) return *found;
    Listing& slot =
        *std::min_element(listed_.begin(), listed_.end(),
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
    std::transform(entries.begin(), entries.end(), nodes.begin(),
                   [](const Entry& e) { return e.node; });
    std::sort(nodes.begin(), nodes.end());
    const auto twice = std::adjacent_find(nodes.begin(), nodes.end());
    if (twice != nodes.end())
        Damaged("the subkey lists of the key at " + Hex(key.offset) + " name the key at " +
                Hex(*twice) + " twice");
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
                if (hinted(entry) != (pass == 0)) return true;
                if (FoldCase(Key(entry.node).name) == folded) found = entry.node;
                return !found;
            };
            // A list already read for enumeration is not read again, and
            // only the keys whose hints fit are read first.
            if (const Listing* listing = FindListed(key)) {
                if (pass == 0) {
                    std::vector<std::uint32_t> fits;
                    for (const auto hintKey : {hash, LfKeyOf(folded)}) {
                        if (!hintKey) continue;
                        const auto range = std::equal_range(
                            listing->byHint.begin(), listing->byHint.end(),
                            std::make_pair(*hintKey, 0u),
                            [](const auto& a, const auto& b) { return a.first < b.first; });
                        for (auto it = range.first; it != range.second; ++it)
                            fits.push_back(it->second);
                    }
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

}  // namespace pondrake::hive
