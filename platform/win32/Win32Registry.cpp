/*
 * Gives the rest of the program Advapi32's registry calls through RegistryApi, using 32-bit handle
 * values. Predefined roots pass through unchanged. Each key opened here gets a small id, and
 * handles_ maps that id to the real HKEY. Resolve turns either kind back into an HKEY before every
 * call. When built with another machine's root, only HKEY_LOCAL_MACHINE resolves, and it resolves
 * to that root. Count carries in/out sizes between the two DWORD types.
 */
#include "Win32Registry.h"

namespace pondrake {
namespace {
// Ours, taken before <windows.h> turns the same names into macros.
constexpr RegStatus kInvalidHandle = ERROR_INVALID_HANDLE;
constexpr RegStatus kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr RegStatus kSuccess = ERROR_SUCCESS;
constexpr RegKey kLocalMachine = HKEY_LOCAL_MACHINE;
}  // namespace
}  // namespace pondrake

#include <windows.h>

namespace pondrake {
namespace {

// Once <windows.h> is included, this checks that the copies taken above equal the Windows values,
// so any difference fails the build.
static_assert(kInvalidHandle == ERROR_INVALID_HANDLE && kSuccess == ERROR_SUCCESS &&
              kInvalidParameter == ERROR_INVALID_PARAMETER);

// Covers the range of Windows's predefined root handles. Ids handed out by RegOpenKeyExA skip this
// range, so the two kinds never collide.
bool IsPredefined(RegKey key) { return key >= 0x80000000u && key <= 0x80000006u; }

// A counter passed to Windows as its own DWORD type and copied back.
class Count {
public:
    // Starts from the caller's value, or zero when there is none, so an in/out size reaches
    // Windows as the caller set it.
    explicit Count(pondrake::DWORD* ours) : ours_(ours), value_(ours ? *ours : 0) {}
    ~Count() {
        // Runs at the end of the enclosing method, after the call it fed has returned, so whatever
        // Windows wrote is copied back.
        if (ours_ != nullptr) *ours_ = static_cast<pondrake::DWORD>(value_);
    }
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;
    ::DWORD* get() { return ours_ != nullptr ? &value_ : nullptr; }

private:
    pondrake::DWORD* ours_;
    ::DWORD value_;
};

}  // namespace

// handles_ holds only keys opened here, never predefined roots, so this closes nothing the object
// did not open.
Win32Registry::~Win32Registry() {
    for (const auto& entry : handles_) ::RegCloseKey(static_cast<HKEY>(entry.second));
    if (localMachine_ != nullptr) ::RegCloseKey(static_cast<HKEY>(localMachine_));
}

void* Win32Registry::Resolve(RegKey key) const {
    // Another machine's registry has its HKEY_LOCAL_MACHINE only.
    if (localMachine_ != nullptr && IsPredefined(key))
        return key == kLocalMachine ? localMachine_ : nullptr;
    // Predefined keys are 32-bit values sign-extended to a pointer.
    if (IsPredefined(key))
        return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(key)));
    // An id that was never handed out, or is already closed, gives null; callers report that as an
    // invalid handle.
    const auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : it->second;
}

RegStatus Win32Registry::RegOpenKeyExA(RegKey key, const char* subKey, pondrake::DWORD options,
                                       pondrake::DWORD samDesired, RegKey* result) {
    // Checked before anything is opened, so a rejected call leaves no handle behind.
    if (result == nullptr) return kInvalidParameter;
    void* parent = Resolve(key);
    if (parent == nullptr) return kInvalidHandle;
    HKEY opened = nullptr;
    const LONG status =
        ::RegOpenKeyExA(static_cast<HKEY>(parent), subKey, options, samDesired, &opened);
    if (status != kSuccess) return status;
    // Skips ids in use, zero and the predefined range. Starting from 1, the first key opened gets
    // 1 and the next gets 2.
    while (handles_.count(nextHandle_) != 0 || IsPredefined(nextHandle_) || nextHandle_ == 0)
        ++nextHandle_;
    *result = nextHandle_++;
    handles_.emplace(*result, opened);
    return kSuccess;
}

RegStatus Win32Registry::RegQueryValueExA(RegKey key, const char* valueName, pondrake::DWORD*,
                                          pondrake::DWORD* type, BYTE* data,
                                          pondrake::DWORD* cbData) {
    void* open = Resolve(key);
    if (open == nullptr) return kInvalidHandle;
    // Declared after the handle check, so an invalid handle writes nothing back. Otherwise type
    // and size are copied back after the call, including the size Windows reports when the buffer
    // is too small.
    Count typeOut(type);
    Count size(cbData);
    return ::RegQueryValueExA(static_cast<HKEY>(open), valueName, nullptr, typeOut.get(), data,
                              size.get());
}

RegStatus Win32Registry::RegEnumValueA(RegKey key, pondrake::DWORD index, char* valueName,
                                       pondrake::DWORD* nameChars, pondrake::DWORD*,
                                       pondrake::DWORD* type, BYTE* data, pondrake::DWORD* cbData) {
    void* open = Resolve(key);
    if (open == nullptr) return kInvalidHandle;
    Count nameOut(nameChars);
    Count typeOut(type);
    Count size(cbData);
    return ::RegEnumValueA(static_cast<HKEY>(open), index, valueName, nameOut.get(), nullptr,
                           typeOut.get(), data, size.get());
}

RegStatus Win32Registry::RegEnumKeyExA(RegKey key, pondrake::DWORD index, char* name,
                                       pondrake::DWORD* nameChars, pondrake::DWORD*,
                                       char* className, pondrake::DWORD* classChars,
                                       void* lastWriteTime) {
    void* open = Resolve(key);
    if (open == nullptr) return kInvalidHandle;
    Count nameOut(nameChars);
    Count classOut(classChars);
    return ::RegEnumKeyExA(static_cast<HKEY>(open), index, name, nameOut.get(), nullptr, className,
                           classOut.get(), static_cast<FILETIME*>(lastWriteTime));
}

// Predefined roots report success without any call, since this object never opened them. The id is
// dropped even when Windows fails to close the key, so it is never closed twice.
RegStatus Win32Registry::RegCloseKey(RegKey key) {
    if (IsPredefined(key)) return kSuccess;
    const auto it = handles_.find(key);
    if (it == handles_.end()) return kInvalidHandle;
    const LONG status = ::RegCloseKey(static_cast<HKEY>(it->second));
    handles_.erase(it);
    return status;
}

}  // namespace pondrake
