// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2loader.h"

#include "app/reports.h"
#include "checksum/md5multi.h"
#include "io/diskfile.h"
#include "repair/par2/par2names.h"
#include "repair/parrepairer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quillet {

namespace {

constexpr std::size_t kSetIdOffset = 32;
// A chain of packets hashed side by side: at most this many, and this many bytes in all.
constexpr std::size_t kChainPackets = 16;
constexpr std::uint64_t kChainBytes = 16u << 20;

Par2PacketHeader HeaderAt(const std::uint8_t* bytes)
{
    return Par2PacketHeader::Parse(std::span<const std::uint8_t, kPar2HeaderSize>(bytes, kPar2HeaderSize));
}

// Whole blocks needed for a file, without the overflow of (length + size - 1) / size.
std::uint64_t BlocksFor(std::uint64_t fileLength, std::uint64_t blockSize)
{
    return fileLength / blockSize + (fileLength % blockSize != 0 ? 1 : 0);
}

} // namespace

Par2PacketSet::Par2PacketSet(std::string setKey, DiskFileMap& fileMap)
    : m_setKey(std::move(setKey))
    , m_fileMap(fileMap)
{
}

void Par2PacketSet::Detail(const std::string& text) const
{
    ReportDetail(m_setKey, text, true);
}

bool Par2PacketSet::LoadRecoveryFile(const std::string& path, bool report, int progressBase, int progressDivisor)
{
    if (m_fileMap.Find(path))
        return true;
    auto file = std::make_unique<DiskFile>(m_setKey);
    if (!file->Open(path))
        return true;
    if (report) {
        std::string directory, name;
        DiskFile::SplitPathName(path, directory, name);
        Detail("Loading PARs \"" + name + "\".");
    }

    std::uint32_t packets = 0;
    std::uint32_t recoveryBlocks = 0;
    if (file->FileSize() > 0)
        ScanPackets(*file, report, progressBase, progressDivisor, packets, recoveryBlocks);

    file->Close();
    if (packets == 0) {
        if (report)
            Detail("No new packets found");
        return true;
    }
    if (report) {
        Detail("Loaded " + std::to_string(packets) + " new packets");
        if (recoveryBlocks > 0)
            Detail(" including " + std::to_string(recoveryBlocks) + " recovery blocks");
    }
    m_fileMap.Insert(std::move(file));
    return true;
}

