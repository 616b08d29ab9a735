// bitlocker_trial: changes a BitLocker volume Windows made into one Windows
// could have made but the tests have no copy of, in each of its three
// metadata copies (their checksums recomputed). Test code only.
//   bitlocker_trial password VOLUME OLD NEW   its password protector re-wrapped for NEW
//   bitlocker_trial clear-key VOLUME          a clear key added whose key opens nothing
//   bitlocker_trial drop VOLUME password|recovery-key   that protector removed
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BitLocker.h"
#include "BitLockerFormat.h"
#include "BitLockerKeys.h"
#include "LittleEndian.h"

namespace {

using namespace pondrake;
using namespace pondrake::disk;
using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of value least significant byte first. Put32 builds on it by writing the
// low half, then the high half, so all four bytes come out little-endian.
void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

// Owns the volume's file descriptor, which the destructor closes, and the byte offsets of the
// metadata copies, which Open fills in.
struct Volume {
    int fd = -1;
    std::uint64_t offsets[bde::header::kMetadataCopies] = {};
    ~Volume() {
        if (fd >= 0) ::close(fd);
    }
};

// Any result other than the full size throws: an error (-1), end of file or a partial read.
// Callers therefore always get the whole buffer or an exception; WriteAt behaves the same way.
void ReadAt(int fd, std::uint64_t at, std::uint8_t* into, std::size_t size) {
    if (::pread(fd, into, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size))
        Fail("short read at " + std::to_string(at));
}

void WriteAt(int fd, std::uint64_t at, const std::uint8_t* from, std::size_t size) {
    if (::pwrite(fd, from, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size))
        Fail("short write at " + std::to_string(at));
}

void Open(Volume& volume, const char* path) {
    // The volume is opened read-write because every command writes its metadata copies back.
    volume.fd = ::open(path, O_RDWR);
    if (volume.fd < 0) Fail(std::string(path) + ": " + std::strerror(errno));
    std::uint8_t header[bde::header::kSize];
    ReadAt(volume.fd, 0, header, sizeof header);
    // A header signature of "MSWIN4.1" selects the To Go layout, whose table of metadata offsets
    // lies elsewhere in the header. Any other signature must be "-FVE-FS-".
    const bool toGo = std::memcmp(header + bde::header::kSignature, "MSWIN4.1", 8) == 0;
    if (!toGo && std::memcmp(header + bde::header::kSignature, "-FVE-FS-", 8) != 0)
        Fail(std::string(path) + " is no BitLocker volume");
    const std::uint32_t at =
        toGo ? bde::header::kToGoMetadataOffsets : bde::header::kMetadataOffsets;
    // Each table slot is an 8-byte little-endian offset, so copy i is read at at + 8 * i.
    for (int i = 0; i < bde::header::kMetadataCopies; ++i)
        volume.offsets[i] = Le64(header + at + 8 * i);
}

// One metadata copy's area; where its validation record lies.
struct Area {
    // The whole area is read into one buffer, so every offset below indexes into bytes.
    Bytes bytes = Bytes(bde::block::kAreaSize);
    // The block stores the validation record's position in 16-byte units. For example, a stored
    // value of 64 puts the record at offset 1024.
    std::size_t ValidationAt() const {
        return std::size_t{Le16(&bytes[bde::block::kValidationAt])} * 16;
    }
    // The metadata header starts right after the block header.
    std::uint8_t* Metadata() { return &bytes[bde::block::kSize]; }
    // The metadata's size field counts from the metadata start. Adding the block size gives the
    // area offset just past the last entry.
    std::size_t EntriesEnd() { return bde::block::kSize + Le32(Metadata() + bde::metadata::kSize); }
    // zlib CRC-32 over every byte before the validation record: block, metadata, entries and any
    // padding up to it.
    std::uint32_t Crc() const {
        return static_cast<std::uint32_t>(
            crc32(0, bytes.data(), static_cast<uInt>(ValidationAt())));
    }
};

Area ReadArea(const Volume& volume, int copy) {
    Area area;
    ReadAt(volume.fd, volume.offsets[copy], area.bytes.data(), area.bytes.size());
    // The checks short-circuit in order. The stored CRC is read only after the validation record
    // is known to lie inside the buffer.
    if (std::memcmp(area.bytes.data(), "-FVE-FS-", 8) != 0 ||
        area.ValidationAt() + bde::validation::kSize > area.bytes.size() ||
        area.Crc() != Le32(&area.bytes[area.ValidationAt() + bde::validation::kCrc]))
        Fail("metadata copy " + std::to_string(copy + 1) + " is not intact");
    return area;
}

void WriteArea(const Volume& volume, int copy, Area& area) {
    // The CRC is recomputed from the current bytes before writing. It must come after any Splice,
    // because Splice moves the validation record that Crc measures up to.
    Put32(&area.bytes[area.ValidationAt() + bde::validation::kCrc], area.Crc());
    WriteAt(volume.fd, volume.offsets[copy], area.bytes.data(), area.bytes.size());
}

// The offset in the area of the first top-level entry that `pick` takes, or 0.
template <typename Pick>
std::size_t FindEntry(Area& area, std::size_t from, std::size_t end, Pick pick) {
    // Each entry begins with its 16-bit total size. The walk stops once a header would no longer
    // fit before end.
    for (std::size_t at = from; at + bde::entry::kHeaderSize <= end;) {
        const std::size_t size = Le16(&area.bytes[at]);
        // An entry smaller than its header would never advance the walk; a size of 0 would loop
        // forever. The walk stops there and reports nothing found.
        if (size < bde::entry::kHeaderSize) break;
        if (pick(&area.bytes[at], size)) return at;
        at += size;
    }
    // 0 can mean not found because no search starts at offset 0. Entries always lie past the block
    // header.
    return 0;
}

// The top-level entries start at the metadata's entry offset, counted from the start of the area.
std::size_t FirstEntry() { return bde::block::kSize + bde::metadata::kEntries; }

// The volume master key entry protected by `protection`.
std::size_t MasterKeyEntry(Area& area, std::uint16_t protection) {
    // An entry matches when its type is a master key and the protection field in its value equals
    // protection. The first match is returned.
    const std::size_t at =
        FindEntry(area, FirstEntry(), area.EntriesEnd(), [&](const std::uint8_t* e, std::size_t) {
            return Le16(e + bde::entry::kType) == bde::entry_type::kVolumeMasterKey &&
                   Le16(e + bde::entry::kHeaderSize + bde::vmk::kProtection) == protection;
        });
    if (at == 0) Fail("no volume master key with protection " + std::to_string(protection));
    return at;
}

// The entry of value type `type` nested in the master key entry at `vmk`.
std::size_t Nested(Area& area, std::size_t vmk, std::uint16_t type) {
    // Nested entries follow the fixed part of the master key value. The search ends at the master
    // key entry's own size, so it cannot run into the next top-level entry.
    const std::size_t from = vmk + bde::entry::kHeaderSize + bde::vmk::kEntries;
    const std::size_t at = FindEntry(area, from, vmk + Le16(&area.bytes[vmk]),
                                     [&](const std::uint8_t* e, std::size_t) {
                                         return Le16(e + bde::entry::kValueType) == type;
                                     });
    if (at == 0) Fail("the volume master key holds no entry of value type " + std::to_string(type));
    return at;
}

Secret Sha256(const std::uint8_t* data, std::size_t size) {
    // SHA-256 always yields 32 bytes.
    Secret digest(32);
    EVP_Digest(data, size, digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

Secret PasswordKey(const std::string& password, const std::array<std::uint8_t, 16>& salt) {
    // The UTF-8 password is converted to UTF-16 and hashed twice with SHA-256. The result is then
    // stretched with the salt, and a failed conversion throws.
    const std::optional<Secret> utf16 = PasswordUtf16(Secret(password));
    if (!utf16) Fail("the password is not UTF-8");
    const Secret once = Sha256(utf16->data(), utf16->size());
    return StretchKey(Sha256(once.data(), once.size()), salt);
}

struct CipherCtxFree {
    // The deleter frees the cipher context on every return path from Ccm.
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-256-CCM over the wrapped key at `ccm` (nonce, tag, data) in place:
// decrypted with `key` (false when its tag does not hold), or encrypted.
bool Ccm(std::uint8_t* ccm, std::size_t size, const Secret& key, bool encrypt) {
    std::uint8_t* tag = ccm + bde::ccm::kTag;
    std::uint8_t* data = ccm + bde::ccm::kData;
    // The ciphertext is everything after the data offset, and it is processed in place.
    const int length = static_cast<int>(size - bde::ccm::kData);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int done = 0;
    // When decrypting, the expected tag is set before the key and nonce, so OpenSSL checks it
    // during the CCM update call, which fails on a mismatch. When encrypting, only the tag length
    // is set.
    bool good =
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ccm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, bde::ccm::kNonceSize, nullptr) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, bde::ccm::kTagSize,
                            encrypt ? nullptr : tag) == 1 &&
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), ccm + bde::ccm::kNonce,
                          encrypt) == 1 &&
        EVP_CipherUpdate(ctx.get(), data, &done, data, length) == 1;
    // Only encryption calls Final and then reads the new tag back over the old one. Decryption has
    // already checked the tag in the update call.
    if (good && encrypt)
        good = EVP_CipherFinal_ex(ctx.get(), data + done, &done) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, bde::ccm::kTagSize, tag) == 1;
    return good;
}

