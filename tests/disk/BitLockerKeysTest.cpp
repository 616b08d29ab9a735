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
constexpr char kVolume[] = "bitlk-aes-xts-128";

bool StartsAsNtfs(disk::Medium& medium) {
    std::uint8_t boot[512] = {};
    return medium.ReadAt(0, boot, sizeof boot) == sizeof boot &&
           std::memcmp(boot + 3, "NTFS    ", 8) == 0;
}

std::string Unlocking(disk::BitLockerKeys& keys, const std::string& volume) {
    try {
        return StartsAsNtfs(*keys.Unlock(OpenVolume(volume), volume)) ? "unlocked" : "garbage";
    } catch (const LockedError& error) {
        return std::string("locked: ") + error.what();
    } catch (const disk::DiskError& error) {
        return std::string("refused: ") + error.what();
    }
}

disk::BitLockerKey Password(const std::string& text) { return Key(Kind::Password, text); }

TEST(BitLockerKeys, GivenKeysAreTriedInTurn) {
    REQUIRE_BITLOCKER_IMAGES();
    struct Case {
        const char* name;
        const char* volume;
        std::vector<std::string> passwords;
        const char* outcome;
    } const cases[] = {
        {"none given",
         kVolume,
         {},
         "locked: bitlk-aes-xts-128 is locked with BitLocker: give its password or its recovery "
         "password"},
        {"suspended protection needs none", "bitlk-aes-xts-128-clearkey-only", {}, "unlocked"},
        {"a wrong one, then the right one", kVolume, {"wrong", "anaconda"}, "unlocked"},
        {"only a wrong one",
         kVolume,
         {"wrong"},
         "refused: the password does not unlock bitlk-aes-xts-128"},
        {"a smart card only",
         "bitlk-aes-xts-128-smart-card",
         {},
         "locked: bitlk-aes-xts-128-smart-card is locked with BitLocker: it is locked by a smart "
         "card, which this program cannot use; give its recovery password instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk::BitLockerKeys keys;
        for (const std::string& password : c.passwords) keys.Add(Password(password));
        EXPECT_EQ(Unlocking(keys, c.volume), c.outcome);
    }
}

TEST(BitLockerKeys, AsksAgainWithTheReasonAndKeepsWhatUnlocked) {
    REQUIRE_BITLOCKER_IMAGES();
    std::vector<std::string> reasons;
    std::vector<std::string> answers = {"wrong", "anaconda"};
    disk::BitLockerKeys keys;
    keys.AskWith([&](const std::string& name,
                     const std::string& reason) -> std::optional<disk::BitLockerKey> {
        EXPECT_EQ(name, kVolume);
        reasons.push_back(reason);
        if (reasons.size() > answers.size()) return std::nullopt;
        return Password(answers[reasons.size() - 1]);
    });
    EXPECT_EQ(Unlocking(keys, kVolume), "unlocked");
    EXPECT_EQ(reasons,
              (std::vector<std::string>{"", "the password does not unlock bitlk-aes-xts-128"}));
    // The same volume again (a second source on it): the key kept opens it.
    EXPECT_EQ(Unlocking(keys, kVolume), "unlocked");
    EXPECT_EQ(reasons.size(), 2u);
}

TEST(BitLockerKeys, GivingUpLeavesItLockedOrSaysWhyTheLastKeyFailed) {
    REQUIRE_BITLOCKER_IMAGES();
    disk::BitLockerKeys cancelled;
    cancelled.AskWith([](const std::string&, const std::string&) { return std::nullopt; });
    EXPECT_TRUE(Unlocking(cancelled, kVolume).starts_with("locked: "));

    disk::BitLockerKeys wrongThenCancelled;
    int asked = 0;
    wrongThenCancelled.AskWith(
        [&](const std::string&, const std::string&) -> std::optional<disk::BitLockerKey> {
            if (asked++ > 0) return std::nullopt;
            return Password("wrong");
        });
    EXPECT_EQ(Unlocking(wrongThenCancelled, kVolume),
              "refused: the password does not unlock bitlk-aes-xts-128");
}

TEST(KeyFiles, TellTheKindOfKeyTheyHold) {
    REQUIRE_BITLOCKER_IMAGES();
    const std::string rp = ConfField(kVolume, "RP");
    const disk::BitLockerKey bek = StartupKeyFile("AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK");
    struct Case {
        const char* name;
        std::string bytes;
        Kind kind;
        std::string value;
        const char* file = "key.txt";
    } const cases[] = {
        {"a startup key", std::string(bek.value.data(), bek.value.data() + bek.value.size()),
         Kind::StartupKey, ""},
        {"a recovery password and a line end", rp + "\r\n", Kind::RecoveryPassword, rp},
        {"a password, more lines after it", "anaconda\nnot this\n", Kind::Password, "anaconda"},
        {"a password with spaces kept", " pass word \n", Kind::Password, " pass word "},
        {"digits of no recovery form", "123456-123456\n", Kind::Password, "123456-123456"},
        // Its opening then says it is no startup key, not that a password failed.
        {"a .BEK cut short", std::string(bek.value.data(), bek.value.data() + 60), Kind::StartupKey,
         "", "KEY.BEK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const disk::BitLockerKey key = disk::KeyFromFile(disk::Secret(c.bytes), c.file);
        EXPECT_EQ(key.kind, c.kind);
        EXPECT_EQ(key.file, c.file);
        if (c.kind != Kind::StartupKey) {
            EXPECT_EQ(std::string(key.value.data(), key.value.data() + key.value.size()), c.value);
        }
    }
}

}  // namespace
}  // namespace pondrake::test
