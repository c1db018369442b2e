// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rardecrypt.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quillet {

// Serves a virtual plain archive as one byte stream and decrypts it on the way. The first volume's
// signature selects the builder that fills the segment list; RarVirtualReader then walks the list,
// passing out literal bytes directly and gathering file data from volume ranges. Its Next and Skip
// share one position and one CBC IV, which must always move together. CipherStream is the
// random-access counterpart, which finds the IV for each read itself. The source and the archive
// must outlive the reader, which keeps references to them.
bool RarMemoryVolumes::Read(std::size_t volume, std::uint64_t offset, void* out, std::size_t length)
{
    if (volume >= m_volumes.size())
        return false;
    const std::string_view data = m_volumes[volume];
    if (offset > data.size() || length > data.size() - offset)
        return false;
    std::memcpy(out, data.data() + offset, length);
    return true;
}

// The literal bytes can be decrypted headers, so they are wiped along with the key.
RarSegment::~RarSegment()
{
    WipeBytes(key.data(), key.size());
    WipeString(bytes);
}

RarEntryCheck::~RarEntryCheck()
{
    WipeBytes(hashKey.data(), hashKey.size());
}

std::uint64_t RarVirtualArchive::Size() const
{
    std::uint64_t total = 0;
    for (const RarSegment& segment : segments)
        total += segment.length;
    return total;
}

namespace {

// The format the first volume's signature names, if any.
std::optional<rarformat::Format> FirstVolumeFormat(RarVolumeSource& volumes)
{
    std::uint8_t head[sizeof rarformat::kRar5Signature];
    if (volumes.Count() == 0)
        return std::nullopt;
    // A volume shorter than the signature is read as far as it goes, and SignatureAt is told how
    // many bytes are real.
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(volumes.Size(0), sizeof head));
    if (!volumes.Read(0, 0, head, have))
        return std::nullopt;
    return rarformat::SignatureAt(head, have);
}

} // namespace

RarEncryption DetectRarEncryption(RarVolumeSource& volumes)
{
    const auto format = FirstVolumeFormat(volumes);
    if (!format)
        return RarEncryption::None;
    return *format == rarformat::Format::Rar5 ? rardecrypt::DetectRar5(volumes) : rardecrypt::DetectRar4(volumes);
}

RarDecryptResult BuildRarVirtualArchive(RarVolumeSource& volumes, const std::string& archiveName,
                                        const RarPasswordChooser& choose, RarKeyCache& keys,
                                        RarVirtualArchive& out, const RarDecryptOptions& options)
{
    // Starts from an empty result, so a reused object keeps no old segments and rar5 is false
    // unless set below.
    out = RarVirtualArchive{};
    const auto format = FirstVolumeFormat(volumes);
    if (!format)
        return {RarDecryptStatus::Unsupported, "Not a RAR archive"};
    if (*format == rarformat::Format::Rar4)
        return rardecrypt::BuildRar4(volumes, archiveName, choose, keys, out, options);
    out.rar5 = true;
    return rardecrypt::BuildRar5(volumes, archiveName, choose, keys, out, options);
}

RarVirtualReader::RarVirtualReader(RarVolumeSource& volumes, const RarVirtualArchive& archive)
    : m_volumes(volumes)
    , m_archive(archive)
{
    // NextSegment loads the IV of each later segment; the first is never entered that way, so it
    // is loaded here.
    if (!m_archive.segments.empty())
        m_iv = m_archive.segments.front().iv;
}

RarVirtualReader::~RarVirtualReader()
{
    // The buffer still holds the last chunk handed out, which may be decrypted data.
    WipeBytes(m_buffer.data(), m_buffer.size());
    WipeBytes(m_iv.data(), m_iv.size());
}