void Par2PacketSet::ScanPackets(DiskFile& file, bool report, int progressBase, int progressDivisor,
                                std::uint32_t& packets, std::uint32_t& recoveryBlocks)
{
    const std::uint64_t fileLength = file.FileSize();
    // Never more than 1 MiB, and never more than the file, whatever the file says.
    ScanWindow window;
    window.buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fileLength, kReadBufferSize)));
    std::vector<std::uint8_t> hashBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(fileLength, kHashBufferSize)));
    // Candidates that fail their hash may each claim most of the file. Hashing them may cost
    // a few times the file plus what the scan has passed, so junk full of packet headers scans
    // in linear time and the scan still recovers behind it.
    const std::uint64_t hashAllowance = fileLength * kRejectedHashFactor; // lengths stay below 2^63
    std::uint64_t rejectedHashing = 0;
    ChainVerdicts chain;
    const int divisor = progressDivisor > 0 ? progressDivisor : 1;
    long long lastThousandths = -1;
    std::uint64_t offset = 0;
    // Written as a subtraction so that no offset near the end can wrap.
    while (fileLength >= kPar2HeaderSize && offset <= fileLength - kPar2HeaderSize) {
        const auto thousandths =
            static_cast<long long>(static_cast<unsigned __int128>(offset) * 1000 / fileLength);
        if (thousandths != lastThousandths && report) {
            lastThousandths = thousandths;
            ReportProgress(m_setKey, ProgressReporter::Text(thousandths / divisor + progressBase));
        }

        std::array<std::uint8_t, kPar2HeaderSize> raw;
        if (offset >= window.start && offset - window.start + kPar2HeaderSize <= window.length)
            std::memcpy(raw.data(), window.buffer.data() + (offset - window.start), raw.size());
        else if (!file.Read(offset, raw.data(), raw.size()))
            break;
        Par2PacketHeader header = HeaderAt(raw.data());
        if (!header.HasMagic() && !FindMagic(file, window, offset, header))
            break;

        // Damage moves on by one byte so that a packet starting inside it is still found.
        // Packets hashed ahead that the scan did not get to were hashing it did not need: they
        // count as rejected, so that hashing ahead never raises what junk can cost.
        const bool ahead = chain.next < chain.verdicts.size() && chain.verdicts[chain.next].offset == offset;
        if (!ahead)
            while (chain.next < chain.verdicts.size())
                rejectedHashing += chain.verdicts[chain.next++].body;

        const bool fits = Par2LengthFits(header.length, fileLength - offset);
        const std::uint64_t body = fits ? header.length - kPar2HeaderSize : 0;
        const bool affordable = fits && rejectedHashing + body <= hashAllowance + offset;
        bool matches = false;
        if (affordable && ahead)
            matches = chain.verdicts[chain.next++].matches;
        else if (affordable && HashChain(file, chain, offset, header, hashAllowance + offset - rejectedHashing))
            matches = chain.verdicts[chain.next++].matches;
        else if (affordable)
            matches = HashMatches(file, hashBuffer, offset, header);
        if (!matches) {
            if (affordable)
                rejectedHashing += body;
            ++offset;
            continue;
        }

        if (m_firstPacket) {
            m_setId = header.setId;
            m_firstPacket = false;
        }
        if (header.setId == m_setId) {
            switch (Dispatch(file, offset, header)) {
            case Accepted::RecoveryBlock:
                ++recoveryBlocks;
                [[fallthrough]];
            case Accepted::Packet:
                ++packets;
                break;
            case Accepted::No:
                break;
            }
        }
        offset += header.length;
    }
}

void Par2PacketSet::ChooseSetId(const Md5Digest& setId)
{
    m_setId = setId;
    m_firstPacket = false;
}

std::optional<Md5Digest> Par2PacketSet::SetIdOf(const std::string& path)
{
    DiskFileMap files;
    Par2PacketSet probe("", files);
    // A packet right at the start, as in every undamaged file, saves scanning the whole file.
    DiskFile file("");
    if (file.Open(path) && file.FileSize() >= kPar2HeaderSize) {
        std::array<std::uint8_t, kPar2HeaderSize> raw;
        std::vector<std::uint8_t> buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(file.FileSize(), kReadBufferSize)));
        if (file.Read(0, raw.data(), raw.size())) {
            const Par2PacketHeader first = HeaderAt(raw.data());
            if (first.HasMagic() && Par2LengthFits(first.length, file.FileSize()) &&
                probe.HashMatches(file, buffer, 0, first))
                return first.setId;
        }
    }
    file.Close();
    probe.LoadRecoveryFile(path, false, 0, 1);
    if (!probe.HasSetId())
        return std::nullopt;
    return probe.SetId();
}

bool Par2PacketSet::FindMagic(DiskFile& file, ScanWindow& window, std::uint64_t& offset, Par2PacketHeader& header)
{
    const std::uint64_t fileLength = file.FileSize();
    std::uint64_t position = offset + 1;
    for (;;) {
        if (position > fileLength || fileLength - position < kPar2HeaderSize)
            return false;
        // Junk with a magic every few bytes sends many searches into the same window; only a search
        // that runs out of it reads again.
        if (position < window.start || position - window.start + kPar2HeaderSize > window.length) {
            // The buffer holds at least one header (the file does), so every window tests something.
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(window.buffer.size(), fileLength - position));
            window.length = 0;
            if (!file.Read(position, window.buffer.data(), length))
                return false;
            window.start = position;
            window.length = length;
        }
        const auto skip = static_cast<std::size_t>(position - window.start);
        const std::size_t positions = window.length - skip - kPar2HeaderSize + 1;
        const std::uint8_t* const start = window.buffer.data() + skip;
        for (std::size_t p = 0; p < positions;) {
            const auto* hit = static_cast<const std::uint8_t*>(std::memchr(start + p, kPar2Magic[0], positions - p));
            if (!hit)
                break;
            p = static_cast<std::size_t>(hit - start);
            if (HasPar2Magic(hit)) {
                offset = position + p;
                header = HeaderAt(hit);
                return true;
            }
            ++p;
        }
        position += positions;
    }
}

