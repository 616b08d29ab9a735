#pragma once
// Counts the keys opened through it and not closed yet, in front of any
// registry: the probe must leave no key open, on every platform.
#include <cstddef>
#include <set>

#include "ForwardingRegistry.h"

namespace pondrake::test {

class CountingRegistry final : public ForwardingRegistry {
public:
    using ForwardingRegistry::ForwardingRegistry;

    std::size_t OpenHandles() const { return open_.size(); }

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override {
        const RegStatus status =
            ForwardingRegistry::RegOpenKeyExA(key, subKey, options, samDesired, result);
        if (status == ERROR_SUCCESS && result != nullptr) open_.insert(*result);
        return status;
    }
    RegStatus RegCloseKey(RegKey key) override {
        const RegStatus status = ForwardingRegistry::RegCloseKey(key);
        if (status == ERROR_SUCCESS) open_.erase(key);
        return status;
    }

private:
    std::set<RegKey> open_;
};

}  // namespace pondrake::test
