#include "WineRegistryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pondrake {
namespace {

using wine::SkipBlanks;

std::u16string FoldedPath(const std::vector<std::u16string>& parts) {
    std::u16string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += u'\\';
        joined += FoldCase(part);
    }
    return joined;
}

enum class Match { No, Exact, Below, Above, Unsure };

constexpr std::size_t kMaxFamilyLines = 100000;
constexpr int kMaxLinkHops = 16;

// Rejects most key lines from their raw bytes without decoding them: plain
// ASCII names and "\\" separators compared with the folded target as they
// come. Anything it cannot judge that way is Unsure.
Match QuickMatch(std::string_view afterBracket, std::u16string_view target) {
    std::size_t t = 0;
    bool atPartStart = true;
    for (std::size_t i = 0; i < afterBracket.size();) {
        const char c = afterBracket[i];
        if (c == ']')
            return t == target.size() || atPartStart || target[t] == u'\\' ? Match::Unsure
                                                                            : Match::No;
        if (c == '\\') {
            if (i + 1 >= afterBracket.size() || afterBracket[i + 1] != '\\' || atPartStart)
                return Match::Unsure;
            if (t == target.size()) return Match::Unsure;
            if (target[t] != u'\\') return Match::No;
            ++t, i += 2, atPartStart = true;
            continue;
        }
        if (c < 0x20 || c > 0x7E) return Match::Unsure;
        const char16_t folded = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (t == target.size() || target[t] != folded) return Match::No;
        ++t, ++i, atPartStart = false;
    }
    return Match::Unsure;  // the bytes ran out before the line did
}

struct KeyLineMatch {
    Match match = Match::No;
    std::size_t depth = 0;  // parts in the line's path
};

KeyLineMatch FullMatch(std::string_view afterBracket, const std::u16string& target) {
    const auto parts = wine::KeyPath(afterBracket);
    if (!parts) return {};
    const std::u16string path = FoldedPath(*parts);
    const auto below = [](const std::u16string& longer, const std::u16string& shorter) {
        return shorter.empty() || (longer.size() > shorter.size() &&
                                   longer[shorter.size()] == u'\\' &&
                                   longer.compare(0, shorter.size(), shorter) == 0);
    };
    if (path == target) return {Match::Exact, parts->size()};
    if (below(path, target)) return {Match::Below, parts->size()};
    if (!path.empty() && below(target, path)) return {Match::Above, parts->size()};
    return {};
}

}  // namespace

std::filesystem::path DefaultWinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0') return prefix;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".wine";
    return {};
}

MappedFile::MappedFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw WineRegistryError("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw WineRegistryError(path.string() + " is not a Wine registry file");
    }
    exists_ = true;
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (map == MAP_FAILED) {
            const int error = errno;
            ::close(fd_);
            throw WineRegistryError("cannot read " + path.string() + ": " + std::strerror(error));
        }
        data_ = static_cast<const char*>(map);
    }
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
}

