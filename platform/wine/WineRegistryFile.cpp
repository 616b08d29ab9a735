#include "WineRegistryFile.h"

#include "RegistryAnswers.h"
#include "RegistryView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CaseFold.h"

namespace pondrake {
namespace {

using Parts = std::vector<std::u16string>;

// Wine stops following links after this many.
constexpr int kMaxLinkHops = 32;
// Key lines kept by one pass for the siblings of the key asked for; past this
// the pass keeps only that key's own.
constexpr std::size_t kMaxFamilyRecords = 20000;
// Value data up to this size is kept as text at once; longer data is read
// again from the file when it is asked for.
constexpr std::size_t kKeptDataBytes = 16 * 1024;
// A key line this short is checked from the buffer, its text kept in case a
// value line below it needs to know whether Wine reads it.
constexpr std::size_t kShortKeyLine = 4096;

class FileSource final : public wine::ByteSource {
public:
    FileSource(int fd, const std::string& name, std::uint64_t offset)
        : fd_(fd), name_(name), offset_(offset) {}
    std::size_t Read(char* into, std::size_t size) override {
        for (;;) {
            const ssize_t got = ::pread(fd_, into, size, static_cast<off_t>(offset_));
            if (got >= 0) {
                offset_ += static_cast<std::uint64_t>(got);
                return static_cast<std::size_t>(got);
            }
            if (errno != EINTR)
                throw WineRegistryError("cannot read " + name_ + ": " + std::strerror(errno));
        }
    }

private:
    int fd_;
    const std::string& name_;
    std::uint64_t offset_;
};

// A reader that owns its source.
class FileReader final : public wine::LineReader {
public:
    FileReader(std::unique_ptr<FileSource> source, std::uint64_t offset)
        : LineReader(*source, offset), source_(std::move(source)) {}

private:
    std::unique_ptr<FileSource> source_;
};

enum class Relation { None, Exact, Below, Above };

// How a key stands to `target`: the same, below it, or (not the root) above it.
Relation RelationOf(const Parts& key, const Parts& target) {
    const std::size_t common = std::min(key.size(), target.size());
    for (std::size_t i = 0; i < common; ++i)
        if (key[i] != target[i]) return Relation::None;
    if (key.size() == target.size()) return Relation::Exact;
    if (key.size() > target.size()) return Relation::Below;
    return key.empty() ? Relation::None : Relation::Above;
}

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
        } else if (++partChars > wine::kMaxKeyNameChars) {
            return false;
        }
    }
    return std::nullopt;
}

Parts Folded(const Parts& parts) {
    Parts folded;
    folded.reserve(parts.size());
    for (const auto& part : parts) folded.push_back(FoldCase(part));
    return folded;
}

std::u16string Joined(const Parts& parts) {
    std::u16string joined;
    for (const auto& part : parts) (joined += part) += u'\\';
    return joined;
}

void Merge(WineRegistryFile::Section& into, const WineRegistryFile::Section& from) {
    into.link = into.link || from.link;
    for (const auto& [folded, value] : from.values) {
        auto [it, added] = into.values.try_emplace(folded, value);
        if (!added) {
            std::u16string name = std::move(it->second.name);
            it->second = value;
            it->second.name = std::move(name);
        }
    }
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

std::filesystem::path DefaultWinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0') return prefix;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".wine";
    return {};
}

WineRegistryFile WineRegistryFile::ForPrefix(const std::filesystem::path& prefix,
                                             const AnsiCodePage& codePage) {
    if (prefix.empty()) return WineRegistryFile(std::filesystem::path(), codePage);
    return WineRegistryFile(prefix / "system.reg", codePage);
}

