// Transaction logs of the format Windows writes since 8.1: a header like the
// hive's, then "HvLE" entries, each a run of pages with two Marvin32 hashes.
#include <algorithm>
#include <cstring>

#include "HiveImage.h"

namespace pondrake::hive {
namespace {

namespace f = format;

// Each log starts with one sector holding its header, so entries begin at this offset and each
// entry's size must be a whole number of sectors.
constexpr std::uint32_t kLogSector = f::hvle::kLogSector;
constexpr std::uint32_t kEntryHeader = f::hvle::kHeaderSize;
constexpr std::uint32_t kNewLogType = f::base::kNewLogType;
// These file types are reported as the older log format, which is not replayed, rather than as
// broken logs.
constexpr std::uint32_t kOldLogTypes[] = {1, 2};

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls below use 20, 9, 27 and
// 19.
std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

class Marvin {
public:
    explicit Marvin(std::uint64_t seed)
        : lo_(static_cast<std::uint32_t>(seed)), hi_(static_cast<std::uint32_t>(seed >> 32)) {}

    // Whole 4-byte groups only, except in the last call.
    void Add(const std::uint8_t* data, std::size_t size) {
        // Each 4-byte group is read little-endian and added to the low half before one mixing
        // round.
        for (; size >= 4; data += 4, size -= 4) {
            lo_ += Le32(data);
            Mix();
        }
        // Any bytes left over replace the previous tail, so only the last call may leave a partial
        // group.
        tail_.assign(data, data + size);
    }

    std::uint64_t Finish() {
        // The tail of 0 to 3 bytes is padded with the byte 0x80 just past it. For example, a tail
        // of {0x11, 0x22} gives 0x80 << 16 | 0x2211 = 0x802211.
        std::uint32_t last = 0x80u << (8 * tail_.size());
        for (std::size_t i = 0; i < tail_.size(); ++i) last |= std::uint32_t{tail_[i]} << (8 * i);
        lo_ += last;
        Mix();
        Mix();
        return (static_cast<std::uint64_t>(hi_) << 32) | lo_;
    }

private:
    void Mix() {
        hi_ ^= lo_;
        lo_ = Rotl(lo_, 20);
        lo_ += hi_;
        hi_ = Rotl(hi_, 9);
        hi_ ^= lo_;
        lo_ = Rotl(lo_, 27);
        lo_ += hi_;
        hi_ = Rotl(hi_, 19);
    }

    std::uint32_t lo_, hi_;
    std::vector<std::uint8_t> tail_;
};

struct Log {
    ReadSource* file;
    BaseBlock base;
};

enum class LogState { Missing, Usable, OldFormat, Broken };

// Fills base only once the sector is read and carries the "regf" signature. The old types are told
// apart before the checksum, so an old log is named as such even if its checksum fails.
LogState Check(ReadSource* file, BaseBlock& base) {
    if (file == nullptr) return LogState::Missing;
    std::uint8_t header[kLogSector];
    if (file->ReadAt(0, header, sizeof header) < sizeof header ||
        std::memcmp(header, "regf", 4) != 0)
        return LogState::Broken;
    base = BaseBlock::Parse(header);
    if (std::find(std::begin(kOldLogTypes), std::end(kOldLogTypes), base.fileType) !=
        std::end(kOldLogTypes))
        return LogState::OldFormat;
    if (base.fileType != kNewLogType || !base.checksumOk || base.major != 1)
        return LogState::Broken;
    return LogState::Usable;
}

// The entry's bytes after its header hash to Hash-1, its first 32 bytes to Hash-2.
bool HashesHold(ReadSource& file, std::uint64_t at, std::uint32_t size,
                const std::uint8_t* header) {
    Marvin body(kLogHashSeed);
    // The 64 KB chunk is a multiple of 4, so only the last Add can leave a partial group, as
    // Marvin requires.
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::uint32_t done = kEntryHeader; done < size;) {
        const std::size_t want = std::min<std::size_t>(chunk.size(), size - done);
        if (file.ReadAt(at + done, chunk.data(), want) != want) return false;
        body.Add(chunk.data(), want);
        done += static_cast<std::uint32_t>(want);
    }
    if (body.Finish() != Le64(header + f::hvle::kBodyHash)) return false;
    Marvin head(kLogHashSeed);
    head.Add(header, f::hvle::kHeadHashed);
    return head.Finish() == Le64(header + f::hvle::kHeadHash);
}

}  // namespace

std::uint64_t Marvin32(std::uint64_t seed, const std::uint8_t* data, std::size_t size) {
    Marvin marvin(seed);
    marvin.Add(data, size);
    return marvin.Finish();
}

