/*
 * Opens an image read-only, has libblkid safely probe its partition table, and returns the
 * partitions it lists as disk::Partition values of number, byte offset and byte size, for tests to
 * compare with ReadPartitionTable's. A failure to open or probe gives an empty list.
 */
#pragma once
// util-linux's reading of a disk's partition table (what partx lists), the
// oracle for ours.
#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "Partitions.h"

namespace pondrake::test {

inline std::vector<disk::Partition> BlkidPartitions(const std::filesystem::path& file) {
    std::vector<disk::Partition> partitions;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    blkid_probe probe = blkid_new_probe();
    if (fd >= 0 && probe && blkid_probe_set_device(probe, fd, 0, 0) == 0 &&
        blkid_probe_enable_partitions(probe, 1) == 0 && blkid_do_safeprobe(probe) == 0) {
        blkid_partlist list = blkid_probe_get_partitions(probe);
        for (int i = 0; list && i < blkid_partlist_numof_partitions(list); ++i) {
            blkid_partition part = blkid_partlist_get_partition(list, i);
            // The extended container is left out; only the logical partitions inside it are kept.
            if (blkid_partition_is_extended(part)) continue;
            partitions.push_back(
                {blkid_partition_get_partno(part),
                 static_cast<std::uint64_t>(blkid_partition_get_start(part)) * 512,
                 static_cast<std::uint64_t>(blkid_partition_get_size(part)) * 512});
        }
    }
    if (probe) blkid_free_probe(probe);
    if (fd >= 0) ::close(fd);
    return partitions;
}

}  // namespace pondrake::test
