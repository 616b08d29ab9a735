// The volume header, the three metadata copies (the first whose checksum
// holds is used) and their entries; every length is checked against what
// holds it before it is followed.
#include "BitLockerMetadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "BitLockerFormat.h"
#include "DiskError.h"
#include "LittleEndian.h"

namespace pondrake::disk {
namespace {

namespace fmt = bde;

// Checked at two places: the boot sector's signature field, where it marks an ordinary BitLocker
// volume, and the head of each metadata block read by ReadCopy.
constexpr std::string_view kFveSignature = "-FVE-FS-";
// Not enough alone: IsBitLockerVolume also wants kIdentifier at the To Go identifier offset, and
// ReadBitLockerMetadata uses this signature to pick the To Go metadata offsets.
constexpr std::string_view kToGoSignature = "MSWIN4.1";
// The BitLocker GUID (4967d63b-2e29-4ad8-8399-f6a339e3d001) as stored; To Go
// keeps it after its FAT boot code.
constexpr std::uint8_t kIdentifier[16] = {0x3b, 0xd6, 0x67, 0x49, 0x29, 0x2e, 0xd8, 0x4a,
                                          0x83, 0x99, 0xf6, 0xa3, 0x39, 0xe3, 0xd0, 0x01};
// The largest span of first sectors kept elsewhere: To Go keeps 5 MiB.
constexpr std::uint64_t kMaxHeaderSize = 64ull << 20;

// Compares exactly text.size() bytes, so the caller must make sure that many bytes can be read at
// `at`.
bool Has(const std::uint8_t* at, std::string_view text) {
    return std::memcmp(at, text.data(), text.size()) == 0;
}

// Callers throw the result, so the message reads "<name> is damaged: its BitLocker metadata
// <what>".
DiskError Damaged(const std::string& name, const std::string& what) {
    return DiskError(name + " is damaged: its BitLocker metadata " + what);
}

// A span of entries; a length that leaves it ends the walk as damaged.
struct Entry {
    std::uint16_t type = 0;
    std::uint16_t valueType = 0;
    // Points into the buffer being walked, so it is valid only while that buffer lives; valueSize
    // leaves out the entry header.
    const std::uint8_t* value = nullptr;
    std::size_t valueSize = 0;
};

// Calls `visit` for each entry of [at, at + size); false when one does not fit.
bool ForEachEntry(const std::uint8_t* at, std::size_t size,
                  const std::function<bool(const Entry&)>& visit) {
    // Each entry's size field counts its own header, so an intact span is used up exactly.
    // Example: with 40 bytes, entries of 24 and 16 end at 0 and return true, but a second entry
    // claiming 20 bytes when 16 remain returns false.
    while (size > 0) {
        // Leftover bytes too few for a header count as damage, not as padding.
        if (size < fmt::entry::kHeaderSize) return false;
        const std::size_t entrySize = Le16(at + fmt::entry::kSize);
        // A size below the header size would not move past the header (a zero would loop forever),
        // and one above `size` would read past the span.
        if (entrySize < fmt::entry::kHeaderSize || entrySize > size) return false;
        const Entry entry{Le16(at + fmt::entry::kType), Le16(at + fmt::entry::kValueType),
                          at + fmt::entry::kHeaderSize, entrySize - fmt::entry::kHeaderSize};
        // A visitor's false ends the walk the same way a bad length does.
        if (!visit(entry)) return false;
        at += entrySize;
        size -= entrySize;
    }
    return true;
}

std::optional<WrappedKey> Wrapped(const Entry& entry) {
    // Too short to hold a nonce and a tag; the callers treat the nullopt as damage.
    if (entry.valueSize < fmt::ccm::kData) return std::nullopt;
    WrappedKey key;
    std::memcpy(key.nonce.data(), entry.value + fmt::ccm::kNonce, key.nonce.size());
    key.tagAndData.assign(entry.value + fmt::ccm::kTag, entry.value + entry.valueSize);
    return key;
}

bool ReadMasterKey(const Entry& entry, MasterKey& key) {
    // The fixed part must reach kEntries, where the nested entries begin.
    if (entry.valueSize < fmt::vmk::kEntries) return false;
    std::memcpy(key.identifier.data(), entry.value + fmt::vmk::kIdentifier, key.identifier.size());
    key.protection = Le16(entry.value + fmt::vmk::kProtection);
    return ForEachEntry(
        entry.value + fmt::vmk::kEntries, entry.valueSize - fmt::vmk::kEntries,
        [&key](const Entry& inner) {
            if (inner.valueType == fmt::value_type::kStretchKey) {
                if (inner.valueSize < fmt::stretch::kSize) return false;
                // emplace replaces any salt from an earlier stretch entry, so the last one wins.
                key.salt.emplace();
                std::memcpy(key.salt->data(), inner.value + fmt::stretch::kSalt, key.salt->size());
            } else if (inner.valueType == fmt::value_type::kAesCcmKey && !key.wrapped) {
                key.wrapped = Wrapped(inner);
                return key.wrapped.has_value();
            } else if (inner.valueType == fmt::value_type::kKey) {
                // `<=` rejects a key entry with no key bytes after kKey.
                if (inner.valueSize <= fmt::key::kKey) return false;
                key.clearKey =
                    Secret(inner.value + fmt::key::kKey, inner.valueSize - fmt::key::kKey);
            }
            return true;
        });
}

// What one copy says; `problem` says why it cannot be used.
struct Copy {
    BitLockerMetadata metadata;
    // Empty when the copy can be used; version is kept even when it is set, so the caller can spot
    // a Vista volume.
    std::string problem;
    std::uint16_t version = 0;
    std::uint32_t headerSectors = 0;  // used when no entry gives the bytes
};

Copy ReadCopy(Medium& volume, std::uint64_t offset, std::uint64_t volumeSize) {
    Copy copy;
    // offset is compared first so that volumeSize - offset cannot wrap.
    if (offset > volumeSize || volumeSize - offset < fmt::block::kAreaSize) {
        copy.problem = "lies past the end of the volume";
        return copy;
    }
    std::vector<std::uint8_t> area(fmt::block::kAreaSize);
    // A short read is reported the same way as an offset past the end.
    if (volume.ReadAt(offset, area.data(), area.size()) != area.size()) {
        copy.problem = "lies past the end of the volume";
        return copy;
    }
    const std::uint8_t* block = area.data();
    if (!Has(block + fmt::block::kSignature, kFveSignature)) {
        copy.problem = "has no signature";
        return copy;
    }
    // Stored before the version check so that a version-Vista copy still reports its version.
    copy.version = Le16(block + fmt::block::kVersion);
    if (copy.version != fmt::block::kVersionSeven) {
        copy.problem = "is of version " + std::to_string(copy.version);
        return copy;
    }
    // Stored in 16-byte units (a field of 15 gives byte 240). It must lie past the block and
    // metadata headers and leave room for the validation record inside the area.
    const std::size_t validationAt = std::size_t{Le16(block + fmt::block::kValidationAt)} * 16;
    if (validationAt < fmt::block::kSize + fmt::metadata::kEntries ||
        validationAt + fmt::validation::kSize > area.size()) {
        copy.problem = "has a length past its end";
        return copy;
    }
    // zlib's CRC-32, started at 0, over every byte before the validation record.
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, block, static_cast<uInt>(validationAt)));
    if (crc != Le32(block + validationAt + fmt::validation::kCrc)) {
        copy.problem = "fails its checksum";
        return copy;
    }
    const std::uint8_t* header = block + fmt::block::kSize;
    const std::size_t size = Le32(header + fmt::metadata::kSize);
    // The size counts the metadata header, must end before the validation record, and the
    // header-size field must equal the entries offset.
    if (size < fmt::metadata::kEntries || fmt::block::kSize + size > validationAt ||
        Le32(header + fmt::metadata::kHeaderSize) != fmt::metadata::kEntries) {
        copy.problem = "has a length past its end";
        return copy;
    }

