#pragma once
// Overlays (qcow2 backing files, VMDK snapshots' parents): an image that holds
// only what changed since the image below it, read through its chain.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DiskError.h"
#include "LibyalImage.h"
#include "ReadSource.h"

namespace pondrake::disk {

// Deeper than any snapshot tree a person keeps; a chain that names a file
// again ends here too.
inline constexpr std::size_t kMaxLayers = 64;

// The images below an overlay, each kept open while the one above reads
// through it.
template <class Handle>
using Layers = std::vector<std::shared_ptr<Handle>>;

// Where the image below is: as named, beside the image naming it unless the
// path is absolute, as qemu and VMware look; for an image moved from another
// machine (C:\VMs\base.vmdk), by its last name beside it.
std::filesystem::path LayerPath(const std::filesystem::path& above, const std::string& named);

// Whether `file` lies in `folder` or below it (both resolved already): where
// the files an image is made of must stay.
inline bool Inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const std::filesystem::path relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Why the image below (or a segment) cannot be used, or empty: only a regular
// file outside /proc and /sys will do, since an image someone else made may
// name a FIFO (an open that never returns), a device or a kernel file.
std::string LayerFileProblem(const std::filesystem::path& file);

// The chain under `top`, opened down to its base. `below` names the next
// image (empty: none), `open` opens a fresh handle on it (what it puts in
// `keep` lives as long as the handle), `stack` puts it under the one above.
template <class Handle, class Error>
void OpenLayers(const Library<Handle, Error>& lib, int (*stack)(Handle*, Handle*, Error**),
                Handle* top, const std::filesystem::path& path, const std::string& name,
                const std::string& layer, const std::string& kind,
                const std::function<std::string(Handle*)>& below,
                const std::function<int(Handle*, const std::filesystem::path&, Error**,
                                        std::shared_ptr<void>&)>& open,
                Layers<Handle>& layers) {
    Handle* above = top;
    std::filesystem::path abovePath = path;
    std::uint64_t aboveSize = 0;
    std::string why;
    for (std::string named = below(above); !named.empty(); named = below(above)) {
        if (layers.size() == kMaxLayers)
            throw DiskError(name + " is damaged: its chain of " + layer + "s is longer than " +
                            std::to_string(kMaxLayers) + " (or names a file twice)");
        if (layers.empty() && !MediaSize(lib, top, aboveSize, why))
            throw DiskError(name + " is damaged: " + why);
        const std::filesystem::path file = LayerPath(abovePath, named);
        const std::string changes =
            name + " holds only the changes to its " + layer + " " + DisplayName(file) + ", which ";
        if (const std::string problem = LayerFileProblem(file); !problem.empty())
            throw DiskError(changes + problem + "; give the " + layer +
                            " beside the image, or merge both into one image first "
                            "(qemu-img convert)");
        Error* error = nullptr;
        const auto unreadable = [&](const std::string& reason) {
            return DiskError(changes + "cannot be read as " + kind + ": " + reason +
                             "; merge both into one image first (qemu-img convert)");
        };
        Handle* handle = nullptr;
        if (lib.initialize(&handle, &error) != 1) throw unreadable(lib.Message(error));
        // Closing a handle never opened is a harmless no.
        auto keep = std::make_shared<std::shared_ptr<void>>();
        layers.emplace_back(handle, [lib, keep](Handle* opened) {
            lib.close(opened, nullptr);
            lib.free(&opened, nullptr);
        });
        if (open(handle, file, &error, *keep) != 1) throw unreadable(lib.Message(error));
        std::uint64_t size = 0;
        if (!MediaSize(lib, handle, size, why)) throw unreadable(why);
        // qemu lets an overlay outgrow its backing file (reading zeros past
        // its end); libqcow then never returns from such a read.
        if (size < aboveSize)
            throw DiskError(name + " reads past the end of its " + layer + " " + DisplayName(file) +
                            "; merge both into one image first (qemu-img convert)");
        if (stack(above, handle, nullptr) != 1)
            throw DiskError(name + " is damaged: " + DisplayName(file) + " cannot be put below it");
        above = handle;
        abovePath = file;
        aboveSize = size;
    }
}

// A name a libyal call hands out: its size first, then the text; empty when
// there is none.
template <class Handle, class Error>
std::string HandedOutName(Handle* handle, int (*size)(Handle*, std::size_t*, Error**),
                          int (*text)(Handle*, std::uint8_t*, std::size_t, Error**),
                          std::string (*message)(Error*&), const std::string& name) {
    Error* error = nullptr;
    std::size_t length = 0;
    const int has = size(handle, &length, &error);
    if (has == 1 && length > 1) {
        std::string named(length, '\0');
        if (text(handle, reinterpret_cast<std::uint8_t*>(named.data()), length, &error) == 1) {
            named.resize(std::strlen(named.c_str()));
            return named;
        }
    } else if (has != -1) {
        return {};
    }
    throw DiskError(name + " is damaged: " + message(error));
}

}  // namespace pondrake::disk
