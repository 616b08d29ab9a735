/*
 * Keeps an in-memory registry as a tree of keys and exposes it to AnsiRegistry through
 * MemoryStore. Each key owns its children through unique_ptr and indexes them twice: by
 * case-folded name for lookups and by upper-cased name for enumeration order. Values live in a
 * vector, with a folded-name index to their positions. MemoryStore passes keys and values as their
 * own addresses, and the constructor binds root_ to the store's root after handing the store to
 * the base class.
 */
#include "MemoryRegistry.h"

#include <iterator>

#include "CaseFold.h"

namespace pondrake {
namespace {

using Key = MemoryRegistry::Key;

// Nodes are the keys' addresses; a value's ref is its own.
class MemoryStore final : public RegistryStore {
public:
    Key root{u""};

    Node Root() override { return NodeOf(&root); }

    // Child matches folded names, so each part must arrive already case-folded. The walk stops at
    // the first missing part and leaves found untouched.
    RegStatus Open(Node from, std::span<const std::u16string> parts, Node& found) override {
        const Key* key = KeyOf(from);
        for (const std::u16string& part : parts) {
            key = key->Child(part);
            if (key == nullptr) return ERROR_FILE_NOT_FOUND;
        }
        found = NodeOf(key);
        return ERROR_SUCCESS;
    }

    // std::next steps through the map, so reaching an index costs time linear in that index.
    std::optional<std::u16string> SubkeyName(Node key, std::uint32_t index) override {
        const auto& subkeys = KeyOf(key)->SortedSubkeys();
        if (index >= subkeys.size()) return std::nullopt;
        return std::next(subkeys.begin(), index)->second->Name();
    }

    std::optional<Value> FindValue(Node key, std::u16string_view folded) override {
        return Described(KeyOf(key)->FindValue(folded));
    }

    std::optional<Value> ValueAt(Node key, std::uint32_t index) override {
        const auto& values = KeyOf(key)->Values();
        return Described(index < values.size() ? &values[index] : nullptr);
    }

    void ReadData(const Value& value, const DataPieces& pieces) override { pieces(DataOf(value)); }
    std::uint64_t DataSize(const Value& value) override { return DataOf(value).size(); }

private:
    static Node NodeOf(const Key* key) { return reinterpret_cast<std::uintptr_t>(key); }
    static const Key* KeyOf(Node node) { return reinterpret_cast<const Key*>(node); }
    static std::optional<Value> Described(const MemoryRegistry::Value* value) {
        if (value == nullptr) return std::nullopt;
        // ref is the Value's own address, which DataOf casts back to reach the bytes.
        return Value{value->name, value->type, reinterpret_cast<std::uintptr_t>(value)};
    }
    static const std::vector<BYTE>& DataOf(const Value& value) {
        return reinterpret_cast<const MemoryRegistry::Value*>(value.ref)->data;
    }
};

}  // namespace

Key::~Key() {
    // Children are moved into a work list, so every key is destroyed with empty subkeys_ and no
    // destructor recurses.
    std::vector<std::unique_ptr<Key>> doomed = std::move(subkeys_);
    while (!doomed.empty()) {
        std::unique_ptr<Key> key = std::move(doomed.back());
        doomed.pop_back();
        for (auto& sub : key->subkeys_) doomed.push_back(std::move(sub));
        key->subkeys_.clear();
    }
}

Key& Key::Sub(std::u16string_view path) {
    Key* key = this;
    for (std::u16string_view part : KeyPathParts(path)) {
        auto folded = FoldCase(part);
        auto found = key->subkeyIndex_.find(folded);
        if (found == key->subkeyIndex_.end()) {
            key->subkeys_.push_back(std::make_unique<Key>(std::u16string(part)));
            // sorted_ orders by upper-cased name, so "b" and "A" enumerate as "A", "b".
            key->sorted_.emplace(UpperCase(part), key->subkeys_.back().get());
            found = key->subkeyIndex_.emplace(std::move(folded), key->subkeys_.back().get()).first;
        }
        key = found->second;
    }
    return *key;
}

Key* Key::Find(std::u16string_view path) {
    Key* key = this;
    for (std::u16string_view part : KeyPathParts(path)) {
        key = key->Child(FoldCase(part));
        if (key == nullptr) return nullptr;
    }
    return key;
}

Key* Key::Child(std::u16string_view folded) const {
    const auto it = subkeyIndex_.find(std::u16string(folded));
    return it == subkeyIndex_.end() ? nullptr : it->second;
}

void Key::Set(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    // emplace leaves an existing entry alone. added is false for a known name, and a new entry's
    // index is the position push_back is about to fill.
    auto [it, added] = valueIndex_.emplace(FoldCase(name), values_.size());
    if (added) {
        values_.push_back(Value{std::u16string(name), type, std::move(data)});
    } else {
        values_[it->second].type = type;
        values_[it->second].data = std::move(data);
    }
}

const MemoryRegistry::Value* Key::FindValue(std::u16string_view folded) const {
    const auto it = valueIndex_.find(std::u16string(folded));
    return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

MemoryRegistry::MemoryRegistry(const AnsiCodePage& codePage)
    : AnsiRegistry(std::make_unique<MemoryStore>(), codePage),
      root_(static_cast<MemoryStore&>(Store()).root) {}

}  // namespace pondrake
