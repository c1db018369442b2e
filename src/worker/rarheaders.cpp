/*
 * Lists the entries of a RAR archive from its headers alone, without unpacking anything. Both
 * public functions wrap their volumes, given as paths or as bytes in memory, in Source objects and
 * hand them in volume order to Walk, which finds each volume's marker and runs the RAR 4.x or 5.0
 * walker behind it. The walkers verify a header's CRC before using its fields, jump over the
 * packed data and feed one Piece per file header to a Collector that all volumes share, so a file
 * split across volumes ends up as one item. A header that fails a check, encrypted headers or
 * volumes that do not fit together give nullopt instead of a partial list.
 */
#include "worker/rarheaders.h"

#include "checksum/crc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace quillet {

namespace {

// How far into a self-extracting program the RAR signature is looked for.
constexpr std::size_t kSignatureSearchLimit = 2 * 1024 * 1024;
// RAR 5.0 headers are never larger; anything beyond is damage, and is never allocated.
constexpr std::uint64_t kRar5MaxHeader = 2 * 1024 * 1024;
constexpr std::size_t kRar5CrcSize = 4;
// Nine groups of 7 bits hold only 63 bits, so a 64-bit value can take a tenth byte.
constexpr std::size_t kMaxVintBytes = 10;

// The two markers share six bytes and part at the seventh (0x00 against 0x01), so no position can
// match both.
constexpr unsigned char kRar4Marker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr unsigned char kRar5Marker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

enum class Format { Rar4, Rar5 };

// RAR 4.x block types and flags.
constexpr unsigned kRar4Main = 0x73;
constexpr unsigned kRar4File = 0x74;
constexpr unsigned kRar4Service = 0x7A;
constexpr unsigned kRar4End = 0x7B;
// CRC (2), type (1), flags (2) and size (2): the fields every RAR 4.x block begins with.
constexpr unsigned kRar4BaseSize = 7;
constexpr unsigned kRar4FileFixedSize = 32; // up to and including the attributes
// Tested on the main block only, because RAR 4.x flag bits change their meaning with the block
// type.
constexpr unsigned kRar4HeadersEncrypted = 0x0080;
constexpr unsigned kRar4SplitBefore = 0x0001;
constexpr unsigned kRar4SplitAfter = 0x0002;
constexpr unsigned kRar4Encrypted = 0x0004;
constexpr unsigned kRar4DirectoryMask = 0x00E0;
constexpr unsigned kRar4LargeSizes = 0x0100;
constexpr unsigned kRar4UnicodeName = 0x0200;
constexpr unsigned kRar4AddSize = 0x8000;

// RAR 5.0 header types and flags.
constexpr std::uint64_t kRar5File = 2;
constexpr std::uint64_t kRar5Encryption = 4;
constexpr std::uint64_t kRar5End = 5;
// This and the next three are bits of the general header flags; the four after them are bits of
// the file header's own flag field, which is why 0x0001 and 0x0008 occur in both.
constexpr std::uint64_t kRar5ExtraArea = 0x0001;
constexpr std::uint64_t kRar5DataArea = 0x0002;
constexpr std::uint64_t kRar5SplitBefore = 0x0008;
constexpr std::uint64_t kRar5SplitAfter = 0x0010;
constexpr std::uint64_t kRar5Directory = 0x0001;
constexpr std::uint64_t kRar5HasTime = 0x0002;
constexpr std::uint64_t kRar5HasCrc = 0x0004;
constexpr std::uint64_t kRar5UnknownSize = 0x0008;
constexpr std::uint64_t kRar5EncryptionRecord = 0x01;
constexpr std::uint64_t kRar5RedirectionRecord = 0x05;
constexpr unsigned kRar4UnixHost = 3;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymlink = 0120000;

using Bytes = std::vector<unsigned char>;

// Random access to one volume's bytes.
struct Source {
    std::uint64_t size = 0;
    // Fills `out` with exactly `length` bytes from `offset`; false when they are not all there.
    std::function<bool(std::uint64_t offset, std::size_t length, Bytes& out)> read;
};

// There is no bounds check here or in Le32: callers first make sure the header is long enough. The
// bytes 0x34 0x12 give 0x1234.
std::uint32_t Le16(const Bytes& data, std::size_t at)
{
    return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8;
}

std::uint32_t Le32(const Bytes& data, std::size_t at)
{
    return Le16(data, at) | Le16(data, at + 2) << 16;
}

// A RAR 5.0 variable-length integer at data[at], below `end`; false when it runs past it.
bool ReadVint(const Bytes& data, std::size_t& at, std::size_t end, std::uint64_t& value)
{
    value = 0;
    // The lowest 7 bits come first and a set top bit announces another byte: 0x96 0x01 is 0x16 +
    // (1 << 7) = 150. The shift runs from 0 to 63, so an endless run of continuation bytes stops
    // after ten with false instead of shifting too far. `at` has moved even when the result is
    // false.
    for (unsigned shift = 0; shift < 64 && at < end; shift += 7) {
        const unsigned char byte = data[at++];
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Joins the pieces of split files and collects finished items; false once the pieces disagree.
class Collector {
public:
    // One file header as one volume states it. Size and CRC stay empty when the header does not
    // give them, since 0 is a real value for both.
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

    // m_open names the file still waiting for its continuation, so a piece must be marked
    // splitBefore exactly when a file is open, and must carry the same name. A file across three
    // volumes arrives as (before, after) = (no, yes), (yes, yes), (yes, no): the first two only
    // set m_open and the third makes the item. A missing or misplaced volume breaks this pattern
    // and is refused.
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
        // The item is listed either way; only its CRC is held back where it could not be compared
        // with file content.
        if (!piece.directory && !piece.encrypted && !piece.link)
            item.crc = piece.crc;
        m_items.push_back(std::move(item));
        return true;
    }

    // Moves the list out, so it is called once, after the last volume.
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

// Where the volume's headers start (just past its marker) and its format; the first volume may
// be a self-extracting program, so the marker is searched for there.
std::optional<std::pair<Format, std::uint64_t>> FindMarker(const Source& source, bool search)
{
    // Reads fail unless all the bytes asked for exist, so the window is cut to the volume's size.
    // Without a search it is 8 bytes, the length of the longer marker.
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.size, search ? kSignatureSearchLimit : sizeof kRar5Marker));
    Bytes data;
    if (window < sizeof kRar4Marker || !source.read(0, window, data))
        return std::nullopt;
    // The bound uses the shorter marker, so a RAR 4.x marker in the last 7 bytes is still found;
    // the longer one needs its own length test inside.
    for (std::size_t at = 0; at + sizeof kRar4Marker <= window; ++at) {
        if (window - at >= sizeof kRar5Marker && std::memcmp(&data[at], kRar5Marker, sizeof kRar5Marker) == 0)
            return std::make_pair(Format::Rar5, static_cast<std::uint64_t>(at + sizeof kRar5Marker));
        if (std::memcmp(&data[at], kRar4Marker, sizeof kRar4Marker) == 0)
            return std::make_pair(Format::Rar4, static_cast<std::uint64_t>(at + sizeof kRar4Marker));
        if (!search)
            break;
    }
    return std::nullopt;
}

// Each block is read twice, first its 7 fixed bytes to learn the header size, then the whole
// header; after that `at` jumps over header and data. Sizes are compared with what is left
// (source.size - at) rather than added to `at`, so a damaged size cannot overflow. The walk
// succeeds at an end block or exactly at the end of the volume.
bool WalkRar4(const Source& source, std::uint64_t at, Collector& collector)
{
    Bytes header;
    while (at < source.size) {
        if (source.size - at < kRar4BaseSize || !source.read(at, kRar4BaseSize, header))
            return false;
        const std::uint32_t headCrc = Le16(header, 0);
        const unsigned type = header[2];
        const unsigned flags = Le16(header, 3);
        const std::size_t headSize = Le16(header, 5);
        // A size below 7 would not even cover the fields just read, and a size of 0 would keep the
        // loop on this block.
        if (headSize < kRar4BaseSize || headSize > source.size - at || !source.read(at, headSize, header))
            return false;
        // The stored value is the low half of a CRC32 over everything behind the CRC field, hence
        // the start at byte 2 and the length headSize - 2.
        if ((Crc32(&header[2], headSize - 2) & 0xFFFF) != headCrc)
            return false;
        if (type == kRar4End)
            return true; // anything after the end block is not the archive's
        // The blocks after this one are ciphertext, so there are no sizes left to follow.
        if (type == kRar4Main && (flags & kRar4HeadersEncrypted))
            return false;

        // Block types that are not looked into still need this size, or the walk would land in the
        // middle of their data.
        std::uint64_t dataSize = 0;
        if (flags & kRar4AddSize) {
            if (headSize < kRar4BaseSize + 4)
                return false;
            dataSize = Le32(header, kRar4BaseSize);
        }
        if (type == kRar4File || type == kRar4Service) {
            if (headSize < kRar4FileFixedSize || !(flags & kRar4AddSize))
                return false;
            // The name starts at 32, or at 40 when the high halves of the two sizes come first.
            std::size_t nameAt = kRar4FileFixedSize;
            std::uint64_t unpacked = Le32(header, 11);
            if (flags & kRar4LargeSizes) {
                if (headSize < kRar4FileFixedSize + 8)
                    return false;
                // The low halves sit at 7 and 11, the high halves at 32 and 36. A packed size of 5
                // GiB is stored as low 0x40000000 and high 1.
                dataSize |= static_cast<std::uint64_t>(Le32(header, 32)) << 32;
                unpacked |= static_cast<std::uint64_t>(Le32(header, 36)) << 32;
                nameAt += 8;
            }
            const std::size_t nameSize = Le16(header, 26);
            // The checks above keep nameAt within headSize, so the subtraction cannot wrap.
            if (nameSize > headSize - nameAt)
                return false;
            // Service blocks share this layout and need the same size handling, but they are not
            // files and are not collected.
            if (type == kRar4File) {
                Collector::Piece piece;
                const auto first = header.begin() + static_cast<std::ptrdiff_t>(nameAt);
                auto last = first + static_cast<std::ptrdiff_t>(nameSize);
                if (flags & kRar4UnicodeName) {
                    // The plain name ends at a zero byte; the Unicode form after it is not decoded here.
                    last = std::find(first, last, 0);
                    piece.nameExact = false;
                }
                piece.name.assign(first, last);
                std::replace(piece.name.begin(), piece.name.end(), '\\', '/');
                // The three bits form one field, and only all of them set marks a directory.
                // Testing for a single bit would take ordinary files for directories.
                piece.directory = (flags & kRar4DirectoryMask) == kRar4DirectoryMask;
                piece.encrypted = (flags & kRar4Encrypted) != 0;
                // Attributes hold a Unix mode only when the host was Unix: 0120777 & 0170000 is
                // 0120000, a symbolic link. From another host the same bits mean something else.
                piece.link = header[15] == kRar4UnixHost && (Le32(header, 28) & kUnixTypeMask) == kUnixSymlink;
                piece.splitBefore = (flags & kRar4SplitBefore) != 0;
                piece.splitAfter = (flags & kRar4SplitAfter) != 0;
                piece.size = unpacked;
                piece.crc = Le32(header, 16);
                if (!collector.Add(std::move(piece)))
                    return false;
            }
        }
        // Fails for a volume cut within its data, and keeps `at` from passing source.size, which
        // the subtractions above rely on.
        if (dataSize > source.size - at - headSize)
            return false;
        at += headSize + dataSize;
    }
    // RAR 4.x volumes may end without an end block.
    return at == source.size;
}

// Works like WalkRar4, but nearly all fields are variable-length, so they must be read in order,
// unused ones included, to find where the next begins.
bool WalkRar5(const Source& source, std::uint64_t at, Collector& collector)
{
    Bytes header;
    while (at < source.size) {
        // Enough bytes for the CRC and the longest possible size field, or fewer near the end of
        // the volume.
        const std::size_t probe = static_cast<std::size_t>(std::min<std::uint64_t>(source.size - at, kRar5CrcSize + kMaxVintBytes));
        if (probe <= kRar5CrcSize || !source.read(at, probe, header))
            return false;
        std::size_t pos = kRar5CrcSize;
        std::uint64_t size = 0;
        if (!ReadVint(header, pos, probe, size) || size == 0 || size > kRar5MaxHeader)
            return false;
        // The size counts from behind its own field: a one-byte field holding 20 leaves pos at 5
        // and makes the total 25. The second read starts at the same offset, so pos stays valid.
        const std::uint64_t total = pos + size;
        if (total > source.size - at || !source.read(at, static_cast<std::size_t>(total), header))
            return false;
        const std::size_t end = static_cast<std::size_t>(total);
        if (Crc32(&header[kRar5CrcSize], end - kRar5CrcSize) != Le32(header, 0))
            return false;

        std::uint64_t type = 0;
        std::uint64_t flags = 0;
        std::uint64_t extraSize = 0;
        std::uint64_t dataSize = 0;
        if (!ReadVint(header, pos, end, type) || !ReadVint(header, pos, end, flags))
            return false;
        if ((flags & kRar5ExtraArea) && !ReadVint(header, pos, end, extraSize))
            return false;
        if ((flags & kRar5DataArea) && !ReadVint(header, pos, end, dataSize))
            return false;
        if (extraSize > end - pos)
            return false;
        // The extra area is the tail of the header. The file fields below are read against
        // extraAt, not end, so they cannot run into it; with no extra area both are equal and the
        // record loop does not run.
        const std::size_t extraAt = end - static_cast<std::size_t>(extraSize);
        if (type == kRar5Encryption)
            return false;
        if (type == kRar5End)
            return true;
        if (type == kRar5File) {
            std::uint64_t fileFlags = 0;
            std::uint64_t unpacked = 0;
            std::uint64_t attributes = 0;
            std::uint64_t compression = 0;
            std::uint64_t hostOs = 0;
            std::uint64_t nameSize = 0;
            Collector::Piece piece;
            if (!ReadVint(header, pos, extraAt, fileFlags) || !ReadVint(header, pos, extraAt, unpacked) ||
                !ReadVint(header, pos, extraAt, attributes))
                return false;
            if (fileFlags & kRar5HasTime) {
                if (extraAt - pos < 4)
                    return false;
                pos += 4;
            }
            if (fileFlags & kRar5HasCrc) {
                if (extraAt - pos < 4)
                    return false;
                piece.crc = Le32(header, pos);
                pos += 4;
            }
            if (!ReadVint(header, pos, extraAt, compression) || !ReadVint(header, pos, extraAt, hostOs) ||
                !ReadVint(header, pos, extraAt, nameSize) || nameSize > extraAt - pos)
                return false;
            piece.name.assign(header.begin() + static_cast<std::ptrdiff_t>(pos),
                              header.begin() + static_cast<std::ptrdiff_t>(pos + nameSize));
            piece.directory = (fileFlags & kRar5Directory) != 0;
            piece.splitBefore = (flags & kRar5SplitBefore) != 0;
            piece.splitAfter = (flags & kRar5SplitAfter) != 0;
            // The size field is present and has been read even when this flag says that its value
            // means nothing.
            if (!(fileFlags & kRar5UnknownSize))
                piece.size = unpacked;
            // An encrypted file's CRC is keyed by its password, so it says nothing here; nor does a
            // link's, which covers no content.
            for (std::size_t record = extraAt; record < end;) {
                std::uint64_t recordSize = 0;
                std::uint64_t recordType = 0;
                if (!ReadVint(header, record, end, recordSize) || recordSize == 0 || recordSize > end - record)
                    return false;
                const std::size_t recordEnd = record + static_cast<std::size_t>(recordSize);
                if (!ReadVint(header, record, recordEnd, recordType))
                    return false;
                if (recordType == kRar5EncryptionRecord)
                    piece.encrypted = true;
                if (recordType == kRar5RedirectionRecord)
                    piece.link = true;
                // Skips whatever the record holds beyond its type. A record size of at least 1
                // guarantees progress.
                record = recordEnd;
            }
            if (!collector.Add(std::move(piece)))
                return false;
        }
        if (dataSize > source.size - at - total)
            return false;
        at += total + dataSize;
    }
    // The archiver closes every RAR 5.0 volume with an end block; a volume without one was cut.
    return false;
}

// The volumes must come in order, since the one Collector carries an open split file from each to
// the next. A RAR 4.x volume among 5.0 ones, or the reverse, ends the walk.
std::optional<std::vector<RarHeaderItem>> Walk(const std::vector<Source>& volumes)
{
    if (volumes.empty())
        return std::nullopt;
    Collector collector;
    std::optional<Format> format;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const auto marker = FindMarker(volumes[i], i == 0);
        if (!marker || (format && *format != marker->first))
            return std::nullopt;
        format = marker->first;
        const bool walked = *format == Format::Rar4 ? WalkRar4(volumes[i], marker->second, collector)
                                                    : WalkRar5(volumes[i], marker->second, collector);
        if (!walked)
            return std::nullopt;
    }
    return collector.Finish();
}