std::size_t MappedFile::ReadAt(std::size_t offset, char* into, std::size_t size) const {
    std::size_t done = 0;
    while (done < size && offset + done < size_) {
        const ssize_t got = ::pread(fd_, into + done, size - done, static_cast<off_t>(offset + done));
        if (got > 0)
            done += static_cast<std::size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    return done;
}

WineRegistryFile WineRegistryFile::ForPrefix(const std::filesystem::path& prefix,
                                             const AnsiCodePage& codePage) {
    if (prefix.empty()) return WineRegistryFile(std::filesystem::path(), codePage);
    return WineRegistryFile(prefix / "system.reg", codePage);
}

WineRegistryFile::WineRegistryFile(const std::filesystem::path& systemReg,
                                   const AnsiCodePage& codePage)
    : file_(systemReg.empty() ? MappedFile() : MappedFile(systemReg)),
      text_(file_.Bytes()),
      codePage_(codePage),
      cache_(codePage) {
    if (file_.Exists()) CheckHeader(systemReg.string());
}

WineRegistryFile::WineRegistryFile(std::string text, const AnsiCodePage& codePage,
                                   const std::string& name)
    : owned_(std::move(text)), text_(owned_), codePage_(codePage), cache_(codePage) {
    CheckHeader(name);
}

void WineRegistryFile::CheckHeader(const std::string& name) const {
    if (!wine::IsRegistryHeader(wine::LineAt(text_, 0)))
        throw WineRegistryError(name + " is not a Wine registry file");
}

template <typename Found>
void WineRegistryFile::ForEachKeyLine(Found found) const {
    const std::size_t first = text_.find('\n');
    if (first == std::string_view::npos) return;
    // Lines starting with "[" in one piece of the file at `offset`.
    const auto scan = [&](std::string_view chunk, std::size_t offset) {
        const char* const begin = chunk.data();
        const char* const end = begin + chunk.size();
        for (const char* p = begin;; ++p) {
            p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(end - p)));
            if (p == nullptr) return;
            const std::size_t at = offset + static_cast<std::size_t>(p - begin);
            if ((p > begin ? p[-1] : text_[at - 1]) != '\n') {
                // Only blanks may come before it on its line.
                std::size_t q = at;
                while (text_[q - 1] != '\n' && wine::IsBlank(text_[q - 1])) --q;
                if (text_[q - 1] != '\n') continue;
            }
            found(at, std::string_view(p, static_cast<std::size_t>(end - p)));
        }
    };
    if (!owned_.empty()) return scan(text_.substr(first), first);
    // Read in pieces: going through the mapping would fault in every page.
    std::vector<char> buffer(1 << 20);
    for (std::size_t offset = first; offset < text_.size();) {
        const std::size_t got = file_.ReadAt(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        scan({buffer.data(), got}, offset);
        offset += got;
    }
}

bool WineRegistryFile::Load(const std::vector<std::u16string>& parts) {
    const std::u16string target = FoldedPath(parts);
    if (const auto known = looked_up_.find(target); known != looked_up_.end()) return known->second;
    auto section = Lookup(parts, 0);
    looked_up_.emplace(target, section.has_value());
    if (!section) return false;

    // Wine hands values out sorted by folded name; the map is in that order.
    std::u16string joined;
    for (const auto& part : parts) joined += part + u'\\';
    MemoryRegistry::Key& key = cache_.LocalMachine().Sub(joined);
    for (auto& [folded, value] : section->values) key.Set(value.name, value.type, std::move(value.data));
    return true;
}

std::optional<wine::Section> WineRegistryFile::Lookup(const std::vector<std::u16string>& parts,
                                                      int hops) {
    const std::u16string target = FoldedPath(parts);
    bool exists = target.empty();  // the root always is there
    wine::Section section;
    std::map<std::size_t, wine::Section> above;  // keys on the way, by depth
    const auto consider = [&](std::size_t bracket) {
        const KeyLineMatch found = FullMatch(wine::LineAt(text_, bracket).substr(1), target);
        if (found.match == Match::No) return;
        std::size_t lineStart = bracket;
        while (text_[lineStart - 1] != '\n') --lineStart;
        if (wine::IsHexContinuation(text_, lineStart)) return;
        if (found.match != Match::Above) exists = true;
        if (found.match == Match::Below) return;
        const auto lf = text_.find('\n', bracket);
        if (lf == std::string_view::npos) return;
        wine::ReadSection(text_, lf + 1, found.match == Match::Exact ? section : above[found.depth]);
    };

    // A key below a parent already scanned for needs no pass over the file.
    const Family* family = nullptr;
    for (const Family& f : families_) {
        if (target.size() > f.parent.size() && target[f.parent.size()] == u'\\' &&
            target.compare(0, f.parent.size(), f.parent) == 0)
            family = &f;
    }
    if (family != nullptr) {
        for (const std::size_t bracket : family->keyLines) {
            if (QuickMatch(wine::LineAt(text_, bracket).substr(1), target) != Match::No)
                consider(bracket);
        }
    } else {
        // The probe asks for siblings one after the other: note where the
        // target's parent and everything below it are, on the same pass.
        const auto cut = target.rfind(u'\\');
        Family noted{cut == std::u16string::npos ? u"" : target.substr(0, cut), {}};
        bool noting = !noted.parent.empty();
        ForEachKeyLine([&](std::size_t bracket, std::string_view line) {
            line.remove_prefix(1);
            if (noting && QuickMatch(line, noted.parent) != Match::No) {
                noting = noted.keyLines.size() < kMaxFamilyLines;
                noted.keyLines.push_back(bracket);
            }
            if (QuickMatch(line, target) != Match::No) consider(bracket);
        });
        // Below a link the noted lines are not what the parent holds.
        for (const auto& [depth, key] : above) noting = noting && !key.link;
        if (noting) families_.push_back(std::move(noted));
    }

    // Wine follows the first link on the way, and a link that is the key itself.
    const auto follow = [&](const wine::Section& link,
                            std::size_t depth) -> std::optional<wine::Section> {
        auto to = wine::LinkTarget(link);
        if (!to || hops >= kMaxLinkHops) return std::nullopt;
        to->insert(to->end(), parts.begin() + static_cast<std::ptrdiff_t>(depth), parts.end());
        return Lookup(*to, hops + 1);
    };
    for (const auto& [depth, key] : above)
        if (key.link) return follow(key, depth);
    if (!exists) return std::nullopt;
    if (section.link) return follow(section, parts.size());
    return section;
}

