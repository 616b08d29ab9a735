#pragma once
// The lines of a Wine registry file, read forwards through a buffer of fixed
// size, so that a line of any length costs only the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ReadSource.h"

namespace pondrake::wine {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
std::string_view SkipBlanks(std::string_view text);

inline constexpr std::size_t kReadBufferBytes = 64 * 1024;

// Lines of a file, read forwards through a buffer of fixed size (or straight
// from text in memory). A line ends at LF; a CR just before it is dropped,
// and a NUL cuts the line short (the loader reads lines as C strings).
class LineReader {
public:
    static constexpr int kEnd = -1;

    // `base`: where the text lies in a file, for Offset.
    explicit LineReader(std::string_view text, std::uint64_t base = 0);
    // The file's bytes from `offset` on, read in order by positioned reads.
    LineReader(ReadSource& source, std::uint64_t offset,
               std::size_t bufferBytes = kReadBufferBytes);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next byte of the current line, or kEnd where the line ends.
    int Peek() {
        if (pos_ >= end_ && !Fill(1)) return kEnd;
        const char c = data_[pos_];
        if (c == '\n' || c == '\0') return kEnd;
        if (c == '\r' && (end_ - pos_ >= 2 || Fill(2)) && end_ - pos_ >= 2 &&
            data_[pos_ + 1] == '\n')
            return kEnd;
        return static_cast<unsigned char>(c);
    }
    void Skip() { ++pos_; }  // only after Peek gave a byte
    int Get() {
        const int c = Peek();
        if (c != kEnd) ++pos_;
        return c;
    }
    void SkipBlanks() {
        for (int c; (c = Peek()) != kEnd && IsBlank(static_cast<char>(c));) ++pos_;
    }
    // The next `size` bytes as they are, when the buffer holds them.
    const char* Ahead(std::size_t size) {
        return end_ - pos_ >= size || Fill(size) ? data_ + pos_ : nullptr;
    }
    // Takes `word` (no line-ending bytes in it) when the line goes on with it.
    bool Take(std::string_view word) {
        const char* at = Ahead(word.size());
        if (at == nullptr || std::memcmp(at, word.data(), word.size()) != 0) return false;
        pos_ += word.size();
        return true;
    }
    // Moves past the end of the current line; false when no line follows.
    bool NextLine();
    // The rest of the line up to and including its LF, when the buffer holds
    // it whole within `limit` bytes.
    std::optional<std::string_view> RestOfLine(std::size_t limit);
    // False only when the rest of the line surely holds no `c`.
    bool LineMayHold(char c);
    // Moves past escaped text up to the first unescaped `end`, as DecodeText
    // reads it, without decoding it: Found (just past `end`) or LineEnded.
    enum class Skipped { Found, LineEnded };
    Skipped SkipText(char end);

    std::uint64_t Offset() const { return base_ + pos_; }
    // Keeps the bytes from here on in the buffer, up to `limit` of them, for Marked.
    void Mark(std::size_t limit) {
        mark_ = pos_;
        markLimit_ = limit;
        marked_ = true;
    }
    // The bytes from the mark to here, unless there were more than the limit.
    std::optional<std::string_view> Marked() const;

private:
    bool Fill(std::size_t need);

    ReadSource* source_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // not cleared: only what was read is looked at
    std::size_t capacity_ = 0;
    const char* data_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t base_ = 0;  // offset of data_[0]
    bool eof_ = false;
    std::size_t mark_ = 0;
    std::size_t markLimit_ = 0;
    bool marked_ = false;
};

}  // namespace pondrake::wine
