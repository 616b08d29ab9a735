#include "WineRegistryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "WineRegistryText.h"

namespace pondrake {
namespace {

using wine::SkipBlanks;

std::vector<std::u16string> SplitPath(std::u16string_view path) {
    std::vector<std::u16string> parts;
    while (!path.empty()) {
        const auto cut = path.find(u'\\');
        if (cut != 0) parts.emplace_back(path.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

std::u16string FoldedPath(const std::vector<std::u16string>& parts) {
    std::u16string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += u'\\';
        joined += FoldCase(part);
    }
    return joined;
}

enum class Match { No, Exact, Below, Unsure };

// Rejects most key lines from their raw bytes without decoding them: plain
// ASCII names and "\\" separators compared with the folded target as they
// come. Anything it cannot judge that way is Unsure.
Match QuickMatch(std::string_view afterBracket, std::u16string_view target) {
    std::size_t t = 0;
    bool atPartStart = true;
    for (std::size_t i = 0; i < afterBracket.size();) {
        const char c = afterBracket[i];
        if (c == ']') return t == target.size() ? Match::Unsure : Match::No;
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
    return Match::No;  // no closing bracket: Wine skips the line
}

Match FullMatch(std::string_view afterBracket, const std::u16string& target) {
    const auto parts = wine::KeyPath(afterBracket);
    if (!parts) return Match::No;
    const std::u16string path = FoldedPath(*parts);
    if (path == target) return Match::Exact;
    if (target.empty() || (path.size() > target.size() && path[target.size()] == u'\\' &&
                           path.compare(0, target.size(), target) == 0))
        return Match::Below;
    return Match::No;
}

struct Collected {
    std::u16string name;  // first spelling
    DWORD type;
    std::vector<BYTE> data;
};

// The value lines of one key section, up to the next key line.
void CollectSection(std::string_view text, std::size_t from,
                    std::map<std::u16string, Collected>& values) {
    wine::LineCursor lines(text, from);
    std::string_view line;
    while (lines.Next(line)) {
        line = SkipBlanks(line);
        if (line.empty()) continue;
        if (line[0] == '[') break;
        if (line[0] != '"' && line[0] != '@') continue;
        auto value = wine::ParseValueLine(line, lines);
        if (!value) continue;
        auto [it, added] = values.try_emplace(FoldCase(value->name));
        if (added) it->second.name = std::move(value->name);
        it->second.type = value->type;
        it->second.data = std::move(value->data);
    }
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw WineRegistryError("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw WineRegistryError(path.string() + " is not a Wine registry file");
    }
    exists_ = true;
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            throw WineRegistryError("cannot read " + path.string() + ": " + std::strerror(error));
        }
        data_ = static_cast<const char*>(map);
        mapped_ = true;
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (mapped_) ::munmap(const_cast<char*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      exists_(std::exchange(other.exists_, false)),
      mapped_(std::exchange(other.mapped_, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (mapped_) ::munmap(const_cast<char*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        exists_ = std::exchange(other.exists_, false);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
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

const std::vector<std::size_t>& WineRegistryFile::KeyLines() {
    if (indexed_) return keyLines_;
    indexed_ = true;
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* p = static_cast<const char*>(std::memchr(begin, '\n', text_.size()));
    while (p != nullptr && p < end) {
        p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(end - p)));
        if (p == nullptr) break;
        // Only blanks may come before it on its line.
        const char* q = p;
        while (q > begin && q[-1] != '\n' && wine::IsBlank(q[-1])) --q;
        if (q > begin && q[-1] == '\n') keyLines_.push_back(static_cast<std::size_t>(q - begin));
        ++p;
    }
    return keyLines_;
}

bool WineRegistryFile::Load(const std::vector<std::u16string>& parts) {
    const std::u16string target = FoldedPath(parts);
    if (const auto known = looked_up_.find(target); known != looked_up_.end()) return known->second;

    bool exists = target.empty();  // the root always is there
    std::map<std::u16string, Collected> values;
    for (const std::size_t lineStart : KeyLines()) {
        const std::string_view line = SkipBlanks(wine::LineAt(text_, lineStart));
        const std::string_view afterBracket = line.substr(1);
        Match match = QuickMatch(afterBracket, target);
        if (match == Match::No) continue;
        match = FullMatch(afterBracket, target);
        if (match == Match::No || wine::IsHexContinuation(text_, lineStart)) continue;
        exists = true;
        if (match == Match::Exact) {
            const auto lf = text_.find('\n', lineStart);
            if (lf != std::string_view::npos) CollectSection(text_, lf + 1, values);
        }
    }
    looked_up_.emplace(target, exists);
    if (!exists) return false;

    // Wine hands values out sorted by folded name; the map is in that order.
    std::u16string joined;
    for (const auto& part : parts) joined += part + u'\\';
    MemoryRegistry::Key& key = cache_.LocalMachine().Sub(joined);
    for (auto& [folded, value] : values) key.Set(value.name, value.type, std::move(value.data));
    return true;
}

RegStatus WineRegistryFile::RegOpenKeyExA(RegKey key, const char* subKey, DWORD options,
                                          DWORD samDesired, RegKey* result) {
    if (result == nullptr) return 87;  // ERROR_INVALID_PARAMETER
    std::string path;
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = paths_.find(key);
        if (open == paths_.end()) return ERROR_INVALID_HANDLE;
        path = open->second + "\\";
    }
    path += subKey != nullptr ? subKey : "";
    if (!Load(SplitPath(codePage_.FromAnsi(path)))) return ERROR_FILE_NOT_FOUND;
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

RegStatus WineRegistryFile::RegCloseKey(RegKey key) {
    const RegStatus status = cache_.RegCloseKey(key);
    if (status == ERROR_SUCCESS) paths_.erase(key);
    return status;
}

}  // namespace pondrake