// The password protector's wrapped key opened with OLD's stretch and wrapped
// again with NEW's (the same salt and nonce).
void Rewrap(Volume& volume, const std::string& oldPassword, const std::string& newPassword) {
    // Both keys are derived once, from the first copy's salt, and reused for the later copies.
    std::optional<Secret> oldKey, newKey;
    for (int copy = 0; copy < bde::header::kMetadataCopies; ++copy) {
        Area area = ReadArea(volume, copy);
        const std::size_t vmk = MasterKeyEntry(area, bde::protection::kPassword);
        const std::size_t stretch = Nested(area, vmk, bde::value_type::kStretchKey);
        const std::size_t wrapped = Nested(area, vmk, bde::value_type::kAesCcmKey);
        if (!oldKey) {
            std::array<std::uint8_t, 16> salt{};
            std::memcpy(salt.data(),
                        &area.bytes[stretch + bde::entry::kHeaderSize + bde::stretch::kSalt], 16);
            oldKey = PasswordKey(oldPassword, salt);
            newKey = PasswordKey(newPassword, salt);
        }
        // ccm points at the wrapped entry's value: nonce, tag and data. size excludes the entry
        // header.
        std::uint8_t* ccm = &area.bytes[wrapped + bde::entry::kHeaderSize];
        const std::size_t size = Le16(&area.bytes[wrapped]) - bde::entry::kHeaderSize;
        // The key is decrypted in place with OLD's key and then encrypted in place with NEW's key.
        // The nonce bytes are left untouched, so the same nonce is reused.
        if (!Ccm(ccm, size, *oldKey, false)) Fail("the old password does not open the volume");
        if (!Ccm(ccm, size, *newKey, true)) Fail("the key cannot be wrapped again");
        WriteArea(volume, copy, area);
    }
}