// An open volume file, closed with the object.
class VolumeFile {
public:
    // A failed open is not reported here; it leaves m_fd negative, which Size turns into nullopt.
    explicit VolumeFile(const std::string& path)
    {
        do
            m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (m_fd < 0 && errno == EINTR);
    }
    ~VolumeFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    VolumeFile(const VolumeFile&) = delete;
    VolumeFile& operator=(const VolumeFile&) = delete;

    // Only a regular file has a size that bounds the reads, so pipes, devices and directories are
    // refused.
    std::optional<std::uint64_t> Size() const
    {
        struct stat st;
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    // pread may deliver less than asked, so the loop goes on until `length` bytes are there. A
    // result of 0 means the file ended early, for example because it shrank after Size.
    bool Read(std::uint64_t offset, std::size_t length, Bytes& out) const
    {
        out.resize(length);
        std::size_t have = 0;
        while (have < length) {
            const ssize_t got = ::pread(m_fd, out.data() + have, length - have, static_cast<off_t>(offset + have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd = -1;
};

} // namespace

std::optional<std::vector<RarHeaderItem>> ReadRarHeaderItems(const std::vector<std::string>& volumePaths)
{
    // The read functions below keep plain pointers to these objects. Holding them by unique_ptr
    // keeps their addresses fixed while the vector grows, and the vector outlives the call to
    // Walk.
    std::vector<std::unique_ptr<VolumeFile>> files;
    std::vector<Source> sources;
    for (const std::string& path : volumePaths) {
        files.push_back(std::make_unique<VolumeFile>(path));
        const VolumeFile* file = files.back().get();
        const auto size = file->Size();
        if (!size)
            return std::nullopt;
        sources.push_back({*size, [file](std::uint64_t offset, std::size_t length, Bytes& out) {
                               return file->Read(offset, length, out);
                           }});
    }
    return Walk(sources);
}

// The bytes are viewed, not copied, so they must stay in place until this returns; the items own
// their names.
std::optional<std::vector<RarHeaderItem>> ParseRarHeaderItems(const std::vector<std::string_view>& volumes)
{
    std::vector<Source> sources;
    for (const std::string_view volume : volumes) {
        sources.push_back({volume.size(), [volume](std::uint64_t offset, std::size_t length, Bytes& out) {
                               if (offset > volume.size() || length > volume.size() - offset)
                                   return false;
                               out.assign(volume.begin() + static_cast<std::ptrdiff_t>(offset),
                                          volume.begin() + static_cast<std::ptrdiff_t>(offset + length));
                               return true;
                           }});
    }
    return Walk(sources);
}

} // namespace quillet