    BitLockerMetadata& metadata = copy.metadata;
    metadata.method = Le16(header + fmt::metadata::kMethod);
    metadata.encryptedSize = Le64(block + fmt::block::kEncryptedSize);
    // Only a default: a volume-header entry below overrides it.
    metadata.headerOffset = Le64(block + fmt::block::kHeaderOffset);
    copy.headerSectors = Le32(block + fmt::block::kHeaderSectors);
    for (int i = 0; i < fmt::header::kMetadataCopies; ++i)
        metadata.metadataOffsets[i] = Le64(block + fmt::block::kMetadataOffsets + 8 * i);
    bool headerEntry = false;
    const bool whole = ForEachEntry(
        header + fmt::metadata::kEntries, size - fmt::metadata::kEntries, [&](const Entry& entry) {
            if (entry.type == fmt::entry_type::kVolumeMasterKey &&
                entry.valueType == fmt::value_type::kVolumeMasterKey) {
                // Appended before it is parsed; when parsing fails, the copy comes back with a
                // problem set anyway.
                MasterKey& key = metadata.masterKeys.emplace_back();
                return ReadMasterKey(entry, key);
            }
            if (entry.type == fmt::entry_type::kFullVolumeKey &&
                entry.valueType == fmt::value_type::kAesCcmKey) {
                // A later full-volume-key entry replaces an earlier one.
                metadata.volumeKey = Wrapped(entry);
                return metadata.volumeKey.has_value();
            }
            if (entry.type == fmt::entry_type::kVolumeHeader &&
                entry.valueType == fmt::value_type::kOffsetAndSize) {
                // The entry gives the offset and the size in bytes, where the block only gives a
                // sector count.
                if (entry.valueSize < fmt::offset_size::kValueSize) return false;
                metadata.headerOffset = Le64(entry.value + fmt::offset_size::kOffset);
                metadata.headerSize = Le64(entry.value + fmt::offset_size::kSize);
                headerEntry = true;
            }
            return true;
        });
    if (!whole) {
        copy.problem = "has an entry with a length past its end";
        return copy;
    }
    // Zero tells the caller to keep headerSize from the entry rather than compute it from sectors.
    if (headerEntry) copy.headerSectors = 0;
    return copy;
}