// A master key entry protected by nothing, before the others: its clear
// key is not the one its wrapped key (the password protector's) was made with.
Bytes ClearKeyEntry(Area& area) {
    // The entry is laid out as its header, the fixed master key value, a key entry of header, key
    // offset and 32 key bytes, and then a full copy of the password protector's wrapped key entry.
    const std::size_t password = MasterKeyEntry(area, bde::protection::kPassword);
    const std::size_t wrapped = Nested(area, password, bde::value_type::kAesCcmKey);
    const std::size_t wrappedSize = Le16(&area.bytes[wrapped]);
    constexpr std::size_t kKeyEntry = bde::entry::kHeaderSize + bde::key::kKey + 32;
    const std::size_t size = bde::entry::kHeaderSize + bde::vmk::kEntries + kKeyEntry + wrappedSize;
    Bytes entry(size);
    Put16(&entry[bde::entry::kSize], static_cast<std::uint32_t>(size));
    Put16(&entry[bde::entry::kType], bde::entry_type::kVolumeMasterKey);
    Put16(&entry[bde::entry::kValueType], bde::value_type::kVolumeMasterKey);
    Put16(&entry[bde::entry::kVersion], 1);
    std::uint8_t* value = &entry[bde::entry::kHeaderSize];
    // Its own identifier and the password protector's time.
    std::memcpy(value, &area.bytes[password + bde::entry::kHeaderSize], bde::vmk::kProtection);
    // The copied identifier has its first byte inverted, so it no longer equals the password
    // protector's.
    value[0] ^= 0xFF;
    // The copy stopped at the protection field, so this write fills the field instead of
    // overwriting copied bytes.
    Put16(value + bde::vmk::kProtection, bde::protection::kClearKey);
    // The key entry is the first nested entry, right after the fixed part of the value.
    std::uint8_t* key = value + bde::vmk::kEntries;
    Put16(key + bde::entry::kSize, kKeyEntry);
    Put16(key + bde::entry::kValueType, bde::value_type::kKey);
    Put16(key + bde::entry::kVersion, 1);
    Put32(key + bde::entry::kHeaderSize + bde::key::kMethod, 0x2000);
    const char seed[] = "a clear key that opens nothing";
    // The key is the SHA-256 of the seed including its terminating NUL, because sizeof counts it.
    // Every run gets the same key.
    const Secret bytes = Sha256(reinterpret_cast<const std::uint8_t*>(seed), sizeof seed);
    std::memcpy(key + bde::entry::kHeaderSize + bde::key::kKey, bytes.data(), 32);
    std::memcpy(key + kKeyEntry, &area.bytes[wrapped], wrappedSize);
    // tried is a copy of the wrapped key's value. Ccm decrypts in place, so the trial leaves the
    // entry's bytes unchanged.
    Bytes tried(key + kKeyEntry + bde::entry::kHeaderSize, entry.data() + size);
    // If this fixed key happened to open the wrapped key, the entry would not be one whose key
    // opens nothing, so the command stops.
    if (Ccm(tried.data(), tried.size(), bytes, false)) Fail("the clear key opens its wrapped key");
    return entry;
}

