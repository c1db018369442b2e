// SPDX-License-Identifier: GPL-3.0-or-later
// The RAR fixture writer, checked against libarchive itself (not the product's reader): every
// format, naming style and volume layout must read back entry by entry and byte for byte.
// Encrypted archives, which libarchive cannot decrypt, are walked and decrypted here with OpenSSL,
// and checked against values taken from real archives.
#include "support/corpus.h"
#include "support/rarwriter.h"

#include "archive/rarcrypto.h"
#include "archive/rarheaders.h"
#include "checksum/crc32.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

// One archive member as the test expects it or as libarchive returned it. Whole vectors of these
// are compared, so a missing, extra or reordered member fails a test just as wrong bytes do.
struct ReadEntry {
    std::string path;
    bool directory = false;
    std::string data;

    bool operator==(const ReadEntry&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it for failure messages. It
// states the size instead of the data, so a mismatch in a 2500-byte file does not dump its bytes
// into the log.
void PrintTo(const ReadEntry& entry, std::ostream* os)
{
    *os << entry.path << (entry.directory ? " (dir)" : "") << " " << entry.data.size() << " bytes";
}

// Because a member is added only after its data was read to the end, entries.size() after a
// failure is also the index of the member that failed. The bad-CRC test relies on that.
struct ReadResult {
    std::vector<ReadEntry> entries; // those read completely
    bool ok = false;                // the whole archive was read without a failure
    std::string error;              // the library's text after a failure
};

// Reads the volumes in order as an extractor does: every header, every file's data.
ReadResult ReadWithLibarchive(const std::vector<std::string>& volumes)
{
    ReadResult result;
    archive* handle = archive_read_new();
    // Only the two RAR readers are enabled, so a file that is not recognised as RAR fails instead
    // of being accepted as some other format.
    archive_read_support_format_rar(handle);
    archive_read_support_format_rar5(handle);
    // These pointers borrow the strings in `volumes`, which must therefore stay unchanged until
    // the handle is freed. libarchive finds the end of the list by the null pointer appended
    // below.
    std::vector<const char*> names;
    for (const auto& volume : volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(handle, names.data(), 10240) != ARCHIVE_OK) {
        // The error text can be null, and building a std::string from a null pointer is undefined,
        // hence the test before the conversion here and for the path name below.
        result.error = archive_error_string(handle) ? archive_error_string(handle) : "";
        archive_read_free(handle);
        return result;
    }
    archive_entry* header = nullptr;
    for (;;) {
        const int status = archive_read_next_header(handle, &header);
        // The end of the archive is the one way to reach ok = true. Every other way out of the
        // loop leaves it false.
        if (status == ARCHIVE_EOF) {
            result.ok = true;
            break;
        }
        // A warning status stops the read too: the fixtures must be read without any complaint,
        // not merely well enough to carry on.
        if (status != ARCHIVE_OK)
            break;
        ReadEntry entry;
        entry.path = archive_entry_pathname_utf8(header) ? archive_entry_pathname_utf8(header) : "";
        entry.directory = archive_entry_filetype(header) == AE_IFDIR;
        bool failed = false;
        if (!entry.directory) {
            char buffer[4096];
            // Zero bytes means the end of this member and a negative count is an error. Both leave
            // the inner loop, and `failed` keeps them apart so that a partly read file is not
            // recorded below.
            for (;;) {
                const la_ssize_t got = archive_read_data(handle, buffer, sizeof buffer);
                if (got < 0)
                    failed = true;
                if (got <= 0)
                    break;
                entry.data.append(buffer, static_cast<std::size_t>(got));
            }
        }
        if (failed)
            break;
        result.entries.push_back(std::move(entry));
    }
    // The text belongs to the handle, so it is copied into the result before the handle is freed.
    if (!result.ok && archive_error_string(handle))
        result.error = archive_error_string(handle);
    archive_read_free(handle);
    return result;
}

// Translates the writer's input into what a reader should return. Only name, kind and data carry
// over; options such as an inverted CRC do not show in the result.
std::vector<ReadEntry> Expected(const std::vector<RarEntry>& entries)
{
    std::vector<ReadEntry> expected;
    for (const RarEntry& entry : entries)
        expected.push_back({entry.name, entry.directory, entry.data});
    return expected;
}

// The result serves in trace messages and also as part of volume file names, so the two texts must
// differ and must suit a file name.
const char* FormatName(RarFormat format)
{
    return format == RarFormat::Rar4 ? "RAR4" : "RAR5";
}

TEST(RarWriter, VolumeNamesFollowEachStyle)
{
    // Any nonzero dataPerVolume selects volume naming; its value does not matter here because no
    // archive is built, only a name.
    auto parts = [](int width) {
        RarOptions options;
        options.dataPerVolume = 1;
        options.partWidth = width;
        return options;
    };
    auto style = [](RarNaming naming) {
        RarOptions options;
        options.dataPerVolume = 1;
        options.naming = naming;
        return options;
    };
    // In the old style, index 0 is .rar and index i from 1 on is number i - 1, a hundred to each
    // letter: 100 gives 99, so .r99, and 101 gives 100, so .s00. Numbered names start at 1, so
    // index 998 is .999.
    const struct {
        RarOptions options;
        std::size_t index;
        const char* name;
    } cases[] = {
        {RarOptions{}, 0, "x.rar"},
        {parts(1), 0, "x.part1.rar"},
        {parts(1), 9, "x.part10.rar"}, // the width grows once N outgrows it
        {parts(2), 0, "x.part01.rar"},
        {parts(4), 11, "x.part0012.rar"},
        {style(RarNaming::OldStyle), 0, "x.rar"},
        {style(RarNaming::OldStyle), 1, "x.r00"},
        {style(RarNaming::OldStyle), 100, "x.r99"},
        {style(RarNaming::OldStyle), 101, "x.s00"},
        {style(RarNaming::Numbered), 0, "x.001"},
        {style(RarNaming::Numbered), 998, "x.999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RarVolumeFileName("x", c.index, c.options), c.name) << c.index;

    // A single archive has no second volume, so any index but 0 is refused.
    EXPECT_THROW(RarVolumeFileName("x", 1, RarOptions{}), std::invalid_argument);
    // Index 999 would need the number 1000, which no longer fits three digits.
    EXPECT_THROW(RarVolumeFileName("x", 999, style(RarNaming::Numbered)), std::invalid_argument);
    // The letters r to z give nine hundreds, so indexes 1 to 900 have names; 901 would need a
    // letter after z.
    EXPECT_THROW(RarVolumeFileName("x", 901, style(RarNaming::OldStyle)), std::invalid_argument);
    EXPECT_THROW(RarVolumeFileName("x", 0, parts(0)), std::invalid_argument);
    // The third field marks a directory, and a directory that carries data is refused when the
    // archive is built.
    EXPECT_THROW(BuildRar("x", {{"d", "data", true}}), std::invalid_argument);
}

// Every format and layout reads back whole: files, an empty file, directories, subdirectory paths,
// and files that continue across volumes, with the expected number and names of volumes.
TEST(RarWriter, EveryFormatAndLayoutReadsBackWithLibarchive)
{
    TempDir dir;
    const std::vector<RarEntry> entries = {
        {"first.bin", TestBytes(2500, 1)}, // spans volumes
        {"docs", "", true},
        {"docs/readme.txt", "read me\n"},
        {"empty.txt", ""},
        {"docs/deep/er/last.bin", TestBytes(2100, 2)}, // starts after other entries, then spans
        {"emptydir", "", true},
    };
    // 4608 bytes of data in all. libarchive 3.6 cannot move on to a last RAR 5.0 volume of less
    // than about 512 bytes, so every last volume here holds more.
    struct Layout {
        // One way of cutting the same entries. `volumes` lists the expected suffixes in order, so
        // it fixes both the names and the number of files.
        const char* name;
        std::size_t perVolume;
        RarNaming naming;
        int width;
        std::vector<std::string> volumes; // after the base name
        bool rar4 = true; // libarchive 3.6 ends a RAR 4.x set at a volume that ends with a whole file
    };
    // With 4608 bytes, 1000 per volume gives five volumes with 608 bytes in the last, 1200 gives
    // four with 1008, and 2400 gives two with 2208. An allowance of 2500 ends the first volume
    // exactly at the end of first.bin. An allowance of 0 means no volumes, while 100000 gives a
    // single volume that still has a part name.
    const Layout layouts[] = {
        {"plain", 0, RarNaming::Parts, 1, {".rar"}},
        {"one volume", 100000, RarNaming::Parts, 1, {".part1.rar"}},
        {"parts", 1000, RarNaming::Parts, 1, {".part1.rar", ".part2.rar", ".part3.rar", ".part4.rar", ".part5.rar"}},
        {"parts of width 3", 1200, RarNaming::Parts, 3, {".part001.rar", ".part002.rar", ".part003.rar", ".part004.rar"}},
        {"old style", 1000, RarNaming::OldStyle, 1, {".rar", ".r00", ".r01", ".r02", ".r03"}},
        {"numbered", 2400, RarNaming::Numbered, 1, {".001", ".002"}},
        {"volume ends with a whole file", 2500, RarNaming::Parts, 1, {".part1.rar", ".part2.rar"}, false},
    };
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (const Layout& layout : layouts) {
            if (format == RarFormat::Rar4 && !layout.rar4)
                continue;
            SCOPED_TRACE(std::string(FormatName(format)) + " " + layout.name);
            RarOptions options;
            options.format = format;
            options.dataPerVolume = layout.perVolume;
            options.naming = layout.naming;
            options.partWidth = layout.width;
            // All archives go into one directory, so the base name holds both format and layout.
            // Otherwise one case could overwrite or pick up the volumes of another.
            const std::string base = std::string(FormatName(format)) + "-" + layout.name;
            const auto paths = WriteRar(dir.Path(), base, entries, options);
            std::vector<std::string> expectedPaths;
            for (const auto& suffix : layout.volumes)
                expectedPaths.push_back(dir.File(base + suffix));
            EXPECT_EQ(paths, expectedPaths);

            // Reads the paths the writer returned, in the order it returned them, so that order is
            // itself part of what is tested.
            const ReadResult read = ReadWithLibarchive(paths);
            EXPECT_TRUE(read.ok) << read.error;
            EXPECT_EQ(read.entries, Expected(entries));
        }
    }
}

// Each volume holds its share of the data, in order.
TEST(RarWriter, SplitEntriesAreCutAtTheVolumeAllowance)
{
    // At 1000 bytes per volume this gives pieces of 1000, 1000 and 500 bytes.
    const std::string data = TestBytes(2500, 3);
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        RarOptions options;
        options.format = format;
        options.dataPerVolume = 1000;
        const auto volumes = BuildRar("s", {{"a.bin", data}}, options);
        ASSERT_EQ(volumes.size(), 3u);
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            // The piece is searched for instead of being read at an offset, because the header
            // before it differs in length by format and volume. For the last volume substr(2000,
            // 1000) yields just the 500 bytes that remain.
            EXPECT_NE(volumes[i].bytes.find(data.substr(i * 1000, 1000)), std::string::npos) << i;
        }
    }
}

// The four bytes as RAR headers store them, lowest first, so that a CRC can be searched for in a
// volume: 0x12345678 becomes 78 56 34 12.
std::string Le32(std::uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}

// libarchive 3.6 does not check the CRC of stored data, so the bad CRC is looked for in the bytes:
// the part headers of a split file state their own part's CRC, the last one the whole file's, and
// only the chosen entry's whole-file CRC is inverted.
TEST(RarWriter, BadCrcReplacesTheWholeFileCrcOfThatEntryOnly)
{
    // The two 1500-byte files at 1000 per volume lie as follows: 1000 bytes of good in the first
    // volume, 500 of good and 500 of bad in the second, 1000 of bad in the third. The second
    // therefore holds both a last part and a first part.
    const std::string good = TestBytes(1500, 5);
    const std::string bad = TestBytes(1500, 6);
    const std::uint32_t goodCrc = Crc32(good.data(), good.size());
    const std::uint32_t badCrc = Crc32(bad.data(), bad.size());
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        RarOptions options;
        options.format = format;
        options.dataPerVolume = 1000;
        // The fourth field of an entry asks for the inverted CRC; the third, false, says it is not
        // a directory.
        const auto volumes = BuildRar("c", {{"good.bin", good}, {"bad.bin", bad, false, true}}, options);
        ASSERT_EQ(volumes.size(), 3u);
        const std::string& first = volumes[0].bytes;
        const std::string& second = volumes[1].bytes;
        const std::string& third = volumes[2].bytes;
        // A part that is continued later states the CRC of its own bytes, here the first 1000 of
        // good.
        EXPECT_NE(first.find(Le32(Crc32(good.data(), 1000))), std::string::npos);
        // The part that ends good states the CRC of all 1500 bytes, not of the 500 that lie in
        // this volume.
        EXPECT_NE(second.find(Le32(goodCrc)), std::string::npos);
        EXPECT_NE(second.find(Le32(Crc32(bad.data(), 500))), std::string::npos);
        // The inverted value must be there and the true one must not be, which shows that it was
        // replaced and not written in addition.
        EXPECT_NE(third.find(Le32(~badCrc)), std::string::npos);
        EXPECT_EQ(third.find(Le32(badCrc)), std::string::npos);

        // The result holds copies of names and data, so it does not depend on the directory, which
        // lives only inside this lambda.
        const ReadResult read = [&] {
            TempDir dir;
            std::vector<std::string> paths;
            for (const auto& volume : volumes) {
                WriteFile(dir.File(volume.name), volume.bytes);
                paths.push_back(dir.File(volume.name));
            }
            return ReadWithLibarchive(paths);
        }();
        // Both outcomes are accepted, so the test does not depend on whether the library checks
        // the CRC: if it does, good.bin is complete and bad.bin fails, leaving one entry; if it
        // does not, both are read.
        EXPECT_EQ(read.entries.size(), read.ok ? 2u : 1u) << "only the bad entry may fail";
    }
}


