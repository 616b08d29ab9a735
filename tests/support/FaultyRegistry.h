/*
 * Sits in front of another registry and answers chosen kinds of call with an injected status
 * instead of passing them on. Inject records faults in order, and each override asks Faulted
 * first, forwarding to ForwardingRegistry only when no fault applies. A failed call therefore
 * never reaches the inner registry and leaves its out-parameters as they were.
 */
#pragma once
// A registry that fails chosen calls with chosen codes, in front of any other:
// every failure path of the probe gets a test on every platform.
#include <string>
#include <string_view>
#include <vector>

#include "ForwardingRegistry.h"

namespace pondrake::test {

class FaultyRegistry final : public ForwardingRegistry {
public:
    // One kind per overridden method: Enum stands for RegEnumValueA and EnumKey for RegEnumKeyExA.
    enum class Call { Open, Query, Enum, EnumKey, Close };

    // The inner registry is kept by pointer, so it must outlive this one.
    explicit FaultyRegistry(RegistryApi& inner) : ForwardingRegistry(&inner) {}

    // Every later call of that kind fails with the code. A non-empty match
    // restricts it to one key path (Open) or value name (Query), ASCII case
    // ignored.
    void Inject(Call call, RegStatus code, std::string_view match = {}) {
        // Faults are never removed, and Faulted returns the first one that applies, so an earlier
        // injection shadows a later one for the same call and name.
        faults_.push_back({call, code, std::string(match)});
    }

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override {
        // ERROR_SUCCESS tests false here, so only an injected code returns early.
        if (const RegStatus fault = Faulted(Call::Open, subKey)) return fault;
        return ForwardingRegistry::RegOpenKeyExA(key, subKey, options, samDesired, result);
    }
    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* cbData) override {
        if (const RegStatus fault = Faulted(Call::Query, valueName)) return fault;
        return ForwardingRegistry::RegQueryValueExA(key, valueName, reserved, type, data, cbData);
    }
    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) override {
        // No name is passed, so only faults without a match reach Enum, EnumKey and Close; a
        // non-empty match is compared against an empty string and never equals it.
        if (const RegStatus fault = Faulted(Call::Enum, nullptr)) return fault;
        return ForwardingRegistry::RegEnumValueA(key, index, valueName, nameChars, reserved, type,
                                                 data, cbData);
    }
    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD* reserved,
                            char* className, DWORD* classChars, void* lastWriteTime) override {
        if (const RegStatus fault = Faulted(Call::EnumKey, nullptr)) return fault;
        return ForwardingRegistry::RegEnumKeyExA(key, index, name, nameChars, reserved, className,
                                                 classChars, lastWriteTime);
    }
    RegStatus RegCloseKey(RegKey key) override {
        if (const RegStatus fault = Faulted(Call::Close, nullptr)) return fault;
        return ForwardingRegistry::RegCloseKey(key);
    }

private:
    struct Fault {
        Call call;
        RegStatus code;
        std::string match;
    };

    static bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
        // Only A to Z fold; every other byte, non-ASCII included, must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (lower(a[i]) != lower(b[i])) return false;
        return true;
    }

    RegStatus Faulted(Call call, const char* name) const {
        for (const Fault& fault : faults_) {
            // A null name counts as empty, so an Open with no subkey is caught only by a fault
            // without a match.
            if (fault.call == call &&
                (fault.match.empty() || SameIgnoringAsciiCase(fault.match, name ? name : "")))
                return fault.code;
        }
        return ERROR_SUCCESS;
    }

    std::vector<Fault> faults_;
};

}  // namespace pondrake::test
