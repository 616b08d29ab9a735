#pragma once
// What a registry file has to tell for AnsiRegistry to answer the ANSI calls
// over it: its keys, their subkeys' names, their values and each value's data
// as Windows keeps it. Everything the calls add on top (handles, the 32-bit
// view, case folding of what the caller asks for, ANSI names and data,
// buffer sizes and codes) is AnsiRegistry's, the same for every file.
//
// A store answers for HKEY_LOCAL_MACHINE. Names arrive folded (FoldCase),
// and a path arrives as its non-empty parts, each folded; the store compares
// them with its own names folded the same way.
//
// Over a Wine prefix's system.reg, for example:
//   Open       Wine's lookup by path, following links ("SymbolicLinkValue"
//              of a key marked #link) the way Wine does; a path through more
//              than 32 links answers ERROR_INVALID_PARAMETER, as Wine's
//              server refuses it. A node may simply stand for the folded
//              path as opened (from the root, before links), kept in a table
//              of the store's own: opening below a node is opening its path
//              with the parts added, links followed again.
//   SubkeyName the subkeys of the key reached (past links), first spelling
//              of each, in Wine's order (by folded name).
//   FindValue  / ValueAt: the values sorted by folded name, as Wine hands
//              them out; `ref` may be where the value's line lies in the
//              file, read again when the data is asked for, `ansiSize` a
//              slot the store keeps for long data.
//   ReadData   the data decoded from its text when it is asked for, handed
//              on a few KiB at a time, so that a huge value never has to be
//              held whole; ReadData throws RegistryError when the file
//              changed under the reader.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake {

class RegistryStore {
public:
    // A key as the store tells keys apart: a pointer, an offset in its file,
    // an index into a table of its own. AnsiRegistry keeps it behind a
    // handle and gives it back unchanged; the store gives it meaning.
    using Node = std::uint64_t;

    // A value of a key. Good until the store changes (the stores of files
    // never do).
    struct Value {
        std::u16string name;  // as the store spells it; empty: the default value
        DWORD type = REG_NONE;
        // The store's own note of where the data is, for ReadData and DataSize.
        std::uint64_t ref = 0;
        // Where AnsiRegistry may keep the size of the data as the ANSI calls
        // hand it out once it has counted it, so that string data converted
        // once is not converted again for the next size query. Null: counted
        // each time (cheap data, or a store with no place for it).
        std::optional<std::uint64_t>* ansiSize = nullptr;
    };

    // Receives the data in order, in pieces of any size (a store gathers a
    // few KiB rather than handing on single bytes).
    using DataPieces = std::function<void(std::span<const BYTE>)>;

    virtual ~RegistryStore() = default;

    // HKEY_LOCAL_MACHINE itself.
    virtual Node Root() = 0;
    // The key `parts` below `from` (no parts: `from` itself) into `found`.
    // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there is no such key, or
    // whatever else the file's own system would answer the open with.
    virtual RegStatus Open(Node from, std::span<const std::u16string> parts, Node& found) = 0;
    // The name of the key's index-th subkey, in the order the file's own
    // system lists them; nothing past the last.
    virtual std::optional<std::u16string> SubkeyName(Node key, std::uint32_t index) = 0;
    // The value of that folded name, if the key has one ("" is the default value).
    virtual std::optional<Value> FindValue(Node key, std::u16string_view folded) = 0;
    // The key's index-th value in the order the file's own system lists
    // them; nothing past the last.
    virtual std::optional<Value> ValueAt(Node key, std::uint32_t index) = 0;
    // Only the name of that value, for a caller that asks for nothing else.
    virtual std::optional<std::u16string> ValueNameAt(Node key, std::uint32_t index) {
        auto value = ValueAt(key, index);
        return value ? std::optional(std::move(value->name)) : std::nullopt;
    }
    // The value's data as Windows keeps it (strings UTF-16LE, with their
    // zero as stored), handed to `pieces`.
    virtual void ReadData(const Value& value, const DataPieces& pieces) = 0;
    // The size of that data in bytes.
    virtual std::uint64_t DataSize(const Value& value) = 0;
    // No handle holds the key any more: a store that keeps what it read of
    // each key opened may let it go (a run over thousands of keys).
    virtual void Release(Node) {}
};

// The non-empty parts of a "\"-separated key path: repeated, leading and
// trailing separators are skipped, as Wine's registry does.
std::vector<std::u16string_view> KeyPathParts(std::u16string_view path);

}  // namespace pondrake
