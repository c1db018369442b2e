// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rar4unpackstream.h"

#include "archive/rarunpack.h"
#include "checksum/crc32.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace quillet {

namespace {

using namespace rardecrypt::rar4;
using rarformat::PutLe;

// Serves a rebuilt RAR 4.x byte stream as a list of pieces: literal headers, raw ranges of the
// source, and files to unpack on the way. Build fills the list by walking the volumes' headers:
// WalkVolume reads the blocks, TakePart joins split parts in m_open, and Emit appends a finished
// file's header and data. Next and Skip then move one shared position, m_piece and m_done, through
// that list, so Build has to come first. RarVirtualVolume stands apart: it maps offsets in a
// segmented archive to memory, decrypted streams or plain source ranges.
constexpr unsigned kFileSolid = 0x0010;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kMaxHeaders = 1u << 20;

// Puts together a block whose checksum is the low 16 bits of the CRC-32 over everything after the
// checksum itself. It must be computed last, once the type, flags, size and fields are in place.
std::string Block(std::uint8_t type, unsigned flags, const std::string& fields)
{
    std::string header;
    header.push_back(static_cast<char>(type));
    PutLe(header, flags, 2);
    // The size counts the whole header: 2 bytes of checksum, 1 of type, 2 of flags and 2 of size
    // make the 7. Six bytes of fields therefore give 13.
    PutLe(header, fields.size() + 7, 2);
    header += fields;
    std::string out;
    PutLe(out, Crc32(header.data(), header.size()) & 0xFFFF, 2);
    return out + header;
}

} // namespace

struct Rar4UnpackStream::File {
    FileInfo info;
    unsigned mainFlags = 0;
};

// One stretch of the output. Literal uses bytes, Raw uses ranges, and Unpack uses ranges with the
// decoder settings. The length counts output bytes, so for Unpack it is the unpacked size, not the
// packed one.
struct Rar4UnpackStream::Piece {
    enum class Kind { Literal, Raw, Unpack } kind = Kind::Literal;
    std::string bytes;
    std::vector<RarSourceRange> ranges;
    std::uint64_t length = 0;
    std::uint8_t version = 0;
    bool solid = false;
    std::size_t window = 0;
};

Rar4UnpackStream::Rar4UnpackStream(RarVolumeSource& volumes, bool listOnly)
    : m_volumes(volumes)
    , m_listOnly(listOnly)
{
}

Rar4UnpackStream::~Rar4UnpackStream() = default;

// Meant to run once per object, since it appends to m_pieces. The pieces can be read only after
// Ready: on NotNeeded the main header is still empty and the end block is absent.
Rar4UnpackStream::Walk Rar4UnpackStream::Build()
{
    Piece signature;
    signature.bytes.assign(reinterpret_cast<const char*>(rarformat::kRar4Signature), kSignatureSize);
    m_pieces.push_back(std::move(signature));
    m_pieces.emplace_back(); // the main header, once its flags are known
    bool more = true;
    std::size_t volume = 0;
    // The walk stops after the first volume that does not announce another, so later volumes in
    // the source are not looked at.
    for (; volume < m_volumes.Count() && more; ++volume)
        if (!WalkVolume(volume, more))
            return Walk::Failed;
    // Either a split file still waits for its next part, or the last volume announced one more.
    // Such an unfinished file was never passed to Emit and is absent from the output.
    if (m_open || (more && volume == m_volumes.Count()))
        m_endedEarly = true;
    if (!m_needed)
        return Walk::NotNeeded;
    m_pieces[1].bytes = Block(kTypeMain, 0, std::string(6, '\0'));
    Piece end;
    // The length is given because the bytes contain zeros, at which a plain C string would stop.
    end.bytes.assign("\xC4\x3D\x7B\x00\x40\x07\x00", 7);
    m_pieces.push_back(std::move(end));
    // Next and Skip compare their position with length, so literals need it set too. A literal
    // left at zero would be passed over.
    for (Piece& piece : m_pieces)
        if (piece.kind == Piece::Kind::Literal)
            piece.length = piece.bytes.size();
    return Walk::Ready;
}

