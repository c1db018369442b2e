#include "support/rarwriter.h"

#include "repair/crc32.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace quillet::test {

void PutLe(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutVint(std::string& out, std::uint64_t value)
{
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
}

namespace {

// The part of one entry that one volume carries.
struct Piece {
    std::size_t entry = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool splitBefore = false;
    bool splitAfter = false;
};

using Layout = std::vector<std::vector<Piece>>;

constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirectoryMode = 040755;


std::uint32_t CrcOf(const std::string& data, std::size_t offset = 0, std::size_t length = std::string::npos)
{
    const std::size_t n = std::min(length, data.size() - offset);
    return Crc32(data.data() + offset, n);
}

// Fills each volume up to its data allowance; an entry that does not fit continues in the next
// volume. Headers of directories and empty files take no allowance.
Layout Plan(const std::vector<RarEntry>& entries, std::size_t perVolume)
{
    Layout volumes(1);
    std::size_t room = perVolume ? perVolume : std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RarEntry& entry = entries[i];
        if (entry.directory && !entry.data.empty())
            throw std::invalid_argument("a directory entry carries no data: " + entry.name);
        if (entry.data.empty()) {
            volumes.back().push_back({i, 0, 0, false, false});
            continue;
        }
        for (std::size_t offset = 0; offset < entry.data.size();) {
            if (room == 0) {
                volumes.emplace_back();
                room = perVolume;
            }
            const std::size_t take = std::min(room, entry.data.size() - offset);
            volumes.back().push_back({i, offset, take, offset > 0, offset + take < entry.data.size()});
            offset += take;
            room -= take;
        }
    }
    return volumes;
}

// The CRC a piece's header states: the whole file's for its last piece, the piece's own data for
// the others (both formats describe split files so).
std::uint32_t PieceCrc(const RarEntry& entry, const Piece& piece)
{
    if (piece.splitAfter)
        return CrcOf(entry.data, piece.offset, piece.length);
    const std::uint32_t whole = CrcOf(entry.data);
    return entry.badCrc ? ~whole : whole;
}

// ---- RAR 4.x ----

// HEAD_CRC is the low half of the CRC-32 of the header from HEAD_TYPE on.
std::string Rar4Block(int type, std::uint32_t flags, const std::string& body)
{
    const std::size_t size = 7 + body.size();
    if (size > 0xFFFF)
        throw std::invalid_argument("RAR 4 header too long");
    std::string header;
    PutLe(header, static_cast<std::uint64_t>(type), 1);
    PutLe(header, flags, 2);
    PutLe(header, size, 2);
    header += body;
    std::string block;
    PutLe(block, Crc32(header.data(), header.size()) & 0xFFFF, 2);
    return block + header;
}

std::string Rar4Volume(const std::vector<RarEntry>& entries, const std::vector<Piece>& pieces, std::size_t index,
                       std::size_t count, const RarOptions& options)
{
    const bool multi = options.dataPerVolume != 0;
    std::string out("Rar!\x1A\x07\x00", 7);

    std::uint32_t mainFlags = 0;
    if (multi) {
        mainFlags |= 0x0001; // volume
        if (options.naming == RarNaming::Parts)
            mainFlags |= 0x0010; // name.partN.rar numbering
        if (index == 0)
            mainFlags |= 0x0100; // first volume
    }
    out += Rar4Block(0x73, mainFlags, std::string(6, '\0'));

    for (const Piece& piece : pieces) {
        const RarEntry& entry = entries[piece.entry];
        if (entry.data.size() > 0xFFFFFFFFu)
            throw std::invalid_argument("RAR 4 entries here stay below 4 GiB: " + entry.name);
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '/', '\\'); // the archiver's own separator
        if (name.size() > 0xFFFF - 32)
            throw std::invalid_argument("name too long: " + entry.name);

        std::uint32_t flags = 0x8000; // a data size follows the header, even when it is 0
        if (piece.splitBefore)
            flags |= 0x0001;
        if (piece.splitAfter)
            flags |= 0x0002;
        if (entry.directory)
            flags |= 0x00E0;
        std::string body;
        PutLe(body, piece.length, 4);          // PACK_SIZE: the data in this volume
        PutLe(body, entry.data.size(), 4);     // UNP_SIZE: the whole file
        PutLe(body, 3, 1);                     // HOST_OS: Unix, so ATTR is a mode
        PutLe(body, entry.directory ? 0 : PieceCrc(entry, piece), 4);
        PutLe(body, (40u << 25) | (1u << 21) | (1u << 16), 4); // FTIME: 2020-01-01 00:00, DOS format
        PutLe(body, 20, 1);                    // UNP_VER 2.0 suffices for stored data
        PutLe(body, 0x30, 1);                  // METHOD: store
        PutLe(body, name.size(), 2);
        PutLe(body, entry.directory ? kDirectoryMode : kFileMode, 4);
        body += name;
        out += Rar4Block(0x74, flags, body);
        out.append(entry.data, piece.offset, piece.length);
    }

    std::uint32_t endFlags = 0x4000;
    std::string endBody;
    if (multi) {
        endFlags |= 0x0008; // the volume number follows
        if (index + 1 < count)
            endFlags |= 0x0001; // the archive goes on in the next volume
        PutLe(endBody, index, 2);
    }
    return out + Rar4Block(0x7B, endFlags, endBody);
}

