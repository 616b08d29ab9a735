// The decrypted volume: each sector read where BitLocker keeps it and
// decrypted with the full volume key, by AES-XTS or AES-CBC (with or without
// the Elephant diffuser), as Windows 7 and later write them.
#include "BitLocker.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "BitLockerFormat.h"
#include "BitLockerKeys.h"
#include "BitLockerMetadata.h"
#include "DiskError.h"

namespace pondrake::disk {

Secret::Secret(const void* data, std::size_t size) : bytes_(size) {
    if (size > 0) std::memcpy(bytes_.data(), data, size);
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        Wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

void WipeBytes(void* data, std::size_t size) {
    if (size > 0) OPENSSL_cleanse(data, size);
}

void Secret::Wipe() {
    WipeBytes(bytes_.data(), bytes_.size());
    bytes_.clear();
}

namespace {

namespace fmt = bde;
static_assert(std::endian::native == std::endian::little, "the diffuser reads words as stored");

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The bytes of the full volume key the method uses: the sector key, and the
// diffuser's key after it (at 32).
struct MethodKeys {
    const EVP_CIPHER* cipher = nullptr;
    std::size_t keySize = 0;
    bool cbc = false;
    bool diffuser = false;
};

std::optional<MethodKeys> KeysOf(std::uint16_t method) {
    switch (method) {
        case fmt::method::kAesXts128: return MethodKeys{EVP_aes_128_xts(), 32, false, false};
        case fmt::method::kAesXts256: return MethodKeys{EVP_aes_256_xts(), 64, false, false};
        case fmt::method::kAesCbc128: return MethodKeys{EVP_aes_128_cbc(), 16, true, false};
        case fmt::method::kAesCbc256: return MethodKeys{EVP_aes_256_cbc(), 32, true, false};
        case fmt::method::kAesCbc128Diffuser: return MethodKeys{EVP_aes_128_cbc(), 16, true, true};
        case fmt::method::kAesCbc256Diffuser: return MethodKeys{EVP_aes_256_cbc(), 32, true, true};
        default: return std::nullopt;
    }
}

const EVP_CIPHER* EcbOf(std::size_t keySize) {
    return keySize == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
}

CipherCtx NewCtx(const EVP_CIPHER* cipher, const std::uint8_t* key, bool decrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, decrypt ? 0 : 1) != 1)
        throw DiskError("the volume's cipher is not available in this build");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// The 16-byte little-endian number the IVs and tweaks are made from.
void Le128(std::uint64_t value, std::uint8_t (&out)[16]) {
    std::memset(out, 0, sizeof out);
    for (int b = 0; b < 8; ++b) out[b] = static_cast<std::uint8_t>(value >> (8 * b));
}

// The Elephant diffuser's two undoing passes over the sector's 32-bit words;
// only the words that wrap around take the modulo.
void UndoDiffuserB(std::uint32_t* d, std::size_t n) {
    static constexpr int kRotate[4] = {0, 10, 0, 25};
    for (int cycle = 0; cycle < 3; ++cycle) {
        std::size_t i = 0;
        for (; i + 5 < n; ++i) d[i] += d[i + 2] ^ std::rotl(d[i + 5], kRotate[i & 3]);
        for (; i < n; ++i) d[i] += d[(i + 2) % n] ^ std::rotl(d[(i + 5) % n], kRotate[i & 3]);
    }
}
void UndoDiffuserA(std::uint32_t* d, std::size_t n) {
    static constexpr int kRotate[4] = {9, 0, 13, 0};
    for (int cycle = 0; cycle < 5; ++cycle) {
        std::size_t i = 0;
        for (; i < 5; ++i)
            d[i] += d[(i + n - 2) % n] ^ std::rotl(d[(i + n - 5) % n], kRotate[i & 3]);
        for (; i < n; ++i) d[i] += d[i - 2] ^ std::rotl(d[i - 5], kRotate[i & 3]);
    }
}

class SectorCipher {
public:
    SectorCipher(const MethodKeys& keys, const Secret& volumeKey, std::uint32_t sectorSize)
        : keys_(keys), sectorSize_(sectorSize), words_(sectorSize / 4) {
        sector_ = NewCtx(keys.cipher, volumeKey.data(), true);
        if (keys.cbc) iv_ = NewCtx(EcbOf(keys.keySize), volumeKey.data(), false);
        if (keys.diffuser) tweak_ = NewCtx(EcbOf(keys.keySize), volumeKey.data() + 32, false);
    }

    // The sector at byte `position` of the volume, in place.
    bool Decrypt(std::uint64_t position, std::uint8_t* sector) {
        std::uint8_t iv[16];
        int length = 0;
        if (keys_.cbc) {
            std::uint8_t offset[16];
            Le128(position, offset);
            if (EVP_CipherUpdate(iv_.get(), iv, &length, offset, 16) != 1) return false;
        } else {
            Le128(position / sectorSize_, iv);
        }
        if (EVP_CipherInit_ex(sector_.get(), nullptr, nullptr, nullptr, iv, 0) != 1 ||
            EVP_CipherUpdate(sector_.get(), sector, &length, sector,
                             static_cast<int>(sectorSize_)) != 1)
            return false;
        if (keys_.diffuser) return Undiffuse(position, sector);
        return true;
    }

private:
    bool Undiffuse(std::uint64_t position, std::uint8_t* sector) {
        std::memcpy(words_.data(), sector, sectorSize_);
        UndoDiffuserB(words_.data(), words_.size());
        UndoDiffuserA(words_.data(), words_.size());
        std::memcpy(sector, words_.data(), sectorSize_);
        // The sector key: two blocks from the position, the second marked.
        std::uint8_t in[32], key[32];
        Le128(position, reinterpret_cast<std::uint8_t(&)[16]>(in[0]));
        std::memcpy(in + 16, in, 16);
        in[31] = 0x80;
        int length = 0;
        if (EVP_CipherUpdate(tweak_.get(), key, &length, in, 32) != 1) return false;
        for (std::uint32_t i = 0; i < sectorSize_; ++i) sector[i] ^= key[i % 32];
        OPENSSL_cleanse(key, sizeof key);
        return true;
    }

    MethodKeys keys_;
    std::uint32_t sectorSize_;
    CipherCtx sector_, iv_, tweak_;
    std::vector<std::uint32_t> words_;
};

// Where the volume's parts lie: what a decrypted read needs of its metadata.
struct Layout {
    std::uint32_t sectorSize;
    std::uint64_t encryptedSize, headerOffset, headerSize;
    std::array<std::uint64_t, 3> metadataOffsets;

    explicit Layout(const BitLockerMetadata& metadata)
        : sectorSize(metadata.sectorSize),
          encryptedSize(metadata.encryptedSize),
          headerOffset(metadata.headerOffset),
          headerSize(metadata.headerSize),
          metadataOffsets(metadata.metadataOffsets) {}
};

class BitLockerMedium final : public Medium {
public:
    BitLockerMedium(std::shared_ptr<Medium> volume, std::string name,
                    const BitLockerMetadata& metadata, const MethodKeys& keys,
                    const Secret& volumeKey)
        : volume_(std::move(volume)),
          name_(std::move(name)),
          metadata_(metadata),
          size_(volume_->Size()),
          headerPlain_(StoredInClear(*volume_, metadata_.headerOffset)),
          cipher_(keys, volumeKey, metadata_.sectorSize) {}

    std::uint64_t Size() const override { return size_; }

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        if (offset >= size_) return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        std::lock_guard<std::mutex> lock(mutex_);
        auto* out = static_cast<std::uint8_t*>(into);
        for (std::size_t done = 0; done < size;) {
            const std::uint64_t at = offset + done;
            const Run run = RunAt(at);
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - done, run.end - at));
            switch (run.kind) {
                case Kind::Zero: std::memset(out + done, 0, n); break;
                case Kind::Plain: ReadFully(at + run.shift, out + done, n); break;
                case Kind::Encrypted: ReadDecrypted(at, run.shift, out + done, n); break;
            }
            done += n;
        }
        return size;
    }

