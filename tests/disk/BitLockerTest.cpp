// BitLocker volumes that cannot be unlocked as asked: keys of the wrong form
// or that do not fit, protectors this program cannot use, and metadata
// damaged in the ways a disk or a hand damages it (a flipped byte, a length
// past its end, a truncated volume, copies that disagree). Each gives a
// message naming the volume, and never the secret.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>

#include "BitLocker.h"
#include "BitLockerFormat.h"
#include "BitLockerImages.h"
#include "BitLockerKeys.h"
#include "DiskError.h"
#include "LittleEndian.h"

namespace pondrake::test {
namespace {

namespace bde = disk::bde;
using Kind = disk::BitLockerKey::Kind;

// A volume with some of its bytes replaced, and perhaps cut short.
class PatchedMedium final : public disk::Medium {
public:
    // Keeps the whole medium and starts with its size; Truncate may later lower what is reported
    // and read.
    explicit PatchedMedium(std::shared_ptr<disk::Medium> whole)
        : whole_(std::move(whole)), size_(whole_->Size()) {}
    // A second patch at the same offset replaces the first. Overlapping patches at different
    // offsets are applied in ascending order, so the higher offset wins where they overlap.
    void Patch(std::uint64_t at, std::vector<std::uint8_t> bytes) {
        patches_[at] = std::move(bytes);
    }
    // Only lowers what reads and Size report; the underlying medium is untouched.
    void Truncate(std::uint64_t size) { size_ = size; }
    // Clips the read to the patched size, reads the underlying medium, then lays every patch byte
    // that falls inside the n bytes actually read over the result. For a patch {a,b,c} at 100 and
    // a 10-byte read at 101, out[0] becomes b and out[1] becomes c.
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        // At or past the end, nothing is read and 0 is returned, as for a real medium.
        if (offset >= size_) return 0;
        // size_ - offset cannot underflow here, because offset < size_.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        const std::size_t n = whole_->ReadAt(offset, into, size);
        auto* out = static_cast<std::uint8_t*>(into);
        // Patch bytes are checked against n, not size, so bytes past a short underlying read are
        // left unwritten.
        for (const auto& [at, bytes] : patches_)
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (at + i >= offset && at + i < offset + n) out[at + i - offset] = bytes[i];
        return n;
    }
    std::uint64_t Size() const override { return size_; }

private:
    std::shared_ptr<disk::Medium> whole_;
    std::uint64_t size_;
    // Keyed by offset, which std::map iterates in ascending order.
    std::map<std::uint64_t, std::vector<std::uint8_t>> patches_;
};

// Shrinks the vector to the count ReadAt returns, so a read near the end gives fewer bytes, not
// trailing zeros.
std::vector<std::uint8_t> Read(disk::Medium& medium, std::uint64_t at, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    bytes.resize(medium.ReadAt(at, bytes.data(), size));
    return bytes;
}

// Reads the volume header and takes the 64-bit little-endian offset of the 0-based copy from the
// array at kMetadataOffsets, eight bytes per copy.
std::uint64_t CopyOffset(disk::Medium& volume, int copy) {
    return Le64(Read(volume, 0, bde::header::kSize).data() + bde::header::kMetadataOffsets +
                8 * copy);
}

// Where the first top-level entry of `type` starts in a copy's area.
std::size_t EntryAt(const std::vector<std::uint8_t>& area, std::uint16_t type) {
    // An area starts with a block header of block::kSize bytes, and the 32-bit size right after it
    // counts the metadata from that point, so end is where the entries stop. Entries start
    // kEntries bytes into the metadata, and each entry's 16-bit size steps to the next.
    const std::size_t end = bde::block::kSize + Le32(area.data() + bde::block::kSize);
    for (std::size_t at = bde::block::kSize + bde::metadata::kEntries; at < end;
         at += Le16(area.data() + at + bde::entry::kSize))
        if (Le16(area.data() + at + bde::entry::kType) == type) return at;
    // Fails the test but still returns 0, so the caller carries on.
    ADD_FAILURE() << "no entry of type " << type;
    return 0;
}

// Writes the low bytes of value little-endian and drops the rest: Put(a, at, 0xFFF0, 2) sets a[at]
// to 0xF0 and a[at+1] to 0xFF.
void Put(std::vector<std::uint8_t>& area, std::size_t at, std::uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) area[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

// Changes one copy's area with `change`; with `checksum`, its CRC-32 is made
// to hold again, so that the damage passes the first check.
using Change = std::function<void(std::vector<std::uint8_t>&)>;
// Reads the copy's area through the patched volume, so earlier patches are kept, lets change edit
// it, then lays the whole area back as one patch at the copy's offset.
void ChangeCopy(PatchedMedium& volume, int copy, const Change& change, bool checksum = true) {
    const std::uint64_t offset = CopyOffset(volume, copy);
    std::vector<std::uint8_t> area = Read(volume, offset, bde::block::kAreaSize);
    change(area);
    // The validation block's offset is stored in 16-byte units and is read after change, so
    // changing it moves where the CRC goes: 0xFFFF gives 1,048,560.
    const std::size_t validation = std::size_t{Le16(area.data() + bde::block::kValidationAt)} * 16;
    // The CRC covers the area up to the validation block. It is rewritten only when that block
    // fits inside the area read; otherwise the bad offset is left for the reader to find.
    if (checksum && validation + bde::validation::kSize <= area.size())
        Put(area, validation + bde::validation::kCrc,
            crc32(0, area.data(), static_cast<uInt>(validation)), 4);
    volume.Patch(offset, std::move(area));
}
// Applies the same change to every copy, so no intact copy is left to fall back on.
void ChangeEveryCopy(PatchedMedium& volume, const Change& change, bool checksum = true) {
    for (int copy = 0; copy < bde::header::kMetadataCopies; ++copy)
        ChangeCopy(volume, copy, change, checksum);
}

// Its protection is suspended, so it opens with no key given.
constexpr const char* kClearKeyVolume = "bitlk-aes-xts-128-clearkey-only";

// One damage case: a name for the test, a change applied to a fresh patched view of the volume,
// and the message expected after the volume's name.
struct Damage {
    const char* name;
    std::function<void(PatchedMedium&)> damage;
    const char* message;  // empty: it still opens, to the same bytes
};

class DamagedMetadata : public ::testing::TestWithParam<Damage> {};

// Each case wraps a new PatchedMedium around the unpacked image, so damage never carries over
// between cases.
TEST_P(DamagedMetadata, IsToldOrPassedOver) {
    REQUIRE_BITLOCKER_IMAGES();
    const Damage& c = GetParam();
    auto volume = std::make_shared<PatchedMedium>(OpenVolume(kClearKeyVolume));
    c.damage(*volume);
    // An empty message means the reader must get past the damage and read every byte as the
    // undamaged volume does, checked against images.conf's SHA256SUM.
    if (*c.message == '\0') {
        const auto unlocked = disk::UnlockBitLocker(volume, kClearKeyVolume, {});
        EXPECT_EQ(Sha256Of(*unlocked), ConfField(kClearKeyVolume, "SHA256SUM"));
        return;
    }
    try {
        disk::UnlockBitLocker(volume, kClearKeyVolume, {});
        ADD_FAILURE() << "opened";
    } catch (const disk::DiskError& error) {
        // Messages start with the volume's name, so the table holds only the text that follows it.
        EXPECT_EQ(std::string(error.what()), std::string(kClearKeyVolume) + c.message);
    }
}

// Flips bit 4 of one byte 100 bytes into the metadata; the callers pass checksum false, so the
// copy's CRC no longer holds.
void Flip(std::vector<std::uint8_t>& area) { area[bde::block::kSize + 100] ^= 0x10; }

// clang-format off
const Damage kDamages[] = {
    {"ByteFlippedInFirstCopy",
     [](PatchedMedium& v) { ChangeCopy(v, 0, Flip, false); }, ""},
    {"ByteFlippedInEveryCopy",
     [](PatchedMedium& v) { ChangeEveryCopy(v, Flip, false); },
     " is damaged: its BitLocker metadata has no intact copy (copy 1 fails its checksum, copy 2 "
     "fails its checksum, copy 3 fails its checksum)"},
    {"EntryLengthPastItsEnd",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // Sets the full volume key entry's 16-bit size to 0xFFF0 (65,520), past the area, and
         // refixes the CRC so that only the entry walk can catch it.
         Put(a, EntryAt(a, bde::entry_type::kFullVolumeKey) + bde::entry::kSize, 0xFFF0, 2); }); },
     " is damaged: its BitLocker metadata has no intact copy (copy 1 has an entry with a length "
     "past its end, copy 2 has an entry with a length past its end, copy 3 has an entry with a "
     "length past its end)"},
    {"EntryLengthZero",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // A zero size would never move the entry walk forward; the reader reports it as a length
         // past its end as well.
         Put(a, EntryAt(a, bde::entry_type::kVolumeHeader) + bde::entry::kSize, 0, 2); }); },
     " is damaged: its BitLocker metadata has no intact copy (copy 1 has an entry with a length "
     "past its end, copy 2 has an entry with a length past its end, copy 3 has an entry with a "
     "length past its end)"},
    {"MetadataLengthPastItsEnd",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // A 32-bit metadata size of 0x10000 (65,536) runs past the area.
         Put(a, bde::block::kSize + bde::metadata::kSize, 0x10000, 4); }); },
     " is damaged: its BitLocker metadata has no intact copy (copy 1 has a length past its end, "
     "copy 2 has a length past its end, copy 3 has a length past its end)"},
    {"ValidationPastItsArea",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // 0xFFFF in 16-byte units is 1,048,560 bytes, so ChangeCopy writes no CRC and the reader
         // reports a length past its end.
         Put(a, bde::block::kValidationAt, 0xFFFF, 2); }); },
     " is damaged: its BitLocker metadata has no intact copy (copy 1 has a length past its end, "
     "copy 2 has a length past its end, copy 3 has a length past its end)"},
    {"FirstSectorsPastTheEnd",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // Sets the volume header entry's offset to 100 MiB (104,857,600 bytes), which the
         // expected message calls past the volume's end.
         Put(a, EntryAt(a, bde::entry_type::kVolumeHeader) + bde::entry::kHeaderSize +
                    bde::offset_size::kOffset, 100ull << 20, 8); }); },
     " is damaged: its BitLocker metadata places the volume's first sectors past its end"},
    {"EncryptedSizePastTheEnd",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // Sets an encrypted size of 200 MiB, which the expected message calls past the volume's
         // end; compare the 60 MiB that BitLockerPartlyEncrypted accepts.
         Put(a, bde::block::kEncryptedSize, 200ull << 20, 8); }); },
     " is damaged: its BitLocker metadata gives an encrypted size past the end of the volume"},
    {"CopiesDisagree",
     [](PatchedMedium& v) { ChangeCopy(v, 1, [](auto& a) {
         // Only copy index 1, the second copy, changes, and its CRC is refixed, so each copy is
         // intact on its own and only comparing the copies shows the fault.
         Put(a, bde::block::kEncryptedSize, 50ull << 20, 8); }); },
     " is damaged: its BitLocker metadata is contradictory: its copies disagree"},
    {"HeaderPlacesACopyElsewhere",
     [](PatchedMedium& v) { v.Patch(bde::header::kMetadataOffsets + 16, {0, 0, 0x10, 0, 0, 0, 0, 0}); },
     " is damaged: its BitLocker metadata contradicts the volume header: they place its copies "
     "apart"},
    {"VolumeKeyTampered",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // Flips one bit of the volume key's CCM-protected data while the CRC still holds, so the
         // failure can only come from opening the key with the master key.
         a[EntryAt(a, bde::entry_type::kFullVolumeKey) + bde::entry::kHeaderSize +
           bde::ccm::kData] ^= 1; }); },
     " is damaged: its BitLocker volume key does not open with its master key"},
    {"UnknownCipher",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // 0x8010 is a method the reader does not know; the message gives it in hex.
         Put(a, bde::block::kSize + bde::metadata::kMethod, 0x8010, 2); }); },
     " is encrypted with a cipher this program does not know (method 0x8010)"},
    {"WindowsVista",
     [](PatchedMedium& v) { ChangeEveryCopy(v, [](auto& a) {
         // Stamps every copy with the Vista version number.
         Put(a, bde::block::kVersion, bde::block::kVersionVista, 2); }); },
     " is encrypted by Windows Vista's BitLocker, which this program cannot read"},
    {"TruncatedBeforeItsMetadata",
     [](PatchedMedium& v) { v.Truncate(30ull << 20); },
     " is damaged: its BitLocker metadata has no intact copy (copy 1 lies past the end of the "
     "volume, copy 2 lies past the end of the volume, copy 3 lies past the end of the volume)"},
    {"TruncatedInsideItsHeader",
     [](PatchedMedium& v) { v.Truncate(300); },
     " is no BitLocker volume"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(BitLocker, DamagedMetadata, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume whose encryption stopped part way: what lies past the encrypted
// part is read as it is on the disk, the rest decrypted as before.
TEST(BitLockerPartlyEncrypted, ReadsThePlainPartAsItIs) {
    REQUIRE_BITLOCKER_IMAGES();
    // 60 MiB is 62,914,560 bytes: the encrypted size written into every copy, and the boundary the
    // reads below straddle.
    constexpr std::uint64_t kEncrypted = 60ull << 20;
    // The same volume unlocked unchanged, as the reference for decrypted bytes.
    const auto whole = disk::UnlockBitLocker(OpenVolume(kClearKeyVolume), kClearKeyVolume, {});
    auto raw = std::make_shared<PatchedMedium>(OpenVolume(kClearKeyVolume));
    // raw's metadata now says only the first 60 MiB are encrypted, while its data bytes stay as
    // they are on disk.
    ChangeEveryCopy(*raw, [](auto& a) { Put(a, bde::block::kEncryptedSize, kEncrypted, 8); });
    const auto partly = disk::UnlockBitLocker(raw, kClearKeyVolume, {});
    // Pieces across the boundary, and on both sides of it.
    EXPECT_EQ(Read(*partly, kEncrypted - 4096, 4096), Read(*whole, kEncrypted - 4096, 4096));
    // From the boundary on, partly returns raw's bytes as they are.
    EXPECT_EQ(Read(*partly, kEncrypted, 8192), Read(*raw, kEncrypted, 8192));
    // The full unlock decrypts the same place to different bytes, so the check above cannot pass
    // by accident.
    EXPECT_NE(Read(*whole, kEncrypted, 8192), Read(*raw, kEncrypted, 8192));
    // A 1400-byte read centred on the boundary must be 700 decrypted bytes followed by 700 raw
    // ones, which expected joins below.
    const auto across = Read(*partly, kEncrypted - 700, 1400);
    auto expected = Read(*whole, kEncrypted - 700, 700);
    const auto plain = Read(*raw, kEncrypted, 700);
    expected.insert(expected.end(), plain.begin(), plain.end());
    EXPECT_EQ(across, expected);
    // The start of the volume, whose first sectors the metadata places elsewhere, still matches
    // the full unlock.
    EXPECT_EQ(Read(*partly, 0, 512), Read(*whole, 0, 512));
}

// The metadata areas and the place the first sectors are kept read as zeros.
TEST(BitLockerLayout, MetadataAreasReadAsZeros) {
    REQUIRE_BITLOCKER_IMAGES();
    auto raw = OpenVolume(kClearKeyVolume);
    const auto volume = disk::UnlockBitLocker(raw, kClearKeyVolume, {});
    // Reads 1024 bytes starting 512 bytes into each metadata copy, through the unlocked volume;
    // they must read as zeros, not as metadata.
    for (int copy = 0; copy < bde::header::kMetadataCopies; ++copy)
        EXPECT_EQ(Read(*volume, CopyOffset(*raw, copy) + 512, 1024),
                  std::vector<std::uint8_t>(1024, 0));
    // Unlocking keeps the raw volume's size.
    EXPECT_EQ(volume->Size(), raw->Size());
    // A read at the end returns 0 without touching the buffer, so a null pointer passes here.
    EXPECT_EQ(volume->ReadAt(raw->Size(), nullptr, 10), 0u);
}

// Other readers open a volume whose clear key is damaged with its other
// keys; so does this one, and says nothing of the clear key when it does.
TEST(DamagedClearKey, LeavesTheVolumeToItsOtherKeys) {
    REQUIRE_BITLOCKER_IMAGES();
    // A password-protected volume, unlike kClearKeyVolume.
    constexpr char kVolume[] = "bitlk-aes-xts-128";
    auto volume = std::make_shared<PatchedMedium>(OpenVolume(kVolume));
    // Its password protector made a clear key that is its salt's bytes.
    ChangeEveryCopy(*volume, [](auto& a) {
        // Finds the first volume master key entry in each copy; the assert checks it is the
        // password protector before it is relabelled.
        const std::size_t at = EntryAt(a, bde::entry_type::kVolumeMasterKey);
        const std::size_t value = at + bde::entry::kHeaderSize;
        ASSERT_EQ(Le16(a.data() + value + bde::vmk::kProtection), bde::protection::kPassword);
        // The protector now claims to be a clear key, and its inner stretch-key entry is
        // relabelled a plain key, so the clear key found is the salt's bytes and cannot open the
        // volume.
        Put(a, value + bde::vmk::kProtection, bde::protection::kClearKey, 2);
        // Inner entries start kEntries past the value and end at the entry's own 16-bit size, read
        // from its first bytes; each inner entry's size steps to the next.
        for (std::size_t inner = value + bde::vmk::kEntries; inner < at + Le16(a.data() + at);
             inner += Le16(a.data() + inner))
            if (Le16(a.data() + inner + bde::entry::kValueType) == bde::value_type::kStretchKey)
                Put(a, inner + bde::entry::kValueType, bde::value_type::kKey, 2);
    });
    // Unlocks, reads the first sector, and gives "unlocked", "garbage" or the error's text.
    const auto opened = [&](disk::BitLockerKeys& keys) -> std::string {
        try {
            std::uint8_t boot[512] = {};
            keys.Unlock(volume, kVolume)->ReadAt(0, boot, sizeof boot);
            return std::memcmp(boot + 3, "NTFS    ", 8) == 0 ? "unlocked" : "garbage";
        } catch (const RegistryError& error) {
            return error.what();
        }
    };
    disk::BitLockerKeys none;
    // With no key, the damaged clear key is passed over without a word, and the message offers
    // only the recovery key, since the password protector has become the clear key.
    EXPECT_EQ(opened(none), std::string(kVolume) + " is locked with BitLocker (recovery key ID " +
                                ShortKeyId(kVolume) + "): give its recovery key");
    disk::BitLockerKeys recovery;
    recovery.Add(Key(Kind::RecoveryPassword, ConfField(kVolume, "RP")));
    // The recovery key still opens the volume past the damaged clear key.
    EXPECT_EQ(opened(recovery), "unlocked");
}

// One refused-key case: the volume, a function that makes the key when the test runs, and the
// expected message.
struct Refusal {
    const char* name;
    const char* volume;
    std::function<disk::BitLockerKey()> key;
    const char* message;  // after the volume's name when it starts with a space; {}: the name
};

// A leading space appends the text to the volume's name; otherwise the first {} becomes the name.
// For volume v, "the password does not unlock {}" gives "the password does not unlock v" and " is
// locked…" gives "v is locked…"; text with neither is returned as it is.
std::string Expected(const char* message, const std::string& volume) {
    std::string text = message;
    if (text.front() == ' ') return volume + text;
    const auto at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, volume);
}

class RefusedKey : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedKey, SaysWhyAndNeverShowsTheKey) {
    REQUIRE_BITLOCKER_IMAGES();
    const Refusal& c = GetParam();
    std::shared_ptr<disk::Medium> volume = OpenVolume(c.volume);
    // TpmOnly is the one case that patches its volume: the run of adjacent volume master key
    // entries from the first all get the TPM protection.
    if (std::string(c.name) == "TpmOnly") {
        auto patched = std::make_shared<PatchedMedium>(volume);
        ChangeEveryCopy(*patched, [](auto& a) {
            // The loop stops at the first entry that is not a volume master key, stepping by each
            // entry's size.
            for (std::size_t at = EntryAt(a, bde::entry_type::kVolumeMasterKey);
                 Le16(a.data() + at + bde::entry::kType) == bde::entry_type::kVolumeMasterKey;
                 at += Le16(a.data() + at))
                Put(a, at + bde::entry::kHeaderSize + bde::vmk::kProtection, bde::protection::kTpm,
                    2);
        });
        volume = patched;
    }
    // The key is made here, after REQUIRE_BITLOCKER_IMAGES, because making it may read images.conf
    // or a .BEK file.
    const disk::BitLockerKey key = c.key();
    try {
        disk::UnlockBitLocker(volume, c.volume, key);
        ADD_FAILURE() << "opened";
    } catch (const disk::DiskError& error) {
        const std::string what = error.what();
        EXPECT_EQ(what, Expected(c.message, c.volume));
        // For typed keys, the key's text must appear nowhere in the message; a startup key's
        // binary value is not searched for.
        if (key.kind == Kind::Password || key.kind == Kind::RecoveryPassword) {
            const std::string secret(reinterpret_cast<const char*>(key.value.data()),
                                     key.value.size());
            EXPECT_EQ(what.find(secret), std::string::npos);
        }
    }
}

