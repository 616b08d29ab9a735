#pragma once
// A hive that cannot be read as asked, with a message for the user that names
// the file and what is wrong with it (UTF-8).
#include <string>

#include "RegistryApi.h"

namespace pondrake {

class HiveError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

}  // namespace pondrake
