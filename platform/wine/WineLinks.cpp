/*
 * Turns a link value's data into the folded key path below HKEY_LOCAL_MACHINE that it names.
 */
#include "WineLinks.h"

#include "CaseFold.h"

namespace pondrake::wine {

std::optional<Parts> LinkTarget(const StoredValue& value, const ValueData& data) {
    const std::vector<BYTE> bytes = data.Bytes(value);
    std::u16string path(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < path.size(); ++i)
        path[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    constexpr std::u16string_view kMachine = u"\\registry\\machine";
    const std::u16string folded = FoldCase(path);
    // The path must be \registry\machine itself or go on with a backslash, so \registry\machinex
    // gives nothing.
    if (folded.compare(0, kMachine.size(), kMachine) != 0 ||
        (folded.size() > kMachine.size() && folded[kMachine.size()] != u'\\'))
        return std::nullopt;
    return SplitKeyPath(std::u16string_view(folded).substr(kMachine.size()));
}

}  // namespace pondrake::wine
