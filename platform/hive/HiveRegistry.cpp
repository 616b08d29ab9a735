/*
 * Adapts a hive::Image to the RegistryStore calls that AnsiRegistry makes. Nodes are key-node
 * offsets widened to 64 bits, plus one node above every offset that stands for HKEY_LOCAL_MACHINE
 * and whose only subkey, SOFTWARE, is the image's root. A value carries the place of its data
 * packed into its ref, so ReadData and DataSize rebuild the value node without reading it again.
 * HiveRegistry keeps a reference to the warnings that the image collected while it was built.
 */
#include "HiveRegistry.h"

#include "HiveImage.h"

namespace pondrake {
namespace {

// The hive as the calls see it: HKEY_LOCAL_MACHINE above it, its root key
// SOFTWARE. Nodes are the key nodes' offsets.
class HiveStore final : public RegistryStore {
public:
    // warnings_ is declared before image_, so it already exists when the image's constructor adds
    // warnings to it.
    HiveStore(std::string name, std::unique_ptr<ReadSource> hive, std::unique_ptr<ReadSource> log1,
              std::unique_ptr<ReadSource> log2)
        : image_(std::move(name), std::move(hive), std::move(log1), std::move(log2), warnings_) {}

    const std::vector<std::string>& Warnings() const { return warnings_; }

    Node Root() override { return kAboveRoot; }

    RegStatus Open(Node from, std::span<const std::u16string> parts, Node& found) override {
        Node node = from;
        for (const std::u16string& part : parts) {
            // Parts are compared as folded names, the form FindSubkey takes, so only the
            // lower-case spelling is checked here.
            if (node == kAboveRoot) {
                // The hive is HKEY_LOCAL_MACHINE\SOFTWARE; nothing else is beside it.
                if (part != u"software") return ERROR_FILE_NOT_FOUND;
                node = image_.Root();
                continue;
            }
            const auto subkey = image_.FindSubkey(KeyAt(node), part);
            if (!subkey) return ERROR_FILE_NOT_FOUND;
            node = *subkey;
        }
        found = node;
        return ERROR_SUCCESS;
    }

    std::optional<std::u16string> SubkeyName(Node key, std::uint32_t index) override {
        // The node above the root has one subkey, at index 0; any other index ends the
        // enumeration.
        if (key == kAboveRoot)
            return index == 0 ? std::optional<std::u16string>(u"SOFTWARE") : std::nullopt;
        const auto subkey = image_.SubkeyAt(KeyAt(key), index);
        if (!subkey) return std::nullopt;
        return image_.Key(*subkey).name;
    }

    std::optional<Value> FindValue(Node key, std::u16string_view folded) override {
        if (key == kAboveRoot) return std::nullopt;
        return Described(image_.FindValue(KeyAt(key), folded));
    }

    std::optional<Value> ValueAt(Node key, std::uint32_t index) override {
        if (key == kAboveRoot) return std::nullopt;
        return Described(image_.ValueAt(KeyAt(key), index));
    }

    void ReadData(const Value& value, const DataPieces& pieces) override {
        image_.ReadData(NodeOf(value), [&](const std::uint8_t* bytes, std::size_t size) {
            pieces({bytes, size});
        });
    }

    // Damaged data is told when it is read.
    std::uint64_t DataSize(const Value& value) override { return image_.DataSize(NodeOf(value)); }

private:
    // Beyond any offset.
    static constexpr Node kAboveRoot = Node{1} << 32;

    // Callers test for kAboveRoot first, so the node cut to 32 bits here is always a real offset.
    hive::KeyNode KeyAt(Node node) { return image_.Key(static_cast<std::uint32_t>(node)); }

    // Where the data lies goes into the value's ref: size, then offset.
    static std::optional<Value> Described(const std::optional<hive::ValueNode>& node) {
        if (!node) return std::nullopt;
        // For example, rawSize 0x80000004 and dataOffset 0x1020 give ref 0x0000102080000004, and
        // NodeOf splits that back. The inline flag stays in rawSize, so inline data held in
        // dataOffset survives the round trip.
        return Value{node->name, node->type,
                     node->rawSize | (std::uint64_t{node->dataOffset} << 32)};
    }
    static hive::ValueNode NodeOf(const Value& value) {
        return {value.name, value.type, static_cast<std::uint32_t>(value.ref),
                static_cast<std::uint32_t>(value.ref >> 32)};
    }

    std::vector<std::string> warnings_;
    hive::Image image_;
};

}  // namespace

// The downcast holds because Store() is the HiveStore passed just above; the reference lasts as
// long as that store.
HiveRegistry::HiveRegistry(std::string name, std::unique_ptr<ReadSource> hive,
                           std::unique_ptr<ReadSource> log1, std::unique_ptr<ReadSource> log2,
                           const AnsiCodePage& codePage)
    : AnsiRegistry(std::make_unique<HiveStore>(std::move(name), std::move(hive), std::move(log1),
                                               std::move(log2)),
                   codePage),
      warnings_(static_cast<HiveStore&>(Store()).Warnings()) {}

}  // namespace pondrake
