// The keys of a run as locked volumes meet them: the clear key needs none,
// given keys are tried in turn, a prompt is asked until it gives up, and a
// key asked for once serves the volumes after it. Each password tried runs
// the whole key stretch.
#include <gtest/gtest.h>

#include <cstring>

#include "BitLocker.h"
#include "BitLockerImages.h"
#include "DiskError.h"

namespace pondrake::test {
namespace {

using Kind = disk::BitLockerKey::Kind;
// The password-protected volume most tests unlock; the other volumes are named where they are
// used.
constexpr char kVolume[] = "bitlk-aes-xts-128";

// Tells a decrypted volume from one read with a wrong key: a full 512-byte first sector must carry
// the eight-byte NTFS identifier at offset 3, and a short read counts as not NTFS.
bool StartsAsNtfs(disk::Medium& medium) {
    std::uint8_t boot[512] = {};
    return medium.ReadAt(0, boot, sizeof boot) == sizeof boot &&
           std::memcmp(boot + 3, "NTFS    ", 8) == 0;
}

// Reduces one unlock attempt to a string a test can compare: "unlocked" or "garbage" by the first
// sector, or the error's message tagged "locked: " or "refused: ". The LockedError handler comes
// first, so such an error is tagged locked even if it is also a DiskError; any other exception
// reaches the test.
std::string Unlocking(disk::BitLockerKeys& keys, const std::string& volume) {
    try {
        return StartsAsNtfs(*keys.Unlock(OpenVolume(volume), volume)) ? "unlocked" : "garbage";
    } catch (const LockedError& error) {
        return std::string("locked: ") + error.what();
    } catch (const disk::DiskError& error) {
        return std::string("refused: ") + error.what();
    }
}

// A typed password, in the form a key list or a prompt holds it.
disk::BitLockerKey Password(const std::string& text) { return Key(Kind::Password, text); }

TEST(BitLockerKeys, GivenKeysAreTriedInTurn) {
    REQUIRE_BITLOCKER_IMAGES();
    // Each case gives the passwords to add, in order, and the exact outcome Unlocking must report;
    // the locked messages embed the short key ID read from images.conf.
    struct Case {
        const char* name;
        const char* volume;
        std::vector<std::string> passwords;
        std::string outcome;
    } const cases[] = {
        {"none given",
         kVolume,
         {},
         "locked: bitlk-aes-xts-128 is locked with BitLocker (recovery key ID " +
             ShortKeyId(kVolume) + "): give its password or its recovery key"},
        {"suspended protection needs none", "bitlk-aes-xts-128-clearkey-only", {}, "unlocked"},
        {"a wrong one, then the right one", kVolume, {"wrong", "anaconda"}, "unlocked"},
        {"only a wrong one",
         kVolume,
         {"wrong"},
         "refused: the password does not unlock bitlk-aes-xts-128"},
        {"a smart card only",
         "bitlk-aes-xts-128-smart-card",
         {},
         "locked: bitlk-aes-xts-128-smart-card is locked with BitLocker (recovery key ID " +
             ShortKeyId("bitlk-aes-xts-128-smart-card") +
             "): it is locked by a smart card, which this program cannot use; give its recovery "
             "key instead"},
    };
    // Each case gets a fresh BitLockerKeys, so no key kept by an earlier case can unlock a later
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk::BitLockerKeys keys;
        for (const std::string& password : c.passwords) keys.Add(Password(password));
        EXPECT_EQ(Unlocking(keys, c.volume), c.outcome);
    }
}

// The prompt sees an empty reason the first time and the refusal of its wrong answer the second
// time; once a key unlocks, the same key set opens the volume again without asking.
TEST(BitLockerKeys, AsksAgainWithTheReasonAndKeepsWhatUnlocked) {
    REQUIRE_BITLOCKER_IMAGES();
    std::vector<std::string> reasons;
    std::vector<std::string> answers = {"wrong", "anaconda"};
    disk::BitLockerKeys keys;
    // Answers by how many times it has been called so far and gives up once answers runs out, so a
    // third call would return nullopt.
    keys.AskWith([&](const disk::LockedVolume& volume) -> std::optional<disk::BitLockerKey> {
        EXPECT_EQ(volume.name, kVolume);
        reasons.push_back(volume.reason);
        if (reasons.size() > answers.size()) return std::nullopt;
        return Password(answers[reasons.size() - 1]);
    });
    EXPECT_EQ(Unlocking(keys, kVolume), "unlocked");
    EXPECT_EQ(reasons,
              (std::vector<std::string>{"", "the password does not unlock bitlk-aes-xts-128"}));
    // The same volume again (a second source on it): the key kept opens it.
    EXPECT_EQ(Unlocking(keys, kVolume), "unlocked");
    // The count is still two: the second unlock used the kept key and never called the prompt.
    EXPECT_EQ(reasons.size(), 2u);
}

TEST(BitLockerKeys, GivingUpLeavesItLockedOrSaysWhyTheLastKeyFailed) {
    REQUIRE_BITLOCKER_IMAGES();
    disk::BitLockerKeys cancelled;
    cancelled.AskWith([](const disk::LockedVolume&) { return std::nullopt; });
    // A prompt that gives up at once leaves the volume locked, not refused.
    EXPECT_TRUE(Unlocking(cancelled, kVolume).starts_with("locked: "));

    disk::BitLockerKeys wrongThenCancelled;
    int asked = 0;
    wrongThenCancelled.AskWith([&](const disk::LockedVolume&) -> std::optional<disk::BitLockerKey> {
        // asked++ > 0 is false only on the first call, so the prompt answers wrong once and then
        // gives up; the error names that last failure instead of the locked state.
        if (asked++ > 0) return std::nullopt;
        return Password("wrong");
    });
    EXPECT_EQ(Unlocking(wrongThenCancelled, kVolume),
              "refused: the password does not unlock bitlk-aes-xts-128");
}

// The one asked learns what the volume takes and its key's ID, and hears only
// of what was typed for this volume: not of a key file that failed, nor of a
// key typed for another volume, which is tried on it silently.
TEST(BitLockerKeys, AskOnlyWithWhatWasTypedForTheVolume) {
    // The password from a file is tried first on each volume and fails without being reported;
    // asked[1] and asked[2] are both for the unicode volume.
    REQUIRE_BITLOCKER_IMAGES();
    constexpr char kUnicode[] = "bitlk-aes-xts-128-unicode";
    std::vector<disk::LockedVolume> asked;
    int waited = 0;
    disk::BitLockerKeys keys;
    keys.Add(Password("from a file"));
    keys.AskWith(
        [&](const disk::LockedVolume& volume) -> std::optional<disk::BitLockerKey> {
            asked.push_back(volume);
            if (volume.name == kVolume) return Password("anaconda");
            // Call 1 is for kVolume and gets its password. The unicode volume is asked twice: it
            // is answered wrong when asked holds 2 entries, then with its password from
            // images.conf at 3. The kVolume password kept from the first unlock is tried on the
            // unicode volume unreported, which is why asked[1] has an empty reason.
            return asked.size() == 2 ? Password("wrong") : Password(ConfField(kUnicode, "PW"));
        },
        [&] { ++waited; });
    EXPECT_EQ(Unlocking(keys, kVolume), "unlocked");
    EXPECT_EQ(Unlocking(keys, kUnicode), "unlocked");
    EXPECT_EQ(Unlocking(keys, kVolume), "unlocked");  // by the key kept: nobody asked
    // There are three asks in all: one for kVolume, two for the unicode volume, and none for the
    // last unlock.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(waited, 2);
    const disk::LockedVolume& first = asked[0];
    EXPECT_EQ(first.name, kVolume);
    EXPECT_EQ(first.reason, "");
    EXPECT_EQ(first.recoveryKeyId, RecoveryKeyId(kVolume));
    // The password volume takes a password or a recovery key, but no startup key.
    EXPECT_TRUE(first.password && first.recoveryKey && !first.startupKey);
    EXPECT_EQ(asked[1].name, kUnicode);
    EXPECT_EQ(asked[1].reason, "");
    // Only the wrong answer typed for this volume reaches the reason; the file's password and the
    // key kept for kVolume also fail, but neither is named.
    EXPECT_EQ(asked[2].reason, std::string("the password does not unlock ") + kUnicode);
}

// A prompt that always gives up still learns every protector kind the startup-key volume takes,
// and its full recovery key ID.
TEST(BitLockerKeys, AskTellsEveryKeyItTakes) {
    REQUIRE_BITLOCKER_IMAGES();
    disk::BitLockerKeys keys;
    disk::LockedVolume asked;
    keys.AskWith([&](const disk::LockedVolume& volume) -> std::optional<disk::BitLockerKey> {
        asked = volume;
        return std::nullopt;
    });
    EXPECT_TRUE(Unlocking(keys, "bitlk-aes-xts-128-startup-key").starts_with("locked: "));
    EXPECT_TRUE(asked.startupKey && asked.password && asked.recoveryKey);
    EXPECT_EQ(asked.recoveryKeyId, RecoveryKeyId("bitlk-aes-xts-128-startup-key"));
    // Of a stick's keys, the startup key the volume names.
    std::vector<disk::BitLockerKey> stick;
    stick.push_back(StartupKeyFile("AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK"));
    stick.push_back(StartupKeyFile("4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK"));
    // KeyFor picks, from a list of startup keys, the one the volume names, here the second file;
    // the refusal tests show that the first file does not unlock this volume.
    EXPECT_EQ(disk::KeyFor(asked, stick), 1u);
    stick.pop_back();
    // With only the file that does not match left, or with no files at all, the result is 0.
    EXPECT_EQ(disk::KeyFor(asked, stick), 0u);
    EXPECT_EQ(disk::KeyFor(asked, {}), 0u);
}

TEST(KeyFiles, TellTheKindOfKeyTheyHold) {
    REQUIRE_BITLOCKER_IMAGES();
    // KeyFromFile judges a file by its bytes, not its name: a .BEK's binary form, a lone recovery
    // key, Windows' recovery key text in either UTF-16 byte order or in UTF-8 with a mark, or else
    // the first line as a password.
    const std::string rp = ConfField(kVolume, "RP");
    const std::string id = RecoveryKeyId(kVolume);
    const std::string bom = "\xEF\xBB\xBF";
    const std::string spaced = "235818 357951 253979 013365 241120 245575 342914 591910";
    const disk::BitLockerKey bek = StartupKeyFile("AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK");
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        std::string value;
        // Defaults: no key ID is expected and the file is named key.txt; only recovery key texts
        // that give an ID set one.
        std::string id = "";
        const char* file = "key.txt";
    } const cases[] = {
        {"a startup key", std::string(bek.value.data(), bek.value.data() + bek.value.size()),
         Kind::StartupKey, ""},
        {"a recovery key and a line end", rp + "\r\n", Kind::RecoveryPassword, rp},
        {"a password, more lines after it", "anaconda\nnot this\n", Kind::Password, "anaconda"},
        {"a password with spaces kept", " pass word \n", Kind::Password, " pass word "},
        {"digits of no recovery form", "123456-123456\n", Kind::Password, "123456-123456"},
        // As Windows saves it: UTF-16 with a byte-order mark, the key after a heading.
        {"Windows' recovery key file", WindowsRecoveryKeyFile(id, rp), Kind::RecoveryPassword, rp,
         id},
        {"the same, big-endian", Utf16(RecoveryKeyText(id, rp), true), Kind::RecoveryPassword, rp,
         id},
        {"the same in UTF-8 with a mark (Notepad)", bom + RecoveryKeyText(id, rp),
         Kind::RecoveryPassword, rp, id},
        {"the same with its ID in small letters",
         RecoveryKeyText("64311dea-4587-4029-924a-ba299647998e", rp), Kind::RecoveryPassword, rp,
         id},
        {"the key's groups spaced", RecoveryKeyText(id, spaced), Kind::RecoveryPassword, spaced,
         id},
        {"a mark before a recovery key alone", bom + rp + "\r\n", Kind::RecoveryPassword, rp},
        {"a mark before a password", bom + "anaconda\r\n", Kind::Password, "anaconda"},
        {"a password in UTF-16", Utf16("anaconda\r\n"), Kind::Password, "anaconda"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const disk::BitLockerKey key = disk::KeyFromFile(disk::Secret(c.bytes), c.file);
        EXPECT_EQ(key.kind, c.kind);
        EXPECT_EQ(key.file, c.file);
        // A missing identifier compares as empty. GuidText must give capitals, because id is
        // upper-cased and one case writes its ID in small letters.
        EXPECT_EQ(key.identifier ? disk::GuidText(*key.identifier) : "", c.id);
        // A startup key's value is binary file content, so only the other kinds compare their
        // text.
        if (c.kind != Kind::StartupKey) {
            EXPECT_EQ(std::string(key.value.data(), key.value.data() + key.value.size()), c.value);
        }
    }
}

TEST(KeyFiles, ThatHoldNoKeySaySo) {
    REQUIRE_BITLOCKER_IMAGES();
    // Files with no usable key must throw a DiskError whose message is about the file itself; a
    // key returned is a failure.
    const disk::BitLockerKey bek = StartupKeyFile("AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK");
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
        const char* file = "key.txt";
    } const cases[] = {
        // Said as it is read, not as a password that failed.
        {"a .BEK cut short", std::string(bek.value.data(), bek.value.data() + 60),
         "KEY.BEK is no BitLocker startup key (.BEK) file", "KEY.BEK"},
        {"a blank first line", "\nanaconda\n",
         "the key file key.txt could not be read: its first line is empty"},
        {"an ID without its key", RecoveryKeyText("64311DEA-4587-4029-924A-BA299647998E", "(lost)"),
         "the key file key.txt holds no recovery key: it gives a key ID, but no 48 digits in 8 "
         "groups of 6 after it"},
        {"only a byte-order mark", "\xFF\xFE",
         "the key file key.txt could not be read: its first line is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            disk::KeyFromFile(disk::Secret(c.bytes), c.file);
            ADD_FAILURE() << "a key was found";
        } catch (const disk::DiskError& error) {
            // EXPECT_STREQ compares the characters, not the pointers.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace pondrake::test
