#pragma once
// The sources pondrake.exe reads: the machine's own registry, offline hives
// and mounted Windows trees.
#include "Inventory.h"

namespace pondrake {

SourceOpener Win32SourceOpener(char16_t decimalSeparator);

}  // namespace pondrake
