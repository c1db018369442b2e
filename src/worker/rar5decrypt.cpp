// The RAR 5.0 side of the decrypting rewrite.

#include "repair/crc32.h"
#include "worker/rardecrypt.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quillet::rardecrypt {

namespace {

constexpr std::uint64_t kTypeMain = 1;
constexpr std::uint64_t kTypeFile = 2;
constexpr std::uint64_t kTypeCrypt = 4;
constexpr std::uint64_t kTypeEnd = 5;

constexpr std::uint64_t kHeadExtra = 0x01;
constexpr std::uint64_t kHeadData = 0x02;
constexpr std::uint64_t kHeadSplitBefore = 0x08;
constexpr std::uint64_t kHeadSplitAfter = 0x10;

constexpr std::uint64_t kFileDirectory = 0x01;
constexpr std::uint64_t kFileTime = 0x02;
constexpr std::uint64_t kFileCrc = 0x04;
constexpr std::uint64_t kFileSizeUnknown = 0x08;

constexpr std::uint64_t kArchiveSolid = 0x04;
constexpr std::uint64_t kEndMoreVolumes = 0x01;

constexpr std::uint64_t kRecordCrypt = 1;
constexpr std::uint64_t kRecordHash = 2;

constexpr std::uint64_t kCryptCheck = 0x01;
constexpr std::uint64_t kCryptKeyedSums = 0x02;

constexpr std::size_t kSignatureSize = 8;

// One header as it reads in plain text.
struct Header {
    std::vector<std::uint8_t> bytes; // CRC, size, body
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extraSize = 0;
    std::uint64_t dataSize = 0;
    std::size_t fields = 0;     // where the type's own fields start
    std::uint64_t dataAt = 0;   // offset of the data area in its volume

    ~Header() { WipeBytes(bytes.data(), bytes.size()); }
};

enum class ReadResult { Ok, End, Damaged, BadCrc };

struct Crypt {
    std::uint64_t version = 0;
    std::uint64_t flags = 0;
    unsigned kdf = 0;
    std::uint8_t salt[kRar5SaltSize]{};
    std::uint8_t iv[kRar5IvSize]{};
    std::uint8_t check[kRar5CheckSize]{};
};

// The fields of a file header, kept to write it again.
struct FileInfo {
    std::uint64_t headerFlags = 0;
    std::uint64_t fileFlags = 0;
    std::uint64_t unpackedSize = 0;
    std::uint64_t attributes = 0;
    std::uint32_t mtime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compression = 0;
    std::uint64_t hostOs = 0;
    std::string name;
    std::vector<std::string> records; // extra records to keep, whole
    bool encrypted = false;
    Crypt crypt;
    std::optional<std::array<std::uint8_t, 32>> blake2;
    std::vector<RarSourceRange> ranges;
    std::uint64_t dataTotal = 0;
};

ReadResult ReadHeader(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, const Rar5Keys* keys,
                      Header& header)
{
    const std::uint64_t size = volumes.Size(volume);
    if (at >= size)
        return ReadResult::End;
    std::uint8_t first[16];
    std::uint8_t iv[16];
    std::uint64_t bodyAt = at;
    if (keys) {
        if (size - at < 32)
            return ReadResult::Damaged; // a cut header
        if (!volumes.Read(volume, at, iv, 16) || !volumes.Read(volume, at + 16, first, 16))
            return ReadResult::Damaged;
        std::uint8_t ivCopy[16];
        std::memcpy(ivCopy, iv, 16);
        if (!AesCbcDecrypt(keys->key.data(), 32, ivCopy, first, first, 16))
            return ReadResult::Damaged;
        bodyAt = at + 16;
    } else {
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 7));
        if (have < 6 || !volumes.Read(volume, at, first, have))
            return ReadResult::Damaged;
        std::memset(first + have, 0, sizeof first - have);
    }
    std::size_t pos = 4;
    std::uint64_t bodySize = 0;
    if (!ReadVint(first, 7, pos, bodySize) || pos > 7 || bodySize == 0 || bodySize > kMaxHeaderSize)
        return keys ? ReadResult::BadCrc : ReadResult::Damaged;
    const std::size_t total = pos + static_cast<std::size_t>(bodySize);
    const std::size_t stored = keys ? (total + 15) & ~std::size_t(15) : total;
    if (stored > size - bodyAt)
        return keys ? ReadResult::BadCrc : ReadResult::Damaged;
    header.bytes.assign(stored, 0);
    if (!volumes.Read(volume, bodyAt, header.bytes.data(), stored))
        return ReadResult::Damaged;
    if (keys && !AesCbcDecrypt(keys->key.data(), 32, iv, header.bytes.data(), header.bytes.data(), stored))
        return ReadResult::Damaged;
    header.bytes.resize(total);
    if (Crc32(header.bytes.data() + 4, total - 4) != Le32(header.bytes.data()))
        return ReadResult::BadCrc;
    header.dataAt = bodyAt + stored;
    std::size_t p = pos;
    const std::uint8_t* b = header.bytes.data();
    if (!ReadVint(b, total, p, header.type) || !ReadVint(b, total, p, header.flags))
        return ReadResult::Damaged;
    if ((header.flags & kHeadExtra) && !ReadVint(b, total, p, header.extraSize))
        return ReadResult::Damaged;
    if ((header.flags & kHeadData) && !ReadVint(b, total, p, header.dataSize))
        return ReadResult::Damaged;
    if (header.extraSize > total - p)
        return ReadResult::Damaged;
    header.fields = p;
    if (header.dataSize > size - header.dataAt)
        return ReadResult::Damaged;
    return ReadResult::Ok;
}

