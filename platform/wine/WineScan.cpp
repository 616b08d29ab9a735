#include "WineScan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "CaseFold.h"
#include "WineBlockWindow.h"

namespace pondrake::wine {
namespace {

// A key line this short is checked from the buffer, its text kept in case a
// value line below it needs to know whether Wine reads it.
constexpr std::size_t kShortKeyLine = 4096;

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

// Whether a family read a stretch at a time keeps the key line of `path`, one
// related to it: on the way to where the stretch starts, or in the stretch.
bool InStretch(const Interest& interest, SplitPath path) {
    if (!interest.Stretch()) return true;
    const std::u16string_view from = *interest.from;
    if (OnTheWay(path, from)) return true;
    return Compare(path, {from, {}}) > 0 &&
           (!interest.stop || Compare(path, {*interest.stop, {}}) < 0);
}

// Sorts a pass's lines by path, lines naming one key in file order; in place,
// as a pass may hold many.
void SortByPath(Pass& pass) {
    std::ranges::sort(pass.kept, [&pass](const KeptLines& a, const KeptLines& b) {
        const auto order = Compare(pass.PathOf(a), pass.PathOf(b));
        return order != 0 ? order < 0 : a.from < b.from;
    });
}

// What reading a key's lines notes besides where they end.
struct LinesRead {
    bool link = false;
    // Each value line Wine keeps: its first byte, where its data ends and its
    // name. Unset: value lines are only looked through.
    std::function<void(std::uint64_t line, std::uint64_t end, std::u16string_view name)> value;
};

// The lines of a file's sections, a section being the lines after a key
// line (or after the first line) up to the next key line.
class Sections {
public:
    explicit Sections(ReadSource& source) : source_(source) {}

