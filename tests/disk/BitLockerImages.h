#pragma once
// The BitLocker volumes Windows made (tests/disk/bitlocker), unpacked into
// the build folder: their keys and checksums from images.conf, each opened
// as a disk medium, and the SHA-256 of what a medium reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BitLocker.h"
#include "Medium.h"

namespace pondrake::test {

inline std::filesystem::path BitLockerImages() {
    const char* dir = std::getenv("PONDRAKE_BITLOCKER");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

#define REQUIRE_BITLOCKER_IMAGES()                                       \
    do {                                                                 \
        if (BitLockerImages().empty() ||                                 \
            !std::filesystem::exists(BitLockerImages() / "images.conf")) \
            GTEST_SKIP() << "the BitLocker volumes are not unpacked";    \
    } while (0)

// images.conf: [volume] sections of KEY=value lines.
inline std::map<std::string, std::map<std::string, std::string>> BitLockerConf() {
    std::map<std::string, std::map<std::string, std::string>> conf;
    std::ifstream in(BitLockerImages() / "images.conf");
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            conf[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return conf;
}

inline std::string ConfField(const std::string& volume, const std::string& field) {
    static const auto conf = BitLockerConf();
    const auto found = conf.find(volume);
    if (found == conf.end()) return {};
    const auto value = found->second.find(field);
    return value == found->second.end() ? std::string() : value->second;
}

// Its recovery key's ID as Windows shows it: the GUID in capitals, or its
// first 8 hex digits.
inline std::string RecoveryKeyId(const std::string& volume) {
    std::string id = ConfField(volume, "RP_VMK_GUID");
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}
inline std::string ShortKeyId(const std::string& volume) {
    return RecoveryKeyId(volume).substr(0, 8);
}

inline std::shared_ptr<disk::Medium> OpenVolume(const std::string& volume) {
    return disk::OpenMedium(BitLockerImages() / (volume + ".img"));
}

inline disk::BitLockerKey Key(disk::BitLockerKey::Kind kind, const std::string& text) {
    disk::BitLockerKey key;
    key.kind = kind;
    key.value = disk::Secret(text);
    return key;
}

inline disk::BitLockerKey StartupKeyFile(const std::string& file) {
    std::ifstream in(BitLockerImages() / file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    disk::BitLockerKey key = Key(disk::BitLockerKey::Kind::StartupKey, bytes.str());
    key.file = file;
    return key;
}

// The text of the recovery key file Windows saves ("BitLocker Recovery Key
// <ID>.TXT"), CRLF lines, as UTF-8.
inline std::string RecoveryKeyText(const std::string& id, const std::string& key) {
    return "BitLocker Drive Encryption recovery key\r\n\r\n"
           "To verify that this is the correct recovery key, compare the start of the following "
           "identifier with the identifier value displayed on your PC.\r\n\r\n"
           "Identifier:\r\n\r\n\t" +
           id +
           "\r\n\r\nIf the above identifier matches the one displayed by your PC, then use the "
           "following key to unlock your drive.\r\n\r\nRecovery Key:\r\n\r\n\t" +
           key +
           "\r\n\r\nIf the above identifier doesn't match the one displayed by your PC, then "
           "this isn't the right key to unlock your drive.\r\nTry another recovery key, or "
           "refer to https://go.microsoft.com/fwlink/?LinkID=260589 for additional "
           "assistance.\r\n";
}

// ASCII text as UTF-16 with its byte-order mark, as Windows writes it.
inline std::string Utf16(const std::string& ascii, bool bigEndian = false) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        bytes += bigEndian ? '\0' : c;
        bytes += bigEndian ? c : '\0';
    }
    return bytes;
}

inline std::string WindowsRecoveryKeyFile(const std::string& id, const std::string& key) {
    return Utf16(RecoveryKeyText(id, key));
}

// Hex SHA-256 of the medium's bytes, read in pieces as a reader would.
inline std::string Sha256Of(disk::Medium& medium) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<std::uint8_t> piece(3 << 20);
    std::uint64_t at = 0;
    for (std::size_t n; (n = medium.ReadAt(at, piece.data(), piece.size())) > 0; at += n)
        EVP_DigestUpdate(ctx, piece.data(), n);
    unsigned char digest[32];
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : digest) text += {kHex[b >> 4], kHex[b & 15]};
    return at == medium.Size() ? text : "short read at " + std::to_string(at);
}

}  // namespace pondrake::test