bool ParseCrypt(const std::uint8_t* b, std::size_t end, std::size_t p, Crypt& crypt, bool withIv)
{
    if (!ReadVint(b, end, p, crypt.version) || !ReadVint(b, end, p, crypt.flags))
        return false;
    const std::size_t need = 1 + kRar5SaltSize + (withIv ? kRar5IvSize : 0) + ((crypt.flags & kCryptCheck) ? kRar5CheckSize : 0);
    if (end - p < need)
        return false;
    crypt.kdf = b[p++];
    std::memcpy(crypt.salt, b + p, kRar5SaltSize);
    p += kRar5SaltSize;
    if (withIv) {
        std::memcpy(crypt.iv, b + p, kRar5IvSize);
        p += kRar5IvSize;
    }
    if (crypt.flags & kCryptCheck)
        std::memcpy(crypt.check, b + p, kRar5CheckSize);
    return true;
}

bool ParseFile(const Header& header, FileInfo& file)
{
    const std::uint8_t* b = header.bytes.data();
    const std::size_t end = header.bytes.size();
    const std::size_t extraAt = end - static_cast<std::size_t>(header.extraSize);
    std::size_t p = header.fields;
    std::uint64_t nameSize = 0;
    file.headerFlags = header.flags;
    if (!ReadVint(b, extraAt, p, file.fileFlags) || !ReadVint(b, extraAt, p, file.unpackedSize) ||
        !ReadVint(b, extraAt, p, file.attributes))
        return false;
    if (file.fileFlags & kFileTime) {
        if (extraAt - p < 4)
            return false;
        file.mtime = Le32(b + p);
        p += 4;
    }
    if (file.fileFlags & kFileCrc) {
        if (extraAt - p < 4)
            return false;
        file.crc = Le32(b + p);
        p += 4;
    }
    if (!ReadVint(b, extraAt, p, file.compression) || !ReadVint(b, extraAt, p, file.hostOs) ||
        !ReadVint(b, extraAt, p, nameSize) || nameSize > extraAt - p)
        return false;
    file.name.assign(reinterpret_cast<const char*>(b + p), static_cast<std::size_t>(nameSize));
    p = extraAt;
    while (p < end) {
        std::size_t q = p;
        std::uint64_t recordSize = 0;
        std::uint64_t type = 0;
        if (!ReadVint(b, end, q, recordSize) || recordSize == 0 || recordSize > end - q)
            return false;
        const std::size_t recordEnd = q + static_cast<std::size_t>(recordSize);
        if (!ReadVint(b, recordEnd, q, type))
            return false;
        if (type == kRecordCrypt) {
            if (!ParseCrypt(b, recordEnd, q, file.crypt, true))
                return false;
            file.encrypted = true;
        } else {
            if (type == kRecordHash) {
                std::uint64_t kind = 0;
                std::size_t r = q;
                if (ReadVint(b, recordEnd, r, kind) && kind == 0 && recordEnd - r >= 32) {
                    std::array<std::uint8_t, 32> digest{};
                    std::memcpy(digest.data(), b + r, 32);
                    file.blake2 = digest;
                }
            }
            file.records.emplace_back(reinterpret_cast<const char*>(b + p), recordEnd - p);
        }
        p = recordEnd;
    }
    return true;
}