// The returned pointer refers to the archive's own bytes or to m_buffer, so use the data before
// the next call. The end is reported as true with a null pointer and length 0, which sets it apart
// from a read error.
bool RarVirtualReader::Next(std::size_t limit, const std::uint8_t*& data, std::size_t& length)
{
    data = nullptr;
    length = 0;
    // Rounds down to whole blocks, 100 to 96, so a read that stops inside an encrypted segment
    // stops on a block boundary. A limit below 16 becomes 0 and fails.
    limit &= ~std::size_t(15);
    if (limit == 0)
        return false;
    while (m_segment < m_archive.segments.size()) {
        const RarSegment& segment = m_archive.segments[m_segment];
        if (m_done >= segment.length) {
            NextSegment();
            continue;
        }
        const std::uint64_t left = segment.length - m_done;
        if (segment.ranges.empty()) {
            // Literal bytes are never longer than what they were built from.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, limit));
            data = reinterpret_cast<const std::uint8_t*>(segment.bytes.data()) + m_done;
            length = take;
            m_done += take;
            return true;
        }
        // With 20 bytes left in an encrypted segment, take is 20 but 32 are read, so its ranges
        // must cover the rounded-up size.
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, limit));
        // Whole cipher blocks are read; only the segment's last block is cut.
        const std::size_t read = segment.keySize ? (take + 15) & ~std::size_t(15) : take;
        // Wiped before the resize, which may move to new storage and release the old contents as
        // they are.
        WipeBytes(m_buffer.data(), m_buffer.size());
        m_buffer.resize(read);
        std::size_t have = 0;
        while (have < read) {
            // The ranges ran out before the promised length.
            if (m_range >= segment.ranges.size())
                return false;
            const RarSourceRange& range = segment.ranges[m_range];
            if (m_rangeDone >= range.length) {
                ++m_range;
                m_rangeDone = 0;
                continue;
            }
            // One chunk may draw on several ranges, so a cipher block split between two volumes is
            // joined before it is decrypted.
            const std::size_t part =
                static_cast<std::size_t>(std::min<std::uint64_t>(range.length - m_rangeDone, read - have));
            if (!m_volumes.Read(range.volume, range.offset + m_rangeDone, m_buffer.data() + have, part))
                return false;
            have += part;
            m_rangeDone += part;
        }
        if (segment.keySize &&
            !AesCbcDecrypt(segment.key.data(), segment.keySize, m_iv.data(), m_buffer.data(), m_buffer.data(), read))
            return false;
        data = m_buffer.data();
        // Reports take, not read, which hides the padding after the segment's last real byte.
        length = take;
        m_done += take;
        return true;
    }
    return true;
}

void RarVirtualReader::NextSegment()
{
    ++m_segment;
    m_done = 0;
    m_range = 0;
    m_rangeDone = 0;
    if (m_segment < m_archive.segments.size())
        m_iv = m_archive.segments[m_segment].iv;
}

// May pass over less than asked, and stays within one segment. Leaving an encrypted segment part
// way needs the preceding cipher block as the new IV, and that block is read from the volumes.
std::uint64_t RarVirtualReader::Skip(std::uint64_t request)
{
    while (m_segment < m_archive.segments.size() && m_done >= m_archive.segments[m_segment].length)
        NextSegment();
    if (m_segment >= m_archive.segments.size() || request == 0)
        return 0;
    const RarSegment& segment = m_archive.segments[m_segment];
    std::uint64_t step = std::min(request, segment.length - m_done);
    if (segment.ranges.empty()) {
        m_done += step;
        return step;
    }
    // Skipping to the segment's end needs no IV, since the next segment brings its own.
    const bool toEnd = m_done + step == segment.length;
    if (segment.keySize && !toEnd) {
        // Decryption resumes at a block boundary, chained from the block before it.
        step = ((m_done + step) & ~std::uint64_t(15)) - m_done;
        if (step == 0)
            return 0;
    }
    std::uint64_t left = step;
    // The walk uses copies, so a failure below returns with the range position and m_done
    // unchanged.
    std::size_t range = m_range;
    std::uint64_t rangeDone = m_rangeDone;
    while (left > 0 && range < segment.ranges.size()) {
        const std::uint64_t part = std::min(left, segment.ranges[range].length - rangeDone);
        left -= part;
        rangeDone += part;
        // When the skip ends exactly at a range's end the position stays there; Next moves on to
        // the following range by itself.
        if (rangeDone >= segment.ranges[range].length && left > 0) {
            ++range;
            rangeDone = 0;
        }
    }
    if (left > 0)
        return 0;
    if (segment.keySize && !toEnd) {
        // The previous cipher block is the IV; it may sit at the end of the previous range.
        std::size_t r = range;
        std::uint64_t at = rangeDone;
        // At the very start of a range the previous block ends in an earlier one; empty ranges are
        // stepped over.
        while (at == 0 && r > 0)
            at = segment.ranges[--r].length;
        if (at < 16) {
            // A range shorter than a block: gather the bytes from the end backwards.
            std::uint8_t iv[16];
            std::size_t need = 16;
            std::size_t rr = r;
            std::uint64_t end = at;
            for (;;) {
                // Fills iv from its tail. If 6 bytes lie in this range they go to iv[10..15], and
                // the 10 before them come from the end of the previous range.
                const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end, need));
                if (!m_volumes.Read(segment.ranges[rr].volume, segment.ranges[rr].offset + end - take,
                                    iv + need - take, take))
                    return 0;
                need -= take;
                if (need == 0 || rr == 0)
                    break;
                end = segment.ranges[--rr].length;
            }
            if (need != 0)
                return 0;
            std::memcpy(m_iv.data(), iv, 16);
        } else if (!m_volumes.Read(segment.ranges[r].volume, segment.ranges[r].offset + at - 16, m_iv.data(), 16)) {
            return 0;
        }
    }
    // Committed together, only after the IV is in place, so that Next continues with a matching
    // position and chain.
    m_range = range;
    m_rangeDone = rangeDone;
    m_done += step;
    return step;
}