bool Par2PacketSet::HashMatches(DiskFile& file, std::vector<std::uint8_t>& buffer, std::uint64_t offset,
                                const Par2PacketHeader& header)
{
    Md5 md5;
    md5.Update(header.raw.data() + kSetIdOffset, kPar2HeaderSize - kSetIdOffset);
    std::uint64_t at = offset + kPar2HeaderSize;
    std::uint64_t remaining = header.length - kPar2HeaderSize;
    while (remaining > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining));
        if (!file.Read(at, buffer.data(), piece))
            return false;
        md5.Update(buffer.data(), piece);
        at += piece;
        remaining -= piece;
    }
    return md5.Final() == header.hash;
}

bool Par2PacketSet::HashChain(DiskFile& file, ChainVerdicts& chain, std::uint64_t offset,
                              const Par2PacketHeader& header, std::uint64_t budget)
{
    // The packets from offset on as long as each header reads sound and fits; bodies up to the
    // budget, which the caller charges as if all of them failed.
    const std::uint64_t fileLength = file.FileSize();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> packets; // offset, length
    // The chain's bytes run from the first packet's set id to the last packet's end.
    const std::uint64_t start = offset + kSetIdOffset;
    std::uint64_t at = offset;
    std::uint64_t length = header.length;
    std::uint64_t bytes = 0;
    for (;;) {
        const std::uint64_t body = length - kPar2HeaderSize;
        if (body > budget || at + length - start > kChainBytes)
            break;
        budget -= body;
        bytes = at + length - start;
        packets.emplace_back(at, length);
        if (packets.size() == kChainPackets || fileLength - at - length < kPar2HeaderSize)
            break;
        at += length;
        std::array<std::uint8_t, kPar2HeaderSize> raw;
        if (file.ReadQuietly(at, raw.data(), raw.size()) != static_cast<std::int64_t>(raw.size()))
            break;
        const Par2PacketHeader next = HeaderAt(raw.data());
        if (!next.HasMagic() || !Par2LengthFits(next.length, fileLength - at))
            break;
        length = next.length;
    }
    // Alone, a packet is hashed as it always was.
    if (packets.size() < 2)
        return false;

    const auto total = static_cast<std::size_t>(bytes);
    // Hashed in place where the system maps the chain: no copy, and no buffer to fill.
    const MappedRange mapped = file.MapQuietly(start, total);
    const std::uint8_t* data = mapped.data();
    if (!mapped) {
        try {
            if (chain.buffer.size() < bytes)
                chain.buffer = LargeBuffer(static_cast<std::size_t>(std::max<std::uint64_t>(bytes, kChainBytes / 4)));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (file.ReadQuietly(start, chain.buffer.data(), total) != static_cast<std::int64_t>(total))
            return false;
        data = chain.buffer.data();
    }
    std::vector<Md5Input> inputs;
    for (const auto& [packetOffset, packetLength] : packets)
        inputs.push_back({data + (packetOffset + kSetIdOffset - start), static_cast<std::size_t>(packetLength - kSetIdOffset)});
    std::vector<Md5Digest> digests(inputs.size());
    std::vector<Md5Digest> stated(inputs.size());
    const auto hash = [&] {
        Md5Many(inputs, digests.data());
        // Every header but the first lies whole in the chain.
        stated[0] = header.hash;
        for (std::size_t i = 1; i < packets.size(); ++i)
            stated[i] = HeaderAt(data + (packets[i].first - start)).hash;
    };
    if (!mapped)
        hash();
    else if (!ReadMapped(hash))
        return false; // the file was cut short under the scan: it reads it for itself
    chain.verdicts.clear();
    chain.next = 0;
    for (std::size_t i = 0; i < packets.size(); ++i)
        chain.verdicts.push_back({packets[i].first, packets[i].second - kPar2HeaderSize, digests[i] == stated[i]});
    return true;
}

Par2PacketSet::Accepted Par2PacketSet::Dispatch(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    const auto packetIf = [](bool accepted) { return accepted ? Accepted::Packet : Accepted::No; };
    switch (header.Kind()) {
    case Par2PacketKind::Main: return packetIf(AcceptMainPacket(file, offset, header));
    case Par2PacketKind::FileDescription: return packetIf(AcceptDescriptionPacket(file, offset, header));
    case Par2PacketKind::Verification: return packetIf(AcceptVerificationPacket(file, offset, header));
    case Par2PacketKind::Creator: return packetIf(AcceptCreatorPacket(file, offset, header));
    case Par2PacketKind::UnicodeFileName: return packetIf(AcceptUnicodeNamePacket(file, offset, header));
    case Par2PacketKind::RecoverySlice:
        return AcceptRecoveryPacket(file, offset, header) ? Accepted::RecoveryBlock : Accepted::No;
    case Par2PacketKind::Unknown: break;
    }
    return Accepted::No;
}

bool Par2PacketSet::AcceptUnicodeNamePacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    // A file id and a name of at most a few thousand characters; longer ones are no names.
    constexpr std::uint64_t kMaxBody = 16 + 2 * 4096;
    const std::uint64_t body = header.length - kPar2HeaderSize;
    if (header.length < kPar2HeaderSize + 16 + 2 || body > kMaxBody)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(body));
    if (!file.Read(offset + kPar2HeaderSize, bytes.data(), bytes.size()))
        return false;
    Md5Digest fileId;
    std::copy_n(bytes.begin(), fileId.size(), fileId.begin());
    std::optional<std::string> name = Utf16LeToUtf8(std::span(bytes).subspan(fileId.size()));
    if (!name || name->empty() || m_unicodeNames.contains(fileId))
        return false;
    m_unicodeNames.emplace(fileId, std::move(*name));
    return true;
}