// Whether a continuing part of a split file goes on with the same data stream: encrypted alike,
// and then with the same key material and IV, as the one CBC stream of the whole file.
bool SameStream(const FileInfo& first, const FileInfo& next)
{
    if (first.encrypted != next.encrypted)
        return false;
    if (!first.encrypted)
        return true;
    const Crypt& a = first.crypt;
    const Crypt& b = next.crypt;
    return a.version == b.version && a.kdf == b.kdf && std::memcmp(a.salt, b.salt, kRar5SaltSize) == 0 &&
           std::memcmp(a.iv, b.iv, kRar5IvSize) == 0;
}

// Turns a RAR 5.0 set into one archive described in memory, with new header bytes as literals and
// file data as ranges into the source volumes plus the key to decrypt them. BuildRar5 makes a
// Builder, whose Run walks the volumes in order, joins the parts of split files and hands each
// completed file to Emit. Emit picks the password, finds where the real data ends and records
// which checks remain for the caller. HeaderPassword supplies the keys for reading encrypted
// headers in the rest of a volume. The main header is written first but filled in last, once every
// volume read has had its say on solidity.
std::string Framed(const std::string& body)
{
    std::string sized;
    PutVint(sized, body.size());
    sized += body;
    std::string header;
    // The checksum covers the size field too, while the size itself counts only the body.
    PutLe(header, Crc32(sized.data(), sized.size()), 4);
    header += sized;
    return header;
}

std::string MainHeader(bool solid)
{
    std::string body;
    PutVint(body, kTypeMain);
    PutVint(body, 0);
    // Apart from the solid bit the archive flags are zero, so the result reads as a single volume
    // however many the source had.
    PutVint(body, solid ? kArchiveSolid : 0);
    return Framed(body);
}

std::string EndHeader()
{
    std::string body;
    PutVint(body, kTypeEnd);
    PutVint(body, 0);
    // Zero end flags announce no further volume; Run tests this same field in the source's end
    // blocks.
    PutVint(body, 0);
    return Framed(body);
}

// The file header again, without split flags and dropped records, for `dataSize` bytes of data.
std::string FileHeader(const FileInfo& file, bool keepCrc, bool keepHash, std::uint64_t dataSize)
{
    std::string extra;
    for (const std::string& record : file.records) {
        std::size_t q = 0;
        std::uint64_t size = 0;
        std::uint64_t type = 0;
        const auto* b = reinterpret_cast<const std::uint8_t*>(record.data());
        // A record starts with its own size, which is read only to move q on to the type behind
        // it.
        ReadVint(b, record.size(), q, size);
        ReadVint(b, record.size(), q, type);
        // A keyed hash would never equal the plain hash a reader computes, so its record has to
        // go.
        if (type == kRecordHash && !keepHash)
            continue;
        extra += record;
    }
    // The extra flag is cleared and set again only if a record survived, because the size field
    // below must be present exactly when the flag is.
    std::uint64_t flags = file.headerFlags & ~(kHeadSplitBefore | kHeadSplitAfter | kHeadExtra);
    if (!extra.empty())
        flags |= kHeadExtra;
    std::string body;
    PutVint(body, kTypeFile);
    PutVint(body, flags);
    if (flags & kHeadExtra)
        PutVint(body, extra.size());
    if (flags & kHeadData)
        PutVint(body, dataSize);
    // The flag and the four CRC bytes must go together: a flag left without its field would shift
    // every field after it.
    const std::uint64_t fileFlags = keepCrc ? file.fileFlags : file.fileFlags & ~kFileCrc;
    PutVint(body, fileFlags);
    PutVint(body, file.unpackedSize);
    PutVint(body, file.attributes);
    if (fileFlags & kFileTime)
        PutLe(body, file.mtime, 4);
    if (fileFlags & kFileCrc)
        PutLe(body, file.crc, 4);
    PutVint(body, file.compression);
    PutVint(body, file.hostOs);
    PutVint(body, file.name.size());
    body += file.name;
    body += extra;
    return Framed(body);
}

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

    RarDecryptResult Run();