// The entries' bytes [at, at + removed) replaced by `inserted`; the validation
// record and the wrapped hash after it move along (nothing may follow them).
void Splice(Area& area, std::size_t at, std::size_t removed, const Bytes& inserted) {
    // from turns an area offset into an iterator into bytes.
    const auto from = [&](std::size_t offset) {
        return area.bytes.begin() + static_cast<long>(offset);
    };
    const std::size_t entriesEnd = area.EntriesEnd();
    const std::size_t validation = area.ValidationAt();
    // The 16-bit length stored right after the validation record gives the size of what follows
    // it. tailEnd ends that trailing data.
    const std::size_t tailEnd = validation + bde::validation::kSize +
                                Le16(&area.bytes[validation + bde::validation::kSize]);
    // The area is rebuilt below and padded with zeros, so any nonzero byte past the tail would be
    // lost. Such an area is refused.
    if (std::any_of(from(tailEnd), area.bytes.end(), [](std::uint8_t b) { return b != 0; }))
        Fail("the area holds something past its validation");
    // The new metadata size is the old entries' extent past the block header, less removed, plus
    // the inserted size.
    const std::size_t metadataSize = entriesEnd - removed + inserted.size() - bde::block::kSize;
    // The validation record moves to the next 16-byte boundary after the entries, because its
    // position is stored in 16-byte units. For example, an end of 1000 rounds up to 1008.
    const std::size_t moved = (bde::block::kSize + metadataSize + 15) / 16 * 16;

    // The area is rebuilt in order: the bytes before at, the inserted bytes, the entries after the
    // removed range, zero padding up to moved, and then the validation record with its tail.
    Bytes spliced(from(0), from(at));
    spliced.insert(spliced.end(), inserted.begin(), inserted.end());
    spliced.insert(spliced.end(), from(at + removed), from(entriesEnd));
    spliced.resize(moved);
    spliced.insert(spliced.end(), from(validation), from(tailEnd));
    // The check runs before padding to the area size, so an overflow is caught instead of
    // truncated.
    if (spliced.size() > bde::block::kAreaSize) Fail("no room for another entry");
    spliced.resize(bde::block::kAreaSize);
    area.bytes = std::move(spliced);
    // Both size fields of the metadata header get the new size.
    Put32(area.Metadata() + bde::metadata::kSize, static_cast<std::uint32_t>(metadataSize));
    Put32(area.Metadata() + bde::metadata::kSizeCopy, static_cast<std::uint32_t>(metadataSize));
    // The new position is stored in 16-byte units, matching ValidationAt.
    Put16(&area.bytes[bde::block::kValidationAt], static_cast<std::uint32_t>(moved / 16));
}

void AddClearKey(Volume& volume) {
    for (int copy = 0; copy < bde::header::kMetadataCopies; ++copy) {
        Area area = ReadArea(volume, copy);
        // Inserting at the password protector's offset and removing nothing places the new entry
        // directly before that protector. ClearKeyEntry reads the unmodified area, because the
        // arguments are evaluated before Splice runs.
        Splice(area, MasterKeyEntry(area, bde::protection::kPassword), 0, ClearKeyEntry(area));
        WriteArea(volume, copy, area);
    }
}

// The protector `protection` removed, as manage-bde -protectors -delete does.
void Drop(Volume& volume, std::uint16_t protection) {
    for (int copy = 0; copy < bde::header::kMetadataCopies; ++copy) {
        Area area = ReadArea(volume, copy);
        const std::size_t at = MasterKeyEntry(area, protection);
        // The removed range is the entry's own size, so its nested entries go with it.
        Splice(area, at, Le16(&area.bytes[at]), {});
        WriteArea(volume, copy, area);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No argument leaves what empty, which falls through to the usage message.
    const std::string what = argc > 1 ? argv[1] : "";
    try {
        // volume lives inside the try, so its descriptor is closed before the catch reports the
        // error.
        Volume volume;
        if (what == "password" && argc == 5) {
            Open(volume, argv[2]);
            Rewrap(volume, argv[3], argv[4]);
        } else if (what == "clear-key" && argc == 3) {
            Open(volume, argv[2]);
            AddClearKey(volume);
        } else if (what == "drop" && argc == 4 &&
                   (argv[3] == std::string("password") || argv[3] == std::string("recovery-key"))) {
            Open(volume, argv[2]);
            // "recovery-key" selects the recovery password protection.
            Drop(volume, argv[3] == std::string("password") ? bde::protection::kPassword
                                                            : bde::protection::kRecoveryPassword);
        } else {
            std::fprintf(stderr,
                         "usage: %s password VOLUME OLD NEW | clear-key VOLUME | drop VOLUME "
                         "password|recovery-key\n",
                         argv[0]);
            // The exit status is 2 for bad usage, 1 for a failure and 0 for success.
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
