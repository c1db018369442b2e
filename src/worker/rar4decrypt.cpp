// The RAR 3.x/4.x side of the decrypting rewrite.

#include "checksum/crc32.h"
#include "worker/rardecrypt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quillet::rardecrypt {

namespace {

// Rewrites a RAR 3.x/4.x volume set as a list of segments that read as one plain, single-volume
// archive. Builder::Run walks the blocks of the volumes in order, joins the parts of split files
// and hands each finished file to Emit, which settles the password and appends a plain header, a
// data segment and a check entry. File data is decrypted here just to judge passwords; the
// segments carry source ranges with key and IV instead. The order of the pushed segments is the
// order of bytes in the new archive. DetectRar4 is a separate, password-free walk over the same
// blocks.
constexpr std::uint8_t kTypeMain = 0x73;
constexpr std::uint8_t kTypeFile = 0x74;
constexpr std::uint8_t kTypeService = 0x7A;
constexpr std::uint8_t kTypeEnd = 0x7B;

// The one flag of the first volume's main header that Run carries over into the new main header.
constexpr unsigned kMainSolid = 0x0008;
constexpr unsigned kMainHeadersEncrypted = 0x0080;

constexpr unsigned kFileSplitBefore = 0x0001;
constexpr unsigned kFileSplitAfter = 0x0002;
constexpr unsigned kFileEncrypted = 0x0004;
// A directory has all three bits set. Fewer set bits do not make one, so Emit compares with the
// whole mask.
constexpr unsigned kFileDirectoryMask = 0x00E0;
// Two more 4-byte fields, the high halves of the packed and unpacked sizes, then follow the 32
// fixed bytes.
constexpr unsigned kFileLarge = 0x0100;
constexpr unsigned kFileSalt = 0x0400;
constexpr unsigned kHasData = 0x8000;

constexpr unsigned kEndMoreVolumes = 0x0001;

// Given as a number because the signature's last byte is zero, and the array below has a
// terminator on top of that.
constexpr std::size_t kSignatureSize = 7;
constexpr std::size_t kFileFixed = 32; // fixed fields of a file header, up to the attributes
constexpr std::uint8_t kStored = 0x30;
constexpr std::uint8_t kFirstAesVersion = 29;
// Stored files up to this size are decrypted whole to judge a password candidate by their CRC.
constexpr std::uint64_t kCrcJudgeLimit = 64ull << 20;

constexpr char kSignature[] = "Rar!\x1A\x07\x00";

// One block header in the clear. `dataAt` is an offset into the volume, not into `bytes`, and
// `bytes` ends where the header ends, without cipher padding.
struct Header {
    std::vector<std::uint8_t> bytes;
    std::uint8_t type = 0;
    unsigned flags = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t dataAt = 0;

