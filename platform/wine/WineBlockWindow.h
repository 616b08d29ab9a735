#pragma once
// The part of a system.reg a pass looks at: a block of the file at a time,
// keeping the last line or two of the block before, so that a key line at a
// seam is judged on the bytes around it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ReadSource.h"

namespace pondrake::wine {

// How much of the file a pass holds at a time.
inline constexpr std::size_t kScanBlockBytes = 256 * 1024;

// Whether Wine created the key of the last key line, so that a hex value
// below it may take the lines after it.
struct KeyState {
    enum class Made { No, Unknown, Yes } made = Made::No;
    std::uint64_t at = 0;  // just after the key line's "["
};

class BlockWindow {
public:
    explicit BlockWindow(ReadSource& source);

    std::uint64_t Base() const { return base_; }
    std::uint64_t End() const { return base_ + size_; }
    bool AtFileEnd() const { return end_; }
    // Whether the first byte held starts a line.
    bool StartsLine() const { return startsLine_; }
    bool Holds(std::uint64_t offset) const { return offset >= base_ && offset < End(); }
    const char* At(std::uint64_t offset) const { return data_ + (offset - base_); }
    std::uint64_t OffsetOf(const void* at) const {
        return base_ + static_cast<std::uint64_t>(static_cast<const char*>(at) - data_);
    }
    std::string_view From(std::uint64_t offset) const {
        return {At(offset), static_cast<std::size_t>(End() - offset)};
    }

    // Starts the window at `offset`, keeping what it holds from there on.
    void MoveTo(std::uint64_t offset, bool startsLine);
    // Moves on past the end, keeping the line before the last one (when
    // short) so that a key line at the seam can be judged.
    void MoveOn();

    enum class Candidate { No, Yes, Maybe };
    // Whether the "[" at `bracket` opens a key line, on the bytes around it: it
    // must start its line after blanks, and the line above must not be one a hex
    // value goes on from. Maybe when the window cannot tell.
    Candidate Classify(std::uint64_t bracket, KeyState key) const;

private:
    static constexpr std::size_t kKeptTailBytes = 16 * 1024;

    ReadSource& source_;
    std::unique_ptr<char[]> buffer_;
    const char* data_;
    std::uint64_t base_ = 0;
    std::size_t size_ = 0;
    bool end_ = false;
    bool startsLine_ = true;
};

}  // namespace pondrake::wine
