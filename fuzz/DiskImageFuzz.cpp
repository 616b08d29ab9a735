// The input as a whole disk: partition tables, volume boot sectors and the
// NTFS volumes libfsntfs opens through our reads, down to the hive's bytes.
// An input that starts like a disk image (VHD, VHDX, VMDK, qcow2, E01) is
// written to a file of its format's name and opened by its library, as
// --windows opens one; a VMDK descriptor may name that same file as its
// extent ("fuzz.vmdk").
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BytesMedium.h"
#include "DiskError.h"
#include "Medium.h"
#include "WindowsDisk.h"

namespace {

using namespace pondrake;

void ReadInstallations(const std::vector<WindowsInstallation>& found) {
    std::vector<std::uint8_t> piece(4096);
    for (const WindowsInstallation& one : found) {
        const auto hive = one.OpenSoftware();
        // A damaged run list may claim any size: a bounded read is enough.
        for (std::uint64_t at = 0; at < (1u << 22);) {
            const std::size_t n = hive->ReadAt(at, piece.data(), piece.size());
            if (n == 0) break;
            at += n;
        }
        one.OpenSoftwareLog(".LOG1");
    }
}

// A folder of this process's own, in memory where there is one.
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/disk-image-fuzz.XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        const std::filesystem::path made = pattern;
        atexit([] { std::filesystem::remove_all(Folder()); });
        return made;
    }();
    return folder;
}

const char* FileName(const std::string& format) {
    if (format == "ewf") return "fuzz.E01";
    if (format == "qcow") return "fuzz.qcow2";
    if (format == "vmdk") return "fuzz.vmdk";
    return format == "vhdx" ? "fuzz.vhdx" : "fuzz.vhd";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string format =
        disk::ImageFormat(data, size, size >= 512 ? data + size - 512 : data, size >= 512 ? 8 : 0);
    try {
        if (format.empty()) {
            auto disk =
                std::make_shared<disk::BytesMedium>(std::vector<std::uint8_t>(data, data + size));
            ReadInstallations(disk::FindOnMedium(disk, "fuzz"));
            return 0;
        }
        const std::filesystem::path file = Folder() / FileName(format);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) abort();
        const bool written = std::fwrite(data, 1, size, out) == size;
        if (std::fclose(out) != 0 || !written) abort();
        ReadInstallations(FindInstallations(file));
    } catch (const RegistryError&) {
    }
    return 0;
}
