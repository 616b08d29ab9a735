#pragma once
// The sources the Linux programs read: Wine prefixes, offline hives and
// mounted Windows trees.
#include "Inventory.h"

namespace pondrake {

SourceOpener PosixSourceOpener(char16_t decimalSeparator);

}  // namespace pondrake