    // Whether Wine creates the key, read from its key line when not yet known.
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
    std::optional<std::uint64_t> Read(LineReader& in, LinesRead* read, KeyState& key) const {
        do {
            in.SkipBlanks();
            const int c = in.Peek();
            if (c == '[') return in.Offset();
            if (c == '"' || c == '@') {
                if (read != nullptr && read->value) {
                    const std::uint64_t line = in.Offset();
                    if (const auto value = ReadValue(in, false))
                        read->value(line, in.Offset(), value->name);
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

    // As Read, from the window while it holds the section, else from the file.
    std::optional<std::uint64_t> ReadFrom(const BlockWindow& window, std::uint64_t offset,
                                          bool afterKeyLine, LinesRead* read, KeyState& key) const {
        if (offset >= window.Base() && offset <= window.End()) {
            LineReader in(window.From(offset), offset);
            if (!afterKeyLine || in.NextLine()) {
                const auto next = Read(in, read, key);
                if (next || window.AtFileEnd()) return next;
            } else if (window.AtFileEnd()) {
                return std::nullopt;
            }
            if (read != nullptr) read->link = false;
        }
        LineReader in(source_, offset);
        if (afterKeyLine && !in.NextLine()) return std::nullopt;
        return Read(in, read, key);
    }

private:
    ReadSource& source_;
};

// One pass: it looks at the lines that open keys, found with memchr; the
// lines between them are parsed only for the keys the pass keeps, or when a
// hex value above a key line may take it.
class PassRun {
public:
    PassRun(ReadSource& source, Pass& pass, std::size_t maxRecords, std::uint64_t bytesPerRecord)
        : source_(source),
          sections_(source),
          window_(source),
          pass_(pass),
          maxRecords_(maxRecords),
          bytesPerRecord_(bytesPerRecord),
          narrowAt_(maxRecords),
          stretches_(std::ranges::any_of(pass.interests,
                                         [](const Interest& i) { return i.from.has_value(); })) {}

    void Run() {
        if (!PastFirstLine()) return;
        for (;;) {
            if (!known_ && !FindKeyLine()) return;
            known_ = false;
            at_ = bracket_ + 1;
            const auto head = KeyLineHead();
            if (!head) return;  // the file got shorter
            if (!MatchInterests(*head)) continue;
            if (!KeepKeyLine()) return;
            if (stretches_ && pass_.kept.size() >= std::max(narrowAt_, Limit())) Narrow();
        }
    }

private:
    // Key lines a pass keeps for its families before it narrows them: the
    // memory a kept line takes is paid for by the bytes of the file read.
    std::size_t Limit() const {
        if (bytesPerRecord_ == 0) return maxRecords_;
        return std::max<std::size_t>(maxRecords_, static_cast<std::size_t>(at_ / bytesPerRecord_));
    }

    // Key lines start at the second line; false when there is none.
    bool PastFirstLine() {
        window_.MoveTo(0, true);
        for (std::uint64_t at = 0;;) {
            if (at >= window_.End()) {
                if (window_.AtFileEnd()) return false;
                window_.MoveTo(at, false);
                continue;
            }
            const void* lf =
                std::memchr(window_.At(at), '\n', static_cast<std::size_t>(window_.End() - at));
            if (lf != nullptr) {
                firstLine_ = at_ = window_.OffsetOf(lf) + 1;
                return true;
            }
            at = window_.End();
        }
    }

    // Settles the next key line by parsing the lines up to it.
    bool ParseTo(LinesRead* read, std::uint64_t from, bool afterKeyLine) {
        const auto found = sections_.ReadFrom(window_, from, afterKeyLine, read, key_);
        bracket_ = found.value_or(0);
        known_ = found.has_value();
        return known_;
    }

    // The next "[" that opens a key line, at bracket_; false at the end.
    bool FindKeyLine() {
        for (;;) {
            if (at_ >= window_.End()) {
                if (window_.AtFileEnd()) return false;
                window_.MoveOn();
                continue;
            }
            const void* hit =
                std::memchr(window_.At(at_), '[', static_cast<std::size_t>(window_.End() - at_));
            if (hit == nullptr) {
                at_ = window_.End();
                continue;
            }
            bracket_ = window_.OffsetOf(hit);
            at_ = bracket_ + 1;
            switch (window_.Classify(bracket_, key_)) {
                case BlockWindow::Candidate::No: continue;
                case BlockWindow::Candidate::Yes: return true;
                case BlockWindow::Candidate::Maybe:
                    return ParseTo(nullptr, key_.at != 0 ? key_.at : firstLine_, key_.at != 0);
            }
        }
    }

    // The key line's first bytes, from the window; moved to hold the whole
    // line when it is short. Nothing when the file got shorter.
    std::optional<std::string_view> KeyLineHead() {
        std::string_view rest;
        if (window_.Holds(bracket_)) rest = window_.From(at_);
        if (rest.size() < kShortKeyLine && !window_.AtFileEnd() && rest.find('\n') == rest.npos) {
            window_.MoveTo(bracket_, false);
            if (!window_.Holds(bracket_)) return std::nullopt;
            rest = window_.From(at_);
        }
        return rest.substr(0, kShortKeyLine);
    }

    // Judges the key line against each interest, noting subkeys found below
    // them and whether Wine creates the key: true when the pass keeps it.
    bool MatchInterests(std::string_view head) {
        key_ = {KeyState::Made::Unknown, at_};
        std::optional<std::string_view> text;
        if (const auto end = head.find('\n'); end != head.npos) text = head.substr(0, end + 1);
        bool keep = false, related = false, unrelated = false;
        for (Interest& interest : pass_.interests) {
            if (PlainlyUnrelated(head, interest.parts)) continue;
            KeyLine line;
            if (text) {
                LineReader piece(*text);
                line = ReadKeyPath(piece, &interest.parts, false, parts_);
            } else {
                LineReader in(source_, at_);
                line = ReadKeyPath(in, &interest.parts, true, parts_);
            }
            if (line == KeyLine::Unreadable) {
                key_.made = KeyState::Made::No;
                return false;
            }
            if (line == KeyLine::Unrelated) {
                unrelated = true;
                continue;
            }
            related = true;
            if (parts_.size() > interest.parts.size() && !interest.family) {
                interest.below = true;
                if (pass_.children != nullptr && &interest == &pass_.interests.front())
                    NoteChild(text, parts_, pass_);
                continue;
            }
            if (interest.Stretch() && !InStretch(interest, Path())) continue;
            if (!keep) {
                kept_ = parts_;
                keptBy_ = static_cast<std::uint32_t>(&interest - pass_.interests.data());
            }
            keep = true;
        }
        // A line read to its end without a match is one Wine creates.
        if (related || (unrelated && !text)) key_.made = KeyState::Made::Yes;
        return keep;
    }

    // The Joined path of parts_.
    SplitPath Path() {
        joined_ = Joined(parts_);
        return {joined_, {}};
    }

    // Keeps, of each family read a stretch at a time, the lowest paths past
    // where the stretch starts, as many as a pass may keep, and notes where the
    // stretch now stops; lines naming one key stay together.
    void Narrow() {
        Unwhole();
        Compact();
        const std::size_t quota = std::max<std::size_t>(1, Limit());
        bool sorted = false;
        for (std::size_t i = 0; i < pass_.interests.size(); ++i) {
            Interest& interest = pass_.interests[i];
            if (!interest.Stretch()) continue;
            const auto stretch = [&](const SplitPath& path) {
                return StartsWith(path, pass_.heads[i]) && !OnTheWay(path, *interest.from) &&
                       InStretch(interest, path);
            };
            if (static_cast<std::size_t>(std::ranges::count_if(
                    pass_.kept,
                    [&](const KeptLines& lines) { return stretch(pass_.PathOf(lines)); })) <= quota)
                continue;
            if (!sorted) SortByPath(pass_);
            sorted = true;
            std::size_t count = 0;
            SplitPath last;
            for (const KeptLines& lines : pass_.kept) {
                const SplitPath path = pass_.PathOf(lines);
                if (!stretch(path)) continue;
                if (count >= quota && Compare(path, last) != 0) {
                    interest.stop = std::u16string(path.head).append(path.tail);
                    break;
                }
                ++count;
                last = path;
            }
        }
        if (sorted) Compact();
        // Lines no stretch leaves out (on the way to a key) may be many: the
        // next narrowing waits for as many again.
        narrowAt_ = pass_.kept.size() + std::max({std::size_t{1}, Limit() / 2, pass_.kept.size()});
    }

    // The families too large to keep whole become stretches: the one with the
    // most lines, and any with its share of what a pass may keep.
    void Unwhole() {
        std::vector<std::size_t> lines(pass_.interests.size());
        for (const KeptLines& kept : pass_.kept) ++lines[kept.interest];
        std::size_t whole = 0, largest = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!pass_.interests[i].whole) continue;
            if (whole++ == 0 || lines[i] > lines[largest]) largest = i;
        }
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (pass_.interests[i].whole && (i == largest || lines[i] * whole >= Limit()))
                pass_.interests[i].whole = false;
    }

    // Drops the lines no family keeps now, the rest of their paths with them.
    void Compact() {
        std::u16string tails;
        std::size_t held = 0;
        for (KeptLines lines : pass_.kept) {
            if (!StillKept(lines)) continue;
            const SplitPath path = pass_.PathOf(lines);
            lines.tailAt = tails.size();
            tails += path.tail;
            pass_.kept[held++] = lines;
        }
        pass_.kept.resize(held);
        pass_.tails = std::move(tails);
    }

    // Whether an interest still keeps a line, not only the one it was kept by
    // (families may overlap).
    bool StillKept(const KeptLines& lines) const {
        if (!pass_.interests[lines.interest].Stretch()) return true;
        const SplitPath path = pass_.PathOf(lines);
        for (std::size_t i = 0; i < pass_.interests.size(); ++i) {
            const Interest& interest = pass_.interests[i];
            const std::u16string_view head = pass_.heads[i];
            if ((OnTheWay(path, head) || (interest.family && StartsWith(path, head))) &&
                InStretch(interest, path))
                return true;
        }
        return false;
    }

    // Notes where the kept key's lines lie and whether it is a link, looking
    // through them for where they end; false when they end the file.
    bool KeepKeyLine() {
        LinesRead read;
        const bool more = ParseTo(&read, at_, true);
        // Only the parts past its interest's path are kept apart.
        const std::size_t shared = std::min(kept_.size(), pass_.interests[keptBy_].parts.size());
        KeptLines lines{pass_.tails.size(), 0, 0, at_, more ? bracket_ : KeptLines::kToEnd, keptBy_,
                        read.link};
        for (std::size_t i = 0; i < shared; ++i)
            lines.headSize += static_cast<std::uint32_t>(kept_[i].size() + 1);
        for (std::size_t i = shared; i < kept_.size(); ++i) (pass_.tails += kept_[i]) += u'\\';
        lines.tailSize = static_cast<std::uint32_t>(pass_.tails.size() - lines.tailAt);
        pass_.kept.push_back(lines);
        return more;
    }

    ReadSource& source_;
    const Sections sections_;
    BlockWindow window_;
    Pass& pass_;
    const std::size_t maxRecords_;
    const std::uint64_t bytesPerRecord_;
    std::size_t narrowAt_;  // kept lines at which stretches are narrowed
    const bool stretches_;  // whether a family is read a stretch at a time
    std::uint64_t firstLine_ = 0;
    std::uint64_t at_ = 0;  // where the search for the next "[" goes on
    KeyState key_;          // none yet
    std::uint64_t bracket_ = 0;
    bool known_ = false;  // whether bracket_ opens a key line
    Parts parts_, kept_;
    std::u16string joined_;
    std::uint32_t keptBy_ = 0;  // the interest kept_ was found by
};

// A key's lines are read twice, counted and then kept: a short read is kept
// for the second time (a key's lines are short as a rule).
class ReadTwice final : public ReadSource {
public:
    explicit ReadTwice(ReadSource& file) : file_(file) {}

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (size > kShortKeyLine) return file_.ReadAt(offset, into, size);
        if (offset != at_ || size != asked_) {
            held_ = file_.ReadAt(offset, bytes_, size);
            at_ = offset, asked_ = size;
        }
        std::memcpy(into, bytes_, held_);
        return held_;
    }

private:
    ReadSource& file_;
    char bytes_[kShortKeyLine];
    std::uint64_t at_ = UINT64_MAX;
    std::size_t asked_ = 0, held_ = 0;
};

// Where two runs of `n` units first differ, `n` when they do not; four units
// at a time, as the paths a pass compares share long starts.
std::size_t Mismatch(const char16_t* a, const char16_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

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
        if (const std::size_t at = Mismatch(a.head.data(), b.head.data(), n); at < n)
            return a.head[at] <=> b.head[at];
        a.head.remove_prefix(n);
        b.head.remove_prefix(n);
    }
}

bool StartsWith(SplitPath path, std::u16string_view prefix) {
    if (prefix.size() <= path.head.size()) return path.head.starts_with(prefix);
    return prefix.starts_with(path.head) && path.tail.starts_with(prefix.substr(path.head.size()));
}

void Scan(ReadSource& source, Pass& pass, std::size_t maxRecords, std::uint64_t bytesPerRecord) {
    pass.heads.clear();
    for (const Interest& interest : pass.interests) pass.heads.push_back(Joined(interest.parts));
    PassRun(source, pass, maxRecords, bytesPerRecord).Run();
    SortByPath(pass);
    pass.tails.shrink_to_fit();
    pass.kept.shrink_to_fit();
}

bool OnTheWay(SplitPath path, std::u16string_view joined) {
    return joined.starts_with(path.head) && joined.substr(path.head.size()).starts_with(path.tail);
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

KeptRead ReadKept(ReadSource& file, std::span<const KeptLines> lines, KeyValues& values) {
    ReadTwice source(file);
    const Sections sections(source);
    // Counted first, then kept: the key may hold many values.
    bool fits = true;
    for (const bool count : {true, false}) {
        LinesRead read;
        if (count)
            read.value = [&](std::uint64_t, std::uint64_t, std::u16string_view name) {
                fits = values.Count(name) && fits;
            };
        else
            read.value = [&values](std::uint64_t line, std::uint64_t end,
                                   std::u16string_view name) { values.Add(line, end, name); };
        for (const KeptLines& at : lines) {
            // A buffer the size of the lines and the next "[", for the many short ones.
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(at.to - at.from, kReadBufferBytes - 1));
            LineReader in(source, at.from, size + 1);
            KeyState key{KeyState::Made::Yes, at.from};
            const auto next = in.NextLine() ? sections.Read(in, &read, key) : std::nullopt;
            if (next.value_or(KeptLines::kToEnd) != at.to) return KeptRead::Moved;
        }
        if (!fits) return KeptRead::TooLarge;
    }
    values.Order();
    return KeptRead::Read;
}

}  // namespace pondrake::wine
