// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarheaders.h"

#include "archive/rar4blocks.h"
#include "archive/rar5blocks.h"
#include "archive/rardecrypt.h"
#include "archive/rarfilevolumes.h"
#include "archive/rarformat.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace quillet {

namespace {

using rarformat::Format;

// Joins the pieces of split files and collects finished items; false once the pieces disagree.
class Collector {
public:
    struct Piece {
        std::string name;
        bool nameExact = true;
        bool directory = false;
        bool encrypted = false;
        bool link = false; // the data is a link's target, not what a reader hands out as content
        bool splitBefore = false;
        bool splitAfter = false;
        std::optional<std::uint64_t> size;
        std::optional<std::uint32_t> crc;
    };

    bool Add(Piece piece)
    {
        if (piece.splitBefore != m_open.has_value())
            return false;
        if (m_open && *m_open != piece.name)
            return false;
        m_open.reset();
        if (piece.splitAfter) {
            m_open = piece.name;
            return true;
        }
        // The last piece states the whole file's CRC; earlier pieces state only their own part's.
        RarHeaderItem item;
        item.name = std::move(piece.name);
        item.nameExact = piece.nameExact;
        item.directory = piece.directory;
        item.size = piece.size;
        if (!piece.directory && !piece.encrypted && !piece.link)
            item.crc = piece.crc;
        m_items.push_back(std::move(item));
        return true;
    }

    std::vector<RarHeaderItem> Finish()
    {
        // A file whose last piece is missing is listed without a CRC, so later ones keep their order.
        if (m_open) {
            RarHeaderItem item;
            item.name = *m_open;
            m_items.push_back(std::move(item));
            m_open.reset();
        }
        return std::move(m_items);
    }

private:
    std::optional<std::string> m_open;
    std::vector<RarHeaderItem> m_items;
};

// Where the volume's headers start (just past its signature) and its format; the first volume may
// be a self-extracting program, so the signature is searched for there.
std::optional<std::pair<Format, std::uint64_t>> FindSignature(RarVolumeSource& volumes, std::size_t volume, bool search)
{
    const std::uint64_t size = volumes.Size(volume);
    const std::size_t window = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, search ? rarformat::kSignatureSearchLimit : sizeof rarformat::kRar5Signature));
    std::vector<std::uint8_t> data(window);
    if (window < sizeof rarformat::kRar4Signature || !volumes.Read(volume, 0, data.data(), window))
        return std::nullopt;
    for (std::size_t at = 0; at + sizeof rarformat::kRar4Signature <= window; ++at) {
        if (const auto format = rarformat::SignatureAt(&data[at], window - at))
            return std::make_pair(*format, static_cast<std::uint64_t>(at + rarformat::SignatureSize(*format)));
        if (!search)
            break;
    }
    return std::nullopt;
}

// One RAR 4.x file header as a piece of an item.
Collector::Piece Rar4Piece(const rardecrypt::rar4::FileInfo& file)
{
    using namespace rardecrypt::rar4;
    Collector::Piece piece;
    const auto first = file.name.begin();
    auto last = file.name.end();
    if (file.flags & kFileUnicodeName) {
        // The plain name ends at a zero byte; the Unicode form after it is not decoded here.
        last = std::find(first, last, '\0');
        piece.nameExact = false;
    }
    piece.name.assign(first, last);
    std::replace(piece.name.begin(), piece.name.end(), '\\', '/');
    piece.directory = (file.flags & kFileDirectoryMask) == kFileDirectoryMask;
    piece.encrypted = (file.flags & kFileEncrypted) != 0;
    piece.link = IsUnixLink(file);
    piece.splitBefore = (file.flags & kFileSplitBefore) != 0;
    piece.splitAfter = (file.flags & kFileSplitAfter) != 0;
    piece.size = file.unpacked;
    piece.crc = file.crc;
    return piece;
}