WineRegistryFile::WineRegistryFile(const std::filesystem::path& systemReg,
                                   const AnsiCodePage& codePage)
    : name_(systemReg.string()), codePage_(codePage) {
    if (systemReg.empty()) return;
    // Non-blocking, so that a FIFO without a writer cannot hold the open.
    fd_ = ::open(systemReg.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw WineRegistryError("cannot read " + name_ + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw WineRegistryError(name_ + " is not a Wine registry file");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    try {
        CheckHeader();
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

WineRegistryFile::WineRegistryFile(std::string text, const AnsiCodePage& codePage,
                                   const std::string& name)
    : name_(name), text_(std::move(text)), inMemory_(true), codePage_(codePage) {
    CheckHeader();
}

WineRegistryFile::~WineRegistryFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<wine::LineReader> WineRegistryFile::Reader(std::uint64_t offset) const {
    if (inMemory_) {
        const std::string_view text(text_);
        const auto at = std::min<std::uint64_t>(offset, text.size());
        return std::make_unique<wine::LineReader>(text.substr(at), at);
    }
    return std::make_unique<FileReader>(std::make_unique<FileSource>(fd_, name_, offset), offset);
}

void WineRegistryFile::CheckHeader() {
    auto in = Reader(0);
    std::string line;
    for (int c; line.size() < 32 && (c = in->Get()) != wine::LineReader::kEnd;)
        line.push_back(static_cast<char>(c));
    if (!wine::IsRegistryHeader(line)) throw WineRegistryError(name_ + " is not a Wine registry file");
}

void WineRegistryFile::ReadValue(wine::LineReader& in, Section& section) const {
    StoredValue value;
    if (!wine::ReadValueName(in, &value.name)) return;
    const auto form = wine::ReadForm(in);
    bool read = false;
    if (form) {
        value.form = form->form;
        value.offset = in.Offset();
        in.Mark(kKeptDataBytes);
        // Text is only looked through here, fast: it may be long, and is decoded when read.
        if (form->form == wine::Form::Text ? in.SkipText('"') == wine::LineReader::Skipped::Found
                                           : wine::ReadData(in, form->form, [](BYTE) {})) {
            read = true;
            value.type = form->type;
            value.end = in.Offset();
            // With the end of its last line: a line may still follow it.
            const auto kept = in.Marked();
            const auto rest = kept ? in.RestOfLine(kKeptDataBytes) : std::nullopt;
            if (kept && rest) value.bytes.emplace(std::string(*kept) + std::string(*rest));
        }
    }
    if (!read) value.bytes.emplace();  // no data
    auto [it, added] = section.values.try_emplace(FoldCase(value.name));
    if (!added) value.name = std::move(it->second.name);
    it->second = std::move(value);
}

void WineRegistryFile::NoteChild(const std::optional<std::string_view>& keyLine,
                                 const Parts& folded, Pass& pass) {
    const std::size_t depth = pass.interest.size();
    std::u16string name = folded[depth];
    if (keyLine) {  // the first spelling, as Wine keeps it
        wine::LineReader piece(*keyLine);
        Parts parts;
        if (wine::ReadKeyPath(piece, nullptr, false, parts) != wine::KeyLine::Unreadable &&
            parts.size() > depth)
            name = parts[depth];
    }
    pass.children->try_emplace(FoldCase(name), std::move(name));
}

// The part of the file a pass looks at: all of it for text in memory, else a
// block at a time, keeping the last line or two of the block before.
class WineRegistryFile::Window {
public:
    explicit Window(std::string_view text) : data_(text.data()), size_(text.size()), end_(true) {}
    Window(int fd, const std::string& name)
        : fd_(fd), name_(&name), buffer_(new char[kScanBlockBytes]), data_(buffer_.get()) {}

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
        if (fd_ < 0) return;  // text in memory is held whole
        std::size_t kept = 0;
        if (Holds(offset)) {
            kept = static_cast<std::size_t>(End() - offset);
            std::memmove(buffer_.get(), At(offset), kept);
        }
        base_ = offset, size_ = kept, end_ = false, startsLine_ = startsLine;
        while (size_ < kScanBlockBytes) {
            const ssize_t got = ::pread(fd_, buffer_.get() + size_, kScanBlockBytes - size_,
                                        static_cast<off_t>(End()));
            if (got > 0) {
                size_ += static_cast<std::size_t>(got);
            } else if (got == 0) {
                end_ = true;
                break;
            } else if (errno != EINTR) {
                throw WineRegistryError("cannot read " + *name_ + ": " + std::strerror(errno));
            }
        }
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
        while (line > start && line[-1] != '\n' && wine::IsBlank(line[-1])) --line;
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

    int fd_ = -1;
    const std::string* name_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    const char* data_;
    std::uint64_t base_ = 0;
    std::size_t size_ = 0;
    bool end_ = false;
    bool startsLine_ = true;
};

bool WineRegistryFile::KeyMade(KeyState& key) const {
    if (key.made == KeyState::Made::Unknown) {
        auto in = Reader(key.at);
        const auto text = in->RestOfLine(kShortKeyLine);
        auto readable = text ? PlainKeyLineReadable(*text) : std::nullopt;
        if (!readable) {
            Parts parts;
            readable = wine::ReadKeyPath(*in, nullptr, true, parts) == wine::KeyLine::Related;
        }
        key.made = *readable ? KeyState::Made::Yes : KeyState::Made::No;
    }
    return key.made == KeyState::Made::Yes;
}

std::optional<std::uint64_t> WineRegistryFile::ReadSection(wine::LineReader& in, Section* section,
                                                           KeyState& key) const {
    do {
        in.SkipBlanks();
        const int c = in.Peek();
        if (c == '[') return in.Offset();
        if (c == '"' || c == '@') {
            if (section != nullptr) {
                ReadValue(in, *section);
                continue;
            }
            // Only a hex value that goes on matters here: it takes the lines below it.
            if (key.made == KeyState::Made::No || !in.LineMayHold('\\')) continue;
            if (!wine::ReadValueName(in, nullptr)) continue;
            const auto form = wine::ReadForm(in);
            const auto ignore = [](BYTE) {};
            if (!form || form->form != wine::Form::Hex || !wine::detail::ReadHexRun(in, ignore) ||
                in.Peek() != '\\')
                continue;
            // Wine reads the value only below a key it created.
            if (!KeyMade(key)) continue;
            wine::ReadData(in, wine::Form::Hex, ignore);
        } else if (c == '#' && section != nullptr && in.Take("#link")) {
            section->link = true;
        }
    } while (in.NextLine());
    return std::nullopt;
}

std::optional<std::uint64_t> WineRegistryFile::SectionFrom(Window& window, std::uint64_t offset,
                                                           bool afterKeyLine, Section* section,
                                                           KeyState& key) const {
    // From the window while it holds the section, else from the file.
    if (offset >= window.Base() && offset <= window.End()) {
        wine::LineReader in(window.From(offset), offset);
        if (!afterKeyLine || in.NextLine()) {
            const auto next = ReadSection(in, section, key);
            if (next || window.AtFileEnd()) return next;
        } else if (window.AtFileEnd()) {
            return std::nullopt;
        }
        if (section != nullptr) *section = {};
    }
    auto in = Reader(offset);
    if (afterKeyLine && !in->NextLine()) return std::nullopt;
    return ReadSection(*in, section, key);
}

// Looks at the lines that open keys, found with memchr; the lines between
// them are parsed only for the keys the pass keeps, or when a hex value above
// a key line may take it.
bool WineRegistryFile::Scan(Pass& pass) const {
    Window window = inMemory_ ? Window(text_) : Window(fd_, name_);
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
    Parts parts;
    std::uint64_t bracket = 0;
    bool known = false;  // whether `bracket` opens a key line
    // Settles the next key line by parsing the lines up to it.
    const auto parseTo = [&](Section* section, std::uint64_t from, bool afterKeyLine) {
        const auto found = SectionFrom(window, from, afterKeyLine, section, key);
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
        if (PlainlyUnrelated(head, pass.interest)) continue;

        std::optional<std::string_view> text;
        if (const auto end = head.find('\n'); end != head.npos) text = head.substr(0, end + 1);
        wine::KeyLine line;
        if (text) {
            wine::LineReader piece(*text);
            line = wine::ReadKeyPath(piece, &pass.interest, false, parts);
        } else {
            line = wine::ReadKeyPath(*Reader(at), &pass.interest, true, parts);
        }
        key.made = line == wine::KeyLine::Unreadable                  ? KeyState::Made::No
                   : line == wine::KeyLine::Unrelated && text.has_value() ? KeyState::Made::Unknown
                                                                         : KeyState::Made::Yes;
        if (line != wine::KeyLine::Related) continue;
        if (parts.size() > pass.interest.size() && !pass.family) {
            pass.below = true;
            if (pass.children != nullptr) NoteChild(text, parts, pass);
            continue;
        }
        if (pass.family && pass.records.size() >= kMaxFamilyRecords) return false;
        pass.records.push_back({parts, {}});
        if (!parseTo(&pass.records.back().section, at, true)) return true;
    }
}

std::optional<WineRegistryFile::Section> WineRegistryFile::Lookup(const Parts& target, int hops,
                                                                 Reached& reached) {
    if (target.size() > wine::kMaxKeyDepth) return std::nullopt;
    const Parts folded = Folded(target);
    const Pass* pass = nullptr;
    for (const auto& p : passes_) {
        const Relation r = RelationOf(folded, p->interest);
        if (r == Relation::Exact || (p->family && r == Relation::Below))
            pass = p.get();
    }
    if (pass == nullptr && FileExists()) {
        // The probe asks for siblings one after the other: one pass keeps
        // the lines of the whole family.
        auto fresh = std::make_unique<Pass>();
        fresh->family = folded.size() >= 2;
        fresh->interest = folded;
        if (fresh->family) fresh->interest.pop_back();
        if (!Scan(*fresh)) {
            fresh = std::make_unique<Pass>();
            fresh->interest = folded;
            Scan(*fresh);
        }
        passes_.push_back(std::move(fresh));
        pass = passes_.back().get();
    }

    bool exists = folded.empty();  // the root always is there
    Section section;
    std::map<std::size_t, Section> above;  // keys on the way, by depth
    if (pass != nullptr) {
        exists = exists || (!pass->family && pass->below);
        for (const KeyRecord& record : pass->records) {
            switch (RelationOf(record.parts, folded)) {
                case Relation::Exact: exists = true, Merge(section, record.section); break;
                case Relation::Below: exists = true; break;
                case Relation::Above: Merge(above[record.parts.size()], record.section); break;
                case Relation::None: break;
            }
        }
    }

    // Wine follows the first link on the way, and a link that is the key itself.
    // Not followed here: Wine's loader already follows a link made by earlier
    // lines when it creates a key line's key, so a key line below a link that
    // comes after the link's own section gives a key below the link's target.
    const auto follow = [&](const Section& link, std::size_t depth) -> std::optional<Section> {
        const auto value = link.values.find(u"symboliclinkvalue");
        if (value == link.values.end()) return std::nullopt;
        if (hops >= kMaxLinkHops) {
            reached.tooManyLinks = true;
            return std::nullopt;
        }
        const std::vector<BYTE> bytes = RawData(value->second);
        std::u16string path(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < path.size(); ++i)
            path[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        constexpr std::u16string_view kMachine = u"\\registry\\machine";
        const std::u16string lower = FoldCase(path);
        if (lower.compare(0, kMachine.size(), kMachine) != 0 ||
            (lower.size() > kMachine.size() && lower[kMachine.size()] != u'\\'))
            return std::nullopt;
        Parts to = wine::SplitKeyPath(std::u16string_view(path).substr(kMachine.size()));
        to.insert(to.end(), target.begin() + static_cast<std::ptrdiff_t>(depth), target.end());
        return Lookup(to, hops + 1, reached);
    };
    for (const auto& [depth, key] : above)
        if (key.link) return follow(key, depth);
    if (!exists) return std::nullopt;
    if (section.link) return follow(section, target.size());
    reached.parts = folded;
    return section;
}

std::shared_ptr<const std::vector<WineRegistryFile::StoredValue>> WineRegistryFile::Load(
    const Parts& parts, RegStatus* status) {
    const std::u16string key = FoldCase(Joined(parts));
    // Wine refuses a path that takes more links than it follows.
    const auto refused = [&] {
        if (status != nullptr)
            *status = tooManyLinks_.count(key) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER;
    };
    if (const auto known = loaded_.find(key); known != loaded_.end()) {
        if (!known->second) refused();
        return known->second;
    }
    std::shared_ptr<const std::vector<StoredValue>> values;
    Reached reached;
    if (auto section = Lookup(parts, 0, reached)) {
        // Wine hands values out sorted by folded name; the map is in that order.
        auto sorted = std::make_shared<std::vector<StoredValue>>();
        for (auto& [folded, value] : section->values) sorted->push_back(std::move(value));
        values = std::move(sorted);
        if (reached.parts != Folded(parts)) reached_.emplace(key, std::move(reached.parts));
    } else if (reached.tooManyLinks) {
        tooManyLinks_.insert(key);
    }
    loaded_.emplace(key, values);
    if (!values) refused();
    return values;
}

std::vector<BYTE> WineRegistryFile::RawData(const StoredValue& value) const {
    std::vector<BYTE> bytes;
    if (value.bytes && value.bytes->empty()) return bytes;
    std::unique_ptr<wine::LineReader> reader;
    if (value.bytes)
        reader = std::make_unique<wine::LineReader>(*value.bytes);
    else
        reader = Reader(value.offset);
    const bool read = wine::ReadData(*reader, value.form, [&](BYTE b) { bytes.push_back(b); });
    if (!read || (!value.bytes && reader->Offset() != value.end))
        throw WineRegistryError(name_ + " changed while it was read");
    return bytes;
}

template <typename Out>
void WineRegistryFile::Stream(const StoredValue& value, Out out) const {
    if (value.bytes && value.bytes->empty()) return;
    std::unique_ptr<wine::LineReader> reader;
    if (value.bytes)
        reader = std::make_unique<wine::LineReader>(*value.bytes);
    else
        reader = Reader(value.offset);
    constexpr std::size_t kPiece = 4096;
    std::string bytes;
    std::u16string units;
    int low = -1;  // the first byte of a UTF-16 unit
    const bool text = IsStringType(value.type);
    // Hands on what is gathered; a high surrogate waits for its pair.
    const auto flush = [&](bool last) {
        if (!text) {
            out(std::string_view(bytes));
            bytes.clear();
            return;
        }
        std::size_t cut = units.size();
        if (!last && cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
        out(std::string_view(codePage_.ToAnsi(std::u16string_view(units).substr(0, cut))));
        units.erase(0, cut);
    };
    const auto unit = [&](char16_t u) {
        units.push_back(u);
        if (units.size() >= kPiece) flush(false);
        return true;
    };
    bool read;
    if (text && value.form == wine::Form::Text) {
        // Escaped text decodes to whole UTF-16 units, and ends with a zero one.
        read = wine::DecodeText(*reader, '"', unit) == wine::TextEnd::Found;
        if (read) unit(u'\0');
    } else {
        read = wine::ReadData(*reader, value.form, [&](BYTE b) {
            if (!text) {
                bytes.push_back(static_cast<char>(b));
                if (bytes.size() >= kPiece) flush(false);
            } else if (low < 0) {
                low = b;
            } else {
                // An odd last byte is no whole UTF-16 unit; the ANSI calls leave it out.
                unit(static_cast<char16_t>(low | (b << 8)));
                low = -1;
            }
        });
    }
    if (!read || (!value.bytes && reader->Offset() != value.end))
        throw WineRegistryError(name_ + " changed while it was read");
    flush(true);
}

RegStatus WineRegistryFile::Deliver(const StoredValue& value, BYTE* data, DWORD* cbData) const {
    if (data != nullptr && cbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (cbData == nullptr) return ERROR_SUCCESS;
    if (!value.ansiSize) {
        std::uint64_t size = 0;
        Stream(value, [&](std::string_view piece) { size += piece.size(); });
        value.ansiSize = size;
    }
    const auto size = static_cast<DWORD>(std::min<std::uint64_t>(*value.ansiSize, UINT32_MAX));
    if (data != nullptr) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        std::uint64_t at = 0;
        Stream(value, [&](std::string_view piece) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
            std::memcpy(data + at, piece.data(), n);
            at += n;
        });
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

RegStatus WineRegistryFile::RegOpenKeyExA(RegKey key, const char* subKey, DWORD,
                                          DWORD samDesired, RegKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::string path;
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = open_.find(key);
        if (open == open_.end()) return ERROR_INVALID_HANDLE;
        path = open->second.path + "\\";
    }
    path += subKey != nullptr ? subKey : "";
    // A win64 prefix keeps the 32-bit view where Windows does; a win32 one has one view.
    if ((samDesired & KEY_WOW64_32KEY) != 0 && key == HKEY_LOCAL_MACHINE &&
        Load(wine::SplitKeyPath(codePage_.FromAnsi(std::string(kWow6432Node)))))
        path = PathIn32BitView(path);
    RegStatus status = ERROR_FILE_NOT_FOUND;
    auto values = Load(wine::SplitKeyPath(codePage_.FromAnsi(path)), &status);
    if (!values) return status;
    *result = nextHandle_++;
    open_.emplace(*result, OpenKey{path, std::move(values)});
    return ERROR_SUCCESS;
}

std::shared_ptr<const std::vector<WineRegistryFile::StoredValue>> WineRegistryFile::ValuesOf(
    RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return Load({});
    const auto open = open_.find(key);
    return open == open_.end() ? nullptr : open->second.values;
}

const WineRegistryFile::StoredValue* WineRegistryFile::Find(RegKey key, const char* valueName,
                                                            RegStatus& status) {
    const auto values = ValuesOf(key);
    if (!values) {
        status = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    const std::u16string folded = FoldCase(codePage_.FromAnsi(valueName != nullptr ? valueName : ""));
    const auto it = std::lower_bound(values->begin(), values->end(), folded,
                                     [](const StoredValue& v, const std::u16string& name) {
                                         return FoldCase(v.name) < name;
                                     });
    if (it == values->end() || FoldCase(it->name) != folded) {
        status = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return &*it;
}

RegStatus WineRegistryFile::RegQueryValueExA(RegKey key, const char* valueName, DWORD*,
                                             DWORD* type, BYTE* data, DWORD* cbData) {
    RegStatus status = ERROR_SUCCESS;
    const StoredValue* value = Find(key, valueName, status);
    if (value == nullptr) return status;
    if (type != nullptr) *type = value->type;
    return Deliver(*value, data, cbData);
}

RegStatus WineRegistryFile::RegEnumValueA(RegKey key, DWORD index, char* valueName,
                                          DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                                          DWORD* cbData) {
    const auto values = ValuesOf(key);
    if (!values) return ERROR_INVALID_HANDLE;
    if (index >= values->size()) return ERROR_NO_MORE_ITEMS;
    if (valueName == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    const StoredValue& value = (*values)[index];
    if (const RegStatus named = HandOutName(codePage_.ToAnsi(value.name), valueName, nameChars);
        named != ERROR_SUCCESS)
        return named;
    if (type != nullptr) *type = value.type;
    return Deliver(value, data, cbData);
}

const std::vector<std::u16string>& WineRegistryFile::Subkeys(const std::string& ansiPath) {
    Parts folded = Folded(wine::SplitKeyPath(codePage_.FromAnsi(ansiPath)));
    // A key opened through a link lists the subkeys of the key it reached.
    if (const auto link = reached_.find(Joined(folded)); link != reached_.end()) folded = link->second;
    const std::u16string joined = Joined(folded);
    if (const auto known = subkeys_.find(joined); known != subkeys_.end()) return known->second;
    Pass pass;
    pass.interest = folded;
    std::map<std::u16string, std::u16string> children;  // folded -> first spelling
    pass.children = &children;
    if (FileExists()) Scan(pass);
    std::vector<std::u16string> names;
    for (auto& [upper, name] : children) names.push_back(std::move(name));
    return subkeys_[joined] = std::move(names);
}

RegStatus WineRegistryFile::RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars,
                                          DWORD*, char* className, DWORD* classChars, void*) {
    std::string path;
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = open_.find(key);
        if (open == open_.end()) return ERROR_INVALID_HANDLE;
        path = open->second.path;
    }
    const auto& names = Subkeys(path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string ansi = codePage_.ToAnsi(names[index]);
    if (ansi.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::memcpy(name, ansi.c_str(), ansi.size() + 1);
    *nameChars = static_cast<DWORD>(ansi.size());
    if (className != nullptr && classChars != nullptr && *classChars > 0) *className = '\0';
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
}

RegStatus WineRegistryFile::RegCloseKey(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    return open_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace pondrake