Replay ReplayLogs(const BaseBlock& primary, ReadSource* log1, ReadSource* log2) {
    Replay replay;
    std::vector<Log> logs;
    bool oldFormat = false;
    // Missing and broken logs are dropped here without a message. Only the old-format case changes
    // the problem reported when no log is usable.
    for (ReadSource* file : {log1, log2}) {
        BaseBlock base;
        switch (Check(file, base)) {
            case LogState::Usable: logs.push_back({file, base}); break;
            case LogState::OldFormat: oldFormat = true; break;
            default: break;
        }
    }
    if (logs.empty()) {
        replay.problem = oldFormat ? "its transaction logs are of the format before Windows 8.1, "
                                     "which is not replayed"
                                   : "no usable transaction log is beside it";
        return replay;
    }
    // The older log first: the newer one goes on where it ends.
    std::stable_sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
        return a.base.primarySequence < b.base.primarySequence;
    });
    replay.logBase = logs.back().base;

    bool started = false;
    std::uint32_t last = 0;
    bool broken = false;
    for (const Log& log : logs) {
        if (broken) break;
        // The loop ends at the first short read or missing "HvLE" signature, which marks the end
        // of this log's entries.
        for (std::uint64_t at = kLogSector;;) {
            std::uint8_t header[kEntryHeader];
            if (log.file->ReadAt(at, header, sizeof header) < sizeof header ||
                std::memcmp(header, "HvLE", 4) != 0)
                break;
            const std::uint32_t size = Le32(header + f::hvle::kSize);
            const std::uint32_t sequence = Le32(header + f::hvle::kSequence);
            const std::uint32_t binsSize = Le32(header + f::hvle::kBinsSize);
            const std::uint32_t count = Le32(header + f::hvle::kPageCount);
            // The first applied entry may be any at or past the primary's secondary sequence;
            // after that, each must follow the last one exactly. For example, with secondary 7 and
            // entries 5, 6, 7, 8, entries 5 and 6 are skipped and 7 then 8 are applied.
            const bool wanted =
                started ? sequence == last + 1 : sequence >= primary.secondarySequence;
            // The count check bounds the refs buffer by the entry's own size. A malformed entry
            // that is not wanted only ends this log, without marking it broken.
            const bool shaped = size % kLogSector == 0 && size >= kEntryHeader &&
                                count <= (size - kEntryHeader) / f::hvle::kPageRefSize &&
                                binsSize % kPageSize == 0 && binsSize != 0;
            if (!shaped) {
                broken = wanted;
                break;
            }
            if (!wanted) {
                // Older entries already in the hive; a gap ends this log.
                if (started) break;
                at += size;
                continue;
            }
            if (!HashesHold(*log.file, at, size, header)) {
                broken = true;
                break;
            }
            std::vector<std::uint8_t> refs(count * f::hvle::kPageRefSize);
            if (log.file->ReadAt(at + kEntryHeader, refs.data(), refs.size()) != refs.size()) {
                broken = true;
                break;
            }
            std::uint64_t pageAt = at + kEntryHeader + refs.size();
            bool fits = true;
            // Pages are collected apart from replay.pages, so an entry that fails part way
            // contributes nothing.
            std::map<std::uint32_t, std::vector<std::uint8_t>> pages;
            for (std::uint32_t i = 0; i < count && fits; ++i) {
                const std::uint8_t* ref = &refs[f::hvle::kPageRefSize * i];
                const std::uint32_t offset = Le32(ref + f::hvle::kPageRefOffset);
                const std::uint32_t length = Le32(ref + f::hvle::kPageRefLength);
                // The sum is taken in 64 bits so a huge offset cannot wrap. The last test keeps
                // the page data inside the entry's own bytes.
                fits = offset % kPageSize == 0 && length % kPageSize == 0 &&
                       std::uint64_t{offset} + length <= binsSize && pageAt + length <= at + size;
                for (std::uint32_t done = 0; fits && done < length; done += kPageSize) {
                    std::vector<std::uint8_t> page(kPageSize);
                    fits = log.file->ReadAt(pageAt + done, page.data(), kPageSize) == kPageSize;
                    pages[offset + done] = std::move(page);
                }
                pageAt += length;
            }
            if (!fits) {
                broken = true;
                break;
            }
            // A later entry's page replaces an earlier one at the same offset.
            for (auto& [offset, page] : pages) replay.pages[offset] = std::move(page);
            started = true;
            last = sequence;
            replay.binsSize = binsSize;
            at += size;
        }
    }
    // A log that simply ends, or holds no wanted entries, is not a problem; only a wanted entry
    // that fails its checks is.
    if (broken) replay.problem = "an entry of its transaction logs fails its checks";
    return replay;
}

}  // namespace pondrake::hive