// ---- encrypted archives ----

std::string Hex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A view of the string's own bytes, not a copy. The string must outlive every use of the pointer
// and must not change meanwhile.
const std::uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// AES-CBC decryption straight through OpenSSL, so that the check does not share the writer's code.
std::string Decrypt(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* iv, const std::string& data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL asks for room for one block more than the input in the output of a decryption
    // update, hence the extra 16 bytes; the final resize takes them off again.
    std::string out(data.size() + 16, '\0');
    int n = 0;
    int tail = 0;
    // The chain stops at the first failure, so nothing runs on a null context or on data that is
    // not whole blocks. OpenSSL's own padding is turned off because RAR fills the last block with
    // zeros, which the PKCS#7 check would reject. Callers check and remove those zeros themselves.
    const bool ok = ctx && data.size() % 16 == 0 &&
                    EVP_DecryptInit_ex(ctx, keySize == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), nullptr, key,
                                       iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, Bytes(data),
                                      static_cast<int>(data.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    // Freed before the throw so that a failure leaks nothing; OpenSSL accepts a null context here.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot decrypt");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Rounds up to whole AES blocks: 0 stays 0, 33 becomes 48, and 1024 stays 1024 because a full last
// block gets no extra one.
std::size_t Padded(std::size_t size)
{
    return (size + 15) / 16 * 16;
}

// One file as a walk over the written volumes finds it; a split file's pieces are joined.
struct WalkedFile {
    // The path exactly as stored, so RAR 4.x directories appear here with backslashes.
    std::string name;
    bool directory = false;
    // Taken from the header of the first piece; later pieces do not change it.
    std::uint64_t size = 0;       // unpacked
    std::string packed;           // the stored bytes of every piece
    // A header that states no CRC leaves 0 here, so only `crc` can tell a missing value from a CRC
    // of zero.
    std::vector<std::pair<std::string, std::uint32_t>> pieces; // each piece's bytes and stated CRC
    std::optional<std::uint32_t> crc; // of the last piece
    std::string blake2;
    // Set from the crypt record in RAR 5.0 and from a header flag in RAR 4.x, where the walker
    // also insists that the flag and the salt come together.
    bool encrypted = false;
    std::uint64_t cryptFlags = 0; // RAR 5.0, of the last piece
    std::vector<std::uint64_t> pieceCryptFlags; // RAR 5.0, of every piece
    unsigned kdfLog2 = 0;
    // 16 bytes in RAR 5.0 and 8 in RAR 4.x; empty for a file that is not encrypted.
    std::string salt;
    // Filled for RAR 5.0 only. In RAR 4.x the IV is derived from password and salt together with
    // the key, so no header states it.
    std::string iv;
    // The 12 bytes stored for checking a password, or empty when the record's flags say there are
    // none.
    std::string check;
    int version = 0;              // RAR 4.x UNP_VER
};

// The outcome of walking a whole volume set. `files` has one element per file and not per piece,
// in archive order, so tests can match it by index with the entries they wrote.
struct Walked {
    bool headersEncrypted = false;
    // For RAR 4.x, where each encrypted header is preceded by a salt, this is the first one met.
    // For RAR 5.0 it is the salt of the encryption header read last.
    std::string headerSalt;
    std::string headerCheck;      // RAR 5.0
    std::vector<WalkedFile> files;
};

// Reads fields of one header; running past its end throws.
class Fields {
public:
    // The bytes are copied, so a reader can be built from a temporary such as the result of
    // Decrypt or Take.
    explicit Fields(const std::string& bytes) : m_bytes(bytes) {}
    // RAR 5.0's variable-length integer: seven bits per byte, lowest group first, with the high
    // bit set while more bytes follow. The bytes 80 01 give 0 + (1 << 7) = 128.
    std::uint64_t Vint()
    {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<std::uint8_t>(Take(1)[0]);
            value |= std::uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
    }
    // A fixed-width little-endian number of n bytes; the cast to an unsigned byte keeps values
    // from 0x80 up from being sign-extended into the higher bits.
    std::uint64_t Le(std::size_t n)
    {
        const std::string bytes = Take(n);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value |= std::uint64_t(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
        return value;
    }
    // The base of the other readers, so this one bounds check covers them all. m_pos never passes
    // the size, so the subtraction cannot wrap, whereas m_pos + n could for a huge length read
    // from a damaged header.
    std::string Take(std::size_t n)
    {
        if (n > m_bytes.size() - m_pos)
            throw std::runtime_error("header field past the end");
        m_pos += n;
        return m_bytes.substr(m_pos - n, n);
    }
    // The number of bytes consumed so far. The RAR 5.0 walker adds it to the stated header size,
    // which counts only what follows the size field.
    std::size_t Pos() const { return m_pos; }
    // The walkers compare this with zero after the last known field, so a header with surplus
    // bytes fails instead of being skipped over.
    std::size_t Left() const { return m_bytes.size() - m_pos; }

private:
    std::string m_bytes;
    std::size_t m_pos = 0;
};

// Joins the pieces of a split file. The walkers call it once per file header, in volume order, and
// `continued` comes from that header's flag for data begun in an earlier volume.
void AddPiece(Walked& walked, WalkedFile file, bool continued, const std::string& data)
{
    if (continued) {
        // Only the file added last can go on, since nothing may stand between its pieces. An empty
        // list means that the set begins in the middle of a file.
        if (walked.files.empty() || walked.files.back().name != file.name)
            throw std::runtime_error("a continued piece without its start: " + file.name);
        WalkedFile& last = walked.files.back();
        // Every part repeats the record of the one encrypted stream.
        if (file.encrypted != last.encrypted || file.salt != last.salt || file.iv != last.iv)
            throw std::runtime_error("the parts of " + file.name + " disagree on their encryption");
        // Each later piece overwrites these, so after the walk they hold the last piece's values,
        // which are the ones that speak for the whole file.
        last.crc = file.crc;
        last.blake2 = file.blake2;
        last.cryptFlags = file.cryptFlags;
        last.pieceCryptFlags.push_back(file.cryptFlags);
        last.packed += data;
        last.pieces.push_back({data, file.crc.value_or(0)});
        return;
    }
    // A file's first or only piece. Its flags are read before the object is moved into the list.
    file.packed = data;
    file.pieces.push_back({data, file.crc.value_or(0)});
    file.pieceCryptFlags.push_back(file.cryptFlags);
    walked.files.push_back(std::move(file));
}

// Walks RAR 5.0 volumes, decrypting headers with `password` when they are encrypted; every header
// CRC and every padding byte is checked on the way.
Walked WalkRar5(const std::vector<RarVolume>& volumes, const std::string& password)
{
    Walked walked;
    // Filled by each volume's own encryption header before the first encrypted header of that
    // volume is read.
    Rar5Keys headerKeys;
    for (const RarVolume& volume : volumes) {
        const std::string& bytes = volume.bytes;
        // The length is passed explicitly because the signature contains a zero byte, at which a
        // plain C string would end.
        if (bytes.compare(0, 8, std::string("Rar!\x1A\x07\x01\x00", 8)) != 0)
            throw std::runtime_error("no signature");
        std::size_t pos = 8;
        // Reset for every volume: each starts with a clear signature, and headers are encrypted
        // only after that volume's encryption header.
        bool encrypted = false;
        // Runs until an end header is found. If there is none, the reads run past the end of the
        // volume and throw, so a volume without its end header cannot pass.
        for (bool end = false; !end;) {
            std::string block;
            if (encrypted) {
                // The least an encrypted header can occupy: a 16-byte IV and one 16-byte block.
                if (pos + 32 > bytes.size())
                    throw std::runtime_error("cut encrypted header");
                const std::string iv = bytes.substr(pos, 16);
                // The header's length is itself encrypted, so the first block is decrypted alone
                // to learn it: four bytes of CRC, then the size. The whole header is then
                // decrypted again from the same IV.
                Fields first(Decrypt(headerKeys.key.data(), 32, Bytes(iv), bytes.substr(pos + 16, 16)));
                first.Take(4);
                const std::uint64_t size = first.Vint();
                // The size field counts the bytes after itself, so the CRC and the size field,
                // which is what Pos() covers here, are added.
                const std::size_t total = first.Pos() + size;
                const std::string plain =
                    Decrypt(headerKeys.key.data(), 32, Bytes(iv), bytes.substr(pos + 16, Padded(total)));
                if (plain.find_first_not_of('\0', total) != std::string::npos)
                    throw std::runtime_error("header padding is not zero");
                block = plain.substr(0, total);
                // Steps over the IV and the padded ciphertext, not just the header's own length;
                // otherwise the next IV would be read from inside the padding.
                pos += 16 + Padded(total);
            } else {
                // Sixteen bytes are enough for the CRC and the size field. Near the end of the
                // volume substr returns fewer, and the reader throws if they do not suffice.
                Fields probe(bytes.substr(pos, 16));
                probe.Take(4);
                const std::uint64_t size = probe.Vint();
                block = bytes.substr(pos, probe.Pos() + size);
                pos += block.size();
            }
            // The CRC covers everything after its own four bytes, the size field included. It is
            // also one of the checks that stop a walk made with a wrong password, whose headers
            // decrypt to noise.
            if (Crc32(block.data() + 4, block.size() - 4) != Fields(block).Le(4))
                throw std::runtime_error("header CRC");
            Fields header(block);
            header.Take(4);
            header.Vint();
            const std::uint64_t type = header.Vint();
            const std::uint64_t flags = header.Vint();
            // Both sizes are present only when their flag is set, and the extra size comes first.
            // Reading them in the other order or without the test would shift every later field.
            const std::uint64_t extraSize = (flags & 0x0001) ? header.Vint() : 0;
            const std::uint64_t dataSize = (flags & 0x0002) ? header.Vint() : 0;
            if (type == 4) {
                if (header.Vint() != 0)
                    throw std::runtime_error("not AES-256");
                const std::uint64_t cryptFlags = header.Vint();
                const auto kdf = static_cast<unsigned>(header.Le(1));
                walked.headersEncrypted = true;
                walked.headerSalt = header.Take(16);
                // The 12-byte check value follows only if its flag is set; the test for leftover
                // bytes below then confirms that the flag and the header length agree.
                if (cryptFlags & 0x0001)
                    walked.headerCheck = header.Take(12);
                if (header.Left() != 0)
                    throw std::runtime_error("encryption header size");
                // `kdf` is the base-2 logarithm of the iteration count, as stored. The keys
                // replace those of the previous volume.
                if (!DeriveRar5Keys(password, Bytes(walked.headerSalt), kdf, headerKeys))
                    throw std::runtime_error("no key");
                // Takes effect with the next header; this one is stored in clear, since a reader
                // needs its salt to derive the key.
                encrypted = true;
            } else if (type == 2) {
                WalkedFile file;
                // The optional time and CRC sit in the middle of the fixed fields, so the fields
                // must be read exactly in this order.
                const std::uint64_t fileFlags = header.Vint();
                file.directory = fileFlags & 0x0001;
                file.size = header.Vint();
                header.Vint(); // attributes
                if (fileFlags & 0x0002)
                    header.Take(4);
                // Without the flag `crc` stays empty, which is how a test sees that a file carries
                // a BLAKE2sp hash instead.
                if (fileFlags & 0x0004)
                    file.crc = static_cast<std::uint32_t>(header.Le(4));
                // Compression information of zero means stored. The walker has no decompressor, so
                // anything else is refused.
                if (header.Vint() != 0)
                    throw std::runtime_error("not stored");
                header.Vint(); // host
                file.name = header.Take(header.Vint());
                // After the name only the extra area may remain, so what is left must equal the
                // size stated near the start of the header.
                if (header.Left() != extraSize)
                    throw std::runtime_error("extra area size");
                // Each record is a length, a type and its fields, read through a reader of its own
                // so that it cannot run into the next. A record of an unknown type that has
                // contents fails the leftover check at the end of the loop.
                while (header.Left() > 0) {
                    Fields record(header.Take(header.Vint()));
                    const std::uint64_t recordType = record.Vint();
                    if (recordType == 0x01) {
                        file.encrypted = true;
                        if (record.Vint() != 0)
                            throw std::runtime_error("not AES-256");
                        file.cryptFlags = record.Vint();
                        file.kdfLog2 = static_cast<unsigned>(record.Le(1));
                        file.salt = record.Take(16);
                        file.iv = record.Take(16);
                        // An archive written without a password check has no such bytes, and
                        // `check` then stays empty.
                        if (file.cryptFlags & 0x0001)
                            file.check = record.Take(12);
                    } else if (recordType == 0x02) {
                        if (record.Vint() != 0)
                            throw std::runtime_error("not BLAKE2sp");
                        file.blake2 = record.Take(32);
                    }
                    if (record.Left() != 0)
                        throw std::runtime_error("record size");
                }
                // `pos` already stands after the header, where the data begins. substr would
                // silently return a shorter piece, so a cut volume is detected here.
                if (pos + dataSize > bytes.size())
                    throw std::runtime_error("cut data");
                // Flag 0x0008 marks data continued from the previous volume. The data size counts
                // stored bytes, so for an encrypted file it includes the padding.
                AddPiece(walked, std::move(file), flags & 0x0008, bytes.substr(pos, dataSize));
                pos += dataSize;
            } else if (type == 5) {
                end = true;
            } else if (type != 1) {
                throw std::runtime_error("unexpected header type");
            }
        }
        // Each volume must end right after its end header, so surplus bytes or a wrong data size
        // cannot go unnoticed.
        if (pos != bytes.size())
            throw std::runtime_error("bytes after the end header");
    }
    return walked;
}

// Walks RAR 4.x volumes the same way.
Walked WalkRar4(const std::vector<RarVolume>& volumes, const std::string& password)
{
    Walked walked;
    for (const RarVolume& volume : volumes) {
        const std::string& bytes = volume.bytes;
        if (bytes.compare(0, 7, std::string("Rar!\x1A\x07\x00", 7)) != 0)
            throw std::runtime_error("no signature");
        std::size_t pos = 7;
        bool encrypted = false;
        for (bool end = false; !end;) {
            std::string block;
            if (encrypted) {
                // The least an encrypted header can occupy: 8 bytes of salt and one 16-byte block.
                if (pos + 24 > bytes.size())
                    throw std::runtime_error("cut encrypted header");
                const std::string salt = bytes.substr(pos, 8);
                if (walked.headerSalt.empty())
                    walked.headerSalt = salt;
                Rar4Key key;
                // Key and IV both follow from the password and this header's salt, so they are
                // derived anew for each header instead of once per volume.
                if (!DeriveRar4Key(password, Bytes(salt), key))
                    throw std::runtime_error("no key");
                Fields first(Decrypt(key.key.data(), 16, key.iv.data(), bytes.substr(pos + 8, 16)));
                // The size lies after two bytes of CRC, one of type and two of flags, all within
                // the first block.
                first.Take(5);
                // This size includes the seven bytes up to its own end, so unlike in RAR 5.0
                // nothing is added to it.
                const auto size = static_cast<std::size_t>(first.Le(2));
                const std::string plain =
                    Decrypt(key.key.data(), 16, key.iv.data(), bytes.substr(pos + 8, Padded(size)));
                if (plain.find_first_not_of('\0', size) != std::string::npos)
                    throw std::runtime_error("header padding is not zero");
                block = plain.substr(0, size);
                pos += 8 + Padded(size);
            } else {
                if (pos + 7 > bytes.size())
                    throw std::runtime_error("cut header");
                // The same size field read in clear, from offsets 5 and 6. In the main header ce
                // 99 73 80 00 0d 00 these are 0d and 00, so the block has 13 bytes.
                const std::size_t size = static_cast<std::uint8_t>(bytes[pos + 5]) |
                                         std::size_t(static_cast<std::uint8_t>(bytes[pos + 6])) << 8;
                block = bytes.substr(pos, size);
                pos += block.size();
            }
            // The length is tested first, because subtracting 2 from a shorter block could wrap.
            // RAR 4.x stores only the low 16 bits of the CRC-32, taken over everything after the
            // CRC field.
            if (block.size() < 7 || (Crc32(block.data() + 2, block.size() - 2) & 0xFFFF) != Fields(block).Le(2))
                throw std::runtime_error("header CRC");
            Fields header(block);
            header.Take(2);
            const auto type = header.Le(1);
            const auto flags = header.Le(2);
            header.Le(2);
            if (type == 0x73) {
                // The main header itself is in clear and its flag 0x0080 applies from the next
                // block on, up to and including the end block.
                encrypted = flags & 0x0080;
                walked.headersEncrypted = encrypted;
            } else if (type == 0x74) {
                // The fields that follow have fixed positions, so values the tests do not need,
                // such as host, time and attributes, are still read to move past them.
                WalkedFile file;
                const auto packSize = static_cast<std::size_t>(header.Le(4));
                file.size = header.Le(4);
                header.Le(1);
                // Always present in RAR 4.x, so after this walker `crc` is never empty.
                file.crc = static_cast<std::uint32_t>(header.Le(4));
                header.Le(4);
                file.version = static_cast<int>(header.Le(1));
                // 0x30 is the method for stored data, the only one the walker can follow.
                if (header.Le(1) != 0x30)
                    throw std::runtime_error("not stored");
                const auto nameSize = static_cast<std::size_t>(header.Le(2));
                header.Le(4);
                file.name = header.Take(nameSize);
                // All three bits must be set to mean a directory; for files these bits hold a
                // dictionary size, so a single one proves nothing.
                file.directory = (flags & 0x00E0) == 0x00E0;
                file.encrypted = flags & 0x0004;
                if (flags & 0x0400)
                    file.salt = header.Take(8);
                // The salt must be the last field, and it must be there exactly when the file is
                // flagged as encrypted.
                if (header.Left() != 0 || file.encrypted != !file.salt.empty())
                    throw std::runtime_error("file header layout");
                if (pos + packSize > bytes.size())
                    throw std::runtime_error("cut data");
                // Flag 0x0001 marks data continued from the previous volume, the counterpart of
                // 0x0008 in RAR 5.0.
                AddPiece(walked, std::move(file), flags & 0x0001, bytes.substr(pos, packSize));
                pos += packSize;
            } else if (type == 0x7B) {
                end = true;
            } else {
                throw std::runtime_error("unexpected block type");
            }
        }
        if (pos != bytes.size())
            throw std::runtime_error("bytes after the end block");
    }
    return walked;
}

// Picks the walker for the format. The password matters only when headers are encrypted; file data
// is returned as stored, and DecryptFile handles it afterwards.
Walked Walk(RarFormat format, const std::vector<RarVolume>& volumes, const std::string& password)
{
    return format == RarFormat::Rar5 ? WalkRar5(volumes, password) : WalkRar4(volumes, password);
}

// The file's data as the password decrypts it, padding removed after checking it is zero.
std::string DecryptFile(RarFormat format, const WalkedFile& file, const std::string& password)
{
    // Works on the joined pieces, because a split file is a single CBC stream cut at volume
    // borders: a piece need not be whole blocks and could not be decrypted on its own.
    std::string plain;
    if (format == RarFormat::Rar5) {
        Rar5Keys keys;
        if (!DeriveRar5Keys(password, Bytes(file.salt), file.kdfLog2, keys))
            throw std::runtime_error("no key");
        // The IV comes from the file's crypt record here, while for RAR 4.x below it comes out of
        // the key derivation.
        plain = Decrypt(keys.key.data(), 32, Bytes(file.iv), file.packed);
    } else {
        Rar4Key key;
        if (!DeriveRar4Key(password, Bytes(file.salt), key))
            throw std::runtime_error("no key");
        plain = Decrypt(key.key.data(), 16, key.iv.data(), file.packed);
    }
    // The length must be exactly the padded size, so a surplus block of zeros fails too. A 33-byte
    // file must give 48 bytes of which the last 15 are zero, and an empty file must give none.
    if (plain.size() != Padded(file.size) || plain.find_first_not_of('\0', file.size) != std::string::npos)
        throw std::runtime_error("padding of " + file.name);
    plain.resize(file.size);
    return plain;
}

// Values that only the reference archiver's own rules give: each case rebuilds a real archive's
// salt and checks bytes that depend on nothing else (password check values, keyed CRCs, a whole
// encrypted end block).
TEST(RarWriterEncrypted, SaltedValuesEqualThoseOfRealArchives)
{
    {
        SCOPED_TRACE("RAR 5.0 -hp: the whole encryption header");
        RarOptions options;
        options.password = "test";
        options.encryptHeaders = true;
        options.salt = Hex("88e44cd310a18bf181585cf01b612489");
        const auto volumes = BuildRar("x", {{"a.txt", "a"}}, options);
        // The 46 bytes are 8 of signature and 38 of encryption header: four of CRC, one of size
        // (0x21, that is 33) and the 33 bytes it counts, which end in the 16-byte salt and the
        // 12-byte check value.
        EXPECT_EQ(volumes[0].bytes.substr(0, 46),
                  Hex("526172211a070100036ac80721040000010f88e44cd310a18bf181585cf01b61248904f78768e3d958bed3618760"));
    }
    {
        SCOPED_TRACE("RAR 5.0 -p: password check and keyed CRC of a known file");
        RarOptions options;
        options.password = "password";
        options.salt = Hex("c7445ee180f8b59fd62b433708bc57cd");
        const std::string bytes = BuildRar("x", {{"b.txt", "This is from b.txt"}}, options)[0].bytes;
        const Walked walked = WalkRar5({{"x.rar", bytes}}, options.password);
        ASSERT_EQ(walked.files.size(), 1u);
        EXPECT_EQ(walked.files[0].check, Hex("ea35671d70f12d4b6b9c1a9c"));
        // Keyed with the password, so it differs from the plain CRC-32 of the text.
        EXPECT_EQ(walked.files[0].crc, 0x02a34518u);
        // 0x01 says that a password check value is present and 0x02 that the checksums are keyed.
        EXPECT_EQ(walked.files[0].cryptFlags, 0x03u);
        // The exponent of the iteration count: 1 << 15, or 32768.
        EXPECT_EQ(walked.files[0].kdfLog2, 15u);
    }
    {
        SCOPED_TRACE("RAR 4.x -hp: the encrypted end block");
        RarOptions options;
        options.format = RarFormat::Rar4;
        options.password = "test";
        options.encryptHeaders = true;
        options.salt = Hex("38cc5385a34bc487");
        const std::string bytes = BuildRar("x", {{"a.txt", "a"}}, options)[0].bytes;
        // The last 24 bytes are the 8-byte salt and the single AES block that holds the encrypted
        // end block.
        EXPECT_EQ(bytes.substr(bytes.size() - 24), Hex("38cc5385a34bc48741e70d12a2322a08d28bdf7550608e29"));
        // The first 20 bytes stay in clear even with encrypted headers: 7 of signature and the
        // 13-byte main header, whose flags 0x0080 announce the encryption.
        EXPECT_EQ(bytes.substr(0, 20), Hex("526172211a0700ce997380000d00000000000000"));
    }
}

// Non-ASCII passwords: UTF-8 for RAR 5.0, UTF-16LE with a surrogate pair for a character beyond
// the BMP for RAR 4.x. Expected bytes come from an independent implementation of both derivations.
TEST(RarWriterEncrypted, NonAsciiPasswordsGiveTheStandardKeys)
{
    const std::string password = "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC \xF0\x9F\x94\x91"; // "päss wörd € 🔑"
    RarOptions options;
    options.password = password;
    options.encryptHeaders = true;
    // The salt's length depends on the format, 8 bytes here and 16 below, so format and salt must
    // be changed together when the options are reused.
    options.format = RarFormat::Rar4;
    options.salt = Hex("0102030405060708");
    const std::string rar4 = BuildRar("x", {{"a.txt", "a"}}, options)[0].bytes;
    EXPECT_EQ(rar4.substr(rar4.size() - 24), Hex("01020304050607089a137078692f30daf95fe7c1c3755b14"));

    options.format = RarFormat::Rar5;
    options.salt = Hex("000102030405060708090a0b0c0d0e0f");
    const Walked walked = WalkRar5(BuildRar("x", {{"a.txt", "a"}}, options), password);
    // The check value derives from the password and the salt alone, so matching it shows that the
    // password was encoded as expected, whatever the archive contains.
    EXPECT_EQ(walked.headerCheck, Hex("d1add3f7ae3e6ee10967f5ea"));
}

// The qualified name is needed: inside this namespace plain CorpusDir would find this function,
// which hides the one taking an argument.
std::string CorpusDir() { return test::CorpusDir("rar"); }

// libarchive does not check BLAKE2sp for stored files, so the hash record is compared with the one
// the reference archiver wrote for the same file.
TEST(RarWriterEncrypted, Blake2spRecordEqualsTheArchiversOwn)
{
    const std::string sample = CorpusDir() + "/test_read_format_rar5_blake2.rar";
    // The sample is optional, so without it the test is skipped and not failed.
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no RAR corpus";
    const ReadResult read = ReadWithLibarchive({sample});
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.entries.size(), 1u);
    RarOptions options;
    options.blake2 = true;
    // Rebuilds the archive from the sample's own data with no password, so the hash is not keyed
    // and can equal the stored one.
    const Walked walked = WalkRar5(BuildRar("x", {{"cebula.txt", read.entries[0].data}}, options), "");
    ASSERT_EQ(walked.files.size(), 1u);
    EXPECT_EQ(walked.files[0].blake2, Hex("e67b86259a1cd0d51b6d6776ce10b5a5cf619559903c009ca8c346d6453853a5"));
    // The BLAKE2sp hash takes the place of the CRC; the header does not state both.
    EXPECT_FALSE(walked.files[0].crc.has_value());
}

// Every format, mode and layout: the headers walk with the password (CRCs and zero padding
// checked), the encrypted data decrypts to the original, sizes are padded, split files are cut in
// their encrypted form and their parts' CRCs cover those bytes, and checksums are keyed only where
// the archiver keys them (with -p, in a split file's last piece).
TEST(RarWriterEncrypted, WrittenArchivesDecryptToTheOriginals)
{
    // Padded, the encrypted files take 2512, 48, 0 and 1024 bytes, and the 13 bytes of clear.txt
    // are added as they are: 3597 in all. At 1000 per volume that makes the four volumes expected
    // below, with 597 bytes in the last.
    const std::vector<RarEntry> entries = {
        {"first.bin", TestBytes(2500, 11)},
        {"dir", "", true},
        {"dir/odd.txt", TestBytes(33, 12)},
        {"empty.txt", ""},
        {"block.bin", TestBytes(1024, 13)}, // a whole number of AES blocks: no padding
        {"clear.txt", "left in clear", false, false, true},
    };
    const struct {
        const char* name;
        RarFormat format;
        bool headers;
        std::size_t perVolume;
        const char* password;
    } cases[] = {
        {"RAR5 -p", RarFormat::Rar5, false, 0, "secret"},
        {"RAR5 -hp", RarFormat::Rar5, true, 0, "secret"},
        {"RAR5 -p volumes", RarFormat::Rar5, false, 1000, "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC"},
        {"RAR5 -hp volumes", RarFormat::Rar5, true, 1000, "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC"},
        {"RAR4 -p", RarFormat::Rar4, false, 0, "secret"},
        {"RAR4 -hp", RarFormat::Rar4, true, 0, "secret"},
        {"RAR4 -p volumes", RarFormat::Rar4, false, 1000, "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC"},
        {"RAR4 -hp volumes", RarFormat::Rar4, true, 1000, "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RarOptions options;
        options.format = c.format;
        options.password = c.password;
        options.encryptHeaders = c.headers;
        options.dataPerVolume = c.perVolume;
        const auto volumes = BuildRar("x", entries, options);
        EXPECT_EQ(volumes.size(), c.perVolume ? 4u : 1u);
        const Walked walked = Walk(c.format, volumes, c.password);
        EXPECT_EQ(walked.headersEncrypted, c.headers);
        // Must stop the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(walked.files.size(), entries.size());
        const bool rar5 = c.format == RarFormat::Rar5;
        Rar5Keys keys5;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const RarEntry& entry = entries[i];
            const WalkedFile& file = walked.files[i];
            SCOPED_TRACE(entry.name);
            // The condition covers the whole `||`: RAR 5.0 stores every path with forward slashes,
            // while RAR 4.x stores the one path with a directory using a backslash.
            EXPECT_EQ(file.name, rar5 || entry.name != "dir/odd.txt" ? entry.name : "dir\\odd.txt");
            EXPECT_EQ(file.size, entry.data.size());
            // An empty file still counts as encrypted, with a salt but no stored bytes; a
            // directory does not.
            EXPECT_EQ(file.encrypted, !entry.directory && !entry.unencrypted);
            const std::uint32_t crc = Crc32(entry.data.data(), entry.data.size());
            if (!file.encrypted) {
                EXPECT_EQ(file.packed, entry.data);
                if (!entry.directory) {
                    EXPECT_EQ(file.crc, crc);
                }
                continue;
            }
            EXPECT_EQ(file.packed.size(), Padded(entry.data.size()));
            EXPECT_EQ(DecryptFile(c.format, file, c.password), entry.data);
            // All pieces but the last state the CRC of their encrypted bytes as they lie in the
            // volume; the last speaks for the whole plain file and is checked below. Writing p + 1
            // < size avoids a subtraction from an unsigned size.
            for (std::size_t p = 0; p + 1 < file.pieces.size(); ++p)
                EXPECT_EQ(file.pieces[p].second, Crc32(file.pieces[p].first.data(), file.pieces[p].first.size()));
            // One salt per archive, as the archiver writes it, also for the headers.
            if (!walked.headerSalt.empty()) {
                EXPECT_EQ(file.salt, walked.headerSalt);
            }
            if (!rar5) {
                EXPECT_EQ(file.version, 29);
                EXPECT_EQ(file.crc, crc);
                continue;
            }
            // 15 is the exponent the writer uses when the options do not set one.
            ASSERT_TRUE(DeriveRar5Keys(c.password, Bytes(file.salt), 15, keys5));
            const auto check = Rar5CheckValue(keys5);
            EXPECT_EQ(file.check, std::string(check.begin(), check.end()));
            // Only the last piece marks the checksums as keyed; the earlier ones state plain CRCs.
            EXPECT_EQ(file.cryptFlags, c.headers ? 0x01u : 0x03u);
            for (std::size_t p = 0; p + 1 < file.pieceCryptFlags.size(); ++p)
                EXPECT_EQ(file.pieceCryptFlags[p], 0x01u);
            EXPECT_EQ(file.crc, c.headers ? crc : Rar5KeyedCrc32(keys5, crc));
            if (c.headers) {
                EXPECT_EQ(walked.headerCheck, file.check);
            }
        }
        if (c.headers) {
            // Noise in place of a header fails one of the walker's checks on size, padding or CRC.
            // With -p the headers are in clear and the walk never uses the password, so there is
            // nothing to test.
            EXPECT_THROW(Walk(c.format, volumes, "wrong"), std::runtime_error);
        }
    }
}

// Salts and IVs follow the seed: the same seed gives the same bytes, another seed other bytes;
// per-file salts give every file its own key.
TEST(RarWriterEncrypted, SeedAndSaltOptionsDecideTheRandomParts)
{
    // Two files of equal size but different contents, so that the salts can be compared and the
    // second file decrypted with its own.
    const std::vector<RarEntry> entries = {{"a.bin", TestBytes(100, 1)}, {"b.bin", TestBytes(100, 2)}};
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        SCOPED_TRACE(FormatName(format));
        RarOptions options;
        options.format = format;
        options.password = "pw";
        options.encryptHeaders = true;
        const std::string first = BuildRar("x", entries, options)[0].bytes;
        // Repeatable output is what lets other tests compare whole archives; the writer must not
        // draw on a real random source.
        EXPECT_EQ(BuildRar("x", entries, options)[0].bytes, first);
        options.seed = 2;
        EXPECT_NE(BuildRar("x", entries, options)[0].bytes, first);

        // From here on the headers are in clear, so the only salts involved are those of the two
        // files.
        options.encryptHeaders = false;
        options.saltPerFile = true;
        const auto volumes = BuildRar("x", entries, options);
        const Walked walked = Walk(format, volumes, options.password);
        ASSERT_EQ(walked.files.size(), 2u);
        EXPECT_NE(walked.files[0].salt, walked.files[1].salt);
        // The second file is the telling one: it decrypts only if its header states the salt that
        // really encrypted it, not the first file's.
        EXPECT_EQ(DecryptFile(format, walked.files[1], options.password), entries[1].data);

        // Five bytes fit neither format, which needs 8 or 16, so the writer refuses them instead
        // of padding or cutting.
        options.salt = "short";
        EXPECT_THROW(BuildRar("x", entries, options), std::invalid_argument);
    }
    // Encrypted headers without a password leave nothing to derive a key from, so the combination
    // is an error and not quietly an open archive.
    RarOptions noPassword;
    noPassword.encryptHeaders = true;
    EXPECT_THROW(BuildRar("x", entries, noPassword), std::invalid_argument);
}

// Options that exist for the reader's edge cases: a smaller KDF count, plain checksums with -p,
// BLAKE2sp hash records (keyed with -p), long and non-ASCII passwords.
TEST(RarWriterEncrypted, Rar5ChecksumAndKdfOptions)
{
    const RarEntry entry{"a.bin", TestBytes(300, 4)};
    const std::string longPassword(127, 'k');
    // Each row is one way to set the RAR 5.0 options. `check` defaults to true, so only the last
    // row leaves the password check value out. A count of 4 means 1 << 4, or 16 iterations.
    const struct {
        const char* name;
        unsigned kdf;
        bool keyed;
        bool blake2;
        std::string password;
        bool check = true;
    } cases[] = {
        {"small KDF count", 4, true, false, "pw"},
        {"plain checksums", 15, false, false, "pw"},
        {"BLAKE2sp keyed", 15, true, true, "pw"},
        {"BLAKE2sp plain", 15, false, true, "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
        {"127 characters", 15, true, false, longPassword},
        {"no password check", 15, true, false, "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RarOptions options;
        options.password = c.password;
        options.kdfLog2 = c.kdf;
        options.keyedChecksums = c.keyed;
        options.blake2 = c.blake2;
        options.passwordCheck = c.check;
        const Walked walked = WalkRar5(BuildRar("x", {entry}, options), c.password);
        ASSERT_EQ(walked.files.size(), 1u);
        const WalkedFile& file = walked.files[0];
        EXPECT_EQ(file.kdfLog2, c.kdf);
        // The two bits are independent: a keyed archive with a check value gives 0x03, plain
        // checksums give 0x01, and keyed without the check value gives 0x02.
        EXPECT_EQ(file.cryptFlags, (c.keyed ? 0x02u : 0u) | (c.check ? 0x01u : 0u));
        EXPECT_EQ(file.check.size(), c.check ? 12u : 0u);
        EXPECT_EQ(DecryptFile(RarFormat::Rar5, file, c.password), entry.data);
        Rar5Keys keys;
        // Derived from the salt the header states and the chosen count, because the keyed
        // checksums below depend on both as well as on the password.
        ASSERT_TRUE(DeriveRar5Keys(c.password, Bytes(file.salt), c.kdf, keys));
        const std::uint32_t crc = Crc32(entry.data.data(), entry.data.size());
        // Hashes the unencrypted data: the stored hash covers the original file, whether or not it
        // is then keyed.
        Blake2spHasher hasher;
        hasher.Update(entry.data.data(), entry.data.size());
        const auto digest = hasher.Final();
        if (c.blake2) {
            EXPECT_FALSE(file.crc.has_value());
            const auto expected = c.keyed ? Rar5KeyedBlake2(keys, digest.data()) : digest;
            EXPECT_EQ(file.blake2, std::string(expected.begin(), expected.end()));
        } else {
            EXPECT_EQ(file.crc, c.keyed ? Rar5KeyedCrc32(keys, crc) : crc);
        }
    }
}

// A reader that knows no passwords still finds every -p header where it belongs: libarchive lists
// names and sizes and flags the encrypted entries, and our own header walker lists the files and
// leaves the keyed or encrypted CRCs out. -hp archives show nothing to either.
TEST(RarWriterEncrypted, DataOnlyEncryptionLeavesHeadersReadable)
{
    TempDir dir;
    // libarchive 3.6 cannot move on to a last RAR 5.0 volume of less than about 512 bytes.
    const std::string clear = TestBytes(600, 6);
    // Encrypted, the 700 bytes of a.bin become 704. The first volume takes 700 of them, and the
    // second holds the remaining 4 and the 600 clear bytes of b.bin, 604 in all, which stays above
    // that limit.
    const std::vector<RarEntry> entries = {
        {"dir", "", true}, {"dir/a.bin", TestBytes(700, 5)}, {"b.bin", clear, false, false, true}};
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (const bool headers : {false, true}) {
            SCOPED_TRACE(std::string(FormatName(format)) + (headers ? " -hp" : " -p"));
            RarOptions options;
            options.format = format;
            options.password = "pw";
            options.encryptHeaders = headers;
            options.dataPerVolume = 700;
            const std::string base = std::string(FormatName(format)) + (headers ? "hp" : "p");
            const auto paths = WriteRar(dir.Path(), base, entries, options);
            ASSERT_EQ(paths.size(), 2u);

            std::vector<std::string> names;
            std::vector<std::int64_t> sizes;
            std::vector<int> encrypted;
            // Opened here and not through ReadWithLibarchive, because that reads the data, which
            // libarchive cannot decrypt; this loop asks only for headers and skips the data.
            archive* handle = archive_read_new();
            archive_read_support_format_rar(handle);
            archive_read_support_format_rar5(handle);
            std::vector<const char*> files;
            for (const auto& path : paths)
                files.push_back(path.c_str());
            files.push_back(nullptr);
            ASSERT_EQ(archive_read_open_filenames(handle, files.data(), 10240), ARCHIVE_OK);
            archive_entry* header = nullptr;
            // Declared outside the loop because its last value is checked afterwards, to tell the
            // end of the archive from an error.
            int status;
            while ((status = archive_read_next_header(handle, &header)) == ARCHIVE_OK) {
                names.push_back(archive_entry_pathname_utf8(header));
                sizes.push_back(archive_entry_size(header));
                encrypted.push_back(archive_entry_is_data_encrypted(header));
                // Leaving here keeps the status at ARCHIVE_OK, so a failed skip also fails the
                // later check for the end of the archive.
                if (archive_read_data_skip(handle) != ARCHIVE_OK)
                    break;
            }
            // Copied before the handle that owns the text is freed.
            const std::string error = archive_error_string(handle) ? archive_error_string(handle) : "";
            archive_read_free(handle);

            const auto items = ReadRarHeaderItems(paths);
            // With encrypted headers there must be no names from libarchive and no result from the
            // product's walker. The final status does not matter, so the remaining checks are
            // passed over.
            if (headers) {
                EXPECT_TRUE(names.empty());
                EXPECT_FALSE(items.has_value());
                continue;
            }
            EXPECT_EQ(status, ARCHIVE_EOF) << error;
            EXPECT_EQ(names, (std::vector<std::string>{"dir", "dir/a.bin", "b.bin"}));
            // These are unpacked sizes: 700 for a.bin and not the 704 bytes that are stored.
            EXPECT_EQ(sizes, (std::vector<std::int64_t>{0, 700, 600}));
            if (format == RarFormat::Rar4) { // libarchive 3.6 does not flag RAR 5.0 encryption
                EXPECT_EQ(encrypted, (std::vector<int>{0, 1, 0}));
            }
            ASSERT_TRUE(items.has_value());
            ASSERT_EQ(items->size(), 3u);
            EXPECT_EQ((*items)[1].name, "dir/a.bin");
            EXPECT_EQ((*items)[1].size, 700u);
            // The CRC of an encrypted file must not be passed off as that of its contents, so it
            // is left out, while the clear file's CRC below is reported as it stands.
            EXPECT_FALSE((*items)[1].crc.has_value());
            EXPECT_EQ((*items)[2].crc, Crc32(clear.data(), clear.size()));
        }
    }
}

// The helper for benchmarks writes what it says.
TEST(RarWriterEncrypted, LargeFixtureHelper)
{
    TempDir dir;
    // 3 << 20 is 3145728 bytes, a multiple of 16, so encryption adds no padding and a limit of 1
    // << 20 bytes per volume gives exactly three volumes.
    const auto paths = WriteLargeEncryptedRar(dir.Path(), "big", 3 << 20, "pw", RarFormat::Rar5, true, 1 << 20);
    ASSERT_EQ(paths.size(), 3u);
    // The walker works on volumes in memory, so the files are read back first. It uses only their
    // bytes and order; the path merely fills the name field.
    std::vector<RarVolume> volumes;
    for (const auto& path : paths)
        volumes.push_back({path, ReadFile(path)});
    const Walked walked = WalkRar5(volumes, "pw");
    ASSERT_EQ(walked.files.size(), 1u);
    EXPECT_EQ(walked.files[0].name, "big.bin");
    // Size and seed must equal those the helper uses for its contents, so a change of seed there
    // needs the same change here.
    EXPECT_EQ(DecryptFile(RarFormat::Rar5, walked.files[0], "pw"), TestBytes(3 << 20, 7));
}

} // namespace
} // namespace quillet::test
