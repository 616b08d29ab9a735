#pragma once
// BitLocker volumes, decrypted on read with the key the user gives: a
// password, a recovery password, a startup key file, or none when protection
// is suspended (a clear key is stored).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Medium.h"

namespace pondrake::disk {

// Bytes of a key or password, wiped when dropped; never copied.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::size_t size) : bytes_(size) {}
    Secret(const void* data, std::size_t size);
    explicit Secret(std::string_view text) : Secret(text.data(), text.size()) {}
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { Wipe(); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    void Wipe();
    std::vector<std::uint8_t> bytes_;
};

struct BitLockerKey {
    enum class Kind { None, Password, RecoveryPassword, StartupKey };
    Kind kind = Kind::None;
    // The password or recovery password as typed (UTF-8), or the bytes of a
    // startup key (.BEK) file.
    Secret value;
    std::string file;  // the startup key file's name, for messages
};

// True when the volume's first sector is a BitLocker volume header (also
// BitLocker To Go's).
bool IsBitLockerVolume(const std::uint8_t* bootSector, std::size_t size);

// The volume decrypted with `key`: what Windows shows once it is unlocked,
// its first sectors taken from where BitLocker keeps them and its metadata
// areas read as zeros. Throws DiskError naming `name` when the key is of the
// wrong form or does not unlock it, when the volume asks for what cannot be
// given here (a TPM, a smart card), or when its metadata is damaged.
std::shared_ptr<Medium> UnlockBitLocker(std::shared_ptr<Medium> volume, const std::string& name,
                                        const BitLockerKey& key);

}  // namespace pondrake::disk
