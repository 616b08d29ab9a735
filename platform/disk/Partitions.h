#pragma once
// MBR and GPT partition tables read through positioned reads, so that the
// same code serves block devices and the disks inside images.
#include <cstdint>
#include <string>
#include <vector>

#include "DiskError.h"
#include "ReadSource.h"

namespace pondrake::disk {

struct Partition {
    int number = 0;  // as Linux numbers them: the GPT entry, MBR 1-4, logical from 5
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const Partition&) const = default;
};

struct PartitionTable {
    enum class Kind { None, Mbr, Gpt } kind = Kind::None;
    std::vector<Partition> partitions;  // in table order, empty entries left out
    // Why the table holds fewer partitions than it should (a broken chain of
    // logical partitions), without the disk's name; empty when it is whole.
    std::string damage;
};

// The disk's table. Kind::None when the first sector holds no table (a bare
// volume, noise). Throws TableError for a table that is there but damaged so
// that no partition can be trusted (a GPT whose checksums fail), the medium's
// own error when the disk cannot be read.
PartitionTable ReadPartitionTable(ReadSource& disk, std::uint64_t diskSize);

}  // namespace pondrake::disk
