#pragma once
// Symbolic links as Wine keeps them: a key written with "#link" whose value
// SymbolicLinkValue names the key it stands for, as \Registry\Machine\...
#include <optional>
#include <string_view>

#include "WineScan.h"
#include "WineValueData.h"

namespace pondrake::wine {

// Wine stops following links after this many and refuses the path.
inline constexpr int kMaxLinkHops = 32;

// The folded name of the value a link key names its target with.
inline constexpr std::u16string_view kLinkValueName = u"symboliclinkvalue";

// The folded path below HKEY_LOCAL_MACHINE that a link's value names;
// nothing when it names a place Wine does not follow it to.
std::optional<Parts> LinkTarget(const StoredValue& value, const ValueData& data);

}  // namespace pondrake::wine