// Returns the offset of the signature, not of the header after it; callers add kSignatureSize.
// Only volume 0 may have a program in front, so any other volume must begin with the signature.
std::optional<std::uint64_t> Rar4UnpackStream::FindStart(std::size_t volume)
{
    char signature[kSignatureSize];
    if (m_volumes.Size(volume) >= kSignatureSize && m_volumes.Read(volume, 0, signature, kSignatureSize) &&
        std::memcmp(signature, rarformat::kRar4Signature, kSignatureSize) == 0)
        return 0;
    if (volume != 0)
        return std::nullopt;
    // A self-extracting archive: a program, then the archive, whose main header must read.
    const std::uint64_t limit = std::min<std::uint64_t>(m_volumes.Size(0), rarformat::kSignatureSearchLimit);
    std::vector<char> chunk(64 * 1024 + kSignatureSize);
    // Each chunk overlaps the one before by kSignatureSize bytes, so a signature lying across a 64
    // KiB border is still seen whole in one of them.
    for (std::uint64_t at = 0; at + kSignatureSize <= limit; at += chunk.size() - kSignatureSize) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - at));
        if (!m_volumes.Read(0, at, chunk.data(), length))
            return std::nullopt;
        for (std::size_t i = 0; i + kSignatureSize <= length; ++i) {
            if (std::memcmp(chunk.data() + i, rarformat::kRar4Signature, rarformat::kSignaturePrefixSize) != 0)
                continue;
            // The first archive in the program is the one: a RAR 5.0 one is not ours, and a RAR 4.x
            // archive stored inside it must not be taken for it.
            if (static_cast<std::uint8_t>(chunk[i + rarformat::kSignaturePrefixSize]) == 0x01)
                return std::nullopt;
            if (chunk[i + rarformat::kSignaturePrefixSize] != 0)
                continue;
            // The marker bytes can turn up by chance inside a program. A candidate counts only if
            // a main header can be read right after it; otherwise the search goes on.
            Header main;
            if (ReadHeader(m_volumes, 0, at + i + kSignatureSize, nullptr, main) == ReadResult::Ok &&
                main.type == kTypeMain)
                return at + i;
        }
        if (length < chunk.size())
            break;
    }
    return std::nullopt;
}

bool Rar4UnpackStream::WalkVolume(std::size_t volume, bool& more)
{
    more = false;
    const std::optional<std::uint64_t> start = FindStart(volume);
    if (!start)
        return false;
    // Encrypted headers fail here, because the later ReadHeader calls pass no keys.
    Header main;
    if (ReadHeader(m_volumes, volume, *start + kSignatureSize, nullptr, main) != ReadResult::Ok ||
        main.type != kTypeMain || (main.flags & kMainHeadersEncrypted))
        return false;
    std::uint64_t at = main.dataAt + main.dataSize;
    for (;;) {
        // The count runs on over all volumes, so the limit of 1048576 blocks holds for the whole
        // archive and bounds the time and memory a walk can take.
        if (++m_headers > kMaxHeaders)
            return false;
        Header header;
        const ReadResult read = ReadHeader(m_volumes, volume, at, nullptr, header);
        // Running out of data exactly at a block border is accepted as the end of a volume without
        // an end block; any other read failure fails the walk.
        if (read == ReadResult::End)
            break;
        if (read != ReadResult::Ok)
            return false;
        // Moved on before the type is examined, so that each continue below already points at the
        // next block.
        at = header.dataAt + header.dataSize;
        if (header.type == kTypeEnd) {
            more = (header.flags & kEndMoreVolumes) != 0;
            break;
        }
        if (header.type != kTypeFile)
            continue; // comments, recovery records, other service blocks
        if (!TakePart(header, volume))
            return false;
        // The file stays in m_open until a later volume brings the rest. An end block read after
        // this overrides the value of more.
        if (header.flags & kFileSplitAfter) {
            more = true;
            continue;
        }
        // TakePart returned true, so m_open is set. Moving it out leaves it null, which the next
        // unsplit file requires, and lets Emit take the contents apart.
        std::unique_ptr<File> done = std::move(m_open);
        Emit(*done);
    }
    return true;
}

