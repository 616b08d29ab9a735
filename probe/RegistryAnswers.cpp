/*
 * Writes a name into a caller's buffer whose capacity, zero included, is *chars, truncating when
 * the zero would not fit.
 */
#include "RegistryAnswers.h"

#include <cstring>

namespace pondrake {

RegStatus HandOutName(const std::string& name, char* into, DWORD* chars) {
    // With *chars of 3, "Path" gives "Pa" plus its zero.
    if (name.size() + 1 > *chars) {
        if (*chars > 0) {
            std::memcpy(into, name.data(), *chars - 1);
            into[*chars - 1] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    std::memcpy(into, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace pondrake
