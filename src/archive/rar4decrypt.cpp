// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR 3.x/4.x side of the decrypting rewrite.

#include "archive/rar4blocks.h"
#include "archive/rardecrypt.h"
#include "checksum/crc32.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quillet::rardecrypt {

namespace {

using namespace rar4;

// Rewrites an encrypted archive as a list of segments that reads like one plain, single-volume
// archive. Builder walks the volumes, joins the parts of split files, has passwords chosen and
// tested, and appends newly written headers as literal bytes, each followed by a segment that
// points at the source data and carries its key. File data is decrypted here only to judge a
// password. DetectRar4 is a separate, lighter walk that needs no password and just tells what is
// encrypted.
constexpr std::uint8_t kFirstAesVersion = 29;
// Stored files up to this size are decrypted whole to judge a password candidate by their CRC.
constexpr std::uint64_t kCrcJudgeLimit = 64ull << 20;

// The name as a prompt shows it: names in the archiver's Unicode form keep a plain part first.
std::string ShownName(const std::string& name)
{
    // Without a zero, find returns npos and substr keeps the whole name.
    return BaseName(name.substr(0, name.find('\0')));
}

// Writes a block around its fields. The 7 counts the checksum, type, flags and size themselves, so
// six bytes of fields give a size of 13. The checksum is the low half of a CRC-32 over everything
// after it, which is why the header is built first.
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

// Writes a file header for data that is now in one piece and in plain text, so the split,
// encryption and salt flags go. Version, method and CRC stay as they were, since the packed data
// itself is unchanged once decrypted.
std::string FileHeader(const FileInfo& file, std::uint64_t dataSize)
{
    unsigned flags = file.flags & ~(kFileSplitBefore | kFileSplitAfter | kFileEncrypted | kFileSalt | kFileLargeSizes);
    flags |= kHasData;
    // The flag is decided anew because dataSize can differ from the size in the source header. If
    // either size needs more than 32 bits, both high halves are written, between the attributes
    // and the name.
    const bool large = dataSize > 0xFFFFFFFFu || file.unpacked > 0xFFFFFFFFu;
    if (large)
        flags |= kFileLargeSizes;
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

// Builds the segment list for one archive. It keeps references to all its arguments, which must
// outlive it, and Run appends to the output, so an instance serves for a single run.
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
    // Limits the costly key derivations by counting distinct salts; trying another password on a
    // known salt doesn't count. With a limit of 2 the third new salt returns null and leaves
    // m_derivations at 3, by which callers tell an exceeded limit from a wrong password.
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
    // The blocks of one volume; `more` says whether the archive goes on in the next, `stop` that a
    // file failed and the archive ends after it.
    RarDecryptResult ReadVolume(std::size_t volume, bool& more, bool& stop);
    RarDecryptResult HeaderPassword(std::size_t volume, std::uint64_t firstAt);
    // Starts or continues the open file with one file header; false when the parts disagree.
    bool TakeFilePart(const Header& header, std::size_t volume);
    // The archive holds no password check. Stored data is zero-padded to whole blocks, though, so
    // where there is padding a wrong key shows in the last block; and a stored file of moderate
    // size can be decrypted whole and judged by its CRC. Called for stored files once their sizes
    // were checked.
    RarPasswordFit FileFit(const FileInfo& file, const std::string& password);
    // False means the file failed and the archive has to end after it.
    bool Emit(FileInfo& file);
    bool Fail(FileInfo& file, const std::string& why);
    void Literal(std::string bytes)
    {
        RarSegment segment;
        // The length is taken before the bytes are moved away.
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
    std::unique_ptr<FileInfo> m_open; // a file continued in the next volume
    // Counted over all volumes, so maxHeaders bounds the whole walk.
    std::size_t m_headers = 0;
    unsigned m_mainFlags = 0;     // of the first volume
    std::string m_headerPassword; // set while headers are encrypted
    // Wiped and chosen anew for each encrypted file.
    std::string m_filePassword;
    std::vector<std::string> m_salts;
    std::size_t m_derivations = 0;
};

// Reads a plain header when password is null. Otherwise the key is derived from the salt in front
// of the header, and a refused derivation comes back as Damaged.
ReadResult Builder::ReadHeader(std::size_t volume, std::uint64_t at, const std::string* password, Header& header)
{
    if (!password)
        return rar4::ReadHeader(m_volumes, volume, at, nullptr, header);
    const KeyForSalt key = [&](const std::uint8_t* salt) { return Derive(*password, salt); };
    return rar4::ReadHeader(m_volumes, volume, at, &key, header);
}

RarDecryptResult Builder::HeaderPassword(std::size_t volume, std::uint64_t firstAt)
{
    // No check value: the first encrypted header's CRC tells a right password from a wrong one.
    const auto fits = [&](const std::string& password) {
        Header header;
        return ReadHeader(volume, firstAt, &password, header) == ReadResult::Ok ? RarPasswordFit::Match
                                                                              : RarPasswordFit::NoMatch;
    };
    // A later volume first tries the password that worked before; the chooser is asked again only
    // if it doesn't fit.
    if (m_headerPassword.empty() || fits(m_headerPassword) != RarPasswordFit::Match) {
        WipeString(m_headerPassword);
        m_headerPassword = m_choose(m_archiveName, fits);
    }
    if (m_headerPassword.empty())
        return {RarDecryptStatus::NoPassword, kRarNoPasswordText};
    // Tested before the fit, because an exceeded limit also makes fits answer NoMatch and would be
    // reported as a wrong password.
    if (m_derivations > m_options.maxDerivations)
        return {RarDecryptStatus::Unsupported, kRarUnsupportedText};
    if (fits(m_headerPassword) != RarPasswordFit::Match)
        return {RarDecryptStatus::WrongPassword, kRarWrongPasswordOrDamagedText};
    return {};
}

// Keeps the failed file in the list: its header is written with no data, and its entry carries the
// reason. Returns false so that Emit can pass it straight on.
bool Builder::Fail(FileInfo& file, const std::string& why)
{
    RarEntryCheck check;
    check.name = file.name;
    check.failure = why;
    Literal(FileHeader(file, 0));
    m_out.entries.push_back(std::move(check));
    return false;
}

// Judges a candidate in steps of rising cost: key, padding, then the CRC of the whole file.
// Unknown means nothing spoke against the password, and Emit accepts that.
RarPasswordFit Builder::FileFit(const FileInfo& file, const std::string& password)
{
    const Rar4Key* key = Derive(password, file.salt);
    if (!key)
        return RarPasswordFit::NoMatch;
    if (file.method != kMethodStored)
        return RarPasswordFit::Unknown;
    CipherStream stream(m_volumes, file.ranges, key->key.data(), 16, key->iv.data());
    // Emit has made sure this is 0 to 15 and that dataTotal is a multiple of 16 above zero;
    // otherwise the subtraction could wrap. With 20 bytes in 32 the padding is 12, so the last
    // block must be zero from its fifth byte on.
    const std::size_t padding = static_cast<std::size_t>(file.dataTotal - file.unpacked);
    if (padding > 0) {
        std::uint8_t last[16];
        if (!stream.Read(file.dataTotal - 16, last, 16))
            return RarPasswordFit::NoMatch;
        const bool zeros = std::all_of(last + 16 - padding, last + 16, [](std::uint8_t b) { return b == 0; });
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
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file.dataTotal - at));
        readable = stream.Read(at, chunk.data(), length);
        // The CRC stops at the real length: for 4100 bytes stored in 4112, the second round reads
        // 16 bytes but counts 4.
        crc = Crc32(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, file.unpacked - at)), crc);
        at += length;
    }
    WipeBytes(chunk.data(), chunk.size());
    return readable && crc == file.crc ? RarPasswordFit::Match : RarPasswordFit::NoMatch;
}

