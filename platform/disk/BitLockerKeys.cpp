/*
 * Turns a key the user gave into a BitLocker volume's master key, and explains in messages what a
 * locked volume would take. OpenMasterKey keeps the metadata's master key entries whose protection
 * matches the key's kind as candidates. It derives a 32-byte wrapping key from the key: a stored
 * clear key as is, a startup key from its file's bytes, or a SHA-256 stretch of the recovery key's
 * bytes or the password's UTF-16 text. It then tries AES-256-CCM unwrapping on each candidate in
 * metadata order, and the first that opens wins. Failures become DiskError messages built from the
 * protectors the metadata lists. Described, KeyFor and ProtectorNames summarise a volume for
 * prompts, key-file matching and a semicolon list.
 */
#include "BitLockerKeys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BitLockerFormat.h"
#include "DiskError.h"
#include "LittleEndian.h"

namespace pondrake::disk {
namespace {

namespace fmt = bde;
using Kind = BitLockerKey::Kind;

// Deleters for unique_ptr, so OpenSSL objects are freed on every exit, including the throw in
// StretchKey.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One-shot SHA-256 into a 32-byte Secret, so digests of key material are wiped when dropped.
Secret Sha256(const std::uint8_t* data, std::size_t size) {
    Secret digest(32);
    unsigned int length = 0;
    EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Who may unlock the volume, for messages.
struct Protectors {
    std::vector<std::string> usable;    // by what the user can give here
    std::vector<std::string> unusable;  // a TPM, a smart card
};

// Sorts protectors into those a user can supply and those they cannot, in order of first
// appearance. `add` drops repeats, so two password entries give "password" once. Protections not
// listed, such as a clear key, are left out.
Protectors ProtectorsOf(const BitLockerMetadata& metadata) {
    Protectors found;
    const auto add = [](std::vector<std::string>& to, const std::string& what) {
        for (const std::string& have : to)
            if (have == what) return;
        to.push_back(what);
    };
    for (const MasterKey& key : metadata.masterKeys) {
        switch (key.protection) {
            case fmt::protection::kPassword: add(found.usable, "password"); break;
            case fmt::protection::kRecoveryPassword: add(found.usable, "recovery key"); break;
            case fmt::protection::kStartupKey: add(found.usable, "startup key"); break;
            case fmt::protection::kTpm: add(found.unusable, "a TPM"); break;
            case fmt::protection::kTpmAndPin: add(found.unusable, "a TPM and PIN"); break;
            case fmt::protection::kTpmAndStartupKey:
                add(found.unusable, "a TPM and startup key");
                break;
            case fmt::protection::kSmartCard: add(found.unusable, "a smart card"); break;
            default: break;
        }
    }
    return found;
}

// Comma-separates all but the last pair, which `last` joins. For example, {"a","b","c"} with "or"
// gives "a, b or c", one part gives itself, and none gives "".
std::string Join(const std::vector<std::string>& parts, const std::string& last) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " " + last + " " : ", ";
        text += parts[i];
    }
    return text;
}

// Kind::None falls through to the generic "key".
std::string KindName(Kind kind) {
    switch (kind) {
        case Kind::Password: return "password";
        case Kind::RecoveryPassword: return "recovery key";
        case Kind::StartupKey: return "startup key";
        case Kind::None: break;
    }
    return "key";
}

// Kind::None maps to the clear-key protection, so Candidates with None finds entries left by
// suspended protection.
std::uint16_t ProtectionOf(Kind kind) {
    switch (kind) {
        case Kind::Password: return fmt::protection::kPassword;
        case Kind::RecoveryPassword: return fmt::protection::kRecoveryPassword;
        case Kind::StartupKey: return fmt::protection::kStartupKey;
        case Kind::None: break;
    }
    return fmt::protection::kClearKey;
}

// The volume master keys `kind` may open.
std::vector<const MasterKey*> Candidates(const BitLockerMetadata& metadata, Kind kind) {
    std::vector<const MasterKey*> keys;
    // An entry qualifies only with a matching protection and a wrapped key. A clear-key entry also
    // needs stored key bytes, and password and recovery entries need a salt to stretch with;
    // entries lacking these could not be tried.
    for (const MasterKey& key : metadata.masterKeys)
        if (key.protection == ProtectionOf(kind) && key.wrapped &&
            (kind != Kind::None || !key.clearKey.empty()) &&
            ((kind != Kind::Password && kind != Kind::RecoveryPassword) || key.salt))
            keys.push_back(&key);
    return keys;
}

// Example: "D: cannot be unlocked with a password: give its recovery key".
DiskError CannotTake(const BitLockerMetadata& metadata, const std::string& name, Kind kind) {
    return DiskError(name + " cannot be unlocked with a " + KindName(kind) + ": " +
                     WhatUnlocks(metadata));
}

// The SHA-256 a password's stretch starts from.
Secret PasswordHash(const std::string& name, const Secret& typed) {
    // Passwords are hashed as UTF-16LE, so invalid UTF-8 is refused before any stretch.
    const std::optional<Secret> utf16 = PasswordUtf16(typed);
    if (!utf16) throw DiskError("the password for " + name + " is not valid UTF-8 text");
    // Hashing twice gives the stretch's initial value, where a recovery key is hashed only once.
    const Secret once = Sha256(utf16->data(), utf16->size());
    return Sha256(once.data(), once.size());
}

// The key `initial` stretches to, tried on each candidate; each salt stretched once.
std::optional<Secret> OpenStretched(const std::vector<const MasterKey*>& candidates,
                                    const Secret& initial) {
    // Candidates that share a salt reuse one stretch, since each costs 2^20 SHA-256 rounds.
    std::vector<std::pair<std::array<std::uint8_t, 16>, Secret>> stretched;
    for (const MasterKey* master : candidates) {
        auto same = std::find_if(stretched.begin(), stretched.end(),
                                 [&](const auto& done) { return done.first == *master->salt; });
        if (same == stretched.end()) {
            // `same` is taken again as the new last element because emplace_back may have moved
            // the elements.
            stretched.emplace_back(*master->salt, StretchKey(initial, *master->salt));
            same = stretched.end() - 1;
        }
        // The first candidate whose wrapped key opens wins; later ones are not tried.
        if (auto opened = UnwrapKey(*master->wrapped, same->second)) return opened;
    }
    return std::nullopt;
}

// A recovery key, and the same text as a password where the volume has one:
// a password may be made of digits.
Secret OpenWithRecoveryKey(const BitLockerMetadata& metadata, const std::string& name,
                           const BitLockerKey& key) {
    // A key from a recovery key file carries an identifier and is never tried as a password, while
    // typed text may be either.
    std::vector<const MasterKey*> candidates = Candidates(metadata, Kind::RecoveryPassword);
    const std::vector<const MasterKey*> passwords =
        key.identifier ? std::vector<const MasterKey*>{} : Candidates(metadata, Kind::Password);
    // Neither kind of protector exists, so the message lists what the volume does take.
    if (candidates.empty() && passwords.empty())
        throw CannotTake(metadata, name, Kind::RecoveryPassword);
    // A file's key ID that matches no recovery protector is refused without a stretch. The message
    // names the volume's ID from its first recovery protector.
    if (key.identifier && !candidates.empty() &&
        std::none_of(candidates.begin(), candidates.end(), [&](const MasterKey* master) {
            return master->identifier == *key.identifier;
        })) {
        // Told before any stretch: the ID is what tells keys apart.
        throw DiskError("the recovery key in " + key.file + " is for the volume with key ID " +
                        ShortKeyId(GuidText(*key.identifier)) + "; " + name + "'s key ID is " +
                        ShortKeyId(GuidText(candidates.front()->identifier)));
    }
    // Without recovery-key bytes only the password path is left, and the wrong-form message is
    // given only when there is none.
    const std::optional<Secret> bytes = RecoveryPasswordBytes(key.value);
    if (!bytes && passwords.empty())
        throw DiskError("the recovery key for " + name +
                        " is of the wrong form: " + RecoveryKeyProblem(key.value, true));
    // The recovery key's 16 bytes are hashed once and stretched against the recovery protectors'
    // salts.
    if (bytes && !candidates.empty())
        if (auto opened = OpenStretched(candidates, Sha256(bytes->data(), bytes->size())))
            return *std::move(opened);
    if (!passwords.empty())
        if (auto opened = OpenStretched(passwords, PasswordHash(name, key.value)))
            return *std::move(opened);
    // The message depends on what was tried. With no password protectors only the recovery key was
    // tried. With no bytes or no recovery protectors only the password was tried. Otherwise both
    // were tried.
    if (passwords.empty()) throw DiskError("the recovery key does not unlock " + name);
    if (!bytes || candidates.empty()) throw DiskError("the password does not unlock " + name);
    throw DiskError("the key does not unlock " + name + " as a recovery key nor as a password");
}

}  // namespace

