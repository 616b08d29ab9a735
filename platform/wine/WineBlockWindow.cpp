#include "WineBlockWindow.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "WineLineReader.h"

namespace pondrake::wine {

// The buffer is allocated once, and data_ points at it for the object's whole life.
BlockWindow::BlockWindow(ReadSource& source)
    : source_(source), buffer_(new char[kScanBlockBytes]), data_(buffer_.get()) {}

// When offset is already held, the bytes from there to the end move to the front and only the rest
// is read. With base 0, 262144 bytes held and MoveTo(250000), 12144 bytes are kept and up to
// 250000 are read from 262144.
void BlockWindow::MoveTo(std::uint64_t offset, bool startsLine) {
    std::size_t kept = 0;
    if (Holds(offset)) {
        kept = static_cast<std::size_t>(End() - offset);
        std::memmove(buffer_.get(), At(offset), kept);
    }
    base_ = offset, size_ = kept, end_ = false, startsLine_ = startsLine;
    size_ += source_.ReadAt(End(), buffer_.get() + size_, kScanBlockBytes - size_);
    // A short fill is taken as the end of the file.
    end_ = size_ < kScanBlockBytes;
}

// Searches the last min(16 KiB, size) bytes. Given a tail "...A\nB\nC", it keeps "B\nC", starting
// after the second-to-last line break. With one break it keeps from after that break. With none it
// keeps the whole tail, which then does not start a line.
void BlockWindow::MoveOn() {
    const std::size_t span = std::min(kKeptTailBytes, size_);
    const char* end = data_ + size_;
    const char* floor = end - span;
    const void* last = ::memrchr(floor, '\n', span);
    const void* before =
        last != nullptr ? ::memrchr(floor, '\n', static_cast<const char*>(last) - floor) : nullptr;
    if (const void* lf = before != nullptr ? before : last; lf != nullptr)
        MoveTo(OffsetOf(lf) + 1, true);
    else
        MoveTo(OffsetOf(floor), false);
}

BlockWindow::Candidate BlockWindow::Classify(std::uint64_t bracket, KeyState key) const {
    using Made = KeyState::Made;
    const char* start = data_;
    const char* line = At(bracket);
    while (line > start && line[-1] != '\n' && IsBlank(line[-1])) --line;
    if (line > start && line[-1] != '\n') return Candidate::No;
    if (line == start && !startsLine_) return Candidate::Maybe;
    // Values below a key Wine did not create are dropped, and cannot go on.
    if (key.made == Made::No) return Candidate::Yes;
    if (line == start) return Candidate::Maybe;
    // A hex value goes on only from a line with a "\" in it.
    const char* above = line - 1;  // the line above ends here
    const bool keyInWindow = key.at >= base_;
    // Searching from the key line bounds the search, so nothing above the key line is taken as the
    // line above.
    const char* floor = keyInWindow ? At(key.at) : start;
    const void* lf = ::memrchr(floor, '\n', static_cast<std::size_t>(above - floor));
    const char* aboveStart;
    if (lf != nullptr)
        aboveStart = static_cast<const char*>(lf) + 1;
    else if (keyInWindow)
        return Candidate::Yes;  // the line above is the key line
    else if (startsLine_)
        aboveStart = start;
    else
        return Candidate::Maybe;
    return std::memchr(aboveStart, '\\', static_cast<std::size_t>(above - aboveStart)) != nullptr
               ? Candidate::Maybe
               : Candidate::Yes;
}

}  // namespace pondrake::wine