private:
    RarDecryptResult HeaderPassword(const Crypt& crypt);
    // Adds the finished file; false when the archive has to end after it.
    bool Emit(FileInfo& file);
    void Literal(std::string bytes)
    {
        RarSegment segment;
        // The length is taken before the move, which leaves `bytes` with unspecified contents.
        segment.length = bytes.size();
        segment.bytes = std::move(bytes);
        m_out.segments.push_back(std::move(segment));
    }
    bool Fail(FileInfo& file, const std::string& why);
    // Derivations are slow on purpose: a hostile archive with a new salt in every header could
    // keep the reader busy for hours, so their number is bounded.
    const Rar5Keys* Derive(const std::string& password, const Crypt& crypt)
    {
        // The salt and cost together identify a derivation, so trying many passwords against one
        // salt counts once. With a limit of 2, a third new salt gets nullptr and is not
        // remembered, while the first two stay usable.
        std::string id(reinterpret_cast<const char*>(crypt.salt), kRar5SaltSize);
        id.push_back(static_cast<char>(crypt.kdf));
        if (std::find(m_salts.begin(), m_salts.end(), id) == m_salts.end()) {
            if (++m_derivations > m_options.maxDerivations)
                return nullptr;
            m_salts.push_back(id);
        }
        return m_keys.Rar5(password, crypt.salt, crypt.kdf);
    }

    // Whether the record's check value can tell a wrong password before any data is read.
    static bool Checkable(const Crypt& crypt)
    {
        return (crypt.flags & kCryptCheck) && Rar5CheckValueIntact(crypt.check);
    }
    // A derivation refused by the limit counts as NoMatch. Unknown means the password could not be
    // tested, and callers go on with it.
    RarPasswordFit Fit(const std::string& password, const Crypt& crypt)
    {
        const Rar5Keys* keys = Derive(password, crypt);
        if (!keys)
            return RarPasswordFit::NoMatch;
        if (!Checkable(crypt))
            return RarPasswordFit::Unknown;
        return Rar5PasswordMatches(*keys, crypt.check) ? RarPasswordFit::Match : RarPasswordFit::NoMatch;
    }

    RarVolumeSource& m_volumes;
    const std::string& m_archiveName;
    const RarPasswordChooser& m_choose;
    RarKeyCache& m_keys;
    RarVirtualArchive& m_out;
    const RarDecryptOptions& m_options;
    // Null while the current volume's headers are read as plain; Run clears it at the start of
    // each volume.
    const Rar5Keys* m_headerKeys = nullptr;
    // Kept from one volume to the next, so the chooser is asked again only when it no longer fits.
    std::string m_headerPassword;
    bool m_solid = false;
    // An index rather than a pointer, since adding segments may move them in memory.
    std::size_t m_mainAt = 0;
    std::vector<std::string> m_salts;
    std::size_t m_derivations = 0;
};

RarDecryptResult Builder::HeaderPassword(const Crypt& crypt)
{
    // Tested before any derivation, because each step of the exponent doubles the work.
    if (crypt.version != 0 || crypt.kdf > m_options.maxKdfLog2)
        return {RarDecryptStatus::Unsupported, kRarUnsupportedText};
    const auto fits = [&](const std::string& password) { return Fit(password, crypt); };
    if (m_headerPassword.empty() || fits(m_headerPassword) == RarPasswordFit::NoMatch) {
        WipeString(m_headerPassword);
        m_headerPassword = m_choose(m_archiveName, fits);
    }
    if (m_headerPassword.empty())
        return {RarDecryptStatus::NoPassword, kRarNoPasswordText};
    // The chooser's answer is tested again here, as it may return a password that does not fit.
    if (fits(m_headerPassword) == RarPasswordFit::NoMatch)
        return {RarDecryptStatus::WrongPassword, kRarWrongPasswordText};
    m_headerKeys = Derive(m_headerPassword, crypt);
    if (!m_headerKeys)
        return {RarDecryptStatus::Unsupported, kRarUnsupportedText};
    return {};
}

// Ends the output at this file: its header is still written, with no data, and its entry carries
// the reason. Returning false makes Run stop, so nothing follows it but the end header.
bool Builder::Fail(FileInfo& file, const std::string& why)
{
    RarEntryCheck check;
    check.name = file.name;
    check.failure = why;
    Literal(FileHeader(file, true, true, 0));
    m_out.entries.push_back(std::move(check));
    return false;
}