// Decodes UTF-8 into UTF-16LE bytes, returning nothing for any malformed sequence. The code units
// are cleansed on every exit.
std::optional<Secret> PasswordUtf16(const Secret& typed) {
    // Never more units than bytes: grown once, no copy left in a freed buffer.
    std::vector<char16_t> units;
    units.reserve(typed.size());
    const std::uint8_t* p = typed.data();
    const std::size_t size = typed.size();
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t lead = p[i];
        std::uint32_t code = 0;
        std::size_t length = 0;
        // The lead byte gives the sequence length and its payload bits: 0xxxxxxx is 1 byte,
        // 110xxxxx 2, 1110xxxx 3 and 11110xxx 4.
        if (lead < 0x80) {
            code = lead, length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, length = 4;
        } else {
            OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
            return {};
        }
        // A sequence cut off by the end of the text fails, and each continuation byte must be
        // 10xxxxxx.
        bool good = i + length <= size;
        for (std::size_t k = 1; good && k < length; ++k) {
            good = (p[i + k] & 0xC0) == 0x80;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode are refused.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0 with length 2, which is below kLeast[2] = 0x80 and is
        // refused. ED A0 80 decodes to the surrogate 0xD800 and is refused.
        good =
            good && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!good) {
            OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
            return {};
        }
        // Code points past the BMP become a surrogate pair. For example, U+1F600 gives 0xF600, so
        // the pair is 0xD800+0x3D = 0xD83D, then 0xDC00+0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    // Low byte first: "A" becomes 41 00.
    Secret utf16(2 * units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        utf16.data()[2 * i] = static_cast<std::uint8_t>(units[i]);
        utf16.data()[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
    return utf16;
}

// Fills the 88-byte record with the initial value and the salt; the previous hash and the counter
// start at zero. Each round hashes the whole record and writes the digest back into its first 32
// bytes. After 2^20 rounds those bytes are the key.
Secret StretchKey(const Secret& initial, const std::array<std::uint8_t, 16>& salt) {
    namespace st = fmt::stretch_state;
    Secret state(st::kSize);
    // At most 32 bytes are copied; a shorter initial value leaves zeros after it.
    std::memcpy(state.data() + st::kInitial, initial.data(),
                std::min<std::size_t>(32, initial.size()));
    std::memcpy(state.data() + st::kSalt, salt.data(), salt.size());
    // One context and one fetched digest for all rounds: a one-shot call per
    // round costs three times as much.
    const std::unique_ptr<EVP_MD, MdFree> sha(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Throws rather than return a key that was never stretched.
    if (!sha || !ctx) throw DiskError("the key stretch cannot run: SHA-256 is not available");
    std::uint8_t* count = state.data() + st::kCount;
    for (std::uint64_t round = 0; round < st::kRounds; ++round) {
        // The round number is stored little-endian each round, so round 258 gives 02 01 00 00 00
        // 00 00 00.
        for (int b = 0; b < 8; ++b) count[b] = static_cast<std::uint8_t>(round >> (8 * b));
        EVP_DigestInit_ex(ctx.get(), sha.get(), nullptr);
        EVP_DigestUpdate(ctx.get(), state.data(), st::kSize);
        EVP_DigestFinal_ex(ctx.get(), state.data() + st::kLast, nullptr);
    }
    // Only the last hash is kept; the record is wiped when its Secret is dropped.
    return Secret(state.data() + st::kLast, 32);
}

// tagAndData is the 16-byte CCM tag followed by the ciphertext. A wrong key fails the tag check in
// the decrypt step and gives nothing rather than an error.
std::optional<Secret> UnwrapKey(const WrappedKey& wrapped, const Secret& key) {
    const std::vector<std::uint8_t>& in = wrapped.tagAndData;
    constexpr std::size_t kTag = fmt::ccm::kTagSize;
    // Needs a 32-byte key and room for the tag, an entry header, the method field and at least one
    // key byte: 16+8+4+1 = 29 bytes.
    if (key.size() != 32 || in.size() < kTag + fmt::entry::kHeaderSize + fmt::key::kKey + 1)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    Secret plain(in.size() - kTag);
    int length = 0;
    // OpenSSL's CCM order is kept: choose the cipher, set the nonce length and expected tag, then
    // give the key and nonce, then decrypt everything in one update.
    const bool opened =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ccm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN,
                            static_cast<int>(wrapped.nonce.size()), nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTag),
                            const_cast<std::uint8_t*>(in.data())) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), wrapped.nonce.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &length, in.data() + kTag,
                          static_cast<int>(plain.size())) == 1;
    if (!opened) return std::nullopt;
    // What it opens to is a key entry.
    const std::size_t size = Le16(plain.data() + fmt::entry::kSize);
    if (size > plain.size() || size <= fmt::entry::kHeaderSize + fmt::key::kKey ||
        Le16(plain.data() + fmt::entry::kValueType) != fmt::value_type::kKey)
        return std::nullopt;
    // The key starts after the 8-byte entry header and the 4-byte method. For example, entry size
    // 44 gives a 32-byte key.
    const std::size_t keyAt = fmt::entry::kHeaderSize + fmt::key::kKey;
    return Secret(plain.data() + keyAt, size - keyAt);
}

