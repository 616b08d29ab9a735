#include "WineRegistryFile.h"

#include "RegistryView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "MemoryRegistry.h"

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
    FileSource(int fd, const std::string& name, std::uint64_t offset, bool positional)
        : fd_(fd), name_(name), offset_(offset), positional_(positional) {}
    std::size_t Read(char* into, std::size_t size) override {
        for (;;) {
            const ssize_t got = positional_ ? ::pread(fd_, into, size, static_cast<off_t>(offset_))
                                            : ::read(fd_, into, size);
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
    bool positional_;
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
    // A whole pass reads on from the start; data read again is read where it lies.
    const bool whole = offset == 0;
    if (whole && ::lseek(fd_, 0, SEEK_SET) != 0)
        throw WineRegistryError("cannot read " + name_ + ": " + std::strerror(errno));
    return std::make_unique<FileReader>(std::make_unique<FileSource>(fd_, name_, offset, !whole),
                                        offset);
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
        if (wine::ReadData(in, form->form, [](BYTE) {})) {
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

bool WineRegistryFile::Scan(Pass& pass) const {
    auto reader = Reader(0);
    wine::LineReader& in = *reader;
    if (!in.NextLine()) return true;  // past the first line
    // Whether the last key line is one Wine creates; Unknown when it was
    // passed over as unrelated, its text kept in `keyLine`.
    enum class Key { None, Unknown, Yes } key = Key::None;
    std::string keyLine;
    Section* section = nullptr;  // the last key line's, when it is kept
    Parts parts;
    do {
        in.SkipBlanks();
        const int c = in.Peek();
        if (c == '[') {
            in.Skip();
            section = nullptr;
            wine::KeyLine line;
            const auto text = in.RestOfLine(kShortKeyLine);
            if (text && PlainlyUnrelated(*text, pass.interest)) {
                keyLine.assign(*text);
                key = Key::Unknown;
                continue;
            }
            if (text) {
                wine::LineReader piece(*text);
                line = wine::ReadKeyPath(piece, &pass.interest, false, parts);
                if (line == wine::KeyLine::Unrelated) keyLine.assign(*text);
            } else {
                line = wine::ReadKeyPath(in, &pass.interest, true, parts);
            }
            key = line == wine::KeyLine::Unreadable ? Key::None
                  : line == wine::KeyLine::Unrelated && text ? Key::Unknown
                                                            : Key::Yes;
            if (line != wine::KeyLine::Related) continue;
            if (parts.size() > pass.interest.size() && !pass.family) {
                pass.below = true;
                if (pass.children != nullptr) NoteChild(text, parts, pass);
                continue;
            }
            if (pass.family && pass.records.size() >= kMaxFamilyRecords) return false;
            pass.records.push_back({parts, {}});
            section = &pass.records.back().section;
        } else if (c == '"' || c == '@') {
            if (section != nullptr) {
                ReadValue(in, *section);
                continue;
            }
            // Only a hex value that goes on matters here: it takes the lines below it.
            if (key == Key::None || !in.LineMayHold('\\')) continue;
            if (!wine::ReadValueName(in, nullptr)) continue;
            const auto form = wine::ReadForm(in);
            const auto ignore = [](BYTE) {};
            if (!form || form->form != wine::Form::Hex || !wine::detail::ReadHexRun(in, ignore) ||
                in.Peek() != '\\')
                continue;
            if (key == Key::Unknown) {
                // Wine reads the value only below a key it created.
                auto readable = PlainKeyLineReadable(keyLine);
                if (!readable) {
                    wine::LineReader piece(keyLine);
                    readable = wine::ReadKeyPath(piece, nullptr, true, parts) == wine::KeyLine::Related;
                }
                key = *readable ? Key::Yes : Key::None;
                if (key == Key::None) continue;
            }
            wine::ReadData(in, wine::Form::Hex, ignore);
        } else if (c == '#' && section != nullptr && in.Take("#link")) {
            section->link = true;
        }
    } while (in.NextLine());
    return true;
}

std::optional<WineRegistryFile::Section> WineRegistryFile::Lookup(const Parts& target, int hops) {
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
    const auto follow = [&](const Section& link, std::size_t depth) -> std::optional<Section> {
        const auto value = link.values.find(u"symboliclinkvalue");
        if (value == link.values.end() || hops >= kMaxLinkHops) return std::nullopt;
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
        return Lookup(to, hops + 1);
    };
    for (const auto& [depth, key] : above)
        if (key.link) return follow(key, depth);
    if (!exists) return std::nullopt;
    if (section.link) return follow(section, target.size());
    return section;
}

std::shared_ptr<const std::vector<WineRegistryFile::StoredValue>> WineRegistryFile::Load(
    const Parts& parts) {
    const std::u16string key = FoldCase(Joined(parts));
    if (const auto known = loaded_.find(key); known != loaded_.end()) return known->second;
    std::shared_ptr<const std::vector<StoredValue>> values;
    if (auto section = Lookup(parts, 0)) {
        // Wine hands values out sorted by folded name; the map is in that order.
        auto sorted = std::make_shared<std::vector<StoredValue>>();
        for (auto& [folded, value] : section->values) sorted->push_back(std::move(value));
        values = std::move(sorted);
    }
    loaded_.emplace(key, values);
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
    const bool read = wine::ReadData(*reader, value.form, [&](BYTE b) {
        if (!text) {
            bytes.push_back(static_cast<char>(b));
            if (bytes.size() >= kPiece) flush(false);
        } else if (low < 0) {
            low = b;
        } else {
            // An odd last byte is no whole UTF-16 unit; the ANSI calls leave it out.
            units.push_back(static_cast<char16_t>(low | (b << 8)));
            low = -1;
            if (units.size() >= kPiece) flush(false);
        }
    });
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
    auto values = Load(wine::SplitKeyPath(codePage_.FromAnsi(path)));
    if (!values) return ERROR_FILE_NOT_FOUND;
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
    const Parts folded = Folded(wine::SplitKeyPath(codePage_.FromAnsi(ansiPath)));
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
