// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/rarwriter.h"

#include "archive/rarcrypto.h"
#include "checksum/crc32.h"
#include "support/par2writer.h"

#include <algorithm>
#include <array>
#include <memory>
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

// The part of one entry that one volume carries: a range of its stored bytes.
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

std::string Blake2spOf(const std::string& data, std::size_t offset = 0, std::size_t length = std::string::npos)
{
    Blake2spHasher hasher;
    hasher.Update(data.data() + offset, std::min(length, data.size() - offset));
    const auto digest = hasher.Final();
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

const std::uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// splitmix64: salts and IVs that depend on the seed only.
class RandomBytes {
public:
    explicit RandomBytes(std::uint64_t seed) : m_state(seed) {}
    std::string Next(std::size_t count)
    {
        std::string bytes;
        while (bytes.size() < count) {
            std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            z ^= z >> 31;
            for (int j = 0; j < 8 && bytes.size() < count; ++j)
                bytes.push_back(static_cast<char>(z >> (8 * j)));
        }
        return bytes;
    }

private:
    std::uint64_t m_state;
};

// The keys one salt gives under the archive's password.
struct SaltKeys {
    std::string salt;
    Rar5Keys rar5;
    Rar4Key rar4;
};

// One entry as it is stored.
struct Stored {
    std::string packed;      // the bytes that go into the volumes: the data, or it encrypted
    bool encrypted = false;
    const SaltKeys* keys = nullptr;
    std::string iv;          // RAR 5.0: the file's own IV
    std::uint32_t crc = 0;   // the whole-file CRC-32 as stored (damaged or keyed as asked)
    std::string blake2;      // RAR 5.0: the whole-file BLAKE2sp as stored
};

// The state one build shares across its volumes.
class Archive {
public:
    Archive(const std::vector<RarEntry>& archiveEntries, const RarOptions& archiveOptions)
        : entries(archiveEntries), options(archiveOptions), m_random(archiveOptions.seed)
    {
        const bool rar5 = options.format == RarFormat::Rar5;
        if (options.encryptHeaders && options.password.empty())
            throw std::invalid_argument("encrypted headers need a password");
        if (!options.salt.empty() && options.salt.size() != (rar5 ? kRar5SaltSize : kRar4SaltSize))
            throw std::invalid_argument("wrong salt size for the format");
        if (options.blake2 && !rar5)
            throw std::invalid_argument("BLAKE2sp checksums exist in RAR 5.0 only");
        if (Encrypted())
            m_archiveKeys = NewKeys(options.salt.empty() ? m_random.Next(SaltSize()) : options.salt);
        for (const RarEntry& entry : entries) {
            if (entry.directory && !entry.data.empty())
                throw std::invalid_argument("a directory entry carries no data: " + entry.name);
            stored.push_back(Store(entry));
        }
    }

    bool Encrypted() const { return !options.password.empty(); }
    bool HeadersEncrypted() const { return options.encryptHeaders; }
    // RAR 5.0 -p stores keyed checksums; with -hp the archiver keeps plain ones.
    bool Keyed() const { return Encrypted() && !options.encryptHeaders && options.keyedChecksums; }
    const SaltKeys& ArchiveKeys() const { return *m_archiveKeys; }

    // RAR 5.0: IV + the block encrypted with the archive key, zero-padded.
    std::string EncryptRar5Header(const std::string& block)
    {
        const std::string iv = m_random.Next(kRar5IvSize);
        return iv + Encrypt(block, *m_archiveKeys, iv);
    }

    // RAR 4.x: salt + the block encrypted with that salt's key and IV, zero-padded.
    std::string EncryptRar4Header(const std::string& block) const
    {
        return m_archiveKeys->salt + Encrypt(block, *m_archiveKeys, {});
    }

    const std::vector<RarEntry>& entries;
    const RarOptions& options;
    std::vector<Stored> stored;

private:
    std::size_t SaltSize() const { return options.format == RarFormat::Rar5 ? kRar5SaltSize : kRar4SaltSize; }

    const SaltKeys* NewKeys(const std::string& salt) { return NewKeys(salt, options.password); }
    const SaltKeys* NewKeys(const std::string& salt, const std::string& password)
    {
        auto keys = std::make_unique<SaltKeys>();
        keys->salt = salt;
        const bool ok = options.format == RarFormat::Rar5
                            ? DeriveRar5Keys(password, Bytes(salt), options.kdfLog2, keys->rar5)
                            : DeriveRar4Key(password, Bytes(salt), keys->rar4);
        if (!ok)
            throw std::invalid_argument("no key for this password and KDF count");
        m_keys.push_back(std::move(keys));
        return m_keys.back().get();
    }

    // CBC from the given IV (RAR 5.0) or the salt's own IV (RAR 4.x), zero-padded to whole blocks.
    std::string Encrypt(const std::string& plain, const SaltKeys& keys, const std::string& iv) const
    {
        std::string out = plain;
        out.resize((plain.size() + 15) / 16 * 16, '\0');
        std::array<std::uint8_t, 16> chain{};
        bool ok;
        if (options.format == RarFormat::Rar5) {
            std::copy(iv.begin(), iv.end(), chain.begin());
            ok = AesCbcEncrypt(keys.rar5.key.data(), keys.rar5.key.size(), chain.data(), Bytes(out),
                               reinterpret_cast<std::uint8_t*>(out.data()), out.size());
        } else {
            chain = keys.rar4.iv;
            ok = AesCbcEncrypt(keys.rar4.key.data(), keys.rar4.key.size(), chain.data(), Bytes(out),
                               reinterpret_cast<std::uint8_t*>(out.data()), out.size());
        }
        if (!ok)
            throw std::runtime_error("AES failed");
        return out;
    }

    Stored Store(const RarEntry& entry)
    {
        Stored result;
        const std::uint32_t crc = CrcOf(entry.data);
        result.crc = entry.badCrc ? ~crc : crc;
        if (options.blake2) {
            result.blake2 = Blake2spOf(entry.data);
            if (entry.badCrc)
                for (char& c : result.blake2)
                    c = static_cast<char>(~c);
        }
        result.encrypted = Encrypted() && !entry.directory && !entry.unencrypted;
        if (!result.encrypted) {
            result.packed = entry.data;
            return result;
        }
        if (!entry.password.empty())
            result.keys = NewKeys(m_random.Next(SaltSize()), entry.password);
        else
            result.keys = options.saltPerFile ? NewKeys(m_random.Next(SaltSize())) : m_archiveKeys;
        if (options.format == RarFormat::Rar5)
            result.iv = m_random.Next(kRar5IvSize);
        result.packed = Encrypt(entry.data, *result.keys, result.iv);
        if (options.format == RarFormat::Rar5 && Keyed()) {
            result.crc = Rar5KeyedCrc32(result.keys->rar5, result.crc);
            if (options.blake2) {
                const auto keyed = Rar5KeyedBlake2(result.keys->rar5, Bytes(result.blake2));
                result.blake2.assign(reinterpret_cast<const char*>(keyed.data()), keyed.size());
            }
        }
        return result;
    }

    RandomBytes m_random;
    std::vector<std::unique_ptr<SaltKeys>> m_keys;
    const SaltKeys* m_archiveKeys = nullptr;
};

// Fills each volume up to its data allowance; an entry that does not fit continues in the next
// volume. Headers of directories and empty files take no allowance. Encrypted entries are cut in
// their encrypted form, so the padding ends up in the last piece only.
Layout Plan(const Archive& archive)
{
    const std::size_t perVolume = archive.options.dataPerVolume;
    Layout volumes(1);
    std::size_t room = perVolume ? perVolume : std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < archive.stored.size(); ++i) {
        const std::size_t size = archive.stored[i].packed.size();
        if (size == 0) {
            volumes.back().push_back({i, 0, 0, false, false});
            continue;
        }
        for (std::size_t offset = 0; offset < size;) {
            if (room == 0) {
                volumes.emplace_back();
                room = perVolume;
            }
            const std::size_t take = std::min(room, size - offset);
            volumes.back().push_back({i, offset, take, offset > 0, offset + take < size});
            offset += take;
            room -= take;
        }
    }
    return volumes;
}

