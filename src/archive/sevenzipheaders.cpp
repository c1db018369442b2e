// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sevenzipheaders.h"

#include "archive/sevenzipcrypto.h"
#include "checksum/crc32.h"

#include <algorithm>
#include <cstring>

namespace quillet::sevenzip {

namespace {

constexpr std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

std::uint64_t Le(const std::uint8_t* data, std::size_t length)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i)
        value |= std::uint64_t{data[i]} << (8 * i);
    return value;
}

void PutLe(std::string& out, std::uint64_t value, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A digests record: which items have a CRC, then the CRCs.
bool ReadDigests(ByteReader& reader, std::size_t items, std::vector<std::optional<std::uint32_t>>& out)
{
    std::uint8_t allDefined = 0;
    if (!reader.Byte(allDefined))
        return false;
    // The bits or the CRCs must be there before anything is sized by the count.
    if (allDefined ? items > reader.Left() / 4 : (items + 7) / 8 > reader.Left())
        return false;
    std::vector<bool> defined(items, true);
    if (!allDefined) {
        std::uint8_t bits = 0;
        for (std::size_t i = 0; i < items; ++i) {
            if (i % 8 == 0 && !reader.Byte(bits))
                return false;
            defined[i] = (bits & (0x80 >> (i % 8))) != 0;
        }
    }
    out.assign(items, std::nullopt);
    for (std::size_t i = 0; i < items; ++i) {
        if (!defined[i])
            continue;
        std::vector<std::uint8_t> crc;
        if (!reader.Bytes(4, crc))
            return false;
        out[i] = static_cast<std::uint32_t>(Le(crc.data(), 4));
    }
    return true;
}

bool ReadFolder(ByteReader& reader, Folder& folder)
{
    std::uint64_t coders = 0;
    if (!reader.Count(coders) || coders == 0 || coders > kMaxCoders)
        return false;
    std::uint64_t totalIn = 0;
    std::uint64_t totalOut = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
        Coder coder;
        std::uint8_t flags = 0;
        // Bit 7 marks alternative methods, which no archiver writes; bit 6 is reserved.
        if (!reader.Byte(flags) || (flags & 0xC0) != 0 || (flags & 0x0F) > 8)
            return false;
        if (!reader.Bytes(flags & 0x0F, coder.id))
            return false;
        if (flags & 0x10) {
            if (!reader.Number(coder.inStreams) || !reader.Number(coder.outStreams) || coder.inStreams == 0 ||
                coder.outStreams == 0 || coder.inStreams > kMaxStreamsPerFolder ||
                coder.outStreams > kMaxStreamsPerFolder)
                return false;
        }
        if (flags & 0x20) {
            std::uint64_t size = 0;
            if (!reader.Count(size) || !reader.Bytes(static_cast<std::size_t>(size), coder.properties))
                return false;
        }
        totalIn += coder.inStreams;
        totalOut += coder.outStreams;
        if (totalIn > kMaxStreamsPerFolder || totalOut > kMaxStreamsPerFolder)
            return false;
        folder.coders.push_back(std::move(coder));
    }
    const std::uint64_t bindPairs = totalOut - 1;
    if (bindPairs >= totalIn)
        return false;
    std::vector<bool> inBound(totalIn, false);
    std::vector<bool> outBound(totalOut, false);
    for (std::uint64_t i = 0; i < bindPairs; ++i) {
        BindPair pair;
        if (!reader.Number(pair.in) || !reader.Number(pair.out) || pair.in >= totalIn || pair.out >= totalOut ||
            inBound[pair.in] || outBound[pair.out])
            return false;
        inBound[pair.in] = outBound[pair.out] = true;
        folder.bindPairs.push_back(pair);
    }
    const std::uint64_t packed = totalIn - bindPairs;
    if (packed == 1) {
        for (std::uint64_t in = 0; in < totalIn; ++in)
            if (!inBound[in])
                folder.packedStreams.push_back(in);
    } else {
        for (std::uint64_t i = 0; i < packed; ++i) {
            std::uint64_t in = 0;
            if (!reader.Number(in) || in >= totalIn || inBound[in])
                return false;
            inBound[in] = true;
            folder.packedStreams.push_back(in);
        }
    }
    return folder.packedStreams.size() == packed;
}

