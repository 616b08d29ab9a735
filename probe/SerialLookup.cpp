/*
 * Walks the names GetRegValueNames stored from index 0 to UBound, upper-casing each to find
 * SERIALNUMBER, and reads each match from the same key path.
 */
#include "SerialLookup.h"

namespace pondrake {

std::u16string FindSerialNumber(ProbeContext& context, std::u16string& CurrentInventor) {
    std::u16string result;
    std::u16string valueText;  // not cleared between values
    std::u16string keyPath =
        u"SOFTWARE\\Autodesk\\Inventor\\" + CurrentInventor + u"\\System\\License";
    ValueNameArray names;
    if (context.registry.GetRegValueNames(HKEY_LOCAL_MACHINE, keyPath, names) == kFalse)
        return result;

    // GetRegValueNames returned true only with the array sized, so UBound does not raise error 9
    // here.
    const std::int32_t upper = names.UBound();
    for (std::int32_t i = 0; i <= upper; ++i) {
        // A copy, because GetRegValue rewrites the name it is given into its ANSI form.
        std::u16string name = names[i];
        if (UCase(name).find(u"SERIALNUMBER") == std::u16string::npos) continue;
        if (context.registry.GetRegValue(HKEY_LOCAL_MACHINE, keyPath, name, valueText) == kTrue)
            result = valueText;
        else
            EndWithMessage(context.messages,
                           u"No serialnumber information in registrydatabase, ending...");
    }
    return result;
}

}  // namespace pondrake