// The CRC a piece's header states: the whole file's for its last piece, the piece's own stored
// bytes for the others, as both formats describe split files. For encrypted files those are the
// encrypted bytes, unkeyed: real RAR 4.x sets show it, and RAR 5.0 sets of the archiver mark only
// their last piece's checksums as keyed.
std::uint32_t PieceCrc(const Stored& stored, const Piece& piece)
{
    return piece.splitAfter ? CrcOf(stored.packed, piece.offset, piece.length) : stored.crc;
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

std::string Rar4Volume(Archive& archive, const std::vector<Piece>& pieces, std::size_t index, std::size_t count)
{
    const RarOptions& options = archive.options;
    const bool multi = options.dataPerVolume != 0;
    std::string out("Rar!\x1A\x07\x00", 7);
    // After the main header, with -hp, every block is salted and encrypted.
    const auto put = [&](const std::string& block) {
        out += archive.HeadersEncrypted() ? archive.EncryptRar4Header(block) : block;
    };

    std::uint32_t mainFlags = 0;
    if (multi) {
        mainFlags |= 0x0001; // volume
        if (options.naming == RarNaming::Parts)
            mainFlags |= 0x0010; // name.partN.rar numbering
        if (index == 0)
            mainFlags |= 0x0100; // first volume
    }
    if (archive.HeadersEncrypted())
        mainFlags |= 0x0080;
    out += Rar4Block(0x73, mainFlags, std::string(6, '\0'));

    for (const Piece& piece : pieces) {
        const RarEntry& entry = archive.entries[piece.entry];
        const Stored& stored = archive.stored[piece.entry];
        if (stored.packed.size() > 0xFFFFFFFFu)
            throw std::invalid_argument("RAR 4 entries here stay below 4 GiB: " + entry.name);
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '/', '\\'); // the archiver's own separator
        if (name.size() > 0xFFFF - 40)
            throw std::invalid_argument("name too long: " + entry.name);

        std::uint32_t flags = 0x8000; // a data size follows the header, even when it is 0
        if (piece.splitBefore)
            flags |= 0x0001;
        if (piece.splitAfter)
            flags |= 0x0002;
        if (stored.encrypted)
            flags |= 0x0004 | 0x0400; // encrypted, with its salt after the name
        if (entry.directory)
            flags |= 0x00E0;
        std::string body;
        PutLe(body, piece.length, 4);          // PACK_SIZE: the stored bytes in this volume
        PutLe(body, entry.data.size(), 4);     // UNP_SIZE: the whole file
        PutLe(body, 3, 1);                     // HOST_OS: Unix, so ATTR is a mode
        PutLe(body, entry.directory ? 0 : PieceCrc(stored, piece), 4);
        PutLe(body, (40u << 25) | (1u << 21) | (1u << 16), 4); // FTIME: 2020-01-01 00:00, DOS format
        PutLe(body, stored.encrypted ? 29 : 20, 1); // UNP_VER: 2.9 means AES; 2.0 suffices for stored data
        PutLe(body, 0x30, 1);                  // METHOD: store
        PutLe(body, name.size(), 2);
        PutLe(body, entry.directory ? kDirectoryMode : kFileMode, 4);
        body += name;
        if (stored.encrypted)
            body += stored.keys->salt;
        put(Rar4Block(0x74, flags, body));
        out.append(stored.packed, piece.offset, piece.length);
    }

    std::uint32_t endFlags = 0x4000;
    std::string endBody;
    if (multi) {
        endFlags |= 0x0008; // the volume number follows
        if (index + 1 < count)
            endFlags |= 0x0001; // the archive goes on in the next volume
        PutLe(endBody, index, 2);
    }
    put(Rar4Block(0x7B, endFlags, endBody));
    return out;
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

// The type-4 header that opens every volume of a -hp archive.
std::string Rar5EncryptionHeader(const Archive& archive)
{
    const SaltKeys& keys = archive.ArchiveKeys();
    const auto check = Rar5CheckValue(keys.rar5);
    std::string header;
    PutVint(header, 4); // archive encryption header
    PutVint(header, 0); // no extra area, no data
    PutVint(header, 0); // AES-256
    PutVint(header, archive.options.passwordCheck ? 0x0001 : 0); // password check present
    PutLe(header, archive.options.kdfLog2, 1);
    header += keys.salt;
    if (archive.options.passwordCheck)
        header.append(reinterpret_cast<const char*>(check.data()), check.size());
    return Rar5Block(header);
}

// The file encryption record of the extra area. A split file repeats its salt and IV in every
// piece (the data is one CBC stream), but as the archiver does only the last piece sets the keyed
// checksum flag: the pieces before it state the plain CRC-32 of their encrypted bytes.
std::string Rar5CryptRecord(const Archive& archive, const Stored& stored, const Piece& piece)
{
    const auto check = Rar5CheckValue(stored.keys->rar5);
    const bool keyed = archive.Keyed() && !piece.splitAfter;
    std::string record;
    PutVint(record, 0x01); // file encryption
    PutVint(record, 0);    // AES-256
    PutVint(record, (archive.options.passwordCheck ? 0x0001 : 0) | (keyed ? 0x0002 : 0));
    PutLe(record, archive.options.kdfLog2, 1);
    record += stored.keys->salt;
    record += stored.iv;
    if (archive.options.passwordCheck)
        record.append(reinterpret_cast<const char*>(check.data()), check.size());
    std::string sized;
    PutVint(sized, record.size());
    return sized + record;
}

std::string Rar5HashRecord(const std::string& digest)
{
    std::string record;
    PutVint(record, 0x02); // file hash
    PutVint(record, 0);    // BLAKE2sp
    record += digest;
    std::string sized;
    PutVint(sized, record.size());
    return sized + record;
}

std::string Rar5Volume(Archive& archive, const std::vector<Piece>& pieces, std::size_t index, std::size_t count)
{
    const RarOptions& options = archive.options;
    const bool multi = options.dataPerVolume != 0;
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    // With -hp every header after the encryption header is encrypted; data stays as stored.
    const auto put = [&](const std::string& block) {
        out += archive.HeadersEncrypted() ? archive.EncryptRar5Header(block) : block;
    };
    if (archive.HeadersEncrypted())
        out += Rar5EncryptionHeader(archive);

    std::string main;
    PutVint(main, 1); // main archive header
    PutVint(main, 0); // no extra area
    PutVint(main, multi ? (index > 0 ? 0x0003 : 0x0001) : 0); // volume; volume number present
    if (multi && index > 0)
        PutVint(main, index);
    put(Rar5Block(main));

    for (const Piece& piece : pieces) {
        const RarEntry& entry = archive.entries[piece.entry];
        const Stored& stored = archive.stored[piece.entry];
        std::string extra;
        if (stored.encrypted)
            extra += Rar5CryptRecord(archive, stored, piece);
        const bool blake2 = options.blake2 && !entry.directory;
        if (blake2)
            extra += Rar5HashRecord(piece.splitAfter ? Blake2spOf(stored.packed, piece.offset, piece.length)
                                                     : stored.blake2);

        std::uint64_t headerFlags = 0x0002; // data area present (empty for a directory)
        if (!extra.empty())
            headerFlags |= 0x0001;
        if (piece.splitBefore)
            headerFlags |= 0x0008;
        if (piece.splitAfter)
            headerFlags |= 0x0010;
        std::uint64_t fileFlags = 0;
        if (entry.directory)
            fileFlags |= 0x0001;
        else if (!blake2)
            fileFlags |= 0x0004; // a data CRC-32 follows
        std::string file;
        PutVint(file, 2); // file header
        PutVint(file, headerFlags);
        if (!extra.empty())
            PutVint(file, extra.size());
        PutVint(file, piece.length);
        PutVint(file, fileFlags);
        PutVint(file, entry.data.size());
        PutVint(file, entry.directory ? kDirectoryMode : kFileMode);
        if (fileFlags & 0x0004)
            PutLe(file, PieceCrc(stored, piece), 4);
        PutVint(file, 0); // compression: version 0, method store
        PutVint(file, 1); // host OS: Unix
        PutVint(file, entry.name.size());
        file += entry.name;
        file += extra;
        put(Rar5Block(file));
        out.append(stored.packed, piece.offset, piece.length);
    }

    std::string end;
    PutVint(end, 5); // end of archive
    PutVint(end, 0);
    PutVint(end, multi && index + 1 < count ? 0x0001 : 0); // not the last volume
    put(Rar5Block(end));
    return out;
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
    Archive archive(entries, options);
    const Layout layout = Plan(archive);
    std::vector<RarVolume> volumes;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        RarVolume volume;
        volume.name = RarVolumeFileName(baseName, i, options);
        volume.bytes = options.format == RarFormat::Rar4 ? Rar4Volume(archive, layout[i], i, layout.size())
                                                         : Rar5Volume(archive, layout[i], i, layout.size());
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

std::vector<std::string> WriteLargeEncryptedRar(const std::string& directory, const std::string& baseName,
                                                std::size_t size, const std::string& password, RarFormat format,
                                                bool encryptHeaders, std::size_t dataPerVolume)
{
    RarOptions options;
    options.format = format;
    options.password = password;
    options.encryptHeaders = encryptHeaders;
    options.dataPerVolume = dataPerVolume;
    return WriteRar(directory, baseName, {{baseName + ".bin", TestBytes(size, 7)}}, options);
}

} // namespace quillet::test