Secret OpenMasterKey(const BitLockerMetadata& metadata, const std::string& name,
                     const BitLockerKey& key) {
    if (key.kind == Kind::RecoveryPassword) return OpenWithRecoveryKey(metadata, name, key);
    std::vector<const MasterKey*> candidates = Candidates(metadata, key.kind);
    // With no candidates, a key-less attempt is told the volume is locked and what it takes. Any
    // other kind is told the volume cannot take it.
    if (candidates.empty()) {
        if (key.kind == Kind::None)
            throw DiskError(name + " is locked with BitLocker: " + WhatUnlocks(metadata));
        throw CannotTake(metadata, name, key.kind);
    }
    switch (key.kind) {
        case Kind::None:
            // A stored clear key is itself the wrapping key, so failing here means damaged
            // metadata rather than a wrong key.
            for (const MasterKey* master : candidates)
                if (auto opened = UnwrapKey(*master->wrapped, master->clearKey))
                    return *std::move(opened);
            throw DiskError(name + " is damaged: its BitLocker clear key does not open it");
        case Kind::StartupKey: {
            // The startup key file's bytes give the key tried on each startup-key entry.
            const StartupKey startup = ReadStartupKey(key.value, key.file);
            for (const MasterKey* master : candidates)
                if (auto opened = UnwrapKey(*master->wrapped, startup.key))
                    return *std::move(opened);
            throw DiskError("the startup key " + key.file + " does not unlock " + name);
        }
        case Kind::Password:
            if (auto opened = OpenStretched(candidates, PasswordHash(name, key.value)))
                return *std::move(opened);
            throw DiskError("the password does not unlock " + name);
        // Recovery keys were sent to OpenWithRecoveryKey at the top.
        case Kind::RecoveryPassword: break;
    }
    throw DiskError("the key does not unlock " + name);
}

