#pragma once
// The one case fold of registry names, shared by every registry layer so that
// a name found by one is found by all.
#include <string>
#include <string_view>

namespace pondrake {

// Lower-cases each UTF-16 code unit by the Unicode simple case mapping, the
// way Windows and Wine compare key and value names.
std::u16string FoldCase(std::u16string_view name);
// Upper-cases the same way: Windows lists subkeys in the order of their
// upper-cased names ("_" after the letters; Wine lower-cases them).
std::u16string UpperCase(std::u16string_view name);

// Orders names as FoldCase orders them, without a folded copy of each.
struct FoldedLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
};

// Orders a name against one already folded, folding only the first: a name
// asked for, folded once, among names as they are spelt.
int CompareFolded(std::u16string_view name, std::u16string_view folded);

}  // namespace pondrake