// Password and Recovery wrap text as keys of the two typed kinds.
disk::BitLockerKey Password(const char* text) { return Key(Kind::Password, text); }
disk::BitLockerKey Recovery(const std::string& text) { return Key(Kind::RecoveryPassword, text); }
constexpr char kSmartCardVolume[] = "bitlk-aes-xts-128-smart-card";

// The recovery key file Windows saves for `volume`.
disk::BitLockerKey RecoveryFile(const std::string& volume) {
    // Parses the recovery key file Windows would save for the volume, so the key carries that
    // volume's key ID, which lets a mismatch be refused by ID.
    return disk::KeyFromFile(disk::Secret(std::string_view(WindowsRecoveryKeyFile(
                                 RecoveryKeyId(volume), ConfField(volume, "RP")))),
                             "key.txt");
}

// clang-format off
const Refusal kRefusals[] = {
    {"WrongPassword", "bitlk-aes-xts-128", [] { return Password("anaconda2"); },
     "the password does not unlock {}"},
    {"PasswordWithoutItsNonAsciiLetter", "bitlk-aes-xts-128-unicode",
     [] { return Password("anaconda"); }, "the password does not unlock {}"},
    {"PasswordNotUtf8", "bitlk-aes-xts-128", [] { return Password("anaconda\xa3"); },
     "the password for {} is not valid UTF-8 text"},
    // A volume with a password takes 48 digits as its password too.
    {"AnotherVolumesRecoveryKey", "bitlk-aes-xts-128",
     [] { return Recovery(ConfField("bitlk-aes-cbc-128", "RP")); },
     "the key does not unlock {} as a recovery key nor as a password"},
    {"AnotherVolumesRecoveryKeyWithoutAPassword", kSmartCardVolume,
     [] { return Recovery(ConfField("bitlk-aes-cbc-128", "RP")); },
     "the recovery key does not unlock {}"},
    {"MistypedRecoveryKeyTriedAsAPassword", "bitlk-aes-xts-128",
     [] { return Recovery("235818-357951-253979-013365-241120-245575-342914-591911"); },
     "the password does not unlock {}"},
    {"MistypedRecoveryKeyNamesItsGroup", kSmartCardVolume,
     [] { return Recovery("235818-357951-253979-013365-241120-245575-342914-591911"); },
     "the recovery key for {} is of the wrong form: group 8 is mistyped (each group is "
     "divisible by 11)"},
    // Told before any stretch, by the ID the recovery key file gives.
    {"RecoveryKeyFileOfAnotherVolume", "bitlk-aes-xts-128",
     [] { return RecoveryFile("bitlk-aes-xts-128-two-recovery"); },
     "the recovery key in key.txt is for the volume with key ID E7E48BAE; {}'s key ID is 64311DEA"},
    {"AnotherVolumesStartupKey", "bitlk-aes-xts-128-startup-key",
     [] { return StartupKeyFile("AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK"); },
     "the startup key AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK does not unlock {}"},
    {"NotAStartupKeyFile", "bitlk-aes-xts-128-startup-key",
     [] { return StartupKeyFile("images.conf"); },
     "images.conf is no BitLocker startup key (.BEK) file"},
    {"NoKeyForALockedVolume", "bitlk-aes-xts-128", [] { return disk::BitLockerKey{}; },
     " is locked with BitLocker: give its password or its recovery key"},
    {"StartupKeyWhereThereIsNone", "bitlk-aes-xts-128",
     [] { return StartupKeyFile("4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK"); },
     " cannot be unlocked with a startup key: give its password or its recovery key"},
    {"SmartCardWithoutAKey", kSmartCardVolume, [] { return disk::BitLockerKey{}; },
     " is locked with BitLocker: it is locked by a smart card, which this program cannot use; "
     "give its recovery key instead"},
    {"SmartCardWithAPassword", kSmartCardVolume, [] { return Password("anaconda"); },
     " cannot be unlocked with a password: it is locked by a smart card, which this program "
     "cannot use; give its recovery key instead"},
    {"TpmOnly", kSmartCardVolume, [] { return disk::BitLockerKey{}; },
     " is locked with BitLocker: it is locked by a TPM, which this program cannot use, and it "
     "has no password or recovery key"},
    {"PasswordForASuspendedVolume", kClearKeyVolume, [] { return Password("anaconda"); },
     " cannot be unlocked with a password: its protection is suspended; open it without a key"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(BitLocker, RefusedKey, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// One typed text, whether it is a valid recovery password, and which kind TypedKey makes of it.
struct RecoveryForm {
    const char* name;
    const char* typed;
    bool accepted;
    Kind typedAs;  // what the same text typed or in a key file is taken for
};

class RecoveryPasswordForm : public ::testing::TestWithParam<RecoveryForm> {};

// Each accepted form stands for the same 16 bytes: the groups divided by 11.
TEST_P(RecoveryPasswordForm, IsCheckedBeforeAnyStretch) {
    const RecoveryForm& c = GetParam();
    // RecoveryPasswordBytes gives a value only for an accepted form.
    const auto bytes = disk::RecoveryPasswordBytes(disk::Secret(std::string_view(c.typed)));
    ASSERT_EQ(bytes.has_value(), c.accepted);
    if (!c.accepted) return;
    // Every group must be a multiple of 11 below 720,896 = 11 × 65,536, so each quotient fits in
    // 16 bits; the eight quotients, stored little-endian two bytes each, make up the 16 bytes.
    const std::uint16_t groups[8] = {235818 / 11, 357951 / 11, 253979 / 11, 13365 / 11,
                                     241120 / 11, 245575 / 11, 342914 / 11, 591910 / 11};
    ASSERT_EQ(bytes->size(), 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Le16(bytes->data() + 2 * i), groups[i]) << i;
}

// A recovery password mistyped is refused as one (its form said), not tried as
// a password that "does not unlock" the volume.
TEST_P(RecoveryPasswordForm, DecidesWhatATypedKeyIs) {
    const RecoveryForm& c = GetParam();
    // By the table, malformed keys of seven or nine groups, a short group or a bad group are still
    // typed as recovery passwords, while a letter, two groups or empty text make a password.
    EXPECT_EQ(disk::TypedKey(disk::Secret(std::string_view(c.typed))).kind, c.typedAs);
}

constexpr Kind kRecovery = Kind::RecoveryPassword, kPassword = Kind::Password;
// clang-format off
const RecoveryForm kForms[] = {
    {"WithDashes",        "235818-357951-253979-013365-241120-245575-342914-591910", true, kRecovery},
    {"WithoutDashes",     "235818357951253979013365241120245575342914591910", true, kRecovery},
    {"SpacesAround",      "  235818-357951-253979-013365-241120-245575-342914-591910 \n", true, kRecovery},
    {"SpacesBetween",     "235818 357951 253979 013365 241120 245575 342914 591910", true, kRecovery},
    {"SpacedDashes",      "235818 - 357951 - 253979 - 013365 - 241120 - 245575 - 342914 - 591910", true, kRecovery},
    {"SevenGroups",       "235818-357951-253979-013365-241120-245575-342914", false, kRecovery},
    {"NineGroups",        "235818-357951-253979-013365-241120-245575-342914-591910-000000", false, kRecovery},
    {"ShortGroup",        "235818-357951-253979-13365-241120-245575-342914-591910", false, kRecovery},
    {"NotDivisibleBy11",  "235818-357951-253979-013365-241120-245575-342914-591911", false, kRecovery},
    {"GroupTooLarge",     "235818-357951-253979-013365-241120-245575-342914-720896", false, kRecovery},
    {"SomeDashesOnly",    "235818357951-253979-013365-241120-245575-342914-591910", false, kRecovery},
    {"DoubleDash",        "235818--357951-253979-013365-241120-245575-342914-591910", false, kRecovery},
    {"TrailingDash",      "235818-357951-253979-013365-241120-245575-342914-591910-", false, kRecovery},
    {"Letters",           "235818-357951-253979-013365-241120-245575-342914-59191O", false, kPassword},
    {"ShortDigitsOnly",   "123456-654321", false, kPassword},
    {"Empty",             "", false, kPassword},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(BitLocker, RecoveryPasswordForm, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// The code point as UTF-8.
std::string Utf8(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    // Encodes by range: one byte below 0x80, two below 0x800, three below 0x10000. U+FF10 gives EF
    // BC 90, that is 0xE0|0xF, 0x80|0x3C and 0x80|0x10.
    if (c < 0x800) return {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    // Four bytes for code points past the BMP, such as the mathematical digits starting at
    // 0x1D7CE.
    return {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
            static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

// `key` with its digits from the run of ten starting at `zero`, and `dash`
// for each dash.
std::string Pasted(const std::string& key, char32_t zero, char32_t dash) {
    std::string text;
    // Each character of key must be a digit or a dash: a digit d becomes zero + d, so with zero
    // 0x0660 the digit '3' becomes U+0663.
    for (const char c : key) text += c == '-' ? Utf8(dash) : Utf8(zero + (c - '0'));
    return text;
}

// Pasted from a web page or a phone, the key is the same 16 bytes.
TEST(RecoveryKeyPasted, OtherScriptsDigitsSpacesAndDashesCount) {
    const std::string key = "235818-357951-253979-013365-241120-245575-342914-591910";
    // The ASCII key's bytes are the reference every pasted form must match.
    const auto plain = disk::RecoveryPasswordBytes(disk::Secret(key));
    ASSERT_TRUE(plain);
    struct Case {
        const char* name;
        std::string typed;
    } const cases[] = {
        {"full-width digits", Pasted(key, 0xFF10, '-')},
        {"Arabic-Indic digits, full-width dashes", Pasted(key, 0x0660, 0xFF0D)},
        {"Devanagari digits", Pasted(key, 0x0966, '-')},
        {"mathematical digits (past the BMP)", Pasted(key, 0x1D7CE, '-')},
        {"no-break spaces between groups", Pasted(key, '0', 0x00A0)},
        {"narrow no-break spaces", Pasted(key, '0', 0x202F)},
        {"en dashes", Pasted(key, '0', 0x2013)},
        {"a byte-order mark before it", Utf8(0xFEFF) + key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const disk::Secret typed(c.typed);
        const auto bytes = disk::RecoveryPasswordBytes(typed);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::memcmp(bytes->data(), plain->data(), 16), 0);
        // Besides giving the same bytes, the pasted text must also be typed as a recovery
        // password, not a password.
        EXPECT_EQ(disk::TypedKey(disk::Secret(c.typed)).kind, Kind::RecoveryPassword);
    }
    // Letters of other scripts stay letters: a password.
    EXPECT_EQ(disk::TypedKey(disk::Secret(Pasted("123456", 0x0391, '-'))).kind, Kind::Password);
}

// What is wrong is said while it is typed, by the group it is in.
TEST(RecoveryKeyProblem, NamesTheGroupThatIsWrong) {
    // complete says whether typing has finished. Unfinished text is faulted only for what can no
    // longer be right, such as a group closed at 4 digits, while a group still being typed or a
    // trailing dash passes. The same "235818-357951-" gives no problem while typing but "it ends
    // with a dash" when complete.
    struct Case {
        const char* typed;
        bool complete;
        const char* problem;
    } const cases[] = {
        {"", false, ""},
        {"235818-3579", false, ""},
        {"235818-357951-", false, ""},
        {"235818-357951-253979-013365-241120-245575-342914-591910", true, ""},
        {"235818-357951-253978", false, "group 3 is mistyped (each group is divisible by 11)"},
        {"235818-357951-253979-013365-241120-245575-342914-720896", true,
         "group 8 is mistyped (each group is below 720896)"},
        {"235818-3579-", false, "group 2 has 4 digits (each group has 6)"},
        {"235818-357951-253979", true, "it has 3 groups (a recovery key has 8 of 6 digits)"},
        {"235818-357951-2539", true, "group 3 has 4 digits (each group has 6)"},
        {"235818-357951-", true, "it ends with a dash"},
        {"235818-357951253979", false, "a dash is missing after group 2"},
        {"235818--357951", false, "its dashes do not all stand between groups"},
        {"235818-357951-253979-013365-241120-245575-342914-591910-0", false,
         "it has more than 8 groups (a recovery key has 8 of 6 digits)"},
        {"235818-35795x", false, "it holds a character that is no digit, dash or space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // An empty problem string means nothing is wrong so far.
        EXPECT_EQ(disk::RecoveryKeyProblem(disk::Secret(std::string_view(c.typed)), c.complete),
                  c.problem);
    }
}

}  // namespace
}  // namespace pondrake::test