bool SameLayout(const BitLockerMetadata& a, const BitLockerMetadata& b) {
    // Compares layout and the number of master keys, not the keys' contents; header sectors and
    // version are not compared.
    return a.method == b.method && a.encryptedSize == b.encryptedSize &&
           a.headerOffset == b.headerOffset && a.headerSize == b.headerSize &&
           a.metadataOffsets == b.metadataOffsets && a.masterKeys.size() == b.masterKeys.size();
}

}  // namespace

bool IsBitLockerVolume(const std::uint8_t* bootSector, std::size_t size) {
    // Fewer bytes than a full header are never a BitLocker volume, whichever signature they hold.
    if (size < fmt::header::kSize) return false;
    const std::uint8_t* signature = bootSector + fmt::header::kSignature;
    return Has(signature, kFveSignature) ||
           (Has(signature, kToGoSignature) &&
            std::memcmp(bootSector + fmt::header::kToGoIdentifier, kIdentifier, 16) == 0);
}

BitLockerMetadata ReadBitLockerMetadata(Medium& volume, const std::string& name) {
    std::uint8_t header[fmt::header::kSize] = {};
    // A short read is rejected by IsBitLockerVolume through headerRead.
    const std::size_t headerRead = volume.ReadAt(0, header, sizeof header);
    if (!IsBitLockerVolume(header, headerRead)) throw DiskError(name + " is no BitLocker volume");
    const bool toGo = Has(header + fmt::header::kSignature, kToGoSignature);
    const std::uint32_t sectorSize = Le16(header + fmt::header::kBytesPerSector);
    // Accepts only the powers of two 512, 1024, 2048 and 4096: 1536 & 1535 is 1024, which is
    // nonzero, so 1536 is rejected.
    if (sectorSize < 512 || sectorSize > 4096 || (sectorSize & (sectorSize - 1)) != 0)
        throw Damaged(name, "gives a sector size of " + std::to_string(sectorSize) + " bytes");
    std::array<std::uint64_t, 3> offsets{};
    // A To Go boot sector keeps the copy offsets at a different place.
    const std::uint32_t offsetsAt =
        toGo ? fmt::header::kToGoMetadataOffsets : fmt::header::kMetadataOffsets;
    for (int i = 0; i < fmt::header::kMetadataCopies; ++i)
        offsets[i] = Le64(header + offsetsAt + 8 * i);

    const std::uint64_t volumeSize = volume.Size();
    std::optional<Copy> chosen;
    std::string problems;
    // Set if any copy, intact or not, is of the Vista version.
    bool vista = false;
    for (int i = 0; i < fmt::header::kMetadataCopies; ++i) {
        Copy copy = ReadCopy(volume, offsets[i], volumeSize);
        vista = vista || copy.version == fmt::block::kVersionVista;
        if (!copy.problem.empty()) {
            // Builds, for example, "copy 1 has no signature, copy 3 fails its checksum".
            problems += (problems.empty() ? "copy " : ", copy ") + std::to_string(i + 1) + " " +
                        copy.problem;
            continue;
        }
        // Every intact copy must list the same three offsets as the boot sector.
        if (copy.metadata.metadataOffsets != offsets)
            throw Damaged(name, "contradicts the volume header: they place its copies apart");
        // The first intact copy supplies the metadata; later intact copies are only checked
        // against it.
        if (!chosen) {
            chosen = std::move(copy);
        } else if (!SameLayout(chosen->metadata, copy.metadata)) {
            throw Damaged(name, "is contradictory: its copies disagree");
        }
    }
    if (!chosen) {
        // Reported only when no intact version-7 copy was found.
        if (vista)
            throw DiskError(name +
                            " is encrypted by Windows Vista's BitLocker, which this program "
                            "cannot read");
        throw Damaged(name, "has no intact copy (" + problems + ")");
    }

    BitLockerMetadata metadata = std::move(chosen->metadata);
    metadata.sectorSize = sectorSize;
    if (chosen->headerSectors != 0)
        metadata.headerSize = std::uint64_t{chosen->headerSectors} * sectorSize;
    // Aligned, at most kMaxHeaderSize, and inside the volume; headerOffset is compared with
    // volumeSize before the subtraction so it cannot wrap.
    if (metadata.headerSize % sectorSize != 0 || metadata.headerSize > kMaxHeaderSize ||
        metadata.headerOffset % sectorSize != 0 || metadata.headerOffset > volumeSize ||
        volumeSize - metadata.headerOffset < metadata.headerSize)
        throw Damaged(name, "places the volume's first sectors past its end");
    if (metadata.encryptedSize > volumeSize)
        throw Damaged(name, "gives an encrypted size past the end of the volume");
    return metadata;
}