// Turns a completed file into a header, a data segment and an entry. For encrypted data the sizes
// are checked before a password is asked for, as FileFit depends on them.
bool Builder::Emit(FileInfo& file)
{
    RarEntryCheck check;
    check.name = file.name;
    const bool directory = (file.flags & kFileDirectoryMask) == kFileDirectoryMask;
    RarSegment data;
    data.ranges = file.ranges;
    std::uint64_t exact = file.dataTotal;
    // An encrypted file without data needs no password and passes through like a plain one.
    if ((file.flags & kFileEncrypted) && file.dataTotal > 0) {
        if (file.version < kFirstAesVersion || !(file.flags & kFileSalt))
            return Fail(file, kRarUnsupportedText);
        if (file.dataTotal % 16 != 0)
            return Fail(file, kRarDamagedText);
        const bool stored = file.method == kMethodStored;
        if (stored && (file.unpacked > file.dataTotal || file.dataTotal - file.unpacked >= 16))
            return Fail(file, kRarDamagedText);
        const auto fits = [&](const std::string& password) { return FileFit(file, password); };
        WipeString(m_filePassword);
        m_filePassword = m_choose(ShownName(file.name), fits);
        if (m_filePassword.empty())
            return Fail(file, kRarNoPasswordText);
        // The chosen password is tested once more, as the chooser's answer alone is no proof that
        // it fits.
        if (fits(m_filePassword) == RarPasswordFit::NoMatch)
            return Fail(file, m_derivations > m_options.maxDerivations ? kRarUnsupportedText
                                                                        : kRarWrongPasswordOrDamagedText);
        const Rar4Key* key = Derive(m_filePassword, file.salt);
        if (!key)
            return Fail(file, kRarUnsupportedText);
        // Stored data is cut to its real length, since padding would otherwise end up in the file.
        // For compressed data the real packed length isn't known here, so the padding stays.
        if (stored)
            exact = file.unpacked;
        data.keySize = 16;
        std::memcpy(data.key.data(), key->key.data(), 16);
        data.iv = key->iv;
        // Only a password equal to the header password counts as verified, because that one has
        // already matched a header's CRC.
        check.passwordUnverified = m_headerPassword.empty() || m_filePassword != m_headerPassword;
    }
    if (!directory)
        check.crc = file.crc;
    Literal(FileHeader(file, exact));
    // The segment has to follow its header directly and be as long as the size written there. A
    // file without data gets none.
    if (exact > 0) {
        data.length = exact;
        m_out.segments.push_back(std::move(data));
    }
    m_out.entries.push_back(std::move(check));
    return true;
}