const std::string* Par2PacketSet::UnicodeName(const Md5Digest& fileId) const
{
    const auto it = m_unicodeNames.find(fileId);
    return it == m_unicodeNames.end() ? nullptr : &it->second;
}

template <typename Packet>
std::unique_ptr<Packet> Par2PacketSet::ReadPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    auto packet = std::make_unique<Packet>();
    // Allocate refuses lengths beyond the kind's cap, so a hostile length sizes nothing.
    const std::span<std::uint8_t> bytes = packet->Allocate(header.length);
    if (bytes.empty())
        return nullptr;
    std::copy(header.raw.begin(), header.raw.end(), bytes.begin());
    if (!file.Read(offset + kPar2HeaderSize, bytes.data() + kPar2HeaderSize, bytes.size() - kPar2HeaderSize))
        return nullptr;
    if (!packet->Interpret())
        return nullptr;
    return packet;
}

bool Par2PacketSet::AcceptMainPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    if (m_mainPacket)
        return false;
    m_mainPacket = ReadPacket<MainPacket>(file, offset, header);
    return m_mainPacket != nullptr;
}

bool Par2PacketSet::AcceptDescriptionPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    auto packet = ReadPacket<DescriptionPacket>(file, offset, header);
    if (!packet)
        return false;
    Par2SourcePackets& record = m_sourceFiles[packet->FileId()];
    // The first copy stays; later copies add nothing.
    if (record.description)
        return false;
    record.description = std::move(packet);
    return true;
}