StartupKey ReadStartupKey(const Secret& file, const std::string& fileName) {
    // The same error is thrown for every way the file fails to be a startup key.
    const DiskError none(fileName + " is no BitLocker startup key (.BEK) file");
    // The header's size fields can only be read once there are at least kEntries bytes.
    if (file.size() < fmt::metadata::kEntries) throw none;
    const std::uint8_t* at = file.data();
    const std::size_t size = Le32(at + fmt::metadata::kSize);
    if (size < fmt::metadata::kEntries || size > file.size() ||
        Le32(at + fmt::metadata::kHeaderSize) != fmt::metadata::kEntries)
        throw none;
    StartupKey found;
    bool have = false;
    // The walk's own result is not checked; only whether a key was found decides.
    ForEachEntry(
        at + fmt::metadata::kEntries, size - fmt::metadata::kEntries, [&](const Entry& entry) {
            // Once a key is found, every later entry is skipped.
            if (have || entry.type != fmt::entry_type::kStartupKey ||
                entry.valueType != fmt::value_type::kExternalKey ||
                entry.valueSize < fmt::external::kEntries)
                return true;
            // Overwritten by each qualifying entry until one yields a key, so the identifier comes
            // from the entry whose key is kept.
            std::memcpy(found.identifier.data(), entry.value + fmt::external::kIdentifier,
                        found.identifier.size());
            return ForEachEntry(entry.value + fmt::external::kEntries,
                                entry.valueSize - fmt::external::kEntries, [&](const Entry& inner) {
                                    if (inner.valueType == fmt::value_type::kKey &&
                                        inner.valueSize > fmt::key::kKey && !have) {
                                        found.key = Secret(inner.value + fmt::key::kKey,
                                                           inner.valueSize - fmt::key::kKey);
                                        have = true;
                                    }
                                    return true;
                                });
        });
    if (!have) throw none;
    return found;
}

}  // namespace pondrake::disk
