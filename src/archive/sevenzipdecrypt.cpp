// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sevenzipdecrypt.h"

#include "archive/rarcrypto.h"
#include "archive/sevenzipstream.h"
#include "checksum/crc32.h"

#include <algorithm>
#include <cstdint>

namespace quillet {

namespace sz = sevenzip;

namespace {

// A packed header may hold another packed header; the archiver never nests deeper than one.
constexpr int kMaxHeaderDepth = 4;
// Distinct salts (with round counts) one archive may use: each costs a derivation per password.
constexpr std::size_t kMaxSalts = 8;

struct HeaderParts {
    std::size_t propertiesEnd = 1; // the header id and its archive properties, copied as they are
    bool hasStreams = false;
    sz::StreamsInfo info;
    std::size_t tailStart = 1; // substreams, files and the ends, copied as they are
    bool everyStreamChecked = true;
    std::size_t crcRecordAt = std::string::npos; // where a CRC record of the folder CRCs goes
    std::vector<std::uint64_t> streams;           // per folder
};

enum class HeaderFit { Ok, Damaged, Unsupported };

// libarchive sizes its entry table by the count of files before it reads them; every file takes at
// least a byte of the header (its name's), so a count above what is left is a lie.
bool FileCountFits(sz::ByteReader reader)
{
    std::uint8_t id = 0;
    std::uint64_t files = 0;
    if (!reader.Byte(id))
        return false;
    if (id == sz::kEnd)
        return true;
    return id == sz::kFilesInfo && reader.Count(files);
}

// Splits a plain header around its main streams record.
HeaderFit ParseHeader(const std::string& header, HeaderParts& parts)
{
    sz::ByteReader reader(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    std::uint8_t id = 0;
    if (!reader.Byte(id) || id != sz::kHeader || !reader.Byte(id))
        return HeaderFit::Damaged;
    if (id == sz::kArchiveProperties) {
        for (;;) {
            std::uint64_t type = 0;
            std::uint64_t size = 0;
            if (!reader.Number(type))
                return HeaderFit::Damaged;
            if (type == sz::kEnd)
                break;
            if (!reader.Number(size) || !reader.Skip(size))
                return HeaderFit::Damaged;
        }
        parts.propertiesEnd = reader.Position();
        if (!reader.Byte(id))
            return HeaderFit::Damaged;
    }
    // Additional streams are an old, unused part of the format that would need rewriting too.
    if (id == sz::kAdditionalStreamsInfo)
        return HeaderFit::Unsupported;
    if (id != sz::kMainStreamsInfo) {
        parts.tailStart = reader.Position() - 1;
        sz::ByteReader files(reinterpret_cast<const std::uint8_t*>(header.data()) + parts.tailStart,
                             header.size() - parts.tailStart);
        return FileCountFits(files) ? HeaderFit::Ok : HeaderFit::Damaged;
    }
    parts.hasStreams = true;
    if (!sz::ReadPackAndFolders(reader, parts.info))
        return HeaderFit::Damaged;
    parts.tailStart = reader.Position();
    sz::ByteReader substreams = reader;
    const std::optional<sz::StreamChecks> checks = sz::ReadStreamChecks(substreams, parts.info);
    std::uint8_t end = 0;
    if (!checks || !substreams.Byte(end) || end != sz::kEnd || !FileCountFits(substreams))
        return HeaderFit::Damaged;
    parts.everyStreamChecked = checks->everyStream || checks->foldersOnly;
    if (checks->foldersOnly)
        parts.crcRecordAt = checks->recordEnd;
    parts.streams = checks->streams;
    return HeaderFit::Ok;
}

bool AnyAes(const sz::StreamsInfo& info)
{
    return std::any_of(info.folders.begin(), info.folders.end(), [](const sz::Folder& f) { return f.HasAes(); });
}

} // namespace

struct SevenZipDecryptor::PackPlan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // in the plain archive
    std::optional<SevenZipKey> key; // a copy: the cache may let its own go
    bool decrypt = false;
    std::array<std::uint8_t, 16> iv{};
};

SevenZipDecryptor::SevenZipDecryptor(SevenZipSource& source, SevenZipDecryptOptions options)
    : m_source(source)
    , m_options(options)
{
}

SevenZipDecryptor::~SevenZipDecryptor()
{
    WipeString(m_header);
    WipeString(m_matched);
}

bool SevenZipDecryptor::ReadOuterHeader()
{
    std::uint8_t start[sz::kSignatureHeaderSize];
    if (m_source.Size() < sizeof start || !m_source.Read(0, start, sizeof start))
        return false;
    const std::optional<sz::SignatureHeader> signature = sz::ParseSignatureHeader(start, sizeof start);
    if (!signature || signature->nextHeaderSize == 0 || signature->nextHeaderSize > m_options.maxHeaderSize)
        return false;
    const std::uint64_t room = m_source.Size() - sizeof start;
    if (signature->nextHeaderOffset > room || signature->nextHeaderSize > room - signature->nextHeaderOffset)
        return false;
    const std::uint64_t at = sizeof start + signature->nextHeaderOffset;
    m_header.assign(static_cast<std::size_t>(signature->nextHeaderSize), '\0');
    if (!m_source.Read(at, m_header.data(), m_header.size()) ||
        Crc32(m_header.data(), m_header.size()) != signature->nextHeaderCrc)
        return false;
    m_headerEnd = at + signature->nextHeaderSize;
    return true;
}

SevenZipEncryption SevenZipDecryptor::Classify(int depth)
{
    if (m_header.empty() || depth >= kMaxHeaderDepth)
        return SevenZipEncryption::None;
    if (static_cast<std::uint8_t>(m_header[0]) == sz::kHeader) {
        // A damaged header with AES coders is still this step's to refuse, with a line.
        HeaderParts parts;
        return ParseHeader(m_header, parts) != HeaderFit::Unsupported && AnyAes(parts.info)
                   ? SevenZipEncryption::Files
                   : SevenZipEncryption::None;
    }
    if (static_cast<std::uint8_t>(m_header[0]) != sz::kEncodedHeader)
        return SevenZipEncryption::None;
    m_encoded = {};
    sz::ByteReader reader(reinterpret_cast<const std::uint8_t*>(m_header.data()) + 1, m_header.size() - 1);
    if (!sz::ReadPackAndFolders(reader, m_encoded) || m_encoded.folders.size() != 1)
        return SevenZipEncryption::None;
    if (AnyAes(m_encoded))
        return SevenZipEncryption::Headers;
    // A header that is only packed: unpack it to see whether the files are encrypted.
    std::string decoded;
    SevenZipDecryptResult ignored;
    if (!DecodeHeader({}, decoded, ignored))
        return SevenZipEncryption::None;
    WipeString(m_header);
    m_header = std::move(decoded);
    return Classify(depth + 1);
}

SevenZipEncryption SevenZipDecryptor::Detect()
{
    m_encryption = ReadOuterHeader() ? Classify(0) : SevenZipEncryption::None;
    return m_encryption;
}

bool SevenZipDecryptor::PlanPackStreams(sz::StreamsInfo& info, const std::string* password,
                                        std::vector<PackPlan>& plan, SevenZipDecryptResult& result)
{
    result.status = SevenZipDecryptStatus::Damaged;
    result.message = kSevenZipDamagedText;
    std::size_t packed = 0;
    for (const sz::Folder& folder : info.folders)
        packed += folder.packedStreams.size();
    if (packed != info.packSizes.size())
        return false;
    plan.assign(info.packSizes.size(), PackPlan{});
    std::uint64_t position = sz::kSignatureHeaderSize;
    if (info.packPos > m_headerEnd - position)
        return false;
    position += info.packPos;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // Pack streams lie between the signature header and the header.
        if (info.packSizes[i] > m_headerEnd - position)
            return false;
        plan[i].offset = position;
        plan[i].length = info.packSizes[i];
        position += info.packSizes[i];
    }
    std::size_t first = 0;
    // The archiver uses one salt for a whole archive; each further one costs a derivation.
    std::vector<std::vector<std::uint8_t>> salts;
    for (sz::Folder& folder : info.folders) {
        std::vector<sz::RemovedAes> removed;
        if (!sz::RemoveAesCoders(folder, removed) || !sz::CapDictionaries(folder, m_options.maxDictionary)) {
            result = {SevenZipDecryptStatus::Unsupported, kSevenZipUnsupportedText};
            return false;
        }
        for (const sz::RemovedAes& aes : removed) {
            PackPlan& stream = plan[first + aes.packStream];
            const std::optional<SevenZipAesProperties> properties =
                ParseSevenZipAesProperties(aes.properties.data(), aes.properties.size());
            if (!properties)
                return false;
            if (properties->cyclesPower > m_options.maxCyclesPower &&
                properties->cyclesPower != kSevenZipNoHashCycles) {
                result = {SevenZipDecryptStatus::Unsupported, kSevenZipUnsupportedText};
                return false;
            }
            // The cipher works on whole blocks: the stream is what it decrypts to, padded.
            if (stream.length % 16 != 0 || aes.plainSize > stream.length || stream.length - aes.plainSize >= 16)
                return false;
            stream.length = aes.plainSize;
            stream.decrypt = true;
            stream.iv = properties->iv;
            std::vector<std::uint8_t> salt = properties->salt;
            salt.push_back(static_cast<std::uint8_t>(properties->cyclesPower));
            if (std::find(salts.begin(), salts.end(), salt) == salts.end()) {
                if (salts.size() >= kMaxSalts) {
                    result = {SevenZipDecryptStatus::Unsupported, kSevenZipUnsupportedText};
                    return false;
                }
                salts.push_back(std::move(salt));
            }
            if (password) {
                const SevenZipKey* key = Keys().Get(*password, *properties);
                if (!key) {
                    result = {SevenZipDecryptStatus::Unsupported, kSevenZipUnsupportedText};
                    return false;
                }
                stream.key = *key;
            }
        }
        first += folder.packedStreams.size();
    }
    info.packPos = 0;
    for (std::size_t i = 0; i < plan.size(); ++i)
        info.packSizes[i] = plan[i].length;
    result = {};
    return true;
}