// ---- RAR 5.0 ----

// CRC-32 of the size field and the header, then both.
std::string Rar5Block(const std::string& header)
{
    std::string sized;
    PutVint(sized, header.size());
    sized += header;
    std::string block;
    PutLe(block, Crc32(sized.data(), sized.size()), 4);
    return block + sized;
}

std::string Rar5Volume(const std::vector<RarEntry>& entries, const std::vector<Piece>& pieces, std::size_t index,
                       std::size_t count, const RarOptions& options)
{
    const bool multi = options.dataPerVolume != 0;
    std::string out("Rar!\x1A\x07\x01\x00", 8);

    std::string main;
    PutVint(main, 1); // main archive header
    PutVint(main, 0); // no extra area
    PutVint(main, multi ? (index > 0 ? 0x0003 : 0x0001) : 0); // volume; volume number present
    if (multi && index > 0)
        PutVint(main, index);
    out += Rar5Block(main);

    for (const Piece& piece : pieces) {
        const RarEntry& entry = entries[piece.entry];
        std::uint64_t headerFlags = 0x0002; // data area present (empty for a directory)
        if (piece.splitBefore)
            headerFlags |= 0x0008;
        if (piece.splitAfter)
            headerFlags |= 0x0010;
        std::string file;
        PutVint(file, 2); // file header
        PutVint(file, headerFlags);
        PutVint(file, piece.length);
        PutVint(file, entry.directory ? 0x0001 : 0x0004); // directory, or a data CRC-32 follows
        PutVint(file, entry.data.size());
        PutVint(file, entry.directory ? kDirectoryMode : kFileMode);
        if (!entry.directory)
            PutLe(file, PieceCrc(entry, piece), 4);
        PutVint(file, 0); // compression: version 0, method store
        PutVint(file, 1); // host OS: Unix
        PutVint(file, entry.name.size());
        file += entry.name;
        out += Rar5Block(file);
        out.append(entry.data, piece.offset, piece.length);
    }

    std::string end;
    PutVint(end, 5); // end of archive
    PutVint(end, 0);
    PutVint(end, multi && index + 1 < count ? 0x0001 : 0); // not the last volume
    return out + Rar5Block(end);
}

} // namespace

std::string RarVolumeFileName(const std::string& baseName, std::size_t index, const RarOptions& options)
{
    if (options.dataPerVolume == 0) {
        if (index != 0)
            throw std::invalid_argument("a plain archive has one volume");
        return baseName + ".rar";
    }
    char number[32];
    switch (options.naming) {
    case RarNaming::Parts:
        if (options.partWidth < 1 || options.partWidth > 9)
            throw std::invalid_argument("partWidth must be 1 to 9");
        std::snprintf(number, sizeof number, "%0*zu", options.partWidth, index + 1);
        return baseName + ".part" + number + ".rar";
    case RarNaming::OldStyle: {
        if (index == 0)
            return baseName + ".rar";
        const std::size_t letter = (index - 1) / 100;
        if (letter > 'z' - 'r')
            throw std::invalid_argument("too many volumes for old-style names");
        std::snprintf(number, sizeof number, ".%c%02zu", static_cast<char>('r' + letter), (index - 1) % 100);
        return baseName + number;
    }
    case RarNaming::Numbered:
        if (index >= 999)
            throw std::invalid_argument("too many volumes for numbered names");
        std::snprintf(number, sizeof number, ".%03zu", index + 1);
        return baseName + number;
    }
    throw std::invalid_argument("unknown naming");
}

std::vector<RarVolume> BuildRar(const std::string& baseName, const std::vector<RarEntry>& entries,
                                const RarOptions& options)
{
    const Layout layout = Plan(entries, options.dataPerVolume);
    std::vector<RarVolume> volumes;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        RarVolume volume;
        volume.name = RarVolumeFileName(baseName, i, options);
        volume.bytes = options.format == RarFormat::Rar4 ? Rar4Volume(entries, layout[i], i, layout.size(), options)
                                                         : Rar5Volume(entries, layout[i], i, layout.size(), options);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<std::string> WriteRar(const std::string& directory, const std::string& baseName,
                                  const std::vector<RarEntry>& entries, const RarOptions& options)
{
    std::vector<std::string> paths;
    for (const RarVolume& volume : BuildRar(baseName, entries, options)) {
        const std::string path = directory + volume.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(volume.bytes.data(), static_cast<std::streamsize>(volume.bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
        paths.push_back(path);
    }
    return paths;
}

} // namespace quillet::test