bool Par2PacketSet::AcceptVerificationPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    auto packet = ReadPacket<VerificationPacket>(file, offset, header);
    if (!packet)
        return false;
    Par2SourcePackets& record = m_sourceFiles[packet->FileId()];
    if (record.verification)
        return false;
    record.verification = std::move(packet);
    return true;
}

bool Par2PacketSet::AcceptRecoveryPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    if (!RecoveryPacket::LengthAllowed(header.length))
        return false;
    std::array<std::uint8_t, 4> exponent;
    if (!file.Read(offset + RecoveryPacket::kExponentOffset, exponent.data(), exponent.size()))
        return false;
    RecoveryPacket packet(&file, offset, header, exponent);
    return m_recoveryPackets.try_emplace(packet.Exponent(), packet).second;
}

bool Par2PacketSet::AcceptCreatorPacket(DiskFile& file, std::uint64_t offset, const Par2PacketHeader& header)
{
    if (m_creatorPacket)
        return false;
    m_creatorPacket = ReadPacket<CreatorPacket>(file, offset, header);
    return m_creatorPacket != nullptr;
}

bool Par2PacketSet::CheckCriticalPackets()
{
    if (!m_mainPacket) {
        Detail("Main packet not found.");
        return false;
    }
    const std::uint64_t blockSize = m_mainPacket->BlockSize();

    for (auto it = m_recoveryPackets.begin(); it != m_recoveryPackets.end();) {
        if (it->second.DataLength() != blockSize) {
            Detail("Incorrect sized recovery block for exponent " + std::to_string(it->first) + " discarded");
            it = m_recoveryPackets.erase(it);
        } else {
            ++it;
        }
    }

    // Without its description a listed file has neither name nor length: nobody can tell whether
    // it is there, so the set cannot be called complete.
    std::uint32_t undescribed = 0;
    for (std::uint32_t i = 0; i < m_mainPacket->TotalFileCount(); ++i) {
        const auto it = m_sourceFiles.find(m_mainPacket->FileId(i));
        if (it == m_sourceFiles.end() || !it->second.description)
            ++undescribed;
    }
    if (undescribed > 0) {
        Detail("File description packets missing for " + std::to_string(undescribed) + " of the " +
               std::to_string(m_mainPacket->TotalFileCount()) + " files.");
    }

    // A file whose checksums do not fit it could never be judged, so the set lacks them.
    bool complete = true;
    for (auto it = m_sourceFiles.begin(); it != m_sourceFiles.end();) {
        const Par2SourcePackets& record = it->second;
        if (!record.description) {
            it = m_sourceFiles.erase(it);
            continue;
        }
        if (record.verification &&
            record.verification->BlockCount() != BlocksFor(record.description->FileLength(), blockSize)) {
            Detail("Incorrectly sized verification packet for \"" + record.description->FileName() + "\" discarded");
            it = m_sourceFiles.erase(it);
            complete = false;
            continue;
        }
        ++it;
    }

    // A recoverable file with data but no checksums could never be judged either; only the files
    // outside the recovery set go without them.
    std::uint32_t unchecked = 0;
    for (std::uint32_t i = 0; i < m_mainPacket->RecoverableFileCount(); ++i) {
        const auto it = m_sourceFiles.find(m_mainPacket->FileId(i));
        if (it != m_sourceFiles.end() && it->second.description && !it->second.verification &&
            it->second.description->FileLength() > 0)
            ++unchecked;
    }
    if (unchecked > 0) {
        Detail("File verification packets missing for " + std::to_string(unchecked) + " of the " +
               std::to_string(m_mainPacket->RecoverableFileCount()) + " recoverable files.");
    }

    if (!complete || undescribed > 0 || unchecked > 0)
        return false;

    const std::uint32_t recoverable = m_mainPacket->RecoverableFileCount();
    Detail("There are " + std::to_string(recoverable) + " recoverable files and " +
           std::to_string(m_mainPacket->TotalFileCount() - recoverable) + " other files.");
    Detail("The block size used was " + std::to_string(blockSize) + " bytes.");
    return true;
}

} // namespace quillet
