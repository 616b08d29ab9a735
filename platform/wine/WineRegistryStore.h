#pragma once
// HKEY_LOCAL_MACHINE of a Wine prefix as keys and values, read from its
// system.reg: paths and names come in folded, names and data go out as Wine
// keeps them (UTF-16, data as Windows stores it). Handles, views and the ANSI
// calls are the caller's. A key asked for costs one pass over the file that
// also reads its siblings, the same key in the other view (below
// SOFTWARE\Wow6432Node, or not) and whether that node exists: the probe asks
// for those next.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReadSource.h"
#include "RegistryApi.h"
#include "WineScan.h"
#include "WineValueData.h"

namespace pondrake {

class WineRegistryStore {
public:
    using Parts = wine::Parts;
    using KeyId = std::size_t;
    using Value = wine::StoredValue;

    // Reads `file` (`name` stands for it in messages); no file: only an empty
    // root. Throws WineRegistryError when its first line is not Wine's.
    WineRegistryStore(std::unique_ptr<ReadSource> file, std::string name);
    WineRegistryStore(const WineRegistryStore&) = delete;
    WineRegistryStore& operator=(const WineRegistryStore&) = delete;

    bool HasFile() const { return file_ != nullptr; }
    const std::string& Name() const { return name_; }

    struct Opened {
        KeyId key = 0;
        RegStatus status = ERROR_SUCCESS;  // else ERROR_FILE_NOT_FOUND or
                                           // ERROR_INVALID_PARAMETER (too many links)
    };
    // The key at a path of folded parts from the root, past any links.
    Opened Open(const Parts& folded);

    // The index-th subkey's name in Wine's order (by folded name, each as first
    // spelt); nothing past the last. The list is read once per key.
    const std::u16string* SubkeyName(KeyId key, std::size_t index);

    // Values sorted by folded name, as Wine hands them out.
    const Value* ValueAt(KeyId key, std::size_t index) const;
    const Value* FindValue(KeyId key, std::u16string_view folded) const;

    // The data as Windows keeps it, in pieces to out(std::string_view).
    template <typename Out>
    void Stream(const Value& value, Out out) const {
        data_.Stream(value, out);
    }
    std::uint64_t DataSize(const Value& value) const { return data_.Size(value); }

    // Passes over the whole file so far.
    std::size_t Passes() const { return passCount_; }

private:
    struct Key {
        Parts reached;  // the key whose values these are, past any links
        std::vector<Value> values;
        std::optional<std::vector<std::u16string>> subkeys;
    };
    struct Reached {
        Parts parts;
        bool tooManyLinks = false;
    };
    std::optional<wine::Section> Lookup(const Parts& target, int hops, Reached& reached);
    const wine::Pass* PassFor(const Parts& target);
    bool Scan(wine::Pass& pass);

    std::unique_ptr<ReadSource> file_;
    std::string name_;
    wine::ValueData data_;
    std::vector<std::unique_ptr<wine::Pass>> passes_;
    std::size_t passCount_ = 0;
    std::deque<Key> keys_;
    std::map<std::u16string, Opened> opened_;  // by Joined folded path
};

}  // namespace pondrake