std::string WhatUnlocks(const BitLockerMetadata& metadata) {
    // A usable clear key takes precedence over any other advice.
    if (HasClearKey(metadata)) return "its protection is suspended; open it without a key";
    return WhatUnlocksWithKeys(metadata);
}

// Example: with a password and a recovery key, "give its password or its recovery key". With a TPM
// and a recovery key, "it is locked by a TPM, which this program cannot use; give its recovery key
// instead".
std::string WhatUnlocksWithKeys(const BitLockerMetadata& metadata) {
    const Protectors protectors = ProtectorsOf(metadata);
    std::vector<std::string> usable;
    for (const std::string& what : protectors.usable) usable.push_back("its " + what);
    if (protectors.unusable.empty())
        return usable.empty() ? "it holds no key this program can use"
                              : "give " + Join(usable, "or");
    const std::string locked =
        "it is locked by " + Join(protectors.unusable, "and") + ", which this program cannot use";
    if (usable.empty()) return locked + ", and it has no password or recovery key";
    return locked + "; give " + Join(usable, "or") + " instead";
}

bool HasClearKey(const BitLockerMetadata& metadata) {
    for (const MasterKey& key : metadata.masterKeys)
        if (key.protection == fmt::protection::kClearKey && !key.clearKey.empty()) return true;
    return false;
}

}  // namespace pondrake::disk