RegStatus WineRegistryFile::RegOpenKeyExA(RegKey key, const char* subKey, DWORD options,
                                          DWORD samDesired, RegKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::string path;
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = paths_.find(key);
        if (open == paths_.end()) return ERROR_INVALID_HANDLE;
        path = open->second + "\\";
    }
    path += subKey != nullptr ? subKey : "";
    if (!Load(wine::SplitKeyPath(codePage_.FromAnsi(path)))) return ERROR_FILE_NOT_FOUND;
    const RegStatus status =
        cache_.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), options, samDesired, result);
    if (status == ERROR_SUCCESS) paths_[*result] = path;
    return status;
}

RegStatus WineRegistryFile::RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved,
                                             DWORD* type, BYTE* data, DWORD* cbData) {
    if (key == HKEY_LOCAL_MACHINE) Load({});
    return cache_.RegQueryValueExA(key, valueName, reserved, type, data, cbData);
}

RegStatus WineRegistryFile::RegEnumValueA(RegKey key, DWORD index, char* valueName,
                                          DWORD* nameChars, DWORD* reserved, DWORD* type,
                                          BYTE* data, DWORD* cbData) {
    if (key == HKEY_LOCAL_MACHINE) Load({});
    return cache_.RegEnumValueA(key, index, valueName, nameChars, reserved, type, data, cbData);
}

const std::vector<std::u16string>& WineRegistryFile::Subkeys(const std::string& ansiPath) {
    const auto parts = wine::SplitKeyPath(codePage_.FromAnsi(ansiPath));
    const std::u16string target = FoldedPath(parts);
    if (const auto known = subkeys_.find(target); known != subkeys_.end()) return known->second;
    std::map<std::u16string, std::u16string> found;  // upper-cased -> first spelling
    ForEachKeyLine([&](std::size_t bracket, std::string_view) {
        const auto path = wine::KeyPath(wine::LineAt(text_, bracket).substr(1));
        if (!path || path->size() <= parts.size()) return;
        for (std::size_t i = 0; i < parts.size(); ++i)
            if (FoldCase((*path)[i]) != FoldCase(parts[i])) return;
        found.try_emplace(UpperCase((*path)[parts.size()]), (*path)[parts.size()]);
    });
    std::vector<std::u16string> names;
    for (auto& [folded, name] : found) names.push_back(std::move(name));
    return subkeys_[target] = std::move(names);
}

RegStatus WineRegistryFile::RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars,
                                          DWORD*, char* className, DWORD* classChars, void*) {
    std::string path;
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = paths_.find(key);
        if (open == paths_.end()) return ERROR_INVALID_HANDLE;
        path = open->second;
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
    const RegStatus status = cache_.RegCloseKey(key);
    if (status == ERROR_SUCCESS) paths_.erase(key);
    return status;
}

}  // namespace pondrake
