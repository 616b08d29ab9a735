#pragma once
// A file that cannot be opened or read, with the system's reason, naming the
// file as the user gave it (UTF-8).
#include "RegistryApi.h"

namespace pondrake {

class FileError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

}  // namespace pondrake
