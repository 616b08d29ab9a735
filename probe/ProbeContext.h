#pragma once
// What the probe's operations work with; the platform supplies each part.
#include "RegistryFunctions.h"
#include "VbRuntime.h"

namespace pondrake {

struct ProbeContext {
    RegistryFunctions& registry;
    UserMessages& messages;
    char16_t decimalSeparator = u'.';
};

}  // namespace pondrake