RarDecryptResult Builder::Run()
{
    Literal(std::string(reinterpret_cast<const char*>(rarformat::kRar4Signature), kSignatureSize));
    // Holds the place of the main header, whose flags are known only after the first volume is
    // read. An index is kept because appending segments can move the vector's elements.
    const std::size_t mainAt = m_out.segments.size();
    Literal(std::string());
    bool more = true;
    bool stop = false;
    for (std::size_t volume = 0; volume < m_volumes.Count() && more && !stop; ++volume) {
        m_out.volumesRead = volume + 1;
        const RarDecryptResult walked = ReadVolume(volume, more, stop);
        if (walked.status != RarDecryptStatus::Ok)
            return walked;
    }
    // The archive ended early if a split file still lacks its rest or the last volume announces
    // another. A stop after a failed file isn't counted as that.
    if (!stop && (m_open || (more && m_out.volumesRead == m_volumes.Count())))
        m_out.endedEarly = true;
    std::string mainFields(6, '\0'); // reserved fields
    RarSegment& mainSegment = m_out.segments[mainAt];
    // Only the solid flag is carried over; flags for encrypted headers or volumes would no longer
    // be true of the result.
    mainSegment.bytes = Block(kTypeMain, m_mainFlags & kMainSolid, mainFields);
    mainSegment.length = mainSegment.bytes.size();
    // The explicit length is needed because the literal contains zero bytes, at which a plain
    // conversion would stop.
    Literal(std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7));
    return {};
}

// Walks one volume from its signature to its end block or the end of its data. An Ok result may
// still leave a file open for the next volume, or have set stop after a failed one.
RarDecryptResult Builder::ReadVolume(std::size_t volume, bool& more, bool& stop)
{
    const RarDecryptResult damaged{RarDecryptStatus::Damaged, kRarDamagedText};
    more = false;
    char signature[kSignatureSize];
    if (m_volumes.Size(volume) < kSignatureSize || !m_volumes.Read(volume, 0, signature, kSignatureSize) ||
        std::memcmp(signature, rarformat::kRar4Signature, kSignatureSize) != 0)
        return damaged;
    Header main;
    // The main header is read without a password even when the headers after it are encrypted; its
    // flags are what tells so.
    if (ReadHeader(volume, kSignatureSize, nullptr, main) != ReadResult::Ok || main.type != kTypeMain)
        return damaged;
    if (volume == 0)
        m_mainFlags = main.flags;
    std::uint64_t at = main.dataAt + main.dataSize;
    const bool encrypted = (main.flags & kMainHeadersEncrypted) != 0;
    if (encrypted) {
        const RarDecryptResult chosen = HeaderPassword(volume, at);
        if (chosen.status != RarDecryptStatus::Ok)
            return chosen;
    }
    for (;;) {
        if (++m_headers > m_options.maxHeaders)
            return damaged;
        Header header;
        const ReadResult read = ReadHeader(volume, at, encrypted ? &m_headerPassword : nullptr, header);
        if (read == ReadResult::End)
            break;
        if (read != ReadResult::Ok)
            return damaged;
        // Moved on before the type is looked at, so skipped blocks advance the walk too.
        at = header.dataAt + header.dataSize;
        if (header.type == kTypeEnd) {
            more = (header.flags & kEndMoreVolumes) != 0;
            break;
        }
        if (header.type != kTypeFile)
            continue; // comments, recovery records, other service blocks
        if (!TakeFilePart(header, volume))
            return damaged;
        if (header.flags & kFileSplitAfter) {
            more = true; // the next volume holds the rest even without an end block
            continue;
        }
        // Taking the file out of m_open lets the next one start; TakeFilePart refuses a new file
        // while one is open.
        std::unique_ptr<FileInfo> done = std::move(m_open);
        if (!Emit(*done)) {
            stop = true;
            break;
        }
    }
    return {};
}