bool Builder::Emit(FileInfo& file)
{
    RarEntryCheck check;
    check.name = file.name;
    const bool directory = (file.fileFlags & kFileDirectory) != 0;
    // The method sits in bits 7 to 9, and 0 means stored. For example 0x1180 >> 7 is 35, and 35 &
    // 7 gives method 3, so that file is compressed.
    const bool stored = ((file.compression >> 7) & 7) == 0;
    RarSegment data;
    data.ranges = file.ranges;
    std::uint64_t exact = file.dataTotal;
    bool keepCrc = true;
    bool keepHash = true;
    if (file.encrypted) {
        const Crypt& crypt = file.crypt;
        if (crypt.version != 0 || crypt.kdf > m_options.maxKdfLog2)
            return Fail(file, kRarUnsupportedText);
        const bool checkable = Checkable(crypt);
        const auto fits = [&](const std::string& password) { return Fit(password, crypt); };
        std::string password = m_choose(BaseName(file.name), fits);
        if (password.empty())
            return Fail(file, kRarNoPasswordText);
        const RarPasswordFit fit = fits(password);
        const Rar5Keys* keys = fit == RarPasswordFit::NoMatch ? nullptr : Derive(password, crypt);
        WipeString(password);
        // Missing keys have two causes, and the derivation count tells the exhausted limit from a
        // password that does not fit.
        if (!keys)
            return Fail(file, m_derivations > m_options.maxDerivations ? kRarUnsupportedText : kRarWrongPasswordText);
        // Once the check value has confirmed the password, only damage can explain bad data;
        // without it the two cannot be told apart.
        const char* const bad = checkable ? kRarDamagedText : kRarWrongPasswordOrDamagedText;
        // The cipher works in blocks of 16 bytes, so a length such as 40 cannot be complete.
        if (file.dataTotal % 16 != 0)
            return Fail(file, kRarDamagedText);
        if (file.dataTotal == 0) {
            exact = 0;
        } else if (stored) {
            // Padding may add at most 15 bytes: 100 bytes stored in 112 pass, in 128 they do not.
            // The larger-than test comes first so that the unsigned subtraction cannot wrap.
            if ((file.fileFlags & kFileSizeUnknown) || file.unpackedSize > file.dataTotal ||
                file.dataTotal - file.unpackedSize >= 16)
                return Fail(file, kRarDamagedText);
            exact = file.unpackedSize;
        } else {
            // The header does not state where compressed data ends before the padding, so the
            // stream is decrypted here to find out. An end beyond the data would wrap the
            // subtraction below to a huge number and is refused as well.
            CipherStream stream(m_volumes, file.ranges, keys->key.data(), 32, crypt.iv);
            const std::optional<std::uint64_t> end = Rar5CompressedEnd(stream);
            if (!end || file.dataTotal - *end >= 16)
                return Fail(file, bad);
            exact = *end;
        }
        data.keySize = 32;
        data.key = keys->key;
        std::memcpy(data.iv.data(), crypt.iv, 16);
        check.passwordUnverified = !checkable;
        // Keyed sums mean nothing to an ordinary reader. They move into the check together with
        // the hash key, and the rebuilt header states none.
        if (crypt.flags & kCryptKeyedSums) {
            check.keyed = true;
            check.hashKey = keys->hashKey;
            if (file.fileFlags & kFileCrc)
                check.crc = file.crc;
            check.blake2 = file.blake2;
            keepCrc = false;
            keepHash = false;
        }
    }
    if (!check.keyed && !directory) {
        if (file.fileFlags & kFileCrc)
            check.crc = file.crc;
        check.blake2 = file.blake2;
    }
    Literal(FileHeader(file, keepCrc, keepHash, exact));
    // An empty file gets a header and an entry but no data segment.
    if (exact > 0) {
        data.length = exact;
        m_out.segments.push_back(std::move(data));
    }
    m_out.entries.push_back(std::move(check));
    return true;
}