bool WalkRar4(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, Collector& collector)
{
    using namespace rardecrypt::rar4;
    const std::uint64_t size = volumes.Size(volume);
    while (at < size) {
        Header header;
        // A stray byte after the last block is no block (the rewrite passes over it; listing does not).
        if (size - at < kBaseSize || ReadHeader(volumes, volume, at, nullptr, header) != ReadResult::Ok)
            return false;
        if (header.type == kTypeEnd)
            return true; // anything after the end block is not the archive's
        if (header.type == kTypeMain && (header.flags & kMainHeadersEncrypted))
            return false;
        if (header.type == kTypeFile || header.type == kTypeService) {
            FileInfo file;
            if (!(header.flags & kHasData) || !ParseFile(header, file))
                return false;
            if (header.type == kTypeFile && !collector.Add(Rar4Piece(file)))
                return false;
        }
        at = header.dataAt + header.dataSize;
    }
    // RAR 4.x volumes may end without an end block.
    return at == size;
}

// One RAR 5.0 file header as a piece of an item.
Collector::Piece Rar5Piece(const rardecrypt::rar5::Header& header, const rardecrypt::rar5::FileInfo& file)
{
    using namespace rardecrypt::rar5;
    Collector::Piece piece;
    piece.name = file.name;
    piece.directory = (file.fileFlags & kFileDirectory) != 0;
    piece.splitBefore = (header.flags & kHeadSplitBefore) != 0;
    piece.splitAfter = (header.flags & kHeadSplitAfter) != 0;
    if (!(file.fileFlags & kFileSizeUnknown))
        piece.size = file.unpackedSize;
    if (file.fileFlags & kFileCrc)
        piece.crc = file.crc;
    // An encrypted file's CRC is keyed by its password, so it says nothing here; nor does a link's,
    // which covers no content.
    piece.encrypted = file.encrypted;
    piece.link = file.link;
    return piece;
}

bool WalkRar5(RarVolumeSource& volumes, std::size_t volume, std::uint64_t at, Collector& collector)
{
    using namespace rardecrypt::rar5;
    const std::uint64_t size = volumes.Size(volume);
    while (at < size) {
        Header header;
        if (ReadHeader(volumes, volume, at, nullptr, header) != ReadResult::Ok)
            return false;
        if (header.type == kTypeCrypt)
            return false;
        if (header.type == kTypeEnd)
            return true;
        if (header.type == kTypeFile) {
            FileInfo file;
            if (!ParseFile(header, file) || !collector.Add(Rar5Piece(header, file)))
                return false;
        }
        at = header.dataAt + header.dataSize;
    }
    // The archiver closes every RAR 5.0 volume with an end block; a volume without one was cut.
    return false;
}

std::optional<std::vector<RarHeaderItem>> Walk(RarVolumeSource& volumes)
{
    if (volumes.Count() == 0)
        return std::nullopt;
    Collector collector;
    std::optional<Format> format;
    for (std::size_t i = 0; i < volumes.Count(); ++i) {
        const auto marker = FindSignature(volumes, i, i == 0);
        if (!marker || (format && *format != marker->first))
            return std::nullopt;
        format = marker->first;
        const bool walked = *format == Format::Rar4 ? WalkRar4(volumes, i, marker->second, collector)
                                                    : WalkRar5(volumes, i, marker->second, collector);
        if (!walked)
            return std::nullopt;
    }
    return collector.Finish();
}

} // namespace

std::optional<std::vector<RarHeaderItem>> ReadRarHeaderItems(const std::vector<std::string>& volumePaths)
{
    RarFileVolumes volumes(volumePaths);
    if (!volumes.AllRegularFiles())
        return std::nullopt;
    return Walk(volumes);
}

std::optional<std::vector<RarHeaderItem>> ParseRarHeaderItems(const std::vector<std::string_view>& volumes)
{
    RarMemoryVolumes memory(volumes);
    return Walk(memory);
}

} // namespace quillet