// Starts a new file or adds a part to the open one. A continuation needs an open file of the same
// name, and a new file needs none open; a break in that order fails the walk.
bool Rar4UnpackStream::TakePart(const Header& header, std::size_t volume)
{
    FileInfo file;
    if (!ParseFile(header, file) || file.saltMissing)
        return false;
    const RarSourceRange range{volume, header.dataAt, header.dataSize};
    if (header.flags & kFileSplitBefore) {
        if (!m_open || m_open->info.name != file.name)
            return false;
        // Parts of 100 and 50 bytes leave two ranges and a dataTotal of 150. The flags and the
        // other fields remain those of the first part.
        m_open->info.ranges.push_back(range);
        m_open->info.dataTotal += header.dataSize;
        m_open->info.crc = file.crc; // the last part holds the whole file's CRC
        return true;
    }
    if (m_open)
        return false;
    file.ranges.push_back(range);
    file.dataTotal = header.dataSize;
    m_open = std::make_unique<File>();
    m_open->info = std::move(file);
    return true;
}

void Rar4UnpackStream::Emit(File& file)
{
    FileInfo& info = file.info;
    // The mask covers several bits and all must be set; fewer of them give a window size instead.
    const bool directory = (info.flags & kFileDirectoryMask) == kFileDirectoryMask;
    const bool encrypted = (info.flags & kFileEncrypted) != 0;
    const bool compressed = !directory && info.method != kMethodStored;
    // Listing needs no decoder: only solid marks keep libarchive from reading on.
    if ((compressed && !m_listOnly) || (info.flags & kFileSolid))
        m_needed = true;
    // Encrypted data reaches here only to be listed; it keeps its packing then.
    const bool unpack = compressed && !m_listOnly && !encrypted;
    // An unpacked file is presented as stored, so its data is as long as its contents: 400 packed
    // bytes that unpack to 1000 give 1000 in both size fields.
    const std::uint64_t dataSize = unpack ? info.unpacked : info.dataTotal;

    // The split marks go because the parts are now joined, and the solid mark because each file
    // stands alone in the output. The large-size mark is worked out anew, as dataSize may differ
    // from the packed size.
    unsigned flags = info.flags & ~(kFileSplitBefore | kFileSplitAfter | kFileLargeSizes | kFileSolid);
    flags |= kHasData;
    const bool large = dataSize > 0xFFFFFFFFu || info.unpacked > 0xFFFFFFFFu;
    if (large)
        flags |= kFileLargeSizes;
    std::string fields;
    PutLe(fields, dataSize & 0xFFFFFFFFu, 4);
    PutLe(fields, info.unpacked & 0xFFFFFFFFu, 4);
    fields.push_back(static_cast<char>(info.hostOs));
    PutLe(fields, info.crc, 4);
    PutLe(fields, info.time, 4);
    fields.push_back(static_cast<char>(info.version));
    fields.push_back(static_cast<char>(unpack ? kMethodStored : info.method));
    PutLe(fields, info.name.size(), 2);
    PutLe(fields, info.attributes, 4);
    // The high halves come in a pair even if just one size needs it, and must stand between the
    // attributes and the name. For 5 GiB, 0x140000000, the low half is 0x40000000 and the high
    // half 1.
    if (large) {
        PutLe(fields, dataSize >> 32, 4);
        PutLe(fields, info.unpacked >> 32, 4);
    }
    fields += info.name;
    if (info.flags & kFileSalt)
        fields.append(reinterpret_cast<const char*>(info.salt), sizeof info.salt);
    fields += info.rest;
    Piece header;
    header.bytes = Block(kTypeFile, flags, fields);
    m_pieces.push_back(std::move(header));
    if (dataSize == 0)
        return;
    Piece data;
    data.length = dataSize;
    data.ranges = std::move(info.ranges);
    if (unpack) {
        data.kind = Piece::Kind::Unpack;
        data.version = info.version;
        data.solid = (info.flags & kFileSolid) != 0;
        // Three flag bits choose the window, doubling from 64 KiB: flags of 0x60 give 3, hence 512
        // KiB.
        data.window = std::size_t(64 * 1024) << ((info.flags >> 5) & 7);
    } else {
        data.kind = Piece::Kind::Raw;
    }
    m_pieces.push_back(std::move(data));
}

