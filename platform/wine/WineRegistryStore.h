#pragma once
// HKEY_LOCAL_MACHINE of a Wine prefix as keys and values, read from its
// system.reg: paths and names come in folded, names and data go out as Wine
// keeps them (UTF-16, data as Windows stores it). Handles, views and the ANSI
// calls are the caller's; the passes over the file are wine::Passes'.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ReadSource.h"
#include "RegistryApi.h"
#include "RegistryStore.h"
#include "WineKeyValues.h"
#include "WinePasses.h"
#include "WineScan.h"
#include "WineValueData.h"

namespace pondrake {

class WineRegistryStore final : public RegistryStore {
public:
    using Parts = wine::Parts;

    // Reads `file` (`name` stands for it in messages); no file: only an empty
    // root. Throws WineRegistryError when its first line is not Wine's.
    WineRegistryStore(std::unique_ptr<ReadSource> file, std::string name);
    WineRegistryStore(const WineRegistryStore&) = delete;
    WineRegistryStore& operator=(const WineRegistryStore&) = delete;

    bool HasFile() const { return file_ != nullptr; }
    const std::string& Name() const { return name_; }

    // A node is an index into the keys opened so far, each kept with its
    // folded path as opened; a value's ref is where its line starts.
    Node Root() override;
    RegStatus Open(Node from, std::span<const std::u16string> parts, Node& found) override;
    // In Wine's order (by folded name, each as first spelt); the list is read
    // once per key.
    std::optional<std::u16string> SubkeyName(Node key, std::uint32_t index) override;
    std::optional<Value> FindValue(Node key, std::u16string_view folded) override;
    std::optional<Value> ValueAt(Node key, std::uint32_t index) override;
    std::optional<std::u16string> ValueNameAt(Node key, std::uint32_t index) override;
    // Throws WineRegistryError when the file no longer holds the data.
    void ReadData(const Value& value, const DataPieces& pieces) override;
    std::uint64_t DataSize(const Value& value) override;
    // What was read of the key goes once another key is released (the probe
    // opens a key again right after closing it); its node then serves the
    // next key opened.
    void Release(Node key) override;

private:
    // Names one after another: a key may have thousands of subkeys.
    struct Names {
        std::u16string text;
        std::vector<std::size_t> ends;
    };
    struct Key {
        Parts path;     // folded, as opened
        Parts reached;  // the key whose values these are, past any links
        wine::KeyValues values;
        std::optional<Names> subkeys;
        bool valuesRead = true;
    };
    struct Opened {
        Node key = 0;
        RegStatus status = ERROR_SUCCESS;
    };
    Opened OpenPath(wine::PartsView folded);
    struct LineRead {
        std::uint64_t line = 0, end = 0;  // end: where the value's data ends
        wine::StoredValue value;
    };
    // The value whose line starts at `line`, read again; its name alone.
    const LineRead& ValueOn(std::uint64_t line);
    std::u16string NameOn(std::uint64_t line);
    std::optional<std::size_t> Find(const wine::KeyValues& values, std::u16string_view folded);
    // The value at `index` of `values`, read again and checked against them.
    const wine::StoredValue& Reread(const wine::KeyValues& values, std::size_t index);
    Value Told(const wine::KeyValues& values, std::size_t index);
    wine::KeyValues& ValuesOf(Node key);
    struct Reached {
        Parts parts;
        bool tooManyLinks = false;
    };
    // The key lines of the key reached, past links (empty: none of its own);
    // `joined` is Joined(target).
    std::optional<std::span<const wine::KeptLines>> Lookup(wine::PartsView target,
                                                           std::u16string_view joined, int hops,
                                                           Reached& reached);
    // The values of a pass's key lines for one key, read again from the file.
    wine::KeyValues Kept(std::span<const wine::KeptLines> lines);

    std::unique_ptr<ReadSource> file_;
    // Value lines and names are read again one at a time, mostly one line
    // after the other: a block of the file stays for the next. Only lines: a
    // value's long data is read from the file as it is.
    class Block final : public ReadSource {
    public:
        std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override;
        ReadSource* file = nullptr;

    private:
        static constexpr std::size_t kBytes = 16 * 1024;
        std::unique_ptr<char[]> bytes_;
        std::uint64_t base_ = 0;
        std::size_t held_ = 0;
    };
    Block lineBlock_;
    std::string name_;
    wine::ValueData data_;
    wine::Passes passes_;
    std::deque<Key> keys_;
    std::vector<Node> freed_;                // nodes released, to be used again
    std::optional<Node> held_;               // released last, kept in case it is opened again
    std::map<std::u16string, Node> opened_;  // keys in use, by Joined folded path
    std::optional<Node> root_;
    // The value read last: its data is asked for next.
    std::optional<LineRead> lastValue_;
    // The ANSI calls' count of long string data, by the line of its value.
    std::map<std::uint64_t, std::optional<std::uint64_t>> ansiSizes_;
};

}  // namespace pondrake
