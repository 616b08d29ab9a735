#pragma once
// A value as the scan finds it: its name, its type and where its data lies in
// the file. The data is decoded only when it is read.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ReadSource.h"
#include "RegistryApi.h"
#include "WineRegistryText.h"

namespace pondrake {

// The file is there but cannot be used: not readable, not a regular file, not
// a Wine registry (its first line is not "WINE REGISTRY Version 2"), or changed
// under the reader. The message names the file and is meant for the user.
class WineRegistryError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

namespace wine {

struct StoredValue {
    std::u16string name;
    std::u16string folded;  // the name as lookups compare it
    DWORD type = REG_NONE;  // REG_NONE too when Wine cannot read the data
    Form form = Form::Hex;
    std::uint64_t offset = 0;  // first byte of the data, after its form
    std::uint64_t end = 0;     // just after its last byte
    std::optional<std::string> bytes;  // the data's text when short
    mutable std::optional<std::uint64_t> size;  // bytes, once counted
    std::optional<std::uint64_t> ansiSize;      // the ANSI calls' count, once made
};

// The lines of one key line (or of several lines naming the same key).
struct Section {
    std::map<std::u16string, StoredValue> values;  // by folded name
    bool link = false;
};

// Later lines win, each value keeping the spelling it was first given.
void Merge(Section& into, const Section& from);

// A value line from its first byte: kept in `section` unless Wine drops it.
void ReadValue(LineReader& in, Section& section);

// Reads a value's data from where the scan left it, in the file `name`.
class ValueData {
public:
    ValueData(ReadSource* source, const std::string& name) : source_(source), name_(name) {}

    // Calls out(std::string_view) with pieces of the data as Windows keeps it
    // (strings as UTF-16LE with their terminating zero). Throws
    // WineRegistryError when the file no longer holds it.
    template <typename Out>
    void Stream(const StoredValue& value, Out out) const;
    std::vector<BYTE> Bytes(const StoredValue& value) const;
    std::uint64_t Size(const StoredValue& value) const;

private:
    ReadSource* source_;
    const std::string& name_;
};

template <typename Out>
void ValueData::Stream(const StoredValue& value, Out out) const {
    if (value.bytes && value.bytes->empty()) return;
    std::optional<LineReader> in;
    if (value.bytes)
        in.emplace(*value.bytes);
    else if (source_ != nullptr)
        in.emplace(*source_, value.offset);
    else
        return;
    constexpr std::size_t kPiece = 4096;
    std::string piece;
    const bool read = ReadData(*in, value.form, [&](BYTE b) {
        piece.push_back(static_cast<char>(b));
        if (piece.size() >= kPiece) {
            out(std::string_view(piece));
            piece.clear();
        }
    });
    if (!read || (!value.bytes && in->Offset() != value.end))
        throw WineRegistryError(name_ + " changed while it was read");
    if (!piece.empty()) out(std::string_view(piece));
}

}  // namespace wine
}  // namespace pondrake
