#include "WineRegistryStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "CaseFold.h"
#include "WineLinks.h"

namespace pondrake {
namespace {

using wine::Interest;
using wine::Joined;
using wine::KeptLines;
using wine::KeyValues;
using wine::Pass;
using Parts = wine::Parts;
using wine::PartsView;

// Key lines one pass keeps for the families it reads, or one for each
// kFileBytesPerRecord bytes of a larger file (a kept line takes 40 bytes and
// its name); past this it keeps only a stretch of the keys asked for, so that
// memory stays bounded.
constexpr std::size_t kMaxFamilyRecords = 200000;
constexpr std::uint64_t kFileBytesPerRecord = 64;

}  // namespace

WineRegistryStore::WineRegistryStore(std::unique_ptr<ReadSource> file, std::string name)
    : file_(std::move(file)),
      name_(std::move(name)),
      data_(file_.get(), name_),
      passes_(kMaxFamilyRecords, kFileBytesPerRecord) {
    if (!file_) return;
    lineBlock_.file = file_.get();
    wine::LineReader in(*file_, 0);
    std::string line;
    for (int c; line.size() < 32 && (c = in.Get()) != wine::LineReader::kEnd;)
        line.push_back(static_cast<char>(c));
    if (!wine::IsRegistryHeader(line))
        throw WineRegistryError(name_ + " is not a Wine registry file");
}

std::optional<std::span<const KeptLines>> WineRegistryStore::Lookup(PartsView target,
                                                                    std::u16string_view joined,
                                                                    int hops, Reached& reached) {
    if (target.size() > wine::kMaxKeyDepth) return std::nullopt;
    const Pass* pass = file_ ? &passes_.For(*file_, target) : nullptr;

    bool exists = target.empty();  // the root always is there
    std::span<const KeptLines> own;
    // Keys on the way with lines of their own, by depth, from the top.
    std::vector<std::pair<std::size_t, std::span<const KeptLines>>> above;
    if (pass != nullptr) {
        for (const Interest& interest : pass->interests)
            if (!interest.family && interest.below && std::ranges::equal(interest.parts, target))
                exists = true;
        own = pass->Find(joined);
        exists = exists || !own.empty() || pass->Below(joined);
        // Each key on the way is a start of the joined path.
        std::size_t prefix = 0;
        for (std::size_t depth = 0; depth + 1 < target.size(); ++depth) {
            prefix += target[depth].size() + 1;
            if (const auto lines = pass->Find(joined.substr(0, prefix)); !lines.empty())
                above.emplace_back(depth + 1, lines);
        }
    }

    // Wine follows the first link on the way, and a link that is the key itself.
    // Not followed here: Wine's loader already follows a link made by earlier
    // lines when it creates a key line's key, so a key line below a link that
    // comes after the link's own section gives a key below the link's target.
    const auto follow = [&](std::span<const KeptLines> link,
                            std::size_t depth) -> std::optional<std::span<const KeptLines>> {
        const KeyValues values = Kept(link);
        const auto value = Find(values, wine::kLinkValueName);
        if (!value) return std::nullopt;
        if (hops >= wine::kMaxLinkHops) {
            reached.tooManyLinks = true;
            return std::nullopt;
        }
        auto to = wine::LinkTarget(Reread(values, *value), data_);
        if (!to) return std::nullopt;
        to->insert(to->end(), target.begin() + static_cast<std::ptrdiff_t>(depth), target.end());
        return Lookup(*to, Joined(*to), hops + 1, reached);
    };
    const auto isLink = [](const KeptLines& lines) { return lines.link; };
    for (const auto& [depth, lines] : above)
        if (std::ranges::any_of(lines, isLink)) return follow(lines, depth);
    if (!exists) return std::nullopt;
    if (std::ranges::any_of(own, isLink)) return follow(own, target.size());
    reached.parts.assign(target.begin(), target.end());
    return own;
}

WineRegistryStore::Opened WineRegistryStore::OpenPath(PartsView folded) {
    std::u16string joined = Joined(folded);
    if (const auto known = opened_.find(joined); known != opened_.end()) {
        if (held_ == known->second) held_.reset();  // in use again
        return {known->second};
    }
    Reached reached;
    const auto lines = Lookup(folded, joined, 0, reached);
    // A missing key is not remembered: asking again costs no pass, and a run
    // may ask for thousands.
    if (!lines) return {0, reached.tooManyLinks ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND};
    Key key{Parts(folded.begin(), folded.end()), std::move(reached.parts), Kept(*lines),
            std::nullopt};
    Node node = keys_.size();
    if (freed_.empty()) {
        keys_.push_back(std::move(key));
    } else {
        node = freed_.back();
        freed_.pop_back();
        keys_[node] = std::move(key);
    }
    opened_.emplace(std::move(joined), node);
    return {node};
}

void WineRegistryStore::Release(Node id) {
    if (id == root_ || id >= keys_.size() || id == held_) return;
    // The probe opens a key again right after closing it: the last key let go
    // stays until another one is.
    if (held_) {
        opened_.erase(Joined(keys_[*held_].path));
        keys_[*held_] = Key{};
        freed_.push_back(*held_);
    }
    held_ = id;
}

KeyValues WineRegistryStore::Kept(std::span<const KeptLines> lines) {
    KeyValues values;
    switch (lines.empty() ? wine::KeptRead::Read : wine::ReadKept(*file_, lines, values)) {
        case wine::KeptRead::Read: return values;
        case wine::KeptRead::Moved: throw WineRegistryError(name_ + " changed while it was read");
        case wine::KeptRead::TooLarge: break;
    }
    throw WineRegistryError(name_ + " holds a key with more values than can be read");
}

// The root is always there: its own values (rare) are read when asked for,
// so that handing it out costs no pass.
RegistryStore::Node WineRegistryStore::Root() {
    if (!root_) {
        root_ = keys_.size();
        keys_.push_back(Key{{}, {}, {}, std::nullopt, false});
    }
    return *root_;
}

KeyValues& WineRegistryStore::ValuesOf(Node id) {
    Key& key = keys_.at(id);
    if (!key.valuesRead) {
        const Opened opened = OpenPath(key.path);  // the deque keeps `key` where it is
        if (opened.status == ERROR_SUCCESS) key.values = keys_.at(opened.key).values;
        key.valuesRead = true;
    }
    return key.values;
}

RegStatus WineRegistryStore::Open(Node from, std::span<const std::u16string> parts, Node& found) {
    // From the root, the parts are the path: a long one is not copied.
    const Parts& base = keys_.at(from).path;
    Opened opened;
    if (base.empty()) {
        opened = OpenPath(parts);
    } else {
        Parts path = base;
        path.insert(path.end(), parts.begin(), parts.end());
        opened = OpenPath(path);
    }
    if (opened.status == ERROR_SUCCESS) found = opened.key;
    return opened.status;
}

std::optional<std::u16string> WineRegistryStore::SubkeyName(Node id, std::uint32_t index) {
    Key& key = keys_.at(id);
    if (!key.subkeys) {
        std::set<std::u16string, FoldedLess> children;  // each as first spelt
        if (file_) {
            Pass pass;
            pass.interests.push_back(Interest{key.reached});
            pass.children = &children;
            wine::Scan(*file_, pass, kMaxFamilyRecords);
        }
        Names& names = key.subkeys.emplace();
        names.ends.reserve(children.size());
        while (!children.empty()) {  // each node goes as its name is copied
            names.text += children.extract(children.begin()).value();
            names.ends.push_back(names.text.size());
        }
        names.text.shrink_to_fit();
    }
    const Names& names = *key.subkeys;
    if (index >= names.ends.size()) return std::nullopt;
    const std::size_t start = index == 0 ? 0 : names.ends[index - 1];
    return names.text.substr(start, names.ends[index] - start);
}

// Value lines are short as a rule; a long one is read on in pieces.
constexpr std::size_t kValueLineBuffer = 512;

const WineRegistryStore::LineRead& WineRegistryStore::ValueOn(std::uint64_t line) {
    if (!lastValue_ || lastValue_->line != line) {
        std::optional<wine::StoredValue> value;
        std::uint64_t end = 0;
        if (file_) {
            wine::LineReader in(lineBlock_, line, kValueLineBuffer);
            value = wine::ReadValue(in, true);
            end = in.Offset();
        }
        if (!value) throw WineRegistryError(name_ + " changed while it was read");
        lastValue_.emplace(LineRead{line, end, std::move(*value)});
    }
    return *lastValue_;
}

std::size_t WineRegistryStore::Block::ReadAt(std::uint64_t offset, void* into, std::size_t size) {
    if (size > kBytes) return file->ReadAt(offset, into, size);
    // A block that ends before it is full ends at the end of the file.
    const bool held =
        bytes_ && offset >= base_ &&
        (offset + size <= base_ + held_ || (held_ < kBytes && offset <= base_ + held_));
    if (!held) {
        if (!bytes_) bytes_ = std::make_unique<char[]>(kBytes);
        base_ = offset;
        held_ = file->ReadAt(offset, bytes_.get(), kBytes);
    }
    const std::size_t n = std::min<std::uint64_t>(size, base_ + held_ - offset);
    std::memcpy(into, bytes_.get() + (offset - base_), n);
    return n;
}

std::u16string WineRegistryStore::NameOn(std::uint64_t line) {
    std::u16string name;
    if (lastValue_ && lastValue_->line == line) return lastValue_->value.name;
    if (!file_) throw WineRegistryError(name_ + " changed while it was read");
    wine::LineReader in(lineBlock_, line, kValueLineBuffer);
    if (!wine::ReadValueName(in, &name))
        throw WineRegistryError(name_ + " changed while it was read");
    return name;
}

const wine::StoredValue& WineRegistryStore::Reread(const KeyValues& values, std::size_t index) {
    const LineRead& read = ValueOn(values.Line(index));
    if (!values.Holds(index, FoldCase(read.value.name), read.end))
        throw WineRegistryError(name_ + " changed while it was read");
    return read.value;
}

RegistryStore::Value WineRegistryStore::Told(const KeyValues& values, std::size_t index) {
    const wine::StoredValue& value = Reread(values, index);
    const std::uint64_t line = values.Line(index), spelt = values.SpeltAt(index);
    // Counting short data again costs little; long data's count is kept.
    return Value{spelt == line ? value.name : NameOn(spelt), value.type, line,
                 value.bytes ? nullptr : &ansiSizes_[line]};
}

std::optional<RegistryStore::Value> WineRegistryStore::ValueAt(Node key, std::uint32_t index) {
    const KeyValues& values = ValuesOf(key);
    if (index >= values.Size()) return std::nullopt;
    return Told(values, index);
}

std::optional<std::u16string> WineRegistryStore::ValueNameAt(Node key, std::uint32_t index) {
    const KeyValues& values = ValuesOf(key);
    if (index >= values.Size()) return std::nullopt;
    return NameOn(values.SpeltAt(index));
}

std::optional<std::size_t> WineRegistryStore::Find(const KeyValues& values,
                                                   std::u16string_view folded) {
    return values.Find(
        [&](std::size_t index) { return CompareFolded(NameOn(values.Line(index)), folded); });
}

std::optional<RegistryStore::Value> WineRegistryStore::FindValue(Node key,
                                                                 std::u16string_view folded) {
    const KeyValues& values = ValuesOf(key);
    const auto index = Find(values, folded);
    if (!index) return std::nullopt;
    return Told(values, *index);
}

void WineRegistryStore::ReadData(const Value& value, const DataPieces& pieces) {
    data_.Stream(ValueOn(value.ref).value, [&](std::string_view piece) {
        pieces(std::span(reinterpret_cast<const BYTE*>(piece.data()), piece.size()));
    });
}

std::uint64_t WineRegistryStore::DataSize(const Value& value) {
    return data_.Size(ValueOn(value.ref).value);
}

}  // namespace pondrake
