#pragma once
// The serial number under which a host version is installed.
#include <string>

#include "ProbeContext.h"

namespace pondrake {

// Reads every value of the version's License key whose name contains
// "SERIALNUMBER" in any case; the last one read wins. Empty text when the key
// cannot be listed or holds no such value. A serial value that cannot be read
// ends the program with a message.
std::u16string FindSerialNumber(ProbeContext& context, std::u16string& CurrentInventor);

}  // namespace pondrake