private:
    enum class Kind { Zero, Plain, Encrypted };
    struct Run {
        Kind kind;
        std::uint64_t end;
        std::uint64_t shift = 0;  // where it lies, from where it is shown
    };

    // How the bytes at `at` are read, and up to where the same way.
    Run RunAt(std::uint64_t at) const {
        const std::uint64_t headerSize = metadata_.headerSize;
        if (at < headerSize)
            return {headerPlain_ ? Kind::Plain : Kind::Encrypted, headerSize,
                    metadata_.headerOffset};
        std::uint64_t end = size_;
        const auto area = [&](std::uint64_t start, std::uint64_t length) {
            if (at >= start && at - start < length) return true;
            if (start > at) end = std::min(end, start);
            return false;
        };
        for (const std::uint64_t copy : metadata_.metadataOffsets)
            if (area(copy, fmt::block::kAreaSize))
                return {Kind::Zero, std::min(size_, copy + fmt::block::kAreaSize)};
        if (area(metadata_.headerOffset, headerSize))
            return {Kind::Zero, std::min(size_, metadata_.headerOffset + headerSize)};
        if (at >= metadata_.encryptedSize) return {Kind::Plain, end};
        return {Kind::Encrypted, std::min(end, metadata_.encryptedSize)};
    }

    // A volume encrypted on write keeps its first sectors where BitLocker
    // moved them unencrypted: an NTFS boot sector there cannot be ciphertext.
    static bool StoredInClear(Medium& volume, std::uint64_t at) {
        std::uint8_t boot[512] = {};
        return volume.ReadAt(at, boot, sizeof boot) == sizeof boot &&
               std::memcmp(boot + 3, "NTFS    ", 8) == 0 && boot[510] == 0x55 && boot[511] == 0xAA;
    }

    void ReadFully(std::uint64_t at, std::uint8_t* into, std::size_t size) {
        if (volume_->ReadAt(at, into, size) != size)
            throw DiskError(name_ + " is damaged: it ends inside its encrypted data");
    }

    // Whole sectors around [at, at + size), decrypted where they lie.
    void ReadDecrypted(std::uint64_t at, std::uint64_t shift, std::uint8_t* into,
                       std::size_t size) {
        const std::uint32_t sector = metadata_.sectorSize;
        while (size > 0) {
            const std::uint64_t first = at / sector * sector;
            const std::size_t skip = static_cast<std::size_t>(at - first);
            const std::size_t span =
                std::min(kBuffer, (skip + size + sector - 1) / sector * sector);
            // As large as the largest read asked for: most are a cluster, and
            // the whole bound would be a megabyte of zeros written for nothing.
            if (buffer_.size() < span) buffer_.resize(span);
            ReadFully(first + shift, buffer_.data(), span);
            for (std::size_t s = 0; s < span; s += sector)
                if (!cipher_.Decrypt(first + shift + s, buffer_.data() + s))
                    throw DiskError(name_ + " cannot be decrypted: the cipher failed");
            const std::size_t n = std::min(size, span - skip);
            std::memcpy(into, buffer_.data() + skip, n);
            at += n;
            into += n;
            size -= n;
        }
    }

    static constexpr std::size_t kBuffer = 1 << 20;

    std::shared_ptr<Medium> volume_;
    std::string name_;
    Layout metadata_;
    std::uint64_t size_;
    bool headerPlain_;
    std::mutex mutex_;
    SectorCipher cipher_;
    std::vector<std::uint8_t> buffer_;
};