void SevenZipDecryptor::Assemble(const std::vector<PackPlan>& plan, std::string header, SevenZipPlainArchive& out)
{
    sz::SignatureHeader signature;
    for (const PackPlan& stream : plan)
        signature.nextHeaderOffset += stream.length;
    signature.nextHeaderSize = header.size();
    signature.nextHeaderCrc = Crc32(header.data(), header.size());
    out = SevenZipPlainArchive();
    out.AddLiteral(sz::WriteSignatureHeader(signature));
    for (const PackPlan& stream : plan) {
        if (stream.key)
            out.AddDecrypted(stream.offset, stream.length, *stream.key, stream.iv);
        else
            out.AddRange(stream.offset, stream.length);
    }
    out.AddLiteral(std::move(header));
}

bool SevenZipDecryptor::DecodeHeader(const std::string& password, std::string& out, SevenZipDecryptResult& result)
{
    sz::StreamsInfo info = m_encoded;
    const bool encrypted = AnyAes(info);
    std::vector<PackPlan> plan;
    if (!PlanPackStreams(info, &password, plan, result))
        return false;
    const sz::Folder& folder = info.folders.front();
    const std::optional<std::size_t> main = folder.MainOutput();
    if (!main || folder.unpackSizes[*main] > m_options.maxHeaderSize) {
        result = {SevenZipDecryptStatus::Damaged, kSevenZipDamagedText};
        return false;
    }
    const std::uint64_t size = folder.unpackSizes[*main];
    // An archive of one file whose data is the header; the library unpacks it.
    std::string header("\x01\x04", 2);
    sz::WritePackAndFolders(header, info);
    header += std::string("\x08\x00\x00", 3); // one substream per folder, end of the streams
    header += static_cast<char>(sz::kFilesInfo);
    sz::PutNumber(header, 1);
    header += static_cast<char>(sz::kName);
    sz::PutNumber(header, 5);
    header += std::string("\x00h\x00\x00\x00", 5); // not external, "h" in UTF-16LE
    header += std::string("\x00\x00", 2);          // end of the files, end of the header
    SevenZipPlainArchive plain;
    Assemble(plan, std::move(header), plain);
    out.clear();
    const SevenZipTrial trial = ReadFirstSevenZipEntry(m_source, plain, size, &out);
    if ((trial == SevenZipTrial::Whole || (trial == SevenZipTrial::Empty && size == 0)) && out.size() == size &&
        (!folder.crc || Crc32(out.data(), out.size()) == *folder.crc))
        return true;
    WipeString(out);
    result = encrypted ? SevenZipDecryptResult{SevenZipDecryptStatus::WrongPassword, {}}
                       : SevenZipDecryptResult{SevenZipDecryptStatus::Damaged, kSevenZipDamagedText};
    return false;
}

