#pragma once
// A disk, partition or image that cannot be read as asked, with a message for
// the user that names it and what is wrong with it (UTF-8).
#include "RegistryApi.h"

namespace pondrake::disk {

class DiskError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

// A partition table that is there but damaged; the message leaves out the
// disk's name.
class TableError : public DiskError {
public:
    using DiskError::DiskError;
};

// A BitLocker volume that the keys given or typed do not unlock: its
// records name the volume, as those of one no key was given for do.
class KeyError : public DiskError {
public:
    using DiskError::DiskError;
};

}  // namespace pondrake::disk
