#pragma once
// Which entry of a folder a part of a Windows path names, the same for every
// reader of a Windows tree (a mounted one, a volume read without mounting):
// the entry spelt as written when there is one, else the one that differs only
// in case. Two of those and none as written (WINDOWS and windows, asked for
// Windows) name no entry for sure: the caller reports them, never guesses.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pondrake {

struct NameMatch {
    enum class Kind { None, One, Twins } kind = Kind::None;
    std::size_t index = 0;  // One: the entry; Twins: the first of two, by name
    std::size_t other = 0;  // Twins: the second
};

// names: a folder's entries as they are spelt.
NameMatch MatchName(const std::vector<std::u16string>& names, std::u16string_view wanted);

// The message for twins, each named as the reader names entries.
inline std::string CaseTwins(const std::string& first, const std::string& second) {
    return first + " and " + second + " differ only in case; which one is the registry is unclear";
}

}  // namespace pondrake