namespace rardecrypt {

// Drops trailing separators first, so "dir/sub/" gives "sub" and not an empty name. Both slash
// kinds count, and a name made only of separators comes back empty.
std::string BaseName(std::string name)
{
    while (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        name.pop_back();
    const auto cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Keeps references and pointers to the ranges, key and IV without copying them, so they must
// outlive the stream.
CipherStream::CipherStream(RarVolumeSource& volumes, const std::vector<RarSourceRange>& ranges,
                           const std::uint8_t* key, std::size_t keySize, const std::uint8_t* iv)
    : m_volumes(volumes)
    , m_ranges(ranges)
    , m_key(key)
    , m_keySize(keySize)
    , m_iv(iv)
{
    for (const RarSourceRange& range : ranges)
        m_size += range.length;
}

// Treats the ranges as one run of ciphertext. With ranges of 100 and 50 bytes, a read of 20 at
// offset 90 takes 10 from the first and 10 from the start of the second.
bool CipherStream::ReadCipher(std::uint64_t offset, std::uint8_t* out, std::size_t length)
{
    for (const RarSourceRange& range : m_ranges) {
        if (length == 0)
            return true;
        if (offset >= range.length) {
            offset -= range.length;
            continue;
        }
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(range.length - offset, length));
        if (!m_volumes.Read(range.volume, range.offset + offset, out, part))
            return false;
        out += part;
        length -= part;
        offset = 0;
    }
    return length == 0;
}

// Each call stands alone, so reads may come in any order. At most 4096 bytes are served at a time
// because the buffer is on the stack.
bool CipherStream::Read(std::uint64_t offset, std::uint8_t* out, std::size_t length)
{
    // Testing offset first keeps m_size - offset from wrapping below zero.
    if (offset > m_size || length > m_size - offset || length > 4096)
        return false;
    if (length == 0)
        return true;
    // Widens the request to whole blocks: offset 20 with length 30 becomes 16 to 64, and the copy
    // out starts 4 bytes into the buffer.
    const std::uint64_t first = offset & ~std::uint64_t(15);
    const std::uint64_t end = (offset + length + 15) & ~std::uint64_t(15);
    if (end > m_size)
        return false; // a stream of whole blocks only
    std::uint8_t iv[16];
    // An unaligned start and end can widen the span beyond 4096, to 4112 for offset 15 with the
    // full length; the extra 32 bytes cover that.
    std::uint8_t buffer[4096 + 32];
    const std::size_t span = static_cast<std::size_t>(end - first);
    // Block 0 chains from the stream's IV, any other from the cipher block before it. The IV is
    // copied because AesCbcDecrypt overwrites the one it is given.
    bool ok = first == 0 ? (std::memcpy(iv, m_iv, 16), true) : ReadCipher(first - 16, iv, 16);
    ok = ok && ReadCipher(first, buffer, span) && AesCbcDecrypt(m_key, m_keySize, iv, buffer, buffer, span);
    if (ok)
        std::memcpy(out, buffer + (offset - first), length);
    WipeBytes(buffer, sizeof buffer);
    return ok;
}

} // namespace rardecrypt

} // namespace quillet