    // The bytes may have come from an encrypted header, so they are wiped before the memory is
    // given back.
    ~Header() { WipeBytes(bytes.data(), bytes.size()); }
};

// End lets Run finish a volume normally, while Damaged and BadCrc both fail it. With a password,
// BadCrc is also the result when the decrypted size makes no sense, which is what a wrong key
// tends to give.
enum class ReadResult { Ok, End, Damaged, BadCrc };

unsigned Le16(const std::uint8_t* p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

// A whole file, possibly spread over volumes: the fields come from its first part, while `ranges`,
// `dataTotal` and `crc` are updated as later parts are found.
struct FileInfo {
    unsigned flags = 0;
    std::uint64_t packed = 0; // of the first part
    std::uint64_t unpacked = 0;
    std::uint8_t hostOs = 0;
    std::uint32_t crc = 0;
    std::uint32_t time = 0;
    std::uint8_t version = 0;
    std::uint8_t method = 0;
    std::uint32_t attributes = 0;
    std::string name;
    std::string rest; // what follows the name and salt: extended times
    std::uint8_t salt[kRar4SaltSize]{};
    std::vector<RarSourceRange> ranges;
    std::uint64_t dataTotal = 0;
};

// Offsets count from the start of the block, its CRC included. `p` never passes `size`, because
// each step is checked before it is taken, so `size - p` cannot wrap around.
bool ParseFile(const Header& header, FileInfo& file)
{
    const std::uint8_t* b = header.bytes.data();
    const std::size_t size = header.bytes.size();
    std::size_t p = kFileFixed;
    if (size < kFileFixed)
        return false;
    file.flags = header.flags;
    file.packed = Le32(b + 7);
    file.unpacked = Le32(b + 11);
    file.hostOs = b[15];
    file.crc = Le32(b + 16);
    file.time = Le32(b + 20);
    file.version = b[24];
    file.method = b[25];
    const std::size_t nameSize = Le16(b + 26);
    file.attributes = Le32(b + 28);
    // The high halves sit between the fixed fields and the name, so they have to be stepped over
    // before the name is read.
    if (header.flags & kFileLarge) {
        if (size - p < 8)
            return false;
        file.packed |= std::uint64_t(Le32(b + p)) << 32;
        file.unpacked |= std::uint64_t(Le32(b + p + 4)) << 32;
        p += 8;
    }
    if (nameSize > size - p)
        return false;
    file.name.assign(reinterpret_cast<const char*>(b + p), nameSize);
    p += nameSize;
    if (header.flags & kFileSalt) {
        if (size - p < kRar4SaltSize)
            return false;
        std::memcpy(file.salt, b + p, kRar4SaltSize);
        p += kRar4SaltSize;
    }
    // Kept as raw bytes and written back unchanged by FileHeader. The salt before it is left out,
    // since the new header no longer has one.
    file.rest.assign(reinterpret_cast<const char*>(b + p), size - p);
    return true;
}

// The name as a prompt shows it: names in the archiver's Unicode form keep a plain part first.
std::string ShownName(const std::string& name)
{
    // Without a zero byte, find gives npos and substr keeps the whole name.
    return BaseName(name.substr(0, name.find('\0')));
}

// Puts the common 7 bytes before `fields`: CRC, type, flags and size. The size counts those 7 too,
// so 6 bytes of fields give 13. The CRC is the low half of a CRC-32 over everything after itself,
// which is why it is computed last and put in front.
std::string Block(std::uint8_t type, unsigned flags, const std::string& fields)
{
    std::string header;
    header.push_back(static_cast<char>(type));
    PutLe(header, flags, 2);
    PutLe(header, fields.size() + 7, 2);
    header += fields;
    std::string out;
    PutLe(out, Crc32(header.data(), header.size()) & 0xFFFF, 2);
    return out + header;
}

// Describes the file as one unencrypted, unsplit part with `dataSize` bytes of data. The size must
// match the segment that follows, or a reader would look for the next block in the wrong place.
std::string FileHeader(const FileInfo& file, std::uint64_t dataSize)
{
    unsigned flags = file.flags & ~(kFileSplitBefore | kFileSplitAfter | kFileEncrypted | kFileSalt | kFileLarge);
    flags |= kHasData;
    // Decided afresh, since joined parts can pass 4 GiB when no single part did: two parts of 3
    // GiB give 0x180000000, written as low half 0x80000000 and high half 1.
    const bool large = dataSize > 0xFFFFFFFFu || file.unpacked > 0xFFFFFFFFu;
    if (large)
        flags |= kFileLarge;
    std::string fields;
    PutLe(fields, dataSize & 0xFFFFFFFFu, 4);
    PutLe(fields, file.unpacked & 0xFFFFFFFFu, 4);
    fields.push_back(static_cast<char>(file.hostOs));
    PutLe(fields, file.crc, 4);
    PutLe(fields, file.time, 4);
    fields.push_back(static_cast<char>(file.version));
    fields.push_back(static_cast<char>(file.method));
    PutLe(fields, file.name.size(), 2);
    PutLe(fields, file.attributes, 4);
    if (large) {
        PutLe(fields, dataSize >> 32, 4);
        PutLe(fields, file.unpacked >> 32, 4);
    }
    fields += file.name;
    fields += file.rest;
    return Block(kTypeFile, flags, fields);
}

// Holds references to the caller's objects, so it must not outlive them. It is made for a single
// Run, which appends to `m_out` from the start.
class Builder {
public:
    Builder(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
            RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options)
        : m_volumes(volumes)
        , m_archiveName(archiveName)
        , m_choose(choose)
        , m_keys(keys)
        , m_out(out)
        , m_options(options)
    {
    }
    ~Builder()
    {
        WipeString(m_headerPassword);
        WipeString(m_filePassword);
    }

    RarDecryptResult Run();

private:
    // Gives the key for a password and salt, or null once too many different salts have been seen.
    // Passwords are not counted, only salts. With a limit of 2, a third salt raises the count to 3
    // and fails, while the two known salts go on working; a count above the limit is how callers
    // tell this from a wrong password.
    const Rar4Key* Derive(const std::string& password, const std::uint8_t* salt)
    {
        const std::string id(reinterpret_cast<const char*>(salt), kRar4SaltSize);
        if (std::find(m_salts.begin(), m_salts.end(), id) == m_salts.end()) {
            if (++m_derivations > m_options.maxDerivations)
                return nullptr;
            m_salts.push_back(id);
        }
        return m_keys.Rar4(password, salt);
    }
    ReadResult ReadHeader(std::size_t volume, std::uint64_t at, const std::string* password, Header& header);
    RarDecryptResult HeaderPassword(std::size_t volume, std::uint64_t firstAt);
    bool Emit(FileInfo& file);
    bool Fail(FileInfo& file, const std::string& why);
    void Literal(std::string bytes)
    {
        RarSegment segment;
        // Taken before the move, after which the size of `bytes` can no longer be relied on.
        segment.length = bytes.size();
        segment.bytes = std::move(bytes);
        m_out.segments.push_back(std::move(segment));
    }

    RarVolumeSource& m_volumes;
    const std::string& m_archiveName;
    const RarPasswordChooser& m_choose;
    RarKeyCache& m_keys;
    RarVirtualArchive& m_out;
    const RarDecryptOptions& m_options;
    std::string m_headerPassword; // set while headers are encrypted
    // The password of the file last emitted; it is wiped before the next encrypted file asks for
    // one.
    std::string m_filePassword;
    std::vector<std::string> m_salts;
    std::size_t m_derivations = 0;
};

// Reads the block at `at` and checks it. With a password, the block is a salt followed by AES-CBC
// data padded to 16 bytes, so the first cipher block is decrypted to learn the size, and then the
// whole header is decrypted from its start.
ReadResult Builder::ReadHeader(std::size_t volume, std::uint64_t at, const std::string* password, Header& header)
{
    const std::uint64_t size = m_volumes.Size(volume);
    if (at >= size)
        return ReadResult::End;
    const Rar4Key* key = nullptr;
    std::uint64_t bodyAt = at;
    std::uint8_t first[16];
    std::uint8_t iv[16];
    if (password) {
        std::uint8_t salt[kRar4SaltSize];
        // Even the smallest encrypted header takes the salt and one cipher block.
        if (size - at < kRar4SaltSize + 16)
            return ReadResult::Damaged; // a cut header
        if (!m_volumes.Read(volume, at, salt, sizeof salt) || !m_volumes.Read(volume, at + 8, first, 16))
            return ReadResult::Damaged;
        key = Derive(*password, salt);
        if (!key)
            return ReadResult::Damaged;
        // Working on a copy leaves the shared key's IV as it is; the second pass below starts at
        // the same block and needs it again.
        std::memcpy(iv, key->iv.data(), 16);
        if (!AesCbcDecrypt(key->key.data(), 16, iv, first, first, 16))
            return ReadResult::Damaged;
        bodyAt = at + kRar4SaltSize;
    } else {
        if (size - at < 7)
            return size - at == 1 ? ReadResult::End : ReadResult::Damaged; // a stray trailing byte
        if (!m_volumes.Read(volume, at, first, 7))
            return ReadResult::Damaged;
    }
    // From here on a senseless size under a password is reported as BadCrc, because the key may
    // simply be wrong.
    const std::size_t total = Le16(first + 5);
    if (total < 7)
        return password ? ReadResult::BadCrc : ReadResult::Damaged;
    // Rounds up to whole cipher blocks: a header of 50 bytes takes 64 in the volume, one of 64
    // takes 64.
    const std::size_t stored = password ? (total + 15) & ~std::size_t(15) : total;
    if (stored > size - bodyAt)
        return password ? ReadResult::BadCrc : ReadResult::Damaged;
    header.bytes.assign(stored, 0);
    if (!m_volumes.Read(volume, bodyAt, header.bytes.data(), stored))
        return ReadResult::Damaged;
    if (password) {
        std::memcpy(iv, key->iv.data(), 16);
        if (!AesCbcDecrypt(key->key.data(), 16, iv, header.bytes.data(), header.bytes.data(), stored))
            return ReadResult::Damaged;
    }
    // Drops the padding, so that the CRC and ParseFile see the header alone.
    header.bytes.resize(total);
    const std::uint8_t* b = header.bytes.data();
    header.type = b[2];
    header.flags = Le16(b + 3);
    // Every block's CRC is checked, also of types passed over: a damaged type byte would otherwise
    // make a file header into a block to skip. (AES archives come from RAR 3.x on, which writes
    // none of the RAR 2.x blocks whose checksums cover less.)
    if ((Crc32(b + 2, total - 2) & 0xFFFF) != Le16(b))
        return ReadResult::BadCrc;
    // Data begins after the padded header, hence `stored` and not `total`.
    header.dataAt = bodyAt + stored;
    header.dataSize = 0;
    if (header.flags & kHasData) {
        if (total < 11)
            return ReadResult::Damaged;
        header.dataSize = Le32(b + 7);
        // Other block types have no high half at this place, so the flag is heeded just for file
        // and service blocks.
        if ((header.type == kTypeFile || header.type == kTypeService) && (header.flags & kFileLarge)) {
            if (total < kFileFixed + 8)
                return ReadResult::Damaged;
            header.dataSize |= std::uint64_t(Le32(b + kFileFixed)) << 32;
        }
    }
    // `dataAt` is at most `size` after the check on `stored`, so this cannot wrap. It also ensures
    // that the next block's offset stays within the volume.
    if (header.dataSize > size - header.dataAt)
        return ReadResult::Damaged;
    return ReadResult::Ok;
}

// Called for each volume whose headers are encrypted, with the offset of the first block after the
// main header.
RarDecryptResult Builder::HeaderPassword(std::size_t volume, std::uint64_t firstAt)
{
    // No check value: the first encrypted header's CRC tells a right password from a wrong one.
    const auto fits = [&](const std::string& password) {
        Header header;
        return ReadHeader(volume, firstAt, &password, header) == ReadResult::Ok ? RarPasswordFit::Match
                                                                              : RarPasswordFit::NoMatch;
    };
    // A password that opened an earlier volume is tried first, so the chooser is asked again only
    // when it does not fit this one.
    if (m_headerPassword.empty() || fits(m_headerPassword) != RarPasswordFit::Match) {
        WipeString(m_headerPassword);
        m_headerPassword = m_choose(m_archiveName, fits);
    }
    if (m_headerPassword.empty())
        return {RarDecryptStatus::NoPassword, kRarNoPasswordText};
    // Has to come before the last test: past the limit Derive fails, and `fits` would report even
    // a right password as wrong.
    if (m_derivations > m_options.maxDerivations)
        return {RarDecryptStatus::Unsupported, kRarUnsupportedText};
    // The chooser's answer is tested here too, so nothing is assumed about whether it used `fits`.
    if (fits(m_headerPassword) != RarPasswordFit::Match)
        return {RarDecryptStatus::WrongPassword, kRarWrongPasswordOrDamagedText};
    return {};
}

// Ends the new archive at this file: its header is written with no data, and the reason goes into
// its entry. The false is passed on by Emit and makes Run stop, yet Run still completes the
// archive and returns normally.
bool Builder::Fail(FileInfo& file, const std::string& why)
{
    RarEntryCheck check;
    check.name = file.name;
    check.failure = why;
    Literal(FileHeader(file, 0));
    m_out.entries.push_back(std::move(check));
    return false;
}

// Adds one complete file to the output. Nothing is appended until the password is settled, so a
// failure leaves just what Fail writes.
bool Builder::Emit(FileInfo& file)
{
    RarEntryCheck check;
    check.name = file.name;
    const bool directory = (file.flags & kFileDirectoryMask) == kFileDirectoryMask;
    RarSegment data;
    data.ranges = file.ranges;
    // The number of data bytes the new archive holds; less than the packed total when a stored
    // file's padding is cut off.
    std::uint64_t exact = file.dataTotal;
    // A file without data has nothing to decrypt, so no password is asked for even if it is marked
    // encrypted.
    if ((file.flags & kFileEncrypted) && file.dataTotal > 0) {
        if (file.version < kFirstAesVersion || !(file.flags & kFileSalt))
            return Fail(file, kRarUnsupportedText);
        if (file.dataTotal % 16 != 0)
            return Fail(file, kRarDamagedText);
        const bool stored = file.method == kStored;
        // Padding is 0 to 15 bytes. With 112 packed, 100 unpacked is accepted with 12 bytes of
        // padding, and 90 is refused. The first test keeps the subtraction from wrapping.
        if (stored && (file.unpacked > file.dataTotal || file.dataTotal - file.unpacked >= 16))
            return Fail(file, kRarDamagedText);
        // The archive holds no password check. Stored data is zero-padded to whole blocks, though,
        // so where there is padding a wrong key shows in the last block; and a stored file of
        // moderate size can be decrypted whole and judged by its CRC.
        const std::size_t padding = stored ? static_cast<std::size_t>(file.dataTotal - file.unpacked) : 0;
        // NoMatch is a proven misfit, Match a proven fit by CRC, and Unknown means that nothing
        // could be told. Compressed data gives Unknown, since it is not unpacked here.
        const auto fits = [&](const std::string& password) {
            const Rar4Key* key = Derive(password, file.salt);
            if (!key)
                return RarPasswordFit::NoMatch;
            if (!stored)
                return RarPasswordFit::Unknown;
            CipherStream stream(m_volumes, file.ranges, key->key.data(), 16, key->iv.data());
            // A cheap test before the CRC: with 12 bytes of padding, the last 12 of the final 16
            // decrypted bytes must be zero.
            if (padding > 0) {
                std::uint8_t last[16];
                if (!stream.Read(file.dataTotal - 16, last, 16))
                    return RarPasswordFit::NoMatch;
                const bool zeros =
                    std::all_of(last + 16 - padding, last + 16, [](std::uint8_t b) { return b == 0; });
                WipeBytes(last, sizeof last);
                if (!zeros)
                    return RarPasswordFit::NoMatch;
            }
            if (file.unpacked > kCrcJudgeLimit)
                return RarPasswordFit::Unknown;
            std::vector<std::uint8_t> chunk(4096); // the most one stream read gives
            std::uint32_t crc = 0;
            bool readable = true;
            // Whole cipher blocks are read; the padding past the file's length is left out.
            for (std::uint64_t at = 0; readable && at < file.unpacked;) {
                const std::size_t length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file.dataTotal - at));
                readable = stream.Read(at, chunk.data(), length);
                crc = Crc32(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, file.unpacked - at)), crc);
                at += length;
            }
            WipeBytes(chunk.data(), chunk.size());
            return readable && crc == file.crc ? RarPasswordFit::Match : RarPasswordFit::NoMatch;
        };
        WipeString(m_filePassword);
        m_filePassword = m_choose(ShownName(file.name), fits);
        if (m_filePassword.empty())
            return Fail(file, kRarNoPasswordText);
        // Unknown is let through, as for compressed data there is no better answer. A used-up
        // derivation limit also shows as NoMatch, so the count picks the message.
        if (fits(m_filePassword) == RarPasswordFit::NoMatch)
            return Fail(file, m_derivations > m_options.maxDerivations ? kRarUnsupportedText
                                                                        : kRarWrongPasswordOrDamagedText);
        const Rar4Key* key = Derive(m_filePassword, file.salt);
        if (!key)
            return Fail(file, kRarUnsupportedText);
        if (stored)
            exact = file.unpacked;
        data.keySize = 16;
        // Key and IV are copied, so the segment does not depend on the key cache.
        std::memcpy(data.key.data(), key->key.data(), 16);
        data.iv = key->iv;
        // Left false only when the same password has already opened the encrypted headers, where a
        // CRC confirmed it.
        check.passwordUnverified = m_headerPassword.empty() || m_filePassword != m_headerPassword;
    }
    if (!directory)
        check.crc = file.crc;
    // The header must go in before the data segment, as the segments are laid end to end.
    Literal(FileHeader(file, exact));
    if (exact > 0) {
        data.length = exact;
        m_out.segments.push_back(std::move(data));
    }
    m_out.entries.push_back(std::move(check));
    return true;
}