// The volume's cipher, when it is one read here and its volume key is there.
MethodKeys CheckedMethod(const BitLockerMetadata& metadata, const std::string& name) {
    const std::optional<MethodKeys> keys = KeysOf(metadata.method);
    if (!keys) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", metadata.method);
        throw DiskError(name + " is encrypted with a cipher this program does not know (method 0x" +
                        hex + ")");
    }
    if (!metadata.volumeKey)
        throw DiskError(name + " is damaged: its BitLocker metadata holds no volume key");
    return *keys;
}

// libcrypto without what a run never uses: its error strings, its
// configuration file and the names of every legacy algorithm cost more
// memory than the whole decryption.
void StartCrypto() {
    static const bool started =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG |
                                OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                            nullptr);
    (void)started;
}

// `keys`: the volume's cipher, as CheckedMethod gives it.
std::shared_ptr<Medium> Unlocked(std::shared_ptr<Medium> volume, const std::string& name,
                                 const BitLockerMetadata& metadata, const MethodKeys& keys,
                                 const BitLockerKey& key) {
    StartCrypto();
    const Secret master = OpenMasterKey(metadata, name, key);
    const std::optional<Secret> volumeKey = UnwrapKey(*metadata.volumeKey, master);
    if (!volumeKey)
        throw DiskError(name +
                        " is damaged: its BitLocker volume key does not open with its master key");
    const std::size_t needed = keys.diffuser ? 32 + keys.keySize : keys.keySize;
    if (volumeKey->size() < needed)
        throw DiskError(name + " is damaged: its BitLocker volume key is too short for its cipher");
    return std::make_shared<BitLockerMedium>(std::move(volume), name, metadata, keys, *volumeKey);
}

}  // namespace

