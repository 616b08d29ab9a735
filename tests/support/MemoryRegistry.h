#pragma once
// A registry held in memory, for tests and benchmarks: names compared
// case-insensitively, values enumerated in the order they were added,
// subkeys in Windows' order, data kept as Windows keeps it (strings as
// UTF-16LE bytes). Filled through its builder; answers the calls as every
// registry file does (AnsiRegistry).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AnsiCodePage.h"
#include "AnsiRegistry.h"
#include "RegistryData.h"

namespace pondrake {

class MemoryRegistry final : public AnsiRegistry {
public:
    struct Value {
        std::u16string name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    class Key {
    public:
        explicit Key(std::u16string name) : name_(std::move(name)) {}
        // Takes the keys below apart one level at a time: a path of any depth
        // must not cost stack.
        ~Key();
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;

        const std::u16string& Name() const { return name_; }
        // Finds or creates the key below this one; path parts split at "\".
        Key& Sub(std::u16string_view path);
        Key* Find(std::u16string_view path);
        Key* Child(std::u16string_view folded) const;
        // Adds a value at the end, or replaces the type and data of the value
        // of that name in place (it keeps its position and first spelling).
        void Set(std::u16string_view name, DWORD type, std::vector<BYTE> data);
        const Value* FindValue(std::u16string_view folded) const;
        const std::vector<Value>& Values() const { return values_; }
        // Subkeys in the order Windows lists them: by upper-cased name.
        const std::map<std::u16string, Key*>& SortedSubkeys() const { return sorted_; }

    private:
        std::u16string name_;
        std::vector<std::unique_ptr<Key>> subkeys_;
        std::unordered_map<std::u16string, Key*> subkeyIndex_;
        std::map<std::u16string, Key*> sorted_;
        std::vector<Value> values_;
        std::unordered_map<std::u16string, std::size_t> valueIndex_;
    };

    explicit MemoryRegistry(const AnsiCodePage& codePage);

    Key& LocalMachine() { return root_; }

private:
    Key& root_;
};

}  // namespace pondrake
