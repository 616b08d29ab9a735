/*
 * Moves a path below SOFTWARE into the Wow6432Node subtree; the leading part is compared ignoring
 * ASCII case and must end at a backslash or the path's end.
 */
#include "RegistryView.h"

namespace pondrake {
namespace {

bool StartsWithPart(std::string_view path, std::string_view part) {
    if (path.size() < part.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(path[i]) != lower(part[i])) return false;
    }
    // So "SOFTWAREX" is not taken as SOFTWARE.
    return path.size() == part.size() || path[part.size()] == '\\';
}

}  // namespace

std::string PathIn32BitView(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size() && path[start] == '\\') ++start;
    const std::string_view rest = path.substr(start);
    if (!StartsWithPart(rest, "SOFTWARE") || StartsWithPart(rest, kWow6432Node))
        return std::string(path);
    // Drops the eight characters of SOFTWARE: "\Software\X" becomes "SOFTWARE\Wow6432Node\X",
    // leading separators dropped.
    return std::string(kWow6432Node) + std::string(rest.substr(8));
}

}  // namespace pondrake