bool SevenZipDecryptor::BuildPlain(const std::string* password, SevenZipPlainArchive& out,
                                   SevenZipDecryptResult& result)
{
    HeaderParts parts;
    switch (ParseHeader(m_header, parts)) {
    case HeaderFit::Ok:
        break;
    case HeaderFit::Damaged:
        result = {SevenZipDecryptStatus::Damaged, kSevenZipDamagedText};
        return false;
    case HeaderFit::Unsupported:
        result = {SevenZipDecryptStatus::Unsupported, kSevenZipUnsupportedText};
        return false;
    }
    std::vector<PackPlan> plan;
    std::string header = m_header.substr(0, parts.propertiesEnd);
    if (parts.hasStreams) {
        if (!PlanPackStreams(parts.info, password, plan, result))
            return false;
        if (!password) {
            m_everyStreamChecked = parts.everyStreamChecked;
            return true; // the layout alone was asked about
        }
        // Folder CRCs move into a CRC record of the substreams, where the library checks them.
        std::string moved;
        if (parts.crcRecordAt != std::string::npos)
            for (std::size_t f = 0; f < parts.info.folders.size(); ++f) {
                sz::Folder& folder = parts.info.folders[f];
                if (f < parts.streams.size() && parts.streams[f] == 1 && folder.crc) {
                    for (int i = 0; i < 4; ++i)
                        moved += static_cast<char>((*folder.crc >> (8 * i)) & 0xFF);
                    folder.crc.reset();
                }
            }
        if (!moved.empty())
            moved.insert(0, "\x0A\x01", 2); // all defined
        else
            parts.crcRecordAt = std::string::npos;
        header += static_cast<char>(sz::kMainStreamsInfo);
        sz::WritePackAndFolders(header, parts.info);
        if (parts.crcRecordAt != std::string::npos) {
            header.append(m_header, parts.tailStart, parts.crcRecordAt - parts.tailStart);
            header += moved;
            parts.tailStart = parts.crcRecordAt;
        }
    }
    m_everyStreamChecked = parts.everyStreamChecked;
    header.append(m_header, parts.tailStart, std::string::npos);
    Assemble(plan, std::move(header), out);
    result = {};
    return true;
}