namespace pondrake::disk {

// Fills a prompt's description, skipping entries without a wrapped key. Passwords and recovery
// keys count only with a salt, as in Candidates, so only protectors that could be tried are
// offered.
LockedVolume Described(const BitLockerMetadata& metadata, const std::string& name) {
    LockedVolume volume;
    volume.name = name;
    for (const MasterKey& key : metadata.masterKeys) {
        if (!key.wrapped) continue;
        switch (key.protection) {
            case fmt::protection::kPassword: volume.password = volume.password || key.salt; break;
            case fmt::protection::kStartupKey:
                volume.startupKey = true;
                volume.startupKeyIds.push_back(key.identifier);
                break;
            case fmt::protection::kRecoveryPassword:
                if (!key.salt) break;
                // The ID comes from the first recovery protector, the same one OpenWithRecoveryKey
                // names in its mismatch message.
                if (!volume.recoveryKey) volume.recoveryKeyId = GuidText(key.identifier);
                volume.recoveryKey = true;
                break;
            default: break;
        }
    }
    return volume;
}

// The first pass takes a key whose ID text equals the volume's recovery key ID.
std::size_t KeyFor(const LockedVolume& volume, const std::vector<BitLockerKey>& keys) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].identifier && GuidText(*keys[i].identifier) == volume.recoveryKeyId) return i;
    // The second pass takes a startup key whose file's ID is one the volume lists. Files that
    // cannot be read are skipped, not fatal.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].kind != Kind::StartupKey) continue;
        try {
            const Guid id = ReadStartupKey(keys[i].value, keys[i].file).identifier;
            if (std::find(volume.startupKeyIds.begin(), volume.startupKeyIds.end(), id) !=
                volume.startupKeyIds.end())
                return i;
        } catch (const DiskError&) {
        }
    }
    // Otherwise index 0 is returned, which equals keys.size() when the list is empty.
    return keys.empty() ? keys.size() : 0;
}

// Gives distinct names in order of first appearance, such as "tpm;recovery_key". Clear-key and
// unknown protections are skipped, and no protectors give "".
std::string ProtectorNames(const BitLockerMetadata& metadata) {
    std::vector<std::string> names;
    for (const MasterKey& key : metadata.masterKeys) {
        const char* name = nullptr;
        switch (key.protection) {
            case fmt::protection::kRecoveryPassword: name = "recovery_key"; break;
            case fmt::protection::kPassword: name = "password"; break;
            case fmt::protection::kStartupKey: name = "startup_key"; break;
            case fmt::protection::kTpm: name = "tpm"; break;
            case fmt::protection::kTpmAndPin: name = "tpm_and_pin"; break;
            case fmt::protection::kTpmAndStartupKey: name = "tpm_and_startup_key"; break;
            case fmt::protection::kSmartCard: name = "smart_card"; break;
            default: continue;
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ";") + name;
    return joined;
}

}  // namespace pondrake::disk