bool Rar4UnpackStream::StartUnpack(Piece& piece)
{
    // One decoder is kept for all files, since a solid file refers back to data unpacked before
    // it. A fresh one here would lose that.
    if (!m_unpacker)
        m_unpacker = std::make_unique<rarunpack::Unpacker>();
    // The packed data, read in order over its volumes.
    auto ranges = std::make_shared<std::vector<RarSourceRange>>(piece.ranges);
    // Holds the range index and the bytes read from that range. It is shared, so copies of the
    // closure continue from one position instead of each starting over.
    auto state = std::make_shared<std::pair<std::size_t, std::uint64_t>>(0, 0);
    RarVolumeSource* volumes = &m_volumes;
    rarunpack::PackedSource source = [ranges, state, volumes](std::uint8_t* out, std::size_t length) -> long {
        auto& [index, done] = *state;
        while (index < ranges->size() && done == (*ranges)[index].length) {
            ++index;
            done = 0;
        }
        if (index == ranges->size())
            return 0;
        const RarSourceRange& range = (*ranges)[index];
        // A read stays within one range and may return less than asked for. The results are a
        // positive count, 0 after the last range and -1 on failure.
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(range.length - done, length));
        if (!volumes->Read(range.volume, range.offset + done, out, part))
            return -1;
        done += part;
        return static_cast<long>(part);
    };
    if (!m_unpacker->StartFile(piece.version, piece.solid, piece.window, piece.length, std::move(source))) {
        m_error = m_unpacker->Error();
        return false;
    }
    m_unpacking = true;
    return true;
}

// The limit must be above zero, since an empty result means the end. Data from a Raw piece lies in
// m_buffer and is overwritten by a later call.
bool Rar4UnpackStream::Next(std::size_t limit, const std::uint8_t*& data, std::size_t& length)
{
    length = 0;
    // A loop, because finished pieces may follow one another. Clearing m_unpacking makes the next
    // compressed piece start the decoder for itself.
    while (m_piece < m_pieces.size() && m_done == m_pieces[m_piece].length) {
        ++m_piece;
        m_done = 0;
        m_unpacking = false;
    }
    if (m_piece == m_pieces.size())
        return true;
    Piece& piece = m_pieces[m_piece];
    const std::uint64_t left = piece.length - m_done;
    switch (piece.kind) {
    case Piece::Kind::Literal:
        data = reinterpret_cast<const std::uint8_t*>(piece.bytes.data()) + m_done;
        length = static_cast<std::size_t>(std::min<std::uint64_t>(left, limit));
        break;
    case Piece::Kind::Raw: {
        // Turns the position in the piece into one in a range: with ranges of 100 and 50 bytes,
        // position 120 becomes offset 20 in the second.
        std::uint64_t offset = m_done;
        const RarSourceRange* range = nullptr;
        for (const RarSourceRange& r : piece.ranges) {
            if (offset < r.length) {
                range = &r;
                break;
            }
            offset -= r.length;
        }
        if (!range) {
            m_error = "Cannot read the archive";
            return false;
        }
        length = static_cast<std::size_t>(std::min<std::uint64_t>({left, limit, kChunk, range->length - offset}));
        m_buffer.resize(length);
        if (!m_volumes.Read(range->volume, range->offset + offset, m_buffer.data(), length)) {
            m_error = "Cannot read the archive";
            return false;
        }
        data = m_buffer.data();
        break;
    }
    case Piece::Kind::Unpack:
        if (!m_unpacking && !StartUnpack(piece))
            return false;
        if (!m_unpacker->Read(data, length)) {
            m_error = m_unpacker->Error();
            return false;
        }
        // Some output is still owed here, as finished pieces were passed above, so an empty read
        // means the packed data ran out.
        if (length == 0) {
            m_error = "The compressed data ends before the file does";
            return false;
        }
        // Output beyond the size given in the header is cut off, which keeps the following header
        // where the reader expects it.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        break;
    }
    m_done += length;
    return true;
}

