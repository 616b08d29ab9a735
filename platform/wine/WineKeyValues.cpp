#include "WineKeyValues.h"

#include <algorithm>
#include <numeric>

#include "CaseFold.h"
#include "NameHash.h"
#include "WineRegistryText.h"

namespace pondrake::wine {

static_assert(kMaxValueNameChars <= UINT16_MAX, "a name's length is kept in one unit");

// Hashes the folded name, then the extent in four 16-bit pieces, low first: extent 0x10002 adds 2,
// 1, 0, 0.
std::uint32_t KeyValues::Check(std::u16string_view folded, std::uint64_t extent) {
    // The folded name and how far the data reaches.
    NameHash<std::uint32_t> hash;
    hash.Add(folded);
    for (int shift = 0; shift < 64; shift += 16)
        hash.Add(static_cast<std::uint16_t>(extent >> shift));
    return hash.Value();
}

// spelt_ is filled in increasing index order by Order, which is what lets lower_bound search it.
std::uint64_t KeyValues::SpeltAt(std::size_t index) const {
    const auto it =
        std::ranges::lower_bound(spelt_, index, {}, [](const auto& entry) { return entry.first; });
    return it != spelt_.end() && it->first == index ? it->second : lines_[index];
}

// order(i) below zero means entry i sorts before the target, above zero after it. The search first
// probes from finger_ at growing steps, then halves. From finger_ 10, with the target further on,
// it probes 10, 11, 13, 17 and so on until one lands past the target, then halves between the last
// two probes. A first probe past the target halves over [0, 10).
std::optional<std::size_t> KeyValues::Find(const std::function<int(std::size_t)>& order) const {
    std::size_t low = 0, high = lines_.size();
    // Galloping on from the value found last, then halving.
    if (finger_ < high) {
        std::size_t at = finger_, step = 0;
        for (;;) {
            const int c = order(at);
            if (c == 0) return finger_ = at;
            if (c > 0) {
                high = at;
                break;
            }
            low = at + 1;
            step = step == 0 ? 1 : step * 2;
            if (low + step - 1 >= high) break;
            at = low + step - 1;
        }
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int c = order(middle);
        if (c == 0) return finger_ = middle;
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return std::nullopt;
}

// Each name takes one extra unit for its length. Returns false once either total no longer fits in
// 32 bits, since offsets and sort indices are kept as uint32.
bool KeyValues::Count(std::u16string_view name) {
    ++countedNames_;
    countedUnits_ += name.size() + 1;
    return countedUnits_ <= UINT32_MAX && countedNames_ <= UINT32_MAX;
}

// Reserves on the first Add from Count's totals, so every value must be counted before any is
// added. Each name is stored as a length unit followed by its units.
void KeyValues::Add(std::uint64_t line, std::uint64_t end, std::u16string_view name) {
    if (lines_.empty()) {
        lines_.reserve(countedNames_);
        checks_.reserve(countedNames_);
        nameAt_.reserve(countedNames_);
        names_.reserve(countedUnits_);
    }
    lines_.push_back(line);
    checks_.push_back(Check(FoldCase(name), end - line));
    nameAt_.push_back(static_cast<std::uint32_t>(names_.size()));
    names_.push_back(static_cast<char16_t>(name.size()));
    names_ += name;
}

void KeyValues::Order() {
    const auto name = [this](std::uint32_t value) {
        const std::uint32_t at = nameAt_[value];
        return std::u16string_view(names_).substr(at + 1, names_[at]);
    };
    const FoldedLess less;
    // Values were added in file order: a tie goes to the earlier line.
    std::vector<std::uint32_t> order(lines_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
        const auto x = name(a), y = name(b);
        if (less(x, y)) return true;
        if (less(y, x)) return false;
        return a < b;
    });
    std::size_t kept = 0;
    for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first;
        while (last + 1 < order.size() && !less(name(order[first]), name(order[last + 1]))) ++last;
        // Only the first and last spellings of a group are compared. When they differ, SpeltAt
        // later answers with the first value's line.
        if (name(order[first]) != name(order[last]))
            spelt_.emplace_back(kept, lines_[order[first]]);
        // The group keeps its last-added value. kept never passes first, so the compaction can run
        // in place.
        order[kept++] = order[last];
        first = last + 1;
    }
    order.resize(kept);
    // Names are not needed after ordering, since lookups go through checks_ and lines_.
    std::u16string().swap(names_);  // their memory goes, not only what they hold
    std::vector<std::uint32_t>().swap(nameAt_);
    std::vector<std::uint64_t> lines(kept);
    std::vector<std::uint32_t> checks(kept);
    for (std::size_t i = 0; i < kept; ++i)
        lines[i] = lines_[order[i]], checks[i] = checks_[order[i]];
    lines_ = std::move(lines);
    checks_ = std::move(checks);
    spelt_.shrink_to_fit();
}

}  // namespace pondrake::wine
