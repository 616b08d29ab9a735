#include "WineScan.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "CaseFold.h"

namespace pondrake::wine {
namespace {

// A key line this short is checked from the buffer, its text kept in case a
// value line below it needs to know whether Wine reads it.
constexpr std::size_t kShortKeyLine = 4096;

// Whether Wine created the key of the last key line, so that a hex value
// below it may take the lines after it.
struct KeyState {
    enum class Made { No, Unknown, Yes } made = Made::No;
    std::uint64_t at = 0;  // just after the key line's "["
};

// Tells most key lines apart from `interest` on their raw bytes, while these
// are plain ASCII and "\\\\" separators; false when it cannot tell.
bool PlainlyUnrelated(std::string_view raw, const Parts& interest) {
    std::size_t part = 0, at = 0;
    for (std::size_t i = 0; i < raw.size() && part < interest.size();) {
        const char c = raw[i];
        if (c == '\\') {
            if (at == 0 || i + 1 == raw.size() || raw[i + 1] != '\\') return false;
            if (at != interest[part].size()) return true;
            ++part, at = 0, i += 2;
            continue;
        }
        if (c < 0x20 || c > 0x7E || c == ']') return false;
        const char16_t folded = c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
        if (at >= interest[part].size() || interest[part][at] != folded) return true;
        ++at, ++i;
    }
    return false;
}

// Whether Wine creates the key of a raw key line (after "[") made of plain
// ASCII and "\\\\" separators; nothing when the line is not that plain.
std::optional<bool> PlainKeyLineReadable(std::string_view raw) {
    std::size_t partChars = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == ']') return true;
        if (c == '\\') {
            if (i + 1 == raw.size() || raw[i + 1] != '\\') return std::nullopt;
            partChars = 0, ++i;
        } else if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        } else if (++partChars > kMaxKeyNameChars) {
            return false;
        }
    }
    return std::nullopt;
}

// Keeps the name of the subkey a key line below the first interest leads to.
void NoteChild(const std::optional<std::string_view>& keyLine, const Parts& folded, Pass& pass) {
    const std::size_t depth = pass.interests.front().parts.size();
    if (pass.children->contains(folded[depth])) return;
    std::u16string name = folded[depth];
    if (keyLine) {  // the first spelling, as Wine keeps it
        LineReader piece(*keyLine);
        Parts parts;
        if (ReadKeyPath(piece, nullptr, false, parts) != KeyLine::Unreadable &&
            parts.size() > depth)
            name = parts[depth];
    }
    pass.children->insert(std::move(name));
}

// The part of the file a pass looks at: all of it for text in memory, else a
// block at a time, keeping the last line or two of the block before.
class Window {
public:
    explicit Window(ReadSource& source)
        : source_(source), buffer_(new char[kScanBlockBytes]), data_(buffer_.get()) {}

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
    void MoveTo(std::uint64_t offset, bool startsLine) {
        std::size_t kept = 0;
        if (Holds(offset)) {
            kept = static_cast<std::size_t>(End() - offset);
            std::memmove(buffer_.get(), At(offset), kept);
        }
        base_ = offset, size_ = kept, end_ = false, startsLine_ = startsLine;
        size_ += source_.ReadAt(End(), buffer_.get() + size_, kScanBlockBytes - size_);
        end_ = size_ < kScanBlockBytes;
    }

