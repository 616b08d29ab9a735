// The hive's base block, the pages its cells are read from (those replayed
// from the logs, else the file's own through a small cache), and the one gate
// every cell passes before any of its bytes are read.
#include <algorithm>
#include <cstring>

#include "HiveImageParts.h"

namespace pondrake::hive {
namespace {

namespace f = format;

// The file's size up to `limit`, found by reads of one byte: a reader of any
// kind can tell it that way.
std::uint64_t SizeUpTo(ReadSource& file, std::uint64_t known, std::uint64_t limit) {
    // A binary search for the first unreadable offset. It assumes bytes up to `known` exist and
    // that a file readable at an offset is readable everywhere before it; a successful read at
    // limit - 1 ends it at once.
    std::uint8_t byte = 0;
    if (limit <= known || file.ReadAt(limit - 1, &byte, 1) == 1) return limit;
    std::uint64_t readable = known, beyond = limit - 1;  // bytes before `readable` exist
    // Keeps readable below beyond. For a 1000-byte file with known 512 and limit 8192, the search
    // narrows to readable 999 and beyond 1000, and the last read at 999 gives 1000.
    while (beyond - readable > 1) {
        const std::uint64_t mid = readable + (beyond - readable) / 2;
        (file.ReadAt(mid, &byte, 1) == 1 ? readable : beyond) = mid;
    }
    // When even `known` cannot be read, no midpoint ever succeeds and the result is `known`
    // itself.
    return file.ReadAt(readable, &byte, 1) == 1 ? beyond : readable;
}

}  // namespace

// Lower-case hex without leading zeros but always at least one digit: 0x1a0 gives "0x1a0", and 0
// gives "0x0".
std::string Hex(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            text += digits[digit];
            started = true;
        }
    }
    return text;
}

// Latin-1 names widen each byte to one UTF-16 unit; others are UTF-16LE, so an odd length drops
// its last byte (length 7 gives 3 units). Precondition: from + length lies within bytes.
std::u16string DecodeName(const std::vector<std::uint8_t>& bytes, std::size_t from,
                          std::size_t length, bool latin1) {
    std::u16string name;
    if (latin1) {
        name.assign(bytes.begin() + from, bytes.begin() + from + length);
    } else {
        name.resize(length / 2);
        for (std::size_t i = 0; i < name.size(); ++i)
            name[i] = static_cast<char16_t>(Le16(&bytes[from + 2 * i]));
    }
    return name;
}

// XOR of the checksummed header read as 32-bit little-endian words. The results all-ones and zero
// are moved to one less and to 1, so the value compared never takes either.
std::uint32_t HeaderChecksum(const std::uint8_t* header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < f::base::kChecksummed; i += 4) sum ^= Le32(header + i);
    if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
    if (sum == 0) return 1;
    return sum;
}

BaseBlock BaseBlock::Parse(const std::uint8_t* header) {
    BaseBlock block;
    block.primarySequence = Le32(header + f::base::kPrimarySequence);
    block.secondarySequence = Le32(header + f::base::kSecondarySequence);
    block.major = Le32(header + f::base::kMajor);
    block.minor = Le32(header + f::base::kMinor);
    block.fileType = Le32(header + f::base::kFileType);
    block.root = Le32(header + f::base::kRootCell);
    block.binsSize = Le32(header + f::base::kBinsSize);
    block.checksumOk = HeaderChecksum(header) == Le32(header + f::base::kChecksum);
    return block;
}

Image::Image(std::string name, std::unique_ptr<ReadSource> file, std::unique_ptr<ReadSource> log1,
             std::unique_ptr<ReadSource> log2, std::vector<std::string>& warnings)
    : name_(std::move(name)), file_(std::move(file)) {
    Guarded([&] { Open(std::move(log1), std::move(log2), warnings); });
}

void Image::Open(std::unique_ptr<ReadSource> log1, std::unique_ptr<ReadSource> log2,
                 std::vector<std::string>& warnings) {
    std::uint8_t header[f::base::kHeaderSize];
    const std::size_t got = file_->ReadAt(0, header, sizeof header);
    // A short read is not yet damage: fewer than four bytes or a wrong signature means the file is
    // no hive at all, and this is checked before the header's length.
    if (got < 4 || std::memcmp(header + f::base::kSignature, "regf", 4) != 0)
        throw HiveError(name_ + " is not a registry hive");
    if (got < sizeof header) Damaged("the file ends inside its header");
    BaseBlock base = BaseBlock::Parse(header);
    if (base.major != 1)
        throw HiveError(name_ + " is a registry hive of an unknown format (version " +
                        std::to_string(base.major) + "." + std::to_string(base.minor) +
                        "; 1.x is read)");
    if (base.fileType != f::base::kHiveType)
        throw HiveError(name_ + " is a transaction log of a registry hive, not the hive itself");

    // A wrong checksum or unequal sequence numbers mean a write was interrupted, so the logs are
    // replayed.
    const bool dirty = !base.checksumOk || base.primarySequence != base.secondarySequence;
    if (dirty) {
        Replay replay = ReplayLogs(base, log1.get(), log2.get());
        if (!base.checksumOk) {
            if (!replay.logBase)
                Damaged("its header's checksum is wrong and no transaction log restores it");
            // Keeps the larger minor version of the two; minor_ decides whether big-data records
            // are recognised.
            const std::uint32_t keepMinor = base.minor;
            base = *replay.logBase;
            base.minor = std::max(base.minor, keepMinor);
        }
        if (replay.binsSize != 0) base.binsSize = replay.binsSize;
        replayed_ = std::move(replay.pages);
        if (!replay.problem.empty())
            warnings.push_back(name_ + " was not closed cleanly and " + replay.problem +
                               ": recent changes may be missing");
    }
    if (base.binsSize == 0 || base.binsSize % kPageSize != 0)
        Damaged("its header gives an impossible size (" + std::to_string(base.binsSize) +
                " bytes)");
    if (base.root >= base.binsSize) Damaged("its root key lies outside the file");
    root_ = base.root;
    binsSize_ = base.binsSize;
    minor_ = base.minor;
    // The header may claim far more than the file has; only what is really
    // there bounds counts and sizes.
    std::uint64_t inFile = SizeUpTo(*file_, got, std::uint64_t{kBaseBlockSize} + binsSize_);
    // Bytes of bins data the file really has; a file no longer than its base block holds none.
    inFile = inFile > kBaseBlockSize ? inFile - kBaseBlockSize : 0;
    std::uint64_t held = inFile, content = inFile;
    // Replayed pages beyond the file extend what is held: held ends at the last such page, and
    // content counts each one once. For a file holding 4 pages of bins and replayed pages 1 and 6,
    // page 1 is skipped, held becomes 7 pages and content 5.
    for (const auto& [offset, page] : replayed_) {
        if (offset + kPageSize <= inFile) continue;
        held = std::max<std::uint64_t>(held, offset + kPageSize);
        content += kPageSize;
    }
    held_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(held, binsSize_));
    content_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(content, held_));
}

