#pragma once
// BitLocker volumes, decrypted on read with the key the user gives: a
// password, a recovery key, a startup key file, or none when protection
// is suspended (a clear key is stored).
#include <array>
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

using Guid = std::array<std::uint8_t, 16>;

struct BitLockerKey {
    enum class Kind { None, Password, RecoveryPassword, StartupKey };
    Kind kind = Kind::None;
    // The password or recovery key as typed (UTF-8), or the bytes of a
    // startup key (.BEK) file.
    Secret value;
    std::string file;  // the key file's name, for messages
    // The ID a recovery key file gives its key: the protector it is for.
    std::optional<Guid> identifier;
};

// A GUID as Windows writes it: "64311DEA-8B1E-4C5A-9F0B-4B3F2E2B1C1A".
std::string GuidText(const Guid& guid);
// The first 8 hex digits, as Windows' recovery screen shows a key's ID.
std::string ShortKeyId(const std::string& guidText);

// What a locked volume takes, as the one asked for its key is told.
struct LockedVolume {
    std::string name;
    std::string reason;         // why what was typed for it last did not unlock it
    std::string recoveryKeyId;  // its recovery key's ID (a GUID); empty when it has none
    bool password = false, recoveryKey = false, startupKey = false;
    std::vector<Guid> startupKeyIds;  // the .BEK files that unlock it are named by these
};

// Of the keys of a folder of key files, where the one meant for `volume` is:
// the recovery key with its ID, else the startup key it names, else the
// first (none: keys.size()).
std::size_t KeyFor(const LockedVolume& volume, const std::vector<BitLockerKey>& keys);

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
// name); a recovery key file as Windows saves it (UTF-16 or UTF-8, the key
// found by its shape wherever it stands, with its ID); else text whose
// first line is a recovery key or a password. `file` names it in messages;
// throws DiskError naming it when it holds no key.
BitLockerKey KeyFromFile(Secret bytes, const std::string& file);
// A key as typed: a recovery key when it has that form or is one mistyped
// (40 digits or more, with only dashes and spaces), else a password. Digits
// of other scripts count as digits and other spaces as spaces.
BitLockerKey TypedKey(Secret typed);

// Why a recovery key, as far as it is typed, cannot be one, naming the group
// that is wrong; empty when nothing is wrong so far (with `complete`, when
// nothing is missing either).
std::string RecoveryKeyProblem(const Secret& typed, bool complete);

// The keys of a run, tried on each locked volume it meets, and a way to ask
// for another; the threads that read volumes share it.
class BitLockerKeys {
public:
    // A key for the volume; nothing: it stays locked.
    using Ask = std::function<std::optional<BitLockerKey>(const LockedVolume& volume)>;

    void Add(BitLockerKey key);
    // `wait`, when given, returns once the volumes before the caller's have
    // been asked about: questions come in the run's order.
    void AskWith(Ask ask, std::function<void()> wait = nullptr);
    // How this program is given a key, after "give its password or its
    // recovery key" in the message of a volume left locked.
    void HintWith(std::string hint);

    // The volume unlocked by its clear key, by a key given, or by one asked
    // for (which is then kept, and tried silently on the volumes after it).
    // Throws LockedError when no key was given nor asked for, DiskError
    // naming the volume when none unlocks it (the reason of the last key
    // typed for it, else of the last given) or it is damaged.
    std::shared_ptr<Medium> Unlock(std::shared_ptr<Medium> volume, const std::string& name);

private:
    struct Held {
        BitLockerKey key;
        bool typed;  // for another volume: its failure here is no news
    };
    std::mutex mutex_;  // one volume at a time: a prompt asks about one
    std::vector<Held> keys_;
    Ask ask_;
    std::function<void()> wait_;
    std::string hint_;
};

}  // namespace pondrake::disk
