#pragma once
// The disk inside an image, one opener per format its library reads. Each
// throws DiskError naming the image when it cannot be read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Medium.h"

namespace pondrake::disk {

// VHD and VHDX (libvhdi).
std::shared_ptr<Medium> OpenVhdi(const std::filesystem::path& path, const std::string& name);
// VMDK (libvmdk): a descriptor and its extents, read through its parents;
// sparseExtent: the file is itself a sparse extent ("KDMV").
std::shared_ptr<Medium> OpenVmdk(const std::filesystem::path& path, const std::string& name,
                                 bool sparseExtent);
// qcow2 (libqcow), read through its backing files.
std::shared_ptr<Medium> OpenQcow(const std::filesystem::path& path, const std::string& name);
// EnCase E01 and its segments (libewf).
std::shared_ptr<Medium> OpenEwf(const std::filesystem::path& path, const std::string& name);

// A big-endian field of a header read before its library sees it (qcow2, VHD).
inline std::uint64_t BigEndian(const std::uint8_t* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace pondrake::disk
