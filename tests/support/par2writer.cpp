// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/par2writer.h"

#include "checksum/crc32.h"
#include "gf/galois.h"
#include "support/corpus.h"
#include "support/tempdir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>

namespace quillet::test {

namespace {

// Builds PAR 2.0 sets in memory, writes them to disk, and damages them in controlled ways for
// repair tests. BuildPar2Set describes and sorts the files, numbers their blocks, and derives the
// set id from the main packet body; only then can packets be made, as each one carries that id.
// Recovery blocks are computed from the same block numbering and spread over volumes.
// ScanPar2Packets reads packets back so that DamagePacket can find its target, and MakePar2Fixture
// combines these steps into named scenarios.
constexpr std::string_view kMagic("PAR2\0PKT", 8);
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t k16k = 16384;

void PutLE(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// The caller makes sure that offset + bytes lies inside the view; nothing is checked here.
std::uint64_t GetLE(std::string_view in, std::size_t offset, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(in[offset + i]);
    return value;
}

void PutDigest(std::string& out, const Md5Digest& digest)
{
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

Md5Digest Md5OfString(std::string_view bytes)
{
    return Md5Of(bytes.data(), bytes.size());
}

// Strings in packets are padded with zero bytes to a multiple of 4.
void PadTo4(std::string& out)
{
    // A length that is already a multiple of 4 stays as it is: 9 becomes 12, 12 stays 12.
    out.resize((out.size() + 3) / 4 * 4, '\0');
}

// Digests are compared as the little-endian 128-bit numbers they are, so from the last byte.
bool IdLess(const Md5Digest& a, const Md5Digest& b)
{
    return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// Lays out the 64-byte header as magic (8), length (8), hash (16), set id (16) and type (16), then
// the body. The hash covers everything from the set id on, so that part is assembled first. The
// body should already be a multiple of 4 long, since ScanPar2Packets rejects other lengths.
std::string Packet(const Md5Digest& setId, Par2Packet kind, const std::string& body)
{
    std::string typeAndBody;
    PutDigest(typeAndBody, setId);
    std::string type("PAR 2.0\0", 8);
    type += Par2KindName(kind);
    // Short kinds are filled with zeros: "Main" gets four, while "FileDesc" already fills its
    // eight bytes.
    type.resize(16, '\0');
    typeAndBody += type;
    typeAndBody += body;

    std::string packet(kMagic);
    PutLE(packet, kHeaderSize + body.size(), 8);
    PutDigest(packet, Md5OfString(typeAndBody));
    packet += typeAndBody;
    return packet;
}

// Holds a pointer to the caller's input, not a copy, so the inputs must outlive the entries.
struct FileEntry {
    const Par2Input* input = nullptr;
    Par2SourceFile file;
    Md5Digest fullHash{};
    Md5Digest headHash{};
};

// Computes all that depends on one file alone. The file's first block number depends on the order
// of the whole set, so BuildPar2Set fills it in after sorting.
FileEntry Describe(const Par2Input& input, std::uint64_t sliceSize)
{
    FileEntry entry;
    entry.input = &input;
    const std::string_view data(input.data);
    entry.fullHash = Md5OfString(data);
    entry.headHash = Md5OfString(data.substr(0, k16k));

    // The id hashes the head hash, the length and the name together, so two files with equal
    // content but different names still get different ids.
    std::string idSource;
    PutDigest(idSource, entry.headHash);
    PutLE(idSource, data.size(), 8);
    idSource += input.name;

    entry.file.name = input.name;
    entry.file.id = Md5OfString(idSource);
    entry.file.length = data.size();
    // Rounds up, so a partial last block counts: 3584 bytes in slices of 1024 give 4 blocks, and
    // an empty file gives 0.
    entry.file.blockCount = static_cast<std::uint32_t>((data.size() + sliceSize - 1) / sliceSize);
    entry.file.recoverable = input.recoverable;
    return entry;
}

// Block `index` of a file, zero-padded to the slice size.
std::string Block(const Par2Input& input, std::uint64_t sliceSize, std::uint32_t index)
{
    // An index below the block count keeps the start inside the data. The last block may come out
    // short: a 100-byte file with slices of 1024 gets 924 zero bytes from the resize.
    std::string block = input.data.substr(index * sliceSize, sliceSize);
    block.resize(sliceSize, '\0');
    return block;
}

std::string FileDescBody(const FileEntry& entry)
{
    std::string body;
    PutDigest(body, entry.file.id);
    PutDigest(body, entry.fullHash);
    PutDigest(body, entry.headHash);
    PutLE(body, entry.file.length, 8);
    body += entry.file.name;
    PadTo4(body);
    return body;
}

// The file id, then the name in UTF-16 little-endian (from UTF-8; no checks, test names are sound).
std::string UnicodeNameBody(const FileEntry& entry)
{
    std::string body;
    PutDigest(body, entry.file.id);
    const std::string& name = entry.input->unicodeName;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The shift gives the payload mask of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes.
        std::uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            point = (point << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (point >= 0x10000) {
            point -= 0x10000;
            PutLE(body, 0xD800 + (point >> 10), 2);
            // The high surrogate is already written; the low one goes out through the shared write
            // below.
            point = 0xDC00 + (point & 0x3FF);
        }
        PutLE(body, point, 2);
    }
    PadTo4(body);
    return body;
}

// Writes the file id and then 20 bytes per block, an MD5 and a CRC-32. Both cover the zero-padded
// block, so a short last block is hashed at full slice size.
std::string IfscBody(const FileEntry& entry, std::uint64_t sliceSize)
{
    std::string body;
    PutDigest(body, entry.file.id);
    for (std::uint32_t b = 0; b < entry.file.blockCount; ++b) {
        const std::string block = Block(*entry.input, sliceSize, b);
        PutDigest(body, Md5OfString(block));
        PutLE(body, Crc32(block.data(), block.size()), 4);
    }
    return body;
}

// Recovery block e is the sum over source blocks i of base(i)^e * block(i).
std::vector<std::string> RecoveryData(const std::vector<FileEntry>& files, std::uint32_t sourceBlocks,
                                      std::uint64_t sliceSize, const std::vector<std::uint32_t>& exponents,
                                      const Par2Options& options)
{
    const auto multiplyAdd = options.multiplyAdd ? options.multiplyAdd : MultiplyAddScalar16;
    // Each recovery block starts as zeros because the products are added into it one source block
    // at a time.
    std::vector<std::string> recovery(exponents.size(), std::string(sliceSize, '\0'));
    const std::vector<Galois16> bases = Par2SourceBases(sourceBlocks);
    for (const FileEntry& entry : files) {
        // Files outside the recovery set are skipped because they get no block numbers, so they
        // have no bases to use.
        if (!entry.file.recoverable)
            continue;
        for (std::uint32_t b = 0; b < entry.file.blockCount; ++b) {
            const std::string block = Block(*entry.input, sliceSize, b);
            // Bases belong to positions in the whole set, not in the file. The numbering from
            // BuildPar2Set must therefore be final before this runs.
            const Galois16 base = bases[entry.file.firstBlock + b];
            for (std::size_t r = 0; r < exponents.size(); ++r)
                multiplyAdd(base.Pow(exponents[r]).Value(),
                                    reinterpret_cast<const std::uint8_t*>(block.data()),
                                    reinterpret_cast<std::uint8_t*>(recovery[r].data()), sliceSize);
        }
    }
    return recovery;
}

// How many recovery blocks each volume holds.
std::vector<std::size_t> VolumeSizes(std::size_t blocks, std::size_t volumes)
{
    std::vector<std::size_t> sizes;
    if (volumes == 0) {
        for (std::size_t next = 1; blocks > 0; next *= 2) {
            sizes.push_back(std::min(next, blocks));
            blocks -= sizes.back();
        }
    } else {
        // Avoids empty volumes. With no blocks the count drops to zero, so the loop with its
        // division is not entered.
        volumes = std::min(volumes, blocks);
        for (std::size_t v = 0; v < volumes; ++v)
            sizes.push_back(blocks / volumes + (v < blocks % volumes ? 1 : 0));
    }
    return sizes;
}

std::string Padded(std::uint64_t number, std::size_t width)
{
    std::string text = std::to_string(number);
    // The comparison comes first because the unsigned difference would wrap for a number wider
    // than the field. Such numbers are kept whole.
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWithDirectories(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, bytes);
}

} // namespace

// BuildPar2Set writes these names and DamagePacket compares scanned ones with them. They must fit
// the eight bytes that Packet leaves for them.
const char* Par2KindName(Par2Packet kind)
{
    switch (kind) {
    case Par2Packet::Main: return "Main";
    case Par2Packet::FileDesc: return "FileDesc";
    case Par2Packet::Ifsc: return "IFSC";
    case Par2Packet::RecvSlic: return "RecvSlic";
    case Par2Packet::Creator: return "Creator";
    case Par2Packet::Comment: return "CommASCI";
    case Par2Packet::UniFileN: return "UniFileN";
    }
    return "";
}

const Par2SourceFile& Par2Set::File(const std::string& name) const
{
    for (const Par2SourceFile& file : files)
        if (file.name == name)
            return file;
    throw std::invalid_argument("no source file " + name);
}

const Par2File& Par2Set::Output(const std::string& name) const
{
    for (const Par2File& file : outputs)
        if (file.name == name)
            return file;
    throw std::invalid_argument("no PAR2 file " + name);
}

Par2Set BuildPar2Set(const std::string& baseName, const std::vector<Par2Input>& inputs, const Par2Options& options)
{
    const std::uint64_t slice = options.sliceSize;
    if (slice == 0 || slice % 4 != 0)
        throw std::invalid_argument("slice size must be a non-zero multiple of 4");
    // Names must be unique because Par2Set::File finds a source file by name alone.
    std::set<std::string> names;
    for (const Par2Input& input : inputs)
        if (input.name.empty() || !names.insert(input.name).second)
            throw std::invalid_argument("file names must be unique and not empty: " + input.name);

    // Explicit exponents take precedence over recoveryBlocks, which otherwise gives 0, 1, 2 and so
    // on.
    std::vector<std::uint32_t> exponents = options.exponents;
    if (exponents.empty())
        for (std::uint32_t e = 0; e < options.recoveryBlocks; ++e)
            exponents.push_back(e);
    // Two blocks with the same exponent would hold the same data and add nothing to a repair.
    if (std::set<std::uint32_t>(exponents.begin(), exponents.end()).size() != exponents.size())
        throw std::invalid_argument("recovery exponents must differ");

    std::vector<FileEntry> files;
    for (const Par2Input& input : inputs)
        files.push_back(Describe(input, slice));
    // Recoverable files come first, and each group is ordered by id. This order fixes both the id
    // list in the main packet and the block numbering, so the input order does not matter to
    // either.
    std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) {
        if (a.file.recoverable != b.file.recoverable)
            return a.file.recoverable;
        return IdLess(a.file.id, b.file.id);
    });

    Par2Set set;
    set.sliceSize = slice;
    std::uint64_t blocks = 0;
    // Numbers the blocks of recoverable files in one run: files of 4, 2 and 1 blocks start at 0, 4
    // and 6 if sorted that way.
    for (FileEntry& entry : files)
        if (entry.file.recoverable) {
            entry.file.firstBlock = static_cast<std::uint32_t>(blocks);
            blocks += entry.file.blockCount;
        }
    // Checked on the 64-bit sum before the total is narrowed, and before any bases are requested.
    if (blocks > kPar2MaxSourceBlocks)
        throw std::invalid_argument("too many source blocks for PAR 2.0");
    set.sourceBlocks = static_cast<std::uint32_t>(blocks);

    std::string mainBody;
    PutLE(mainBody, slice, 8);
    // The count covers recoverable files only, while the ids of all files follow. A reader tells
    // the two groups apart by this count, which works because of the sort above.
    PutLE(mainBody, std::count_if(files.begin(), files.end(), [](const FileEntry& e) { return e.file.recoverable; }),
          4);
    for (FileEntry& entry : files) {
        PutDigest(mainBody, entry.file.id);
        set.files.push_back(entry.file);
    }
    // The id is the hash of the whole main body, so a change to the slice size or to any file id
    // makes it a different set.
    set.setId = Md5OfString(mainBody);

    auto wanted = [&](Par2Packet kind) {
        return std::find(options.omit.begin(), options.omit.end(), kind) == options.omit.end();
    };
    // Collects the packets that describe the set. The same bytes go into the index and, if the
    // options ask for it, into each volume.
    std::string critical;
    if (wanted(Par2Packet::Main))
        critical += Packet(set.setId, Par2Packet::Main, mainBody);
    for (const FileEntry& entry : files) {
        if (wanted(Par2Packet::FileDesc))
            critical += Packet(set.setId, Par2Packet::FileDesc, FileDescBody(entry));
        if (wanted(Par2Packet::UniFileN) && !entry.input->unicodeName.empty())
            critical += Packet(set.setId, Par2Packet::UniFileN, UnicodeNameBody(entry));
        // An empty file has no blocks and so no checksum packet.
        if (wanted(Par2Packet::Ifsc) && entry.file.blockCount > 0)
            critical += Packet(set.setId, Par2Packet::Ifsc, IfscBody(entry, slice));
    }
    std::string trailer;
    if (wanted(Par2Packet::Comment) && !options.comment.empty()) {
        std::string body = options.comment;
        PadTo4(body);
        trailer += Packet(set.setId, Par2Packet::Comment, body);
    }
    if (wanted(Par2Packet::Creator)) {
        std::string body = options.creator;
        PadTo4(body);
        trailer += Packet(set.setId, Par2Packet::Creator, body);
    }

    if (options.writeIndex)
        set.outputs.push_back({baseName + ".par2", critical + trailer});

    const std::vector<std::string> recovery = RecoveryData(files, set.sourceBlocks, slice, exponents, options);
    const std::vector<std::size_t> sizes = VolumeSizes(exponents.size(), options.volumes);
    // All volume names get as many digits as the largest number in any of them (at least two).
    std::uint64_t largest = 0;
    // Reads the current size before moving on, so first is the index of each volume's first block.
    for (std::size_t v = 0, first = 0; v < sizes.size(); first += sizes[v++])
        largest = std::max<std::uint64_t>({largest, exponents[first], sizes[v]});
    const std::size_t width = std::max<std::size_t>(2, std::to_string(largest).size());

    for (std::size_t v = 0, first = 0; v < sizes.size(); first += sizes[v++]) {
        Par2File volume;
        // The name carries the first exponent and the block count: a volume that starts at
        // exponent 1 with two blocks is named vol01+02.
        volume.name = baseName + ".vol" + Padded(exponents[first], width) + "+" + Padded(sizes[v], width) + ".par2";
        for (std::size_t r = first; r < first + sizes[v]; ++r) {
            // Omitting recovery packets still produces the volumes under their usual names, just
            // without the blocks those names promise.
            if (!wanted(Par2Packet::RecvSlic))
                continue;
            std::string body;
            PutLE(body, exponents[r], 4);
            body += recovery[r];
            volume.bytes += Packet(set.setId, Par2Packet::RecvSlic, body);
        }
        if (options.criticalInVolumes)
            volume.bytes += critical;
        volume.bytes += trailer;
        set.outputs.push_back(std::move(volume));
    }
    return set;
}

// Builds an index whose slice size and checksum count may disagree with the real file. Nothing of
// the claimed slice size is allocated, so the slice can be very large; the checksum count does set
// the size of the result.
std::string Par2IndexWithClaims(const Par2Input& input, const Par2Claims& claims)
{
    const std::uint64_t slice = claims.sliceSize;
    if (slice == 0 || slice % 4 != 0)
        throw std::invalid_argument("slice size must be a non-zero multiple of 4");
    // Described with a slice of 1 so that nothing divides by a claimed size that may not fit.
    const FileEntry entry = Describe(input, 1);
    const std::uint64_t length = input.data.size();
    // Rounds up without adding to the length first, so a huge slice cannot overflow: 100 bytes
    // with slices of 1024 give 0 + 1.
    const std::uint64_t needed = length / slice + (length % slice != 0 ? 1 : 0);
    const std::uint64_t checksums = claims.checksums ? *claims.checksums : needed;

    std::string mainBody;
    PutLE(mainBody, slice, 8);
    PutLE(mainBody, 1, 4);
    PutDigest(mainBody, entry.file.id);
    const Md5Digest setId = Md5OfString(mainBody);
    std::string index = Packet(setId, Par2Packet::Main, mainBody);
    if (claims.describe)
        index += Packet(setId, Par2Packet::FileDesc, FileDescBody(entry));
    std::string ifsc;
    PutDigest(ifsc, entry.file.id);
    // Room for 20 bytes per claimed block, left as zeros in place of real checksums.
    ifsc.append(static_cast<std::size_t>(checksums) * 20, '\0');
    index += Packet(setId, Par2Packet::Ifsc, ifsc);
    return index;
}

void WritePar2Files(const std::string& directory, const Par2Set& set)
{
    for (const Par2File& file : set.outputs)
        WriteWithDirectories(directory + file.name, file.bytes);
}

Par2Input InputFromFile(const std::string& directory, const std::string& name)
{
    return Par2Input{name, ReadWholeFile(directory + name)};
}

// Returns the packets whose length and hash hold, in file order, and passes over anything else
// between them.
std::vector<Par2PacketInfo> ScanPar2Packets(const std::string& bytes)
{
    std::vector<Par2PacketInfo> packets;
    const std::string_view all(bytes);
    std::size_t offset = all.find(kMagic);
    while (offset != std::string_view::npos && offset + kHeaderSize <= all.size()) {
        const std::uint64_t length = GetLE(all, offset + 8, 8);
        // The length is compared with the bytes left rather than added to the offset, since a
        // damaged length could overflow the sum. The minimum of 64 also keeps the subtraction of
        // 32 below from wrapping.
        bool valid = length >= kHeaderSize && length % 4 == 0 && length <= all.size() - offset;
        if (valid) {
            const Md5Digest hash = Md5OfString(all.substr(offset + 32, length - 32));
            valid = std::memcmp(hash.data(), all.data() + offset + 16, hash.size()) == 0;
        }
        if (!valid) {
            // A bad length cannot be used to skip ahead, so the search resumes one byte on and can
            // still find intact packets behind the damage.
            offset = all.find(kMagic, offset + 1);
            continue;
        }
        Par2PacketInfo info;
        info.offset = offset;
        info.length = length;
        std::memcpy(info.setId.data(), all.data() + offset + 32, info.setId.size());
        const std::string_view kind = all.substr(offset + 56, 8);
        // Cuts the zero padding. A kind of full eight letters has none, and the search then yields
        // the whole text.
        info.kind = std::string(kind.substr(0, kind.find('\0')));
        packets.push_back(info);
        // Jumps over the whole packet, so magic bytes inside its body are not taken for a new one.
        offset = all.find(kMagic, offset + length);
    }
    return packets;
}

// The same size and seed give the same bytes on each run, so fixtures can rebuild content instead
// of storing it.
std::string TestBytes(std::size_t size, std::uint32_t seed)
{
    // splitmix64: fast, and good enough that distinct seeds give unrelated blocks.
    std::uint64_t state = seed;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        // The second condition trims the last word when the size is not a multiple of 8: 100 bytes
        // use 4 of the 8 in the last one.
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(z >> (8 * j));
    }
    return bytes;
}

// Writes the data files next to the PAR2 files. File names are appended to the directory path as
// it stands, so that path must end with a separator.
Par2Set MakeIntactSet(const TempDir& dir, const std::string& baseName, const std::vector<Par2Input>& inputs,
                      const Par2Options& options)
{
    Par2Set set = BuildPar2Set(baseName, inputs, options);
    for (const Par2Input& input : inputs)
        WriteWithDirectories(dir.File(input.name), input.data);
    WritePar2Files(dir.Path(), set);
    return set;
}

// Inverting changes each byte in the range whatever it held and keeps the file size, so the damage
// cannot turn out to be nothing.
void InvertBytes(const std::string& path, std::uint64_t offset, std::size_t count)
{
    std::string bytes = ReadWholeFile(path);
    if (offset + count > bytes.size())
        throw std::invalid_argument("range past the end of " + path);
    for (std::size_t i = 0; i < count; ++i)
        bytes[offset + i] = static_cast<char>(~bytes[offset + i]);
    WriteFile(path, bytes);
}

void TruncateFile(const std::string& path, std::uint64_t size)
{
    std::filesystem::resize_file(path, size);
}

void InsertBytes(const std::string& path, std::uint64_t offset, const std::string& bytes)
{
    std::string content = ReadWholeFile(path);
    // An offset equal to the size is allowed and appends.
    if (offset > content.size())
        throw std::invalid_argument("offset past the end of " + path);
    content.insert(offset, bytes);
    WriteFile(path, content);
}

void RemoveFile(const std::string& path)
{
    if (!std::filesystem::remove(path))
        throw std::runtime_error("no file " + path);
}

void RenameFile(const std::string& from, const std::string& to)
{
    std::filesystem::rename(from, to);
}

// Names the pieces path.001, path.002 and so on, then removes the original. An empty file yields
// no pieces and is removed all the same.
std::vector<std::string> SplitIntoPieces(const std::string& path, std::uint64_t pieceSize)
{
    if (pieceSize == 0)
        throw std::invalid_argument("piece size 0");
    const std::string content = ReadWholeFile(path);
    std::vector<std::string> pieces;
    for (std::uint64_t offset = 0; offset < content.size(); offset += pieceSize) {
        pieces.push_back(path + "." + Padded(pieces.size() + 1, 3));
        WriteFile(pieces.back(), content.substr(offset, pieceSize));
    }
    RemoveFile(path);
    return pieces;
}

// Counts occurrences from 0 among packets that still pass the scan. A packet damaged earlier no
// longer counts, so a second call with 0 hits the next one of that kind.
bool DamagePacket(const std::string& path, Par2Packet kind, std::size_t occurrence)
{
    for (const Par2PacketInfo& packet : ScanPar2Packets(ReadWholeFile(path)))
        if (packet.kind == Par2KindName(kind) && occurrence-- == 0) {
            // Hits the middle of the body and leaves the header alone. A recovery packet with
            // slices of 1024 has a body of 1028 bytes, so the byte at 64 + 514 = 578 changes and
            // the packet hash fails.
            InvertBytes(path, packet.offset + kHeaderSize + (packet.length - kHeaderSize) / 2, 1);
            return true;
        }
    return false;
}

// Each scenario starts from the same intact set: files of 4, 2 and 1 blocks, with 4 recovery
// blocks. The switch then changes the files on disk, while the returned inputs and set still
// describe the undamaged state.
Par2Fixture MakePar2Fixture(const TempDir& dir, Par2Scenario scenario)
{
    Par2Fixture fixture;
    fixture.baseName = "set";
    const std::string alpha = TestBytes(3584, 1);
    std::string beta = TestBytes(2048, 2);
    // Makes beta's second block equal to alpha's first. It has to happen before the set is built
    // so that the hashes match the files.
    if (scenario == Par2Scenario::IdenticalBlocks)
        beta.replace(1024, 1024, alpha, 0, 1024);
    fixture.inputs = {{"alpha.bin", alpha}, {"beta.bin", beta}, {"gamma.txt", TestBytes(100, 3)}};

    Par2Options options;
    options.sliceSize = 1024;
    options.recoveryBlocks = 4;
    fixture.set = MakeIntactSet(dir, fixture.baseName, fixture.inputs, options);

    const std::string target = dir.File("alpha.bin");
    switch (scenario) {
    case Par2Scenario::Intact:
        break;
    case Par2Scenario::DamagedMiddle:
        // Covers bytes 1784 to 1799, which lie inside the second block, so a single block is lost.
        InvertBytes(target, alpha.size() / 2 - 8, 16);
        fixture.affected = "alpha.bin";
        break;
    case Par2Scenario::Missing:
        RemoveFile(target);
        fixture.affected = "alpha.bin";
        break;
    case Par2Scenario::Truncated:
        // Leaves 3484 bytes, which cuts into the last block only.
        TruncateFile(target, alpha.size() - 100);
        fixture.affected = "alpha.bin";
        break;
    case Par2Scenario::InsertedNearStart:
        // The extra byte shifts all later blocks off their slice boundaries: the second now starts
        // at 1025, though its content is whole.
        InsertBytes(target, 10, "Z");
        fixture.affected = "alpha.bin";
        break;
    case Par2Scenario::Misnamed:
        RenameFile(target, dir.File("alpha.renamed"));
        fixture.affected = "alpha.bin";
        break;
    case Par2Scenario::SplitPieces:
        // Gives pieces of 2048 and 1536 bytes, so the cut falls on a block boundary.
        SplitIntoPieces(target, 2048);
        fixture.affected = "alpha.bin";
        break;
    case Par2Scenario::IdenticalBlocks:
        fixture.affected = "beta.bin";
        break;
    case Par2Scenario::DamagedPacket:
        fixture.affected = "set.vol01+02.par2";
        // Spoils one recovery block and one file description in the same volume, through two
        // separate scans.
        if (!DamagePacket(dir.File(fixture.affected), Par2Packet::RecvSlic, 0) ||
            !DamagePacket(dir.File(fixture.affected), Par2Packet::FileDesc, 0))
            throw std::logic_error("packet to damage not found");
        break;
    case Par2Scenario::SecondSetSameBase: {
        Par2Options other = options;
        // These exponents give volumes vol10+01 and vol11+01, which do not clash with the first
        // set's vol00+01, vol01+02 and vol03+01.
        other.exponents = {10, 11};
        // An index would be named set.par2 like the first set's and would overwrite it.
        other.writeIndex = false;
        fixture.otherSet = BuildPar2Set(fixture.baseName, {{"other.bin", TestBytes(3000, 4)}}, other);
        for (const Par2File& file : fixture.otherSet.outputs)
            if (Exists(dir.File(file.name)))
                throw std::logic_error("second set would replace " + file.name);
        WriteFile(dir.File("other.bin"), TestBytes(3000, 4));
        WritePar2Files(dir.Path(), fixture.otherSet);
        fixture.affected = fixture.otherSet.outputs.front().name;
        break;
    }
    }
    return fixture;
}

// Returns the path with a trailing slash, or an empty string when no such directory exists.
std::string Par2CorpusDir()
{
    std::string dir = CorpusDir("par2");
    if (dir.back() != '/')
        dir += '/';
    std::error_code ignored;
    return std::filesystem::is_directory(dir, ignored) ? dir : std::string();
}

} // namespace quillet::test