void WriteFolder(std::string& out, const Folder& folder)
{
    PutNumber(out, folder.coders.size());
    for (const Coder& coder : folder.coders) {
        const bool complex = coder.inStreams != 1 || coder.outStreams != 1;
        std::uint8_t flags = static_cast<std::uint8_t>(coder.id.size());
        if (complex)
            flags |= 0x10;
        if (!coder.properties.empty())
            flags |= 0x20;
        out += static_cast<char>(flags);
        out.append(coder.id.begin(), coder.id.end());
        if (complex) {
            PutNumber(out, coder.inStreams);
            PutNumber(out, coder.outStreams);
        }
        if (!coder.properties.empty()) {
            PutNumber(out, coder.properties.size());
            out.append(coder.properties.begin(), coder.properties.end());
        }
    }
    for (const BindPair& pair : folder.bindPairs) {
        PutNumber(out, pair.in);
        PutNumber(out, pair.out);
    }
    if (folder.packedStreams.size() > 1)
        for (const std::uint64_t in : folder.packedStreams)
            PutNumber(out, in);
}

std::uint64_t TotalOut(const Folder& folder)
{
    std::uint64_t total = 0;
    for (const Coder& coder : folder.coders)
        total += coder.outStreams;
    return total;
}

bool ReadPackInfo(ByteReader& reader, StreamsInfo& info)
{
    std::uint64_t count = 0;
    if (!reader.Number(info.packPos) || !reader.Count(count))
        return false;
    std::vector<std::optional<std::uint32_t>> digests;
    for (;;) {
        std::uint8_t id = 0;
        if (!reader.Byte(id))
            return false;
        if (id == kEnd)
            break;
        if (id == kSize) {
            info.packSizes.clear();
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t size = 0;
                if (!reader.Number(size))
                    return false;
                info.packSizes.push_back(size);
            }
        } else if (id == kCrc) {
            if (!ReadDigests(reader, static_cast<std::size_t>(count), digests))
                return false;
        } else {
            return false;
        }
    }
    return info.packSizes.size() == count;
}

bool ReadUnpackInfo(ByteReader& reader, StreamsInfo& info)
{
    std::uint8_t id = 0;
    std::uint64_t count = 0;
    std::uint8_t external = 0;
    if (!reader.Byte(id) || id != kFolder || !reader.Count(count) || !reader.Byte(external) || external != 0)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        Folder folder;
        if (!ReadFolder(reader, folder))
            return false;
        info.folders.push_back(std::move(folder));
    }
    if (!reader.Byte(id) || id != kCodersUnpackSize)
        return false;
    for (Folder& folder : info.folders) {
        const std::uint64_t outputs = TotalOut(folder);
        for (std::uint64_t i = 0; i < outputs; ++i) {
            std::uint64_t size = 0;
            if (!reader.Number(size))
                return false;
            folder.unpackSizes.push_back(size);
        }
    }
    for (;;) {
        if (!reader.Byte(id))
            return false;
        if (id == kEnd)
            return true;
        if (id != kCrc)
            return false;
        std::vector<std::optional<std::uint32_t>> digests;
        if (!ReadDigests(reader, info.folders.size(), digests))
            return false;
        for (std::size_t i = 0; i < info.folders.size(); ++i)
            info.folders[i].crc = digests[i];
    }
}

} // namespace

std::optional<SignatureHeader> ParseSignatureHeader(const std::uint8_t* data, std::size_t size)
{
    if (size < kSignatureHeaderSize || std::memcmp(data, kSignature, sizeof kSignature) != 0 || data[6] != 0)
        return std::nullopt;
    if (Crc32(data + 12, 20) != static_cast<std::uint32_t>(Le(data + 8, 4)))
        return std::nullopt;
    SignatureHeader header;
    header.nextHeaderOffset = Le(data + 12, 8);
    header.nextHeaderSize = Le(data + 20, 8);
    header.nextHeaderCrc = static_cast<std::uint32_t>(Le(data + 28, 4));
    return header;
}

std::string WriteSignatureHeader(const SignatureHeader& header)
{
    std::string start;
    PutLe(start, header.nextHeaderOffset, 8);
    PutLe(start, header.nextHeaderSize, 8);
    PutLe(start, header.nextHeaderCrc, 4);
    std::string out(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    out += '\0';
    out += '\x04';
    PutLe(out, Crc32(start.data(), start.size()), 4);
    return out + start;
}

bool ByteReader::Byte(std::uint8_t& out)
{
    if (m_at >= m_size)
        return false;
    out = m_data[m_at++];
    return true;
}

bool ByteReader::Number(std::uint64_t& out)
{
    std::uint8_t first = 0;
    if (!Byte(first))
        return false;
    out = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            out |= std::uint64_t(first & (mask - 1u)) << (8 * i);
            return true;
        }
        std::uint8_t next = 0;
        if (!Byte(next))
            return false;
        out |= std::uint64_t{next} << (8 * i);
        mask >>= 1;
    }
    return true;
}

bool ByteReader::Count(std::uint64_t& out)
{
    return Number(out) && out <= Left();
}

