#pragma once
// Positioned reads of an open file descriptor, any kind (disks too).
#include <memory>
#include <string>

#include "ReadSource.h"

namespace pondrake {

// Takes `fd` over and closes it; name: the file as messages call it.
std::unique_ptr<ReadSource> FdReadSource(int fd, std::string name);

}  // namespace pondrake