    // Moves on past the end, keeping the line before the last one (when
    // short) so that a key line at the seam can be judged.
    void MoveOn() {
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

    enum class Candidate { No, Yes, Maybe };

    // Whether the "[" at `bracket` opens a key line, on the bytes around it: it
    // must start its line after blanks, and the line above must not be one a hex
    // value goes on from. Maybe when the window cannot tell.
    Candidate Classify(std::uint64_t bracket, KeyState key) const {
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

// What reading a key's lines notes besides where they end.
struct LinesRead {
    bool link = false;
    // Each value line Wine keeps: its first byte, where its data ends and its
    // name. Unset: value lines are only looked through.
    std::function<void(std::uint64_t line, std::uint64_t end, std::u16string_view name)> value;
};

// Reads for one pass, from the file or from a window of it.
class Scanner {
public:
    explicit Scanner(ReadSource& source) : source_(source) {}

    bool KeyMade(KeyState& key) const {
        if (key.made == KeyState::Made::Unknown) {
            LineReader in(source_, key.at);
            const auto text = in.RestOfLine(kShortKeyLine);
            auto readable = text ? PlainKeyLineReadable(*text) : std::nullopt;
            if (!readable) {
                Parts parts;
                readable = ReadKeyPath(in, nullptr, true, parts) == KeyLine::Related;
            }
            key.made = *readable ? KeyState::Made::Yes : KeyState::Made::No;
        }
        return key.made == KeyState::Made::Yes;
    }

    // The lines after a key line (or from `offset` with no key line yet) up
    // to the next key line, whose "[" it gives; nothing at the end.
    std::optional<std::uint64_t> ReadSection(LineReader& in, LinesRead* read, KeyState& key) const {
        do {
            in.SkipBlanks();
            const int c = in.Peek();
            if (c == '[') return in.Offset();
            if (c == '"' || c == '@') {
                if (read != nullptr && read->value) {
                    const std::uint64_t line = in.Offset();
                    if (const auto value = ReadValue(in, false)) read->value(line, in.Offset(), value->name);
                    continue;
                }
                // Only a hex value that goes on matters here: it takes the lines below it.
                if (key.made == KeyState::Made::No || !in.LineMayHold('\\')) continue;
                if (!ReadValueName(in, nullptr)) continue;
                const auto form = ReadForm(in);
                const auto ignore = [](BYTE) {};
                if (!form || form->form != Form::Hex || !detail::ReadHexRun(in, ignore) ||
                    in.Peek() != '\\')
                    continue;
                // Wine reads the value only below a key it created.
                if (!KeyMade(key)) continue;
                ReadData(in, Form::Hex, ignore);
            } else if (c == '#' && read != nullptr && in.Take("#link")) {
                read->link = true;
            }
        } while (in.NextLine());
        return std::nullopt;
    }

    std::optional<std::uint64_t> SectionFrom(Window& window, std::uint64_t offset, bool afterKeyLine,
                                             LinesRead* read, KeyState& key) const {
        // From the window while it holds the section, else from the file.
        if (offset >= window.Base() && offset <= window.End()) {
            LineReader in(window.From(offset), offset);
            if (!afterKeyLine || in.NextLine()) {
                const auto next = ReadSection(in, read, key);
                if (next || window.AtFileEnd()) return next;
            } else if (window.AtFileEnd()) {
                return std::nullopt;
            }
            if (read != nullptr) read->link = false;
        }
        LineReader in(source_, offset);
        if (afterKeyLine && !in.NextLine()) return std::nullopt;
        return ReadSection(in, read, key);
    }

    // Looks at the lines that open keys, found with memchr; the lines between
    // them are parsed only for the keys the pass keeps, or when a hex value above
    // a key line may take it.
    bool Run(Pass& pass, std::size_t maxRecords) const {
        Window window(source_);
        window.MoveTo(0, true);
        std::uint64_t at = 0;
        for (;;) {  // past the first line
            if (at >= window.End()) {
                if (window.AtFileEnd()) return true;
                window.MoveTo(at, false);
                continue;
            }
            const void* lf = std::memchr(window.At(at), '\n', static_cast<std::size_t>(window.End() - at));
            if (lf != nullptr) {
                at = window.OffsetOf(lf) + 1;
                break;
            }
            at = window.End();
        }
        const std::uint64_t firstLine = at;

        KeyState key;  // none yet
        Parts parts, kept;
        std::uint32_t keptBy = 0;  // the interest `kept` was found by
        std::uint64_t bracket = 0;
        bool known = false;  // whether `bracket` opens a key line
        // Settles the next key line by parsing the lines up to it.
        const auto parseTo = [&](LinesRead* read, std::uint64_t from, bool afterKeyLine) {
            const auto found = SectionFrom(window, from, afterKeyLine, read, key);
            bracket = found.value_or(0);
            known = found.has_value();
            return known;
        };
        for (;;) {
            if (!known) {
                if (at >= window.End()) {
                    if (window.AtFileEnd()) return true;
                    window.MoveOn();
                    continue;
                }
                const void* hit = std::memchr(window.At(at), '[', static_cast<std::size_t>(window.End() - at));
                if (hit == nullptr) {
                    at = window.End();
                    continue;
                }
                bracket = window.OffsetOf(hit);
                at = bracket + 1;
                switch (window.Classify(bracket, key)) {
                    case Window::Candidate::No: continue;
                    case Window::Candidate::Yes: break;
                    case Window::Candidate::Maybe:
                        if (!parseTo(nullptr, key.at != 0 ? key.at : firstLine, key.at != 0)) return true;
                }
            }
            known = false;
            at = bracket + 1;
            std::string_view rest;
            if (window.Holds(bracket)) rest = window.From(at);
            if (rest.size() < kShortKeyLine && !window.AtFileEnd() && rest.find('\n') == rest.npos) {
                window.MoveTo(bracket, false);
                if (!window.Holds(bracket)) return true;  // the file got shorter
                rest = window.From(at);
            }
            const std::string_view head = rest.substr(0, kShortKeyLine);
            key = {KeyState::Made::Unknown, at};
            std::optional<std::string_view> text;
            if (const auto end = head.find('\n'); end != head.npos) text = head.substr(0, end + 1);
            bool keep = false, related = false, unrelated = false;
            for (Interest& interest : pass.interests) {
                if (PlainlyUnrelated(head, interest.parts)) continue;
                KeyLine line;
                if (text) {
                    LineReader piece(*text);
                    line = ReadKeyPath(piece, &interest.parts, false, parts);
                } else {
                    LineReader in(source_, at);
                    line = ReadKeyPath(in, &interest.parts, true, parts);
                }
                if (line == KeyLine::Unreadable) {
                    key.made = KeyState::Made::No;
                    keep = related = unrelated = false;
                    break;
                }
                if (line == KeyLine::Unrelated) {
                    unrelated = true;
                    continue;
                }
                related = true;
                if (parts.size() > interest.parts.size() && !interest.family) {
                    interest.below = true;
                    if (pass.children != nullptr && &interest == &pass.interests.front())
                        NoteChild(text, parts, pass);
                    continue;
                }
                if (!keep) {
                    kept = parts;
                    keptBy = static_cast<std::uint32_t>(&interest - pass.interests.data());
                }
                keep = true;
            }
            // A line read to its end without a match is one Wine creates.
            if (related || (unrelated && !text)) key.made = KeyState::Made::Yes;
            if (!keep) continue;
            if (pass.kept.size() >= maxRecords &&
                std::any_of(pass.interests.begin(), pass.interests.end(),
                            [](const Interest& i) { return i.family; }))
                return false;
            // Looked through to find where the key's lines end and whether it is a link.
            LinesRead read;
            const bool more = parseTo(&read, at, true);
            // Only the parts past its interest's path are kept apart.
            const std::size_t shared = std::min(kept.size(), pass.interests[keptBy].parts.size());
            KeptLines lines{pass.tails.size(), 0, 0, at, more ? bracket : KeptLines::kToEnd, keptBy,
                            read.link};
            for (std::size_t i = 0; i < shared; ++i)
                lines.headSize += static_cast<std::uint32_t>(kept[i].size() + 1);
            for (std::size_t i = shared; i < kept.size(); ++i) (pass.tails += kept[i]) += u'\\';
            lines.tailSize = static_cast<std::uint32_t>(pass.tails.size() - lines.tailAt);
            pass.kept.push_back(lines);
            if (!more) return true;
        }
    }


private:
    ReadSource& source_;
};

}  // namespace

std::u16string Joined(PartsView parts) {
    std::size_t size = 0;
    for (const auto& part : parts) size += part.size() + 1;
    std::u16string joined;
    joined.reserve(size);  // a long part is not copied while the string grows
    for (const auto& part : parts) (joined += part) += u'\\';
    return joined;
}

std::strong_ordering Compare(SplitPath a, SplitPath b) {
    for (;;) {
        if (a.head.empty()) std::swap(a.head, a.tail);
        if (b.head.empty()) std::swap(b.head, b.tail);
        if (a.head.empty() || b.head.empty()) return !a.head.empty() <=> !b.head.empty();
        const std::size_t n = std::min(a.head.size(), b.head.size());
        if (const int c = a.head.substr(0, n).compare(b.head.substr(0, n)); c != 0) return c <=> 0;
        a.head.remove_prefix(n);
        b.head.remove_prefix(n);
    }
}

bool StartsWith(SplitPath path, std::u16string_view prefix) {
    if (prefix.size() <= path.head.size()) return path.head.starts_with(prefix);
    return prefix.starts_with(path.head) && path.tail.starts_with(prefix.substr(path.head.size()));
}

bool Scan(ReadSource& source, Pass& pass, std::size_t maxRecords) {
    pass.heads.clear();
    for (const Interest& interest : pass.interests) pass.heads.push_back(Joined(interest.parts));
    const bool complete = Scanner(source).Run(pass, maxRecords);
    std::ranges::stable_sort(pass.kept, [&pass](const KeptLines& a, const KeptLines& b) {
        return Compare(pass.PathOf(a), pass.PathOf(b)) < 0;
    });
    pass.tails.shrink_to_fit();
    pass.kept.shrink_to_fit();
    return complete;
}

std::span<const KeptLines> Pass::Find(std::u16string_view joined) const {
    const SplitPath path{joined, {}};
    const auto first = std::ranges::partition_point(
        kept, [&](const KeptLines& lines) { return Compare(PathOf(lines), path) < 0; });
    auto last = first;
    while (last != kept.end() && Compare(PathOf(*last), path) == 0) ++last;  // seldom more than one
    return {first, last};
}

bool Pass::Below(std::u16string_view joined) const {
    // Keys below it sort right after it: they start with its path.
    const SplitPath path{joined, {}};
    const auto it = std::ranges::partition_point(
        kept, [&](const KeptLines& lines) { return Compare(PathOf(lines), path) <= 0; });
    return it != kept.end() && StartsWith(PathOf(*it), joined);
}

KeptRead ReadKept(ReadSource& source, std::span<const KeptLines> lines, KeyValues& values) {
    const Scanner scanner(source);
    // Counted first, then kept: the key may hold many values.
    bool fits = true;
    for (const bool count : {true, false}) {
        LinesRead read;
        if (count)
            read.value = [&](std::uint64_t, std::uint64_t, std::u16string_view name) {
                fits = values.Count(name) && fits;
            };
        else
            read.value = [&values](std::uint64_t line, std::uint64_t end, std::u16string_view name) {
                values.Add(line, end, name);
            };
        for (const KeptLines& at : lines) {
            // A buffer the size of the lines and the next "[", for the many short ones.
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(at.to - at.from, kReadBufferBytes - 1));
            LineReader in(source, at.from, size + 1);
            KeyState key{KeyState::Made::Yes, at.from};
            const auto next = in.NextLine() ? scanner.ReadSection(in, &read, key) : std::nullopt;
            if (next.value_or(KeptLines::kToEnd) != at.to) return KeptRead::Moved;
        }
        if (!fits) return KeptRead::TooLarge;
    }
    values.Order();
    return KeptRead::Read;
}

}  // namespace pondrake::wine
