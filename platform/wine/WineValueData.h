#pragma once
// A value as its line tells it: its name, its type and where its data lies in
// the file. The data is decoded only when it is read.
#include <algorithm>
#include <cstdint>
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
    DWORD type = REG_NONE;  // REG_NONE too when Wine cannot read the data
    Form form = Form::Hex;
    std::uint64_t offset = 0;                   // first byte of the data, after its form
    std::uint64_t end = 0;                      // just after its last byte
    std::optional<std::string> bytes;           // the data's text when short
    mutable std::optional<std::uint64_t> size;  // bytes, once counted
};

// A value line from its first byte to the end of its data; nothing when Wine
// drops the line. With `keepData`, short data's text is kept as well.
std::optional<StoredValue> ReadValue(LineReader& in, bool keepData);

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
    else if (source_ != nullptr)  // a buffer no larger than the data's text
        in.emplace(*source_, value.offset,
                   static_cast<std::size_t>(
                       std::min<std::uint64_t>(value.end - value.offset + 1, kReadBufferBytes)));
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