std::uint64_t Rar4UnpackStream::Skip(std::uint64_t request)
{
    if (m_piece >= m_pieces.size())
        return 0;
    Piece& piece = m_pieces[m_piece];
    if (piece.kind == Piece::Kind::Unpack) {
        // A file can be passed over undecoded only when it was not begun and no later file builds on it.
        if (m_unpacking || m_done != 0)
            return 0;
        // Only the next compressed file matters: if it is not solid it starts afresh, and nothing
        // after it reaches back to this one. Stored files in between play no part.
        for (std::size_t next = m_piece + 1; next < m_pieces.size(); ++next)
            if (m_pieces[next].kind == Piece::Kind::Unpack) {
                if (m_pieces[next].solid)
                    return 0;
                break;
            }
    }
    // Stops at the end of the piece: a request of 1000 with 300 left returns 300, and the caller
    // asks again.
    const std::uint64_t step = std::min(request, piece.length - m_done);
    m_done += step;
    return step;
}

// Keeps references to both arguments, so they must outlive this object.
RarVirtualVolume::RarVirtualVolume(RarVolumeSource& volumes, const RarVirtualArchive& archive)
    : m_volumes(volumes)
    , m_archive(archive)
{
    // Lengths of 10, 20 and 5 give starts of 0, 10 and 30 and a size of 35. m_streams runs
    // parallel, with null for segments that have no key.
    for (const RarSegment& segment : archive.segments) {
        m_starts.push_back(m_size);
        m_size += segment.length;
        m_streams.push_back(segment.keySize == 0 ? nullptr
                                                 : std::make_unique<rardecrypt::CipherStream>(
                                                       volumes, segment.ranges, segment.key.data(), segment.keySize,
                                                       segment.iv.data()));
    }
}

RarVirtualVolume::~RarVirtualVolume() = default;

bool RarVirtualVolume::Read(std::size_t, std::uint64_t offset, void* out, std::size_t length)
{
    auto* bytes = static_cast<std::uint8_t*>(out);
    // Compared by subtraction, because offset + length could wrap around.
    if (offset > m_size || length > m_size - offset)
        return false;
    // Finds the last segment starting at or before the offset: with starts 0, 10 and 30, offset 12
    // gives index 1. A non-empty read implies at least one segment, so the subtraction holds.
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    std::size_t index = static_cast<std::size_t>(it - m_starts.begin()) - 1;
    while (length > 0) {
        if (index >= m_archive.segments.size())
            return false;
        const RarSegment& segment = m_archive.segments[index];
        const std::uint64_t within = offset - m_starts[index];
        if (within >= segment.length) {
            ++index;
            continue;
        }
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(segment.length - within, length));
        if (!segment.bytes.empty() || segment.ranges.empty()) {
            // A segment may declare more than its bytes hold, or have neither bytes nor ranges;
            // the read then fails instead of running past the buffer.
            if (within + part > segment.bytes.size())
                return false;
            std::memcpy(bytes, segment.bytes.data() + within, part);
        } else if (m_streams[index]) {
            for (std::size_t done = 0; done < part;) {
                const std::size_t step = std::min<std::size_t>(part - done, 4096);
                if (!m_streams[index]->Read(within + done, bytes + done, step))
                    return false;
                done += step;
            }
        } else {
            // Only the first range used is entered part way; after it skip is zero and the later
            // ones are read from their start.
            std::uint64_t skip = within;
            std::size_t done = 0;
            for (const RarSourceRange& range : segment.ranges) {
                if (done == part)
                    break;
                if (skip >= range.length) {
                    skip -= range.length;
                    continue;
                }
                const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(range.length - skip, part - done));
                if (!m_volumes.Read(range.volume, range.offset + skip, bytes + done, step))
                    return false;
                done += step;
                skip = 0;
            }
            // The ranges together were shorter than the segment's declared length.
            if (done != part)
                return false;
        }
        bytes += part;
        offset += part;
        length -= part;
        ++index;
    }
    return true;
}

} // namespace quillet