SevenZipPasswordFit SevenZipDecryptor::JudgeData(const std::string& password, std::uint64_t limit)
{
    SevenZipPlainArchive trialArchive;
    SevenZipDecryptResult result;
    if (!BuildPlain(&password, trialArchive, result))
        return SevenZipPasswordFit::NoMatch;
    switch (ReadFirstSevenZipEntry(m_source, trialArchive, limit, nullptr)) {
    case SevenZipTrial::Whole:
        // Without a CRC on every stream, data that came out whole proves nothing.
        if (!m_everyStreamChecked)
            break;
        WipeString(m_matched);
        m_matched = password;
        return SevenZipPasswordFit::Match;
    case SevenZipTrial::Failed:
        return SevenZipPasswordFit::NoMatch;
    case SevenZipTrial::Partial: // a wrong key makes a decoder stumble early; a copy never does
    case SevenZipTrial::Empty:
        break;
    }
    return SevenZipPasswordFit::Unknown;
}

SevenZipDecryptResult SevenZipDecryptor::Build(const SevenZipPasswordChooser& choose)
{
    SevenZipDecryptResult result;
    m_verified = false;
    std::string password;
    // Candidates tried and none taken make a wrong password, not a missing one.
    bool tried = false;
    const SevenZipDecryptResult none = {SevenZipDecryptStatus::NoPassword, {}};
    const SevenZipDecryptResult wrong = {SevenZipDecryptStatus::WrongPassword, {}};
    if (m_encryption == SevenZipEncryption::Headers) {
        password = choose([this, &tried](const std::string& candidate) {
            tried = true;
            std::string decoded;
            SevenZipDecryptResult ignored;
            const bool fits = DecodeHeader(candidate, decoded, ignored);
            WipeString(decoded);
            return fits ? SevenZipPasswordFit::Match : SevenZipPasswordFit::NoMatch;
        });
        if (password.empty())
            return tried ? wrong : none;
        for (int depth = 0;; ++depth) {
            std::string decoded;
            if (!DecodeHeader(password, decoded, result)) {
                WipeString(password);
                return result;
            }
            WipeString(m_header);
            m_header = std::move(decoded);
            if (m_header.empty() || static_cast<std::uint8_t>(m_header[0]) != sz::kEncodedHeader)
                break;
            m_encoded = {};
            sz::ByteReader reader(reinterpret_cast<const std::uint8_t*>(m_header.data()) + 1, m_header.size() - 1);
            if (depth + 1 >= kMaxHeaderDepth || !sz::ReadPackAndFolders(reader, m_encoded) ||
                m_encoded.folders.size() != 1) {
                WipeString(password);
                return {SevenZipDecryptStatus::Damaged, kSevenZipDamagedText};
            }
        }
        m_verified = true;
    } else if (m_encryption == SevenZipEncryption::Files) {
        SevenZipPlainArchive layout;
        if (!BuildPlain(nullptr, layout, result))
            return result;
        std::vector<std::string> undecided;
        password = choose([&](const std::string& candidate) {
            tried = true;
            const SevenZipPasswordFit fit = JudgeData(candidate, m_options.trialLimit);
            if (fit == SevenZipPasswordFit::Unknown)
                undecided.push_back(candidate);
            return fit;
        });
        if (password.empty())
            return tried ? wrong : none;
        // Candidates the trial could not tell apart (stored data shows no error early) are read
        // whole, in order, so that the right one among them is found.
        if (undecided.size() > 1 && password == undecided.front())
            for (const std::string& candidate : undecided)
                if (JudgeData(candidate, UINT64_MAX) == SevenZipPasswordFit::Match) {
                    WipeString(password);
                    password = candidate;
                    break;
                }
        for (std::string& candidate : undecided)
            WipeString(candidate);
        // An answer of the user's own was not judged yet.
        const SevenZipPasswordFit fit =
            password == m_matched ? SevenZipPasswordFit::Match : JudgeData(password, m_options.trialLimit);
        if (fit == SevenZipPasswordFit::NoMatch) {
            WipeString(password);
            return {SevenZipDecryptStatus::WrongPassword, {}};
        }
        m_verified = fit == SevenZipPasswordFit::Match;
        // A wrong password would come out as garbage that nothing catches.
        if (!m_verified && !m_everyStreamChecked) {
            WipeString(password);
            return {SevenZipDecryptStatus::Unverifiable, kSevenZipUnverifiableText};
        }
    } else {
        return {SevenZipDecryptStatus::Unsupported, kSevenZipUnsupportedText};
    }
    const bool built = BuildPlain(&password, m_plain, result);
    WipeString(password);
    return built ? SevenZipDecryptResult{} : result;
}

} // namespace quillet