// Returns an error for damage in the block structure or a failed header password. A file that Emit
// refuses is not an error here: the archive is closed after it.
RarDecryptResult Builder::Run()
{
    Literal(std::string(kSignature, kSignatureSize));
    // The main header's place is kept as an index, since a pointer would not survive the vector
    // growing.
    const std::size_t mainAt = m_out.segments.size();
    Literal(std::string());
    unsigned mainFlags = 0;
    std::unique_ptr<FileInfo> open;
    std::size_t headers = 0;
    bool more = true;
    bool stop = false;
    for (std::size_t volume = 0; volume < m_volumes.Count() && more && !stop; ++volume) {
        m_out.volumesRead = volume + 1;
        // Must be announced anew by each volume, through its end block or a file that goes on.
        more = false;
        char signature[kSignatureSize];
        if (m_volumes.Size(volume) < kSignatureSize || !m_volumes.Read(volume, 0, signature, kSignatureSize) ||
            std::memcmp(signature, kSignature, kSignatureSize) != 0)
            return {RarDecryptStatus::Damaged, kRarDamagedText};
        Header main;
        if (ReadHeader(volume, kSignatureSize, nullptr, main) != ReadResult::Ok || main.type != kTypeMain)
            return {RarDecryptStatus::Damaged, kRarDamagedText};
        if (volume == 0)
            mainFlags = main.flags;
        std::uint64_t at = main.dataAt + main.dataSize;
        const bool encrypted = (main.flags & kMainHeadersEncrypted) != 0;
        if (encrypted) {
            const RarDecryptResult chosen = HeaderPassword(volume, at);
            if (chosen.status != RarDecryptStatus::Ok)
                return chosen;
        }
        for (;;) {
            // Counts over all volumes together, so the limit bounds the whole walk.
            if (++headers > m_options.maxHeaders)
                return {RarDecryptStatus::Damaged, kRarDamagedText};
            Header header;
            const ReadResult read = ReadHeader(volume, at, encrypted ? &m_headerPassword : nullptr, header);
            if (read == ReadResult::End)
                break;
            if (read != ReadResult::Ok)
                return {RarDecryptStatus::Damaged, kRarDamagedText};
            // Set before the type is looked at, so that the `continue` statements below go on at
            // the next block.
            at = header.dataAt + header.dataSize;
            if (header.type == kTypeEnd) {
                more = (header.flags & kEndMoreVolumes) != 0;
                break;
            }
            if (header.type != kTypeFile)
                continue; // comments, recovery records, other service blocks
            FileInfo file;
            if (!ParseFile(header, file))
                return {RarDecryptStatus::Damaged, kRarDamagedText};
            const RarSourceRange range{volume, header.dataAt, header.dataSize};
            // A continuing part is accepted only for the file left open, matched by name; a fresh
            // file may not start while one is open.
            if (header.flags & kFileSplitBefore) {
                if (!open || open->name != file.name)
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                open->ranges.push_back(range);
                open->dataTotal += header.dataSize;
                open->crc = file.crc; // the last part holds the whole file's CRC
            } else {
                if (open)
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                file.ranges.push_back(range);
                file.dataTotal = header.dataSize;
                open = std::make_unique<FileInfo>(std::move(file));
            }
            if (header.flags & kFileSplitAfter) {
                more = true; // the next volume holds the rest even without an end block
                continue;
            }
            // Moving it out leaves `open` null, which the next file's start relies on. Both
            // branches above have made sure that it is set here.
            std::unique_ptr<FileInfo> done = std::move(open);
            if (!Emit(*done)) {
                stop = true;
                break;
            }
        }
    }
    // True when a file still lacks its last part, or when more volumes were announced than there
    // are. A stop by Emit is not counted, as its entry already carries the reason.
    if (!stop && (open || (more && m_out.volumesRead == m_volumes.Count())))
        m_out.endedEarly = true;
    std::string mainFields(6, '\0'); // reserved fields
    RarSegment& mainSegment = m_out.segments[mainAt];
    // The block comes to 13 bytes. Masking drops the encrypted-headers flag, which would no longer
    // be true.
    mainSegment.bytes = Block(kTypeMain, mainFlags & kMainSolid, mainFields);
    mainSegment.length = mainSegment.bytes.size();
    // An end block without the more-volumes flag. The length is passed because the bytes include
    // zeros.
    Literal(std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7));
    return {};
}

} // namespace

