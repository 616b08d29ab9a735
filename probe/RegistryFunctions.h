#pragma once
// The program's only access to the registry: four read-only operations over
// the five ANSI calls, each opening and closing its key within the call.
#include <optional>
#include <string>
#include <vector>

#include "AnsiCodePage.h"
#include "RegistryApi.h"
#include "VbRuntime.h"

namespace pondrake {

class RegistryFunctions {
public:
    RegistryFunctions(RegistryApi& api, const AnsiCodePage& codePage)
        : api_(api), codePage_(codePage) {}

    // True when the key opened and the value was read (or has a type that is
    // not delivered). String data arrives as text, a REG_DWORD as its signed
    // decimal text. ValueName is replaced by its ANSI form after each query.
    VbBool GetRegValue(const RegKey& RootKey, const std::u16string& KeyPath,
                       std::u16string& ValueName, std::u16string& ValueData);

    // Stores the key's value names at indexes 0, 1, ... without clearing the
    // array first; true when the array has bounds afterwards. KeyPath is
    // replaced by its ANSI form right after the attempt to open the key.
    VbBool GetRegValueNames(const RegKey& RootKey, std::u16string& KeyPath,
                            ValueNameArray& ValueNames);

    // For listing every installed version: the key's subkey names in the
    // registry's order; nothing when the key does not open.
    std::optional<std::vector<std::u16string>> GetRegSubKeyNames(const RegKey& RootKey,
                                                                 const std::u16string& KeyPath);
    bool KeyExists(const RegKey& RootKey, const std::u16string& KeyPath);

    // The view every key is opened in from now on. The 64-bit view is a
    // 64-bit program's own, so it is opened without a view flag (Wine
    // misreads the flag that names it on some opens).
    enum class View { Bits64, Bits32 };
    void SetView(View view) { view_ = view; }
    View CurrentView() const { return view_; }
    // Whether the registry keeps a 32-bit view apart from the 64-bit one.
    bool HasTwoViews();

    const AnsiCodePage& CodePage() const { return codePage_; }

private:
    RegistryApi& api_;
    const AnsiCodePage& codePage_;
    View view_ = View::Bits64;
};

}  // namespace pondrake