void Image::Damaged(const std::string& what) const {
    throw HiveError(name_ + " is damaged: " + what);
}

// Bounded by binsSize_ in 64 bits, so offset plus size cannot wrap. Copies page by page, and a
// replayed page takes precedence over the file.
void Image::Read(std::uint32_t offset, void* into, std::size_t size) {
    if (static_cast<std::uint64_t>(offset) + size > binsSize_)
        Damaged("a record at " + Hex(offset) + " reaches past the end of the hive data");
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
        const std::uint32_t index = offset / kPageSize;
        const std::size_t within = offset % kPageSize;
        const std::size_t take = std::min(size, kPageSize - within);
        const auto replayed = replayed_.find(index * kPageSize);
        if (replayed != replayed_.end()) {
            std::memcpy(out, replayed->second.data() + within, take);
        } else {
            Page* page = nullptr;
            for (Page& p : cache_)
                if (p.index == index) page = &p;
            // Evicts the least recently used slot. Its index is cleared before the read, so a read
            // that throws leaves no slot claiming a page whose bytes are half replaced.
            if (page == nullptr) {
                page = &*std::min_element(
                    cache_.begin(), cache_.end(),
                    [](const Page& a, const Page& b) { return a.used < b.used; });
                page->index = 0xFFFFFFFFu;
                page->valid =
                    file_->ReadAt(kBaseBlockSize + static_cast<std::uint64_t>(index) * kPageSize,
                                  page->bytes.data(), kPageSize);
                page->index = index;
            }
            page->used = ++clock_;
            // valid is what the file yielded. A page cut off by the end of the file stays cached
            // and fails only reads past its valid bytes.
            if (within + take > page->valid) Damaged("the file is cut short");
            std::memcpy(out, page->bytes.data() + within, take);
        }
        out += take;
        offset += static_cast<std::uint32_t>(take);
        size -= take;
    }
}

// Windows and hivex refuse a cell that is free or off the 8-byte grid; so
// does this, rather than read what a cell no longer holds.
Image::Cell Image::OpenCell(std::uint32_t offset, const char* what) {
    // Bounds use held_, not binsSize_: a cell must start inside what the file or the logs really
    // hold.
    if (offset >= held_ || held_ - offset < f::cell::kMinSize)
        Damaged(std::string(what) + " lies outside the hive data (at " + Hex(offset) + ")");
    if (offset % f::cell::kAlignment != 0)
        Damaged(std::string(what) + " at " + Hex(offset) + " is not on a cell's boundary");
    std::uint8_t raw[f::cell::kSizeField];
    Read(offset, raw, sizeof raw);
    // Negated in 64 bits so the most negative size cannot overflow; zero becomes size 0 and fails
    // the minimum-size check.
    const auto signedSize = static_cast<std::int32_t>(Le32(raw));
    if (signedSize > 0) Damaged(std::string(what) + " at " + Hex(offset) + " is in a free cell");
    const std::uint64_t size = static_cast<std::uint64_t>(-static_cast<std::int64_t>(signedSize));
    if (size < f::cell::kMinSize || size % f::cell::kAlignment != 0 || offset + size > held_)
        Damaged(std::string(what) + " at " + Hex(offset) + " has an impossible size");
    return {offset + f::cell::kSizeField, static_cast<std::uint32_t>(size - f::cell::kSizeField)};
}

// size must fit the cell's data; a size of zero returns an empty vector without reading.
std::vector<std::uint8_t> Image::ReadCell(const Cell& cell, std::size_t size, const char* what) {
    if (size > cell.size)
        Damaged(std::string(what) + " at " + Hex(cell.data - f::cell::kSizeField) +
                " is cut short");
    std::vector<std::uint8_t> bytes(size);
    if (size != 0) Read(cell.data, bytes.data(), size);
    return bytes;
}

std::vector<std::uint8_t> Image::ReadRecord(const Cell& cell, std::uint32_t offset,
                                            const char* signature, std::size_t size,
                                            const char* what) {
    // The signature is checked before the full size, so a small cell of another kind is reported
    // as the wrong record rather than as cut short.
    const std::vector<std::uint8_t> head =
        ReadCell(cell, f::cell::kSignature + f::cell::kSignatureSize, what);
    if (std::memcmp(&head[f::cell::kSignature], signature, f::cell::kSignatureSize) != 0)
        Damaged("the record at " + Hex(offset) + " is not " + what);
    return ReadCell(cell, size, what);
}

}  // namespace pondrake::hive