namespace {

// What one volume's headers say, from its main header on; damage ends the walk with what was seen.
RarEncryption DetectRar4Volume(RarVolumeSource& volumes, std::size_t volume)
{
    std::uint8_t head[7];
    const std::uint64_t size = volumes.Size(volume);
    // `head` first holds the signature and is then reused for the main header's 7 common bytes.
    if (size < kSignatureSize + 7 || !volumes.Read(volume, 0, head, kSignatureSize) ||
        std::memcmp(head, kSignature, kSignatureSize) != 0 || !volumes.Read(volume, kSignatureSize, head, 7))
        return RarEncryption::None;
    if (head[2] != kTypeMain)
        return RarEncryption::None;
    // Decided first, because the blocks after an encrypted-headers main header cannot be read
    // without a password.
    if (Le16(head + 3) & kMainHeadersEncrypted)
        return RarEncryption::Headers;
    std::uint64_t at = kSignatureSize + Le16(head + 5);
    // The order of the conditions matters: `at < size` keeps `size - at` from wrapping.
    for (int headers = 0; headers < 100000 && at < size && size - at >= 7; ++headers) {
        if (!volumes.Read(volume, at, head, 7))
            return RarEncryption::None;
        const unsigned flags = Le16(head + 3);
        const std::size_t headSize = Le16(head + 5);
        if (headSize < 7)
            return RarEncryption::None;
        std::uint64_t dataSize = 0;
        if (flags & kHasData) {
            std::uint8_t add[4];
            if (headSize < 11 || !volumes.Read(volume, at + 7, add, 4))
                return RarEncryption::None;
            dataSize = Le32(add);
        }
        // The first encrypted file settles the answer for this volume.
        if (head[2] == kTypeFile && (flags & kFileEncrypted))
            return RarEncryption::Files;
        if (head[2] == kTypeEnd)
            break;
        at += headSize + dataSize;
    }
    return RarEncryption::None;
}

} // namespace

RarEncryption DetectRar4(RarVolumeSource& volumes)
{
    return DetectInEveryVolume(volumes, DetectRar4Volume);
}

// The builder lives for this call alone, and its destructor wipes the passwords. When the result
// is an error, `out` may already hold some segments.
RarDecryptResult BuildRar4(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
                           RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options)
{
    Builder builder(volumes, archiveName, choose, keys, out, options);
    return builder.Run();
}

} // namespace quillet::rardecrypt