// Leaves the file in m_open with this part's data range added. A continuation needs an open file
// of the same name, and a new file needs none open. Sizes, salt and flags stay those of the first
// part.
bool Builder::TakeFilePart(const Header& header, std::size_t volume)
{
    FileInfo file;
    if (!ParseFile(header, file) || file.saltMissing)
        return false;
    const RarSourceRange range{volume, header.dataAt, header.dataSize};
    if (header.flags & kFileSplitBefore) {
        if (!m_open || m_open->name != file.name)
            return false;
        m_open->ranges.push_back(range);
        m_open->dataTotal += header.dataSize;
        m_open->crc = file.crc; // the last part holds the whole file's CRC
        return true;
    }
    if (m_open)
        return false;
    file.ranges.push_back(range);
    file.dataTotal = header.dataSize;
    m_open = std::make_unique<FileInfo>(std::move(file));
    return true;
}

} // namespace

namespace {

// What one volume's headers say, from its main header on; damage ends the walk with what was seen.
RarEncryption DetectRar4Volume(RarVolumeSource& volumes, std::size_t volume)
{
    std::uint8_t bytes[kBaseSize];
    const std::uint64_t size = volumes.Size(volume);
    if (size < kSignatureSize + kBaseSize || !volumes.Read(volume, 0, bytes, kSignatureSize) ||
        std::memcmp(bytes, rarformat::kRar4Signature, kSignatureSize) != 0 ||
        !volumes.Read(volume, kSignatureSize, bytes, kBaseSize))
        return RarEncryption::None;
    const BaseHead main = ReadBaseHead(bytes);
    if (main.type != kTypeMain)
        return RarEncryption::None;
    // Nothing after an encrypted main flag can be read without a key, so the walk ends here.
    if (main.flags & kMainHeadersEncrypted)
        return RarEncryption::Headers;
    std::uint64_t at = kSignatureSize + main.size;
    // The at < size test comes first because size - at is unsigned and would wrap. The count
    // bounds the work on a volume made of tiny blocks.
    for (int headers = 0; headers < 100000 && at < size && size - at >= kBaseSize; ++headers) {
        if (!volumes.Read(volume, at, bytes, kBaseSize))
            return RarEncryption::None;
        const BaseHead head = ReadBaseHead(bytes);
        // A size of zero would otherwise keep the walk at the same place.
        if (head.size < kBaseSize)
            return RarEncryption::None;
        std::uint64_t dataSize = 0;
        if (head.flags & kHasData) {
            std::uint8_t add[4];
            if (head.size < kBaseSize + 4 || !volumes.Read(volume, at + kBaseSize, add, 4))
                return RarEncryption::None;
            dataSize = Le32(add);
        }
        if (head.type == kTypeFile && (head.flags & kFileEncrypted))
            return RarEncryption::Files;
        if (head.type == kTypeEnd)
            break;
        at += head.size + dataSize;
    }
    return RarEncryption::None;
}

} // namespace

RarEncryption DetectRar4(RarVolumeSource& volumes)
{
    return DetectInEveryVolume(volumes, DetectRar4Volume);
}

// The builder lives just for this call, so its destructor wipes the passwords on a failed run as
// well. Segments added before a failure stay in out, so the status has to be checked before using
// it.
RarDecryptResult BuildRar4(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
                           RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options)
{
    Builder builder(volumes, archiveName, choose, keys, out, options);
    return builder.Run();
}

} // namespace quillet::rardecrypt