std::shared_ptr<Medium> UnlockBitLocker(std::shared_ptr<Medium> volume, const std::string& name,
                                        const BitLockerKey& key) {
    const BitLockerMetadata metadata = ReadBitLockerMetadata(*volume, name);
    return Unlocked(std::move(volume), name, metadata, CheckedMethod(metadata, name), key);
}

void BitLockerKeys::Add(BitLockerKey key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    keys_.push_back({std::move(key), false});
}

void BitLockerKeys::AskWith(Ask ask, std::function<void()> wait) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ask_ = std::move(ask);
    wait_ = std::move(wait);
}

void BitLockerKeys::HintWith(std::string hint) {
    const std::lock_guard<std::mutex> lock(mutex_);
    hint_ = std::move(hint);
}

std::shared_ptr<Medium> BitLockerKeys::Unlock(std::shared_ptr<Medium> volume,
                                              const std::string& name) {
    const BitLockerMetadata metadata = ReadBitLockerMetadata(*volume, name);
    // Before any key is tried or asked for: none could serve a cipher not read here.
    const MethodKeys method = CheckedMethod(metadata, name);
    // A damaged clear key leaves the volume to its other protectors, as
    // other readers do.
    bool clearKey = HasClearKey(metadata);
    if (clearKey) {
        try {
            return Unlocked(volume, name, metadata, method, BitLockerKey{});
        } catch (const DiskError&) {
            clearKey = false;
        }
    }
    std::string given;  // why the last key given did not unlock it
    const auto tryFrom = [&](std::size_t first) -> std::shared_ptr<Medium> {
        for (std::size_t i = first; i < keys_.size(); ++i) {
            try {
                return Unlocked(volume, name, metadata, method, keys_[i].key);
            } catch (const DiskError& error) {
                if (!keys_[i].typed) given = error.what();
            }
        }
        return nullptr;
    };
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto unlocked = tryFrom(0)) return unlocked;
    if (ask_) {
        // Earlier volumes are asked about first; keys typed for them in the
        // meantime are tried before anyone is asked.
        const std::size_t tried = keys_.size();
        if (wait_) {
            lock.unlock();
            wait_();
            lock.lock();
        }
        if (auto unlocked = tryFrom(tried)) return unlocked;
        LockedVolume asked = Described(metadata, name);
        while (ask_) {
            std::optional<BitLockerKey> key = ask_(asked);
            if (!key) break;
            try {
                auto unlocked = Unlocked(volume, name, metadata, method, *key);
                keys_.push_back({*std::move(key), true});
                return unlocked;
            } catch (const DiskError& error) {
                asked.reason = error.what();
            }
        }
        if (!asked.reason.empty()) throw KeyError(asked.reason);
    }
    if (!given.empty()) throw KeyError(given);
    const std::string what = clearKey ? WhatUnlocks(metadata) : WhatUnlocksWithKeys(metadata);
    const LockedVolume described = Described(metadata, name);
    const std::string id = described.recoveryKeyId.empty()
                               ? ""
                               : " (recovery key ID " + ShortKeyId(described.recoveryKeyId) + ")";
    const bool canGive = described.password || described.recoveryKey || described.startupKey;
    throw LockedError(
        name + " is locked with BitLocker" + id + ": " + what + (canGive ? hint_ : std::string()),
        described.recoveryKeyId, ProtectorNames(metadata));
}

}  // namespace pondrake::disk