RarDecryptResult Builder::Run()
{
    // The signature ends in a zero byte, so the length must be given or the string would stop
    // short of it.
    Literal(std::string("Rar!\x1A\x07\x01\x00", kSignatureSize));
    m_mainAt = m_out.segments.size();
    Literal(MainHeader(false));
    std::unique_ptr<FileInfo> open; // a file continued in the next volume
    std::size_t headers = 0;
    bool more = true;
    for (std::size_t volume = 0; volume < m_volumes.Count() && more; ++volume) {
        m_out.volumesRead = volume + 1;
        // Stays false unless an end block announces another volume, so a volume cut short also
        // ends the walk.
        more = false;
        m_headerKeys = nullptr;
        std::uint8_t signature[kSignatureSize];
        if (m_volumes.Size(volume) < kSignatureSize || !m_volumes.Read(volume, 0, signature, kSignatureSize) ||
            std::memcmp(signature, "Rar!\x1A\x07\x01\x00", kSignatureSize) != 0)
            return {RarDecryptStatus::Damaged, kRarDamagedText};
        std::uint64_t at = kSignatureSize;
        bool sawMain = false;
        for (;;) {
            // The count runs across all volumes, which bounds the loop even for a set made of
            // countless tiny headers.
            if (++headers > m_options.maxHeaders)
                return {RarDecryptStatus::Damaged, kRarDamagedText};
            Header header;
            const ReadResult read = ReadHeader(m_volumes, volume, at, m_headerKeys, header);
            if (read == ReadResult::End) {
                // The archiver closes every volume with an end block: without one it was cut.
                m_out.endedEarly = true;
                break;
            }
            // Before the main header has been read, a bad CRC under encryption points to the
            // password; after it, the same error is damage.
            if (read == ReadResult::BadCrc && m_headerKeys && !sawMain)
                return {RarDecryptStatus::WrongPassword, kRarWrongPasswordText};
            if (read != ReadResult::Ok)
                return {RarDecryptStatus::Damaged, kRarDamagedText};
            // Moved on before the type is looked at, because the branches below continue straight
            // to the next header.
            at = header.dataAt + header.dataSize;
            if (header.type == kTypeCrypt) {
                // The encryption header may appear once in a volume, and only ahead of the main
                // header.
                if (m_headerKeys || sawMain)
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                Crypt crypt;
                if (!ParseCrypt(header.bytes.data(), header.bytes.size() - header.extraSize, header.fields, crypt,
                                false))
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                const RarDecryptResult chosen = HeaderPassword(crypt);
                if (chosen.status != RarDecryptStatus::Ok)
                    return chosen;
                continue;
            }
            if (header.type == kTypeMain) {
                std::size_t p = header.fields;
                std::uint64_t archiveFlags = 0;
                if (!ReadVint(header.bytes.data(), header.bytes.size(), p, archiveFlags))
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                m_solid = m_solid || (archiveFlags & kArchiveSolid);
                sawMain = true;
                continue;
            }
            if (header.type == kTypeEnd) {
                std::size_t p = header.fields;
                std::uint64_t endFlags = 0;
                if (!ReadVint(header.bytes.data(), header.bytes.size(), p, endFlags))
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                more = (endFlags & kEndMoreVolumes) != 0;
                break;
            }
            if (header.type != kTypeFile)
                continue; // service headers: comments, quick-open data, recovery records
            FileInfo file;
            if (!ParseFile(header, file))
                return {RarDecryptStatus::Damaged, kRarDamagedText};
            const RarSourceRange range{volume, header.dataAt, header.dataSize};
            if (header.flags & kHeadSplitBefore) {
                // A continuation must follow its own first part, with the same name and matching
                // stream; otherwise data of different files would be joined.
                if (!open || open->name != file.name || !SameStream(*open, file))
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                // Only the last part's record marks the checksums as keyed (the earlier parts
                // state plain CRCs of their encrypted bytes), so its record is the one to judge by.
                open->crypt = file.crypt;
                open->ranges.push_back(range);
                open->dataTotal += header.dataSize;
                // The last part states the whole file's checksums.
                open->crc = file.crc;
                // Only the CRC bit comes from the last part; the other flags stay as the first
                // part gave them.
                open->fileFlags = (open->fileFlags & ~kFileCrc) | (file.fileFlags & kFileCrc);
                open->blake2 = file.blake2;
                open->records = std::move(file.records);
            } else {
                if (open)
                    return {RarDecryptStatus::Damaged, kRarDamagedText};
                file.ranges.push_back(range);
                file.dataTotal = header.dataSize;
                open = std::make_unique<FileInfo>(std::move(file));
            }
            if (!(header.flags & kHeadSplitAfter)) {
                // Moving leaves `open` null, which the tests for an unfinished file rely on.
                std::unique_ptr<FileInfo> done = std::move(open);
                if (!Emit(*done)) {
                    // The break leaves only the header loop; clearing `more` ends the volume loop
                    // too.
                    more = false;
                    break;
                }
            }
        }
        // Later volumes may lack a main header, the first may not.
        if (!sawMain && volume == 0)
            return {RarDecryptStatus::Damaged, kRarDamagedText};
    }
    if (open) {
        // The set ends inside a file: a volume is missing.
        m_out.endedEarly = true;
    } else if (more && m_out.volumesRead == m_volumes.Count()) {
        // The last volume at hand announced another one.
        m_out.endedEarly = true;
    }
    // The reference must be finished with before the end header is added, since growing the vector
    // may invalidate it.
    RarSegment& main = m_out.segments[m_mainAt];
    main.bytes = MainHeader(m_solid);
    main.length = main.bytes.size();
    Literal(EndHeader());
    WipeString(m_headerPassword);
    // A file that failed or a set that ended early still returns Ok; the caller learns of them
    // from the entries and `endedEarly`.
    return {};
}

} // namespace

