#pragma once
// BitLocker volumes, decrypted on read with the key the user gives: a
// password, a recovery password, a startup key file, or none when protection
// is suspended (a clear key is stored).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Medium.h"

namespace pondrake::disk {

// Overwrites bytes that held a key, in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size);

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

// The key a key file holds: a startup key (.BEK, by its contents or its
// name), or text whose first line is a recovery password or a password.
// `file` names it in messages.
BitLockerKey KeyFromFile(Secret bytes, const std::string& file);
// A key as typed: a recovery password when it has that form or is one
// mistyped (40 digits or more, with only dashes and spaces), else a password.
BitLockerKey TypedKey(Secret typed);

// The keys of a run, tried on each locked volume it meets, and a way to ask
// for another; the threads that read volumes share it.
class BitLockerKeys {
public:
    // A key for the volume called `name`; `reason` says why the last one did
    // not unlock it (empty when none was tried). Nothing: it stays locked.
    using Ask = std::function<std::optional<BitLockerKey>(const std::string& name,
                                                          const std::string& reason)>;

    void Add(BitLockerKey key);
    void AskWith(Ask ask);

    // The volume unlocked by its clear key, by a key given, or by one asked
    // for (which is then kept for the volumes after it). Throws LockedError
    // when no key was given nor asked for, DiskError naming the volume when
    // none unlocks it (the last key's reason) or it is damaged.
    std::shared_ptr<Medium> Unlock(std::shared_ptr<Medium> volume, const std::string& name);

private:
    std::mutex mutex_;  // one volume at a time: a prompt asks about one
    std::vector<BitLockerKey> keys_;
    Ask ask_;
};

}  // namespace pondrake::disk