bool ByteReader::Bytes(std::size_t length, std::vector<std::uint8_t>& out)
{
    if (length > Left())
        return false;
    out.assign(m_data + m_at, m_data + m_at + length);
    m_at += length;
    return true;
}

bool ByteReader::Skip(std::uint64_t length)
{
    if (length > Left())
        return false;
    m_at += static_cast<std::size_t>(length);
    return true;
}

void PutNumber(std::string& out, std::uint64_t value)
{
    // With n extra bytes the first byte starts with n one-bits and keeps 7 - n high bits.
    int extra = 0;
    while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1))))
        ++extra;
    if (extra == 8) {
        out += '\xFF';
        PutLe(out, value, 8);
        return;
    }
    const auto ones = static_cast<std::uint8_t>(0xFF00u >> extra);
    out += static_cast<char>(ones | static_cast<std::uint8_t>(value >> (8 * extra)));
    PutLe(out, value, static_cast<std::size_t>(extra));
}

bool Coder::IsAes() const
{
    return id.size() == kSevenZipAesId.size() && std::equal(id.begin(), id.end(), kSevenZipAesId.begin());
}

bool Folder::HasAes() const
{
    return std::any_of(coders.begin(), coders.end(), [](const Coder& coder) { return coder.IsAes(); });
}

std::optional<std::size_t> Folder::MainOutput() const
{
    for (std::size_t out = 0; out < unpackSizes.size(); ++out)
        if (std::none_of(bindPairs.begin(), bindPairs.end(), [&](const BindPair& pair) { return pair.out == out; }))
            return out;
    return std::nullopt;
}

bool ReadPackAndFolders(ByteReader& reader, StreamsInfo& info)
{
    // Streams are always described by both records; anything else is no archive to rewrite.
    std::uint8_t id = 0;
    if (!reader.Byte(id) || id != kPackInfo || !ReadPackInfo(reader, info))
        return false;
    return reader.Byte(id) && id == kUnpackInfo && ReadUnpackInfo(reader, info);
}

std::optional<StreamChecks> ReadStreamChecks(ByteReader& reader, const StreamsInfo& info)
{
    std::vector<std::uint64_t> streams(info.folders.size(), 1);
    std::uint8_t id = 0;
    // Without a substreams record libarchive reads no streams at all.
    if (!reader.Byte(id) || id != kSubStreamsInfo)
        return std::nullopt;
    StreamChecks checks;
    bool crcRecord = false;
    for (;;) {
        checks.recordEnd = reader.Position();
        if (!reader.Byte(id))
            return std::nullopt;
        if (id == kEnd)
            break;
        if (id == kNumUnpackStream) {
            for (std::uint64_t& count : streams)
                if (!reader.Count(count))
                    return std::nullopt;
        } else if (id == kSize) {
            for (const std::uint64_t count : streams)
                for (std::uint64_t i = 1; i < count; ++i) {
                    std::uint64_t size = 0;
                    if (!reader.Number(size))
                        return std::nullopt;
                }
        } else if (id == kCrc) {
            std::uint64_t unknown = 0;
            for (std::size_t f = 0; f < streams.size(); ++f)
                if (!(streams[f] == 1 && info.folders[f].crc))
                    unknown += streams[f];
            std::vector<std::optional<std::uint32_t>> digests;
            if (unknown > reader.Left() || !ReadDigests(reader, static_cast<std::size_t>(unknown), digests))
                return std::nullopt;
            crcRecord = true;
            checks.everyStream = std::all_of(digests.begin(), digests.end(), [](const auto& d) { return d.has_value(); });
        } else {
            return std::nullopt;
        }
    }
    checks.streams = streams;
    if (!crcRecord) {
        checks.foldersOnly = true;
        for (std::size_t f = 0; f < streams.size(); ++f)
            if (streams[f] != 0 && !(streams[f] == 1 && info.folders[f].crc))
                checks.foldersOnly = false;
    }
    return checks;
}

