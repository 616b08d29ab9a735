// Every BitLocker volume Windows made, unlocked with each key it has: the
// whole decrypted volume matches the checksum cryptsetup's suite records,
// and starts with the NTFS boot sector BitLocker moved elsewhere. The rows
// with a password or recovery password each run the full key stretch.
#include <gtest/gtest.h>

#include <cstring>

#include "BitLocker.h"
#include "BitLockerImages.h"
#include "DiskError.h"

namespace pondrake::test {
namespace {

using Kind = disk::BitLockerKey::Kind;

// What the decrypted volume is checked by: images.conf's SHA-256 of all of
// it, or (where it records none: the partly encrypted and encrypt-on-write
// volumes) its NTFS boot sector.
enum class Check { Sha256, NtfsStart };

// One row of the table below: the test's name, the volume's section in images.conf, how the key is
// made, which field or file gives it, and how the result is checked; rows that leave the check out
// compare the SHA-256.
struct Unlock {
    const char* name;
    const char* volume;
    Kind kind;
    const char* key;  // the images.conf field, or the startup key file
    Check check = Check::Sha256;
};

// Runs DecryptsTheWholeVolume once for each row of kUnlocks, named by the row's name field.
class UnlockVolume : public ::testing::TestWithParam<Unlock> {};

// Builds the key the row asks for, unlocks the image's volume with it, then checks the decrypted
// volume one of two ways; an error thrown by the unlock fails the row.
TEST_P(UnlockVolume, DecryptsTheWholeVolume) {
    REQUIRE_BITLOCKER_IMAGES();
    const Unlock& c = GetParam();
    // Left default-constructed for Kind::None, so the clear-key row unlocks with no key given at
    // all.
    disk::BitLockerKey key;
    // A startup key row's key is a .BEK file name read by StartupKeyFile; password and recovery
    // rows look their field (PW, RP or RP2) up in the volume's section of images.conf, so one
    // volume is tried with each of its keys.
    if (c.kind == Kind::StartupKey)
        key = StartupKeyFile(c.key);
    else if (c.kind != Kind::None)
        key = Key(c.kind, ConfField(c.volume, c.key));
    // c.volume names both the image that is opened and the volume passed to the unlock; the result
    // is read through a pointer from here on.
    const auto volume = disk::UnlockBitLocker(OpenVolume(c.volume), c.volume, key);

    // Hashes every byte of the decrypted volume, so one wrong sector anywhere fails the row.
    if (c.check == Check::Sha256) {
        // SHA256SUM comes from the same images.conf section, so every key row of one volume
        // expects the one digest.
        EXPECT_EQ(Sha256Of(*volume), ConfField(c.volume, "SHA256SUM"));
    }
    // Rows whose images.conf gives no checksum check only that sector 0 of the decrypted volume is
    // an NTFS boot sector.
    if (c.check == Check::NtfsStart) {
        std::uint8_t boot[512] = {};
        // ASSERT, not EXPECT: after a short read the rest of boot is still the zeros it was filled
        // with, and checking those bytes would only add noise.
        ASSERT_EQ(volume->ReadAt(0, boot, sizeof boot), sizeof boot);
        // The OEM name at offset 3 is eight bytes: NTFS followed by four spaces.
        EXPECT_EQ(std::memcmp(boot + 3, "NTFS    ", 8), 0);
        // Bytes 510 and 511 hold the 0x55 0xAA boot sector signature.
        EXPECT_EQ(boot[510], 0x55);
        EXPECT_EQ(boot[511], 0xAA);
    }
}

// clang-format off
const Unlock kUnlocks[] = {
    {"AesXts128Password",             "bitlk-aes-xts-128",             Kind::Password,         "PW"},
    {"AesXts128Recovery",             "bitlk-aes-xts-128",             Kind::RecoveryPassword, "RP"},
    {"AesXts256Password",             "bitlk-aes-xts-256",             Kind::Password,         "PW"},
    {"AesXts256Recovery",             "bitlk-aes-xts-256",             Kind::RecoveryPassword, "RP"},
    {"AesCbc128Password",             "bitlk-aes-cbc-128",             Kind::Password,         "PW"},
    {"AesCbc128Recovery",             "bitlk-aes-cbc-128",             Kind::RecoveryPassword, "RP"},
    {"AesCbc256Password",             "bitlk-aes-cbc-256",             Kind::Password,         "PW"},
    {"AesCbc256Recovery",             "bitlk-aes-cbc-256",             Kind::RecoveryPassword, "RP"},
    {"Elephant128Password",           "bitlk-aes-cbc-elephant-128",    Kind::Password,         "PW"},
    {"Elephant128Recovery",           "bitlk-aes-cbc-elephant-128",    Kind::RecoveryPassword, "RP"},
    {"Elephant256Password",           "bitlk-aes-cbc-elephant-256",    Kind::Password,         "PW"},
    {"Elephant256Recovery",           "bitlk-aes-cbc-elephant-256",    Kind::RecoveryPassword, "RP"},
    {"AesCbc128Sector4kPassword",     "bitlk-aes-cbc-128-4k",          Kind::Password,         "PW"},
    {"AesCbc128Sector4kRecovery",     "bitlk-aes-cbc-128-4k",          Kind::RecoveryPassword, "RP"},
    {"AesXts128Sector4kPassword",     "bitlk-aes-xts-128-4k",          Kind::Password,         "PW"},
    {"AesXts128Sector4kRecovery",     "bitlk-aes-xts-128-4k",          Kind::RecoveryPassword, "RP"},
    {"ToBsUyeOmh362Ghvvejls",         "bitlk-togo-aes-cbc-128",        Kind::Password,         "PW"},
    {"ToPiCtcJga510Jzifwlaj",         "bitlk-togo-aes-cbc-128",        Kind::RecoveryPassword, "RP"},
    {"ToXzYhvGxh349Takgygnz",         "bitlk-togo-aes-xts-128",        Kind::Password,         "PW"},
    {"ToGbEsgTml731Ccdawzgx",         "bitlk-togo-aes-xts-128",        Kind::RecoveryPassword, "RP"},
    {"PartlyEncryptedPassword",       "bitlk-partially-encrypted-aes-cbc-128", Kind::Password, "PW", Check::NtfsStart},
    {"PartlyEncryptedRecovery",       "bitlk-partially-encrypted-aes-cbc-128", Kind::RecoveryPassword, "RP", Check::NtfsStart},
    {"NewEntryPassword",              "bitlk-aes-xts-128-new-entry",   Kind::Password,         "PW"},
    {"NewEntryRecovery",              "bitlk-aes-xts-128-new-entry",   Kind::RecoveryPassword, "RP"},
    {"EncryptOnWritePassword",        "bitlk-aes-xts-128-eow",         Kind::Password,         "PW", Check::NtfsStart},
    {"EncryptOnWriteRecovery",        "bitlk-aes-xts-128-eow",         Kind::RecoveryPassword, "RP", Check::NtfsStart},
    {"TwoRecoveryPassword",           "bitlk-aes-xts-128-two-recovery", Kind::Password,        "PW"},
    {"TwoRecoveryFirst",              "bitlk-aes-xts-128-two-recovery", Kind::RecoveryPassword, "RP"},
    {"TwoRecoverySecond",             "bitlk-aes-xts-128-two-recovery", Kind::RecoveryPassword, "RP2"},
    {"UnicodePassword",               "bitlk-aes-xts-128-unicode",     Kind::Password,         "PW"},
    {"UnicodeRecovery",               "bitlk-aes-xts-128-unicode",     Kind::RecoveryPassword, "RP"},
    {"DamagedFirstCopiesPassword",    "bitlk-aes-xts-128-crc",         Kind::Password,         "PW"},
    {"DamagedFirstCopiesRecovery",    "bitlk-aes-xts-128-crc",         Kind::RecoveryPassword, "RP"},
    {"FirstRecoveryPassword",         "bitlk-aes-xts-128-first-recovery", Kind::Password,      "PW"},
    {"FirstRecoveryRecovery",         "bitlk-aes-xts-128-first-recovery", Kind::RecoveryPassword, "RP"},
    {"SmartCardRecovery",             "bitlk-aes-xts-128-smart-card",  Kind::RecoveryPassword, "RP"},
    {"StartupKeyRecovery",            "bitlk-aes-xts-128-startup-key", Kind::RecoveryPassword, "RP"},
    {"StartupKeyWin11Recovery",       "bitlk-aes-xts-128-startup-key-win11", Kind::RecoveryPassword, "RP"},
    {"StartupKeyFile",                "bitlk-aes-xts-128-startup-key", Kind::StartupKey,
                                      "4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK"},
    {"StartupKeyWin11File",           "bitlk-aes-xts-128-startup-key-win11", Kind::StartupKey,
                                      "AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK"},
    {"ClearKey",                      "bitlk-aes-xts-128-clearkey-only", Kind::None,           ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(BitLocker, UnlockVolume, ::testing::ValuesIn(kUnlocks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pondrake::test
