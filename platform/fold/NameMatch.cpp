/*
 * Picks the folder entry a wanted name refers to: an exact spelling wins at once, else every entry
 * equal after case folding counts, and one such entry is the answer.
 */
#include "NameMatch.h"

#include <algorithm>

#include "CaseFold.h"

namespace pondrake {

NameMatch MatchName(const std::vector<std::u16string>& names, std::u16string_view wanted) {
    const std::u16string folded = FoldCase(wanted);
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) return {NameMatch::Kind::One, i, 0};
        if (FoldCase(names[i]) == folded) matches.push_back(i);
    }
    if (matches.empty()) return {};
    // Two or more folded matches return as twins; any beyond the first two by name are not
    // reported.
    if (matches.size() == 1) return {NameMatch::Kind::One, matches[0], 0};
    // The two first by name, whatever order the folder lists them in.
    std::partial_sort(matches.begin(), matches.begin() + 2, matches.end(),
                      [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return {NameMatch::Kind::Twins, matches[0], matches[1]};
}

}  // namespace pondrake