void WritePackAndFolders(std::string& out, const StreamsInfo& info)
{
    out += static_cast<char>(kPackInfo);
    PutNumber(out, info.packPos);
    PutNumber(out, info.packSizes.size());
    out += static_cast<char>(kSize);
    for (const std::uint64_t size : info.packSizes)
        PutNumber(out, size);
    out += static_cast<char>(kEnd);

    out += static_cast<char>(kUnpackInfo);
    out += static_cast<char>(kFolder);
    PutNumber(out, info.folders.size());
    out += '\0'; // not external
    for (const Folder& folder : info.folders)
        WriteFolder(out, folder);
    out += static_cast<char>(kCodersUnpackSize);
    for (const Folder& folder : info.folders)
        for (const std::uint64_t size : folder.unpackSizes)
            PutNumber(out, size);
    const bool anyCrc = std::any_of(info.folders.begin(), info.folders.end(), [](const Folder& f) { return f.crc; });
    if (anyCrc) {
        out += static_cast<char>(kCrc);
        const bool all = std::all_of(info.folders.begin(), info.folders.end(), [](const Folder& f) { return f.crc; });
        out += all ? '\x01' : '\x00';
        if (!all) {
            std::uint8_t bits = 0;
            for (std::size_t i = 0; i < info.folders.size(); ++i) {
                if (info.folders[i].crc)
                    bits |= static_cast<std::uint8_t>(0x80 >> (i % 8));
                if (i % 8 == 7 || i + 1 == info.folders.size()) {
                    out += static_cast<char>(bits);
                    bits = 0;
                }
            }
        }
        for (const Folder& folder : info.folders)
            if (folder.crc)
                PutLe(out, *folder.crc, 4);
    }
    out += static_cast<char>(kEnd);
}

bool CapDictionaries(Folder& folder, std::uint64_t limit)
{
    static const std::vector<std::uint8_t> kLzma = {0x03, 0x01, 0x01};
    static const std::vector<std::uint8_t> kLzma2 = {0x21};
    constexpr std::uint64_t kSmallest = 4096;
    std::size_t out = 0;
    for (Coder& coder : folder.coders) {
        const std::uint64_t produced = out < folder.unpackSizes.size() ? folder.unpackSizes[out] : 0;
        out += static_cast<std::size_t>(coder.outStreams);
        const std::uint64_t need = std::max(produced, kSmallest);
        if (coder.id == kLzma && coder.properties.size() == 5) {
            const std::uint64_t dictionary = Le(coder.properties.data() + 1, 4);
            if (dictionary <= need)
                continue;
            if (need > limit)
                return false;
            for (int i = 0; i < 4; ++i)
                coder.properties[1 + i] = static_cast<std::uint8_t>((need >> (8 * i)) & 0xFF);
        } else if (coder.id == kLzma2 && coder.properties.size() == 1 && coder.properties[0] <= 40) {
            // Sizes 2^n and 3 * 2^(n-1), from 4 KiB up, one per property value.
            const auto sizeOf = [](unsigned p) { return std::uint64_t(2 | (p & 1)) << (p / 2 + 11); };
            if (sizeOf(coder.properties[0]) <= need)
                continue;
            unsigned p = 0;
            while (sizeOf(p) < need)
                ++p;
            if (sizeOf(p) > limit)
                return false;
            coder.properties[0] = static_cast<std::uint8_t>(p);
        }
    }
    return true;
}

bool RemoveAesCoders(Folder& folder, std::vector<RemovedAes>& removed)
{
    for (std::size_t c = 0; c < folder.coders.size(); ++c) {
        if (!folder.coders[c].IsAes())
            continue;
        const Coder& aes = folder.coders[c];
        if (aes.inStreams != 1 || aes.outStreams != 1)
            return false;
        std::uint64_t in = 0;
        std::uint64_t out = 0;
        for (std::size_t i = 0; i < c; ++i) {
            in += folder.coders[i].inStreams;
            out += folder.coders[i].outStreams;
        }
        if (out >= folder.unpackSizes.size())
            return false;
        const auto packed = std::find(folder.packedStreams.begin(), folder.packedStreams.end(), in);
        if (packed == folder.packedStreams.end())
            return false; // it decrypts another coder's output
        RemovedAes taken;
        taken.packStream = static_cast<std::size_t>(packed - folder.packedStreams.begin());
        taken.properties = aes.properties;
        taken.plainSize = folder.unpackSizes[out];
        const auto feeds = std::find_if(folder.bindPairs.begin(), folder.bindPairs.end(),
                                        [&](const BindPair& pair) { return pair.out == out; });
        if (feeds == folder.bindPairs.end()) {
            // The folder's own output: what is left is a copy of the decrypted stream.
            folder.coders[c] = Coder{{0x00}, 1, 1, {}};
            removed.push_back(std::move(taken));
            continue;
        }
        // The coder it fed now reads the pack stream; every later stream moves down by one.
        *packed = feeds->in;
        folder.bindPairs.erase(feeds);
        for (BindPair& pair : folder.bindPairs) {
            if (pair.in > in)
                --pair.in;
            if (pair.out > out)
                --pair.out;
        }
        for (std::uint64_t& stream : folder.packedStreams)
            if (stream > in)
                --stream;
        folder.unpackSizes.erase(folder.unpackSizes.begin() + static_cast<std::ptrdiff_t>(out));
        folder.coders.erase(folder.coders.begin() + static_cast<std::ptrdiff_t>(c));
        removed.push_back(std::move(taken));
        --c;
    }
    return true;
}

} // namespace quillet::sevenzip
