/*
 * Reads a registry file forwards through one fixed buffer, or walks text already in memory, which
 * never refills. Fill slides the unread bytes to the front of the buffer and tops it up by
 * positioned reads. The line methods search the buffer for LF with memchr and call Fill when the
 * held bytes run out. A mark keeps its bytes in the buffer until they pass its limit, so Marked
 * can return a view into the buffer itself.
 */
#include "WineLineReader.h"

#include <algorithm>

namespace pondrake::wine {

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

LineReader::LineReader(std::string_view text, std::uint64_t base)
    : data_(text.data()), end_(text.size()), base_(base), eof_(true) {}

LineReader::LineReader(ReadSource& source, std::uint64_t offset, std::size_t bufferBytes)
    : source_(&source),
      buffer_(new char[bufferBytes]),
      capacity_(bufferBytes),
      data_(buffer_.get()),
      base_(offset) {}

// Makes at least `need` unread bytes available. The in-memory reader starts with eof_ set, so it
// only ever reports the bytes it already holds.
bool LineReader::Fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    if (eof_ || source_ == nullptr) return false;
    // Drops what was read before (or before the mark), keeping the rest.
    std::size_t keep = pos_;
    // The mark is dropped once it spans more than its limit, or when keeping it leaves no room for
    // `need` more bytes: with 64 KB capacity, 60 KB marked and need of 8 KB, 68 > 64 drops it.
    if (marked_ && (end_ - mark_ > markLimit_ || end_ - mark_ + need > capacity_)) marked_ = false;
    if (marked_) keep = mark_;
    if (keep > 0) {
        std::memmove(buffer_.get(), buffer_.get() + keep, end_ - keep);
        // Sliding the kept bytes to the front moves base_ by the same amount, so Offset still
        // gives the file position.
        end_ -= keep, pos_ -= keep, base_ += keep;
        if (marked_) mark_ -= keep;
    }
    // A short read does not end the loop; only a read of zero bytes marks the end of the file.
    while (end_ - pos_ < need && end_ < capacity_) {
        const std::size_t got =
            source_->ReadAt(base_ + end_, buffer_.get() + end_, capacity_ - end_);
        if (got == 0) {
            eof_ = true;
            break;
        }
        end_ += got;
    }
    return end_ - pos_ >= need;
}

bool LineReader::NextLine() {
    for (;;) {
        const void* lf = std::memchr(data_ + pos_, '\n', end_ - pos_);
        if (lf != nullptr) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
            // Past the LF, true while a byte follows, loading more when the buffer ended exactly
            // at the LF.
            return pos_ < end_ || Fill(1);
        }
        // No LF among the held bytes: all of them are dropped and the search goes on in the next
        // read.
        pos_ = end_;
        if (!Fill(1)) return false;
    }
}

std::optional<std::string_view> LineReader::RestOfLine(std::size_t limit) {
    const void* lf = std::memchr(data_ + pos_, '\n', std::min(limit, end_ - pos_));
    // Only when fewer than `limit` bytes are held can more of the line arrive; Fill may slide the
    // buffer, so the search is redone from pos_.
    if (lf == nullptr && end_ - pos_ < limit) {
        Fill(limit);
        lf = std::memchr(data_ + pos_, '\n', std::min(limit, end_ - pos_));
    }
    if (lf == nullptr) return std::nullopt;
    return std::string_view(data_ + pos_, static_cast<const char*>(lf) - (data_ + pos_) + 1);
}

bool LineReader::LineMayHold(char c) {
    const void* lf = std::memchr(data_ + pos_, '\n', end_ - pos_);
    // Without an LF in the buffer the line is not searched and the answer is true.
    const auto line = lf == nullptr ? std::nullopt : RestOfLine(end_ - pos_);
    return !line || std::memchr(line->data(), c, line->size()) != nullptr;
}

LineReader::Skipped LineReader::SkipText(char end) {
    for (;;) {
        if (pos_ >= end_ && !Fill(1)) return Skipped::LineEnded;
        // Only the end, an escape or the end of the line stop the text; the
        // bytes of an escape after its backslash or of a UTF-8 sequence are
        // never one of these.
        const char* stop = data_ + pos_;
        for (const char* last = data_ + end_; stop < last; ++stop)
            if (const char c = *stop; c == end || c == '\\' || c == '\n' || c == '\0') break;
        pos_ = static_cast<std::size_t>(stop - data_);
        // The buffer ran out before any stop byte, so loop to refill it.
        if (pos_ >= end_) continue;
        if (*stop == end) {
            ++pos_;
            return Skipped::Found;
        }
        if (*stop != '\\') return Skipped::LineEnded;
        ++pos_;
        const int escaped = Peek();
        if (escaped == kEnd) return Skipped::LineEnded;
        // A lead byte of 0x80 or more is left for the next scan, which passes over it and its
        // continuation bytes as plain text.
        if (escaped < 0x80) ++pos_;  // an escaped UTF-8 sequence is read as one
    }
}

std::optional<std::string_view> LineReader::Marked() const {
    // A mark that Fill dropped, or one now spanning more than its limit, gives nothing.
    if (!marked_ || pos_ - mark_ > markLimit_) return std::nullopt;
    return std::string_view(data_ + mark_, pos_ - mark_);
}

}  // namespace pondrake::wine