// The true end of compressed data in a zero-padded stream: the block headers chain through it
// up to the block marked last.
std::optional<std::uint64_t> Rar5CompressedEnd(CipherStream& stream)
{
    const std::uint64_t total = stream.Size();
    std::uint64_t at = 0;
    while (at < total) {
        std::uint8_t head[5]{};
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(total - at, 5));
        if (have < 3 || !stream.Read(at, head, have))
            return std::nullopt;
        const std::uint8_t flags = head[0];
        const std::size_t sizeBytes = ((flags >> 3) & 3) + 1;
        if (sizeBytes > 3 || 2 + sizeBytes > have)
            return std::nullopt;
        std::uint8_t check = 0x5A ^ flags;
        std::uint64_t blockSize = 0;
        for (std::size_t i = 0; i < sizeBytes; ++i) {
            check ^= head[2 + i];
            blockSize |= std::uint64_t(head[2 + i]) << (8 * i);
        }
        if (check != head[1])
            return std::nullopt;
        const std::uint64_t next = at + 2 + sizeBytes + blockSize;
        if (next > total)
            return std::nullopt;
        at = next;
        if (flags & 0x40)
            return at;
    }
    return std::nullopt;
}

namespace {

// What one volume's headers say; damage ends the walk with what was seen.
RarEncryption DetectRar5Volume(RarVolumeSource& volumes, std::size_t volume)
{
    std::uint8_t signature[kSignatureSize];
    if (volumes.Size(volume) < kSignatureSize || !volumes.Read(volume, 0, signature, kSignatureSize) ||
        std::memcmp(signature, "Rar!\x1A\x07\x01\x00", kSignatureSize) != 0)
        return RarEncryption::None;
    std::uint64_t at = kSignatureSize;
    for (int headers = 0; headers < 100000; ++headers) {
        Header header;
        if (ReadHeader(volumes, volume, at, nullptr, header) != ReadResult::Ok)
            return RarEncryption::None;
        if (header.type == kTypeCrypt)
            return RarEncryption::Headers;
        if (header.type == kTypeEnd)
            return RarEncryption::None;
        if (header.type == kTypeFile) {
            FileInfo file;
            if (ParseFile(header, file) && file.encrypted)
                return RarEncryption::Files;
        }
        at = header.dataAt + header.dataSize;
    }
    return RarEncryption::None;
}

} // namespace

RarEncryption DetectRar5(RarVolumeSource& volumes)
{
    // Every volume counts: a set may hold encrypted files only in its later volumes.
    RarEncryption found = RarEncryption::None;
    for (std::size_t volume = 0; volume < volumes.Count() && found != RarEncryption::Headers; ++volume)
        found = std::max(found, DetectRar5Volume(volumes, volume));
    return found;
}

// Segments and entries are appended to `out`, and a result other than Ok can leave it partly
// filled. The builder keeps references to the arguments, so it must not outlive this call.
RarDecryptResult BuildRar5(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
                           RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options)
{
    Builder builder(volumes, archiveName, choose, keys, out, options);
    return builder.Run();
}

} // namespace quillet::rardecrypt
