// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/archivewriter.h"

#include "checksum/crc32.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quillet::test {

namespace {

// Frees the handle on every way out of BuildArchive, including an exception thrown by Check.
struct WriterFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive's codes are negative and fall with severity, so ARCHIVE_WARN itself passes and only
// ARCHIVE_FAILED and ARCHIVE_FATAL throw. The error string can be null, hence the fallback text.
void Check(archive* handle, int result, const char* what)
{
    if (result < ARCHIVE_WARN)
        throw std::runtime_error(std::string(what) + ": " +
                                 (archive_error_string(handle) ? archive_error_string(handle) : "failed"));
}

// libarchive's write callback: `data` is the string handed to archive_write_open. Returning the
// full length reports that everything was taken; a smaller number would count as a partial write.
la_ssize_t Append(archive*, void* data, const void* buffer, std::size_t length)
{
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Must run before the archive is opened, as libarchive accepts formats and filters only until
// then. Only the ZIP branch uses the password.
void SetFormat(archive* handle, ArchiveFormat format, const std::string& password, ZipEncryption encryption)
{
    switch (format) {
    case ArchiveFormat::Zip:
        Check(handle, archive_write_set_format_zip(handle), "zip");
        if (!password.empty()) {
            const char* method = encryption == ZipEncryption::Aes256 ? "aes256" : "zipcrypt";
            // The option is addressed to the "zip" module, so the format has to be set before it.
            Check(handle, archive_write_set_format_option(handle, "zip", "encryption", method), "encryption");
            Check(handle, archive_write_set_passphrase(handle, password.c_str()), "passphrase");
        }
        return;
    case ArchiveFormat::SevenZip:
        Check(handle, archive_write_set_format_7zip(handle), "7z");
        return;
    case ArchiveFormat::Tar:
        // Restricted pax writes plain ustar headers and adds extended ones only for entries that
        // need them.
        Check(handle, archive_write_set_format_pax_restricted(handle), "tar");
        return;
    case ArchiveFormat::TarGz:
        Check(handle, archive_write_set_format_pax_restricted(handle), "tar");
        Check(handle, archive_write_add_filter_gzip(handle), "gzip");
        return;
    case ArchiveFormat::TarLz4:
        Check(handle, archive_write_set_format_pax_restricted(handle), "tar");
        Check(handle, archive_write_add_filter_lz4(handle), "lz4");
        return;
    }
}

// 7z's variable-length number: the high bits of the first byte count the little-endian bytes
// that follow; this writer needs at most two.
void PutSmallNumber(std::string& out, std::size_t value)
{
    // Examples: 18 is the single byte 12 (hex); 1000 (0x3E8) becomes 83 E8, the top bits sitting
    // in the first byte; 70000 (0x11170) becomes C1 70 11, the two following bytes being low byte
    // first.
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x4000) {
        out += static_cast<char>(0x80 | (value >> 8));
        out += static_cast<char>(value & 0xff);
    } else if (value < 0x200000) {
        out += static_cast<char>(0xc0 | (value >> 16));
        out += static_cast<char>(value & 0xff);
        out += static_cast<char>((value >> 8) & 0xff);
    } else {
        throw std::runtime_error("7z number too large for this writer");
    }
}

std::uint32_t Crc(const std::string& bytes)
{
    return Crc32(bytes.data(), bytes.size(), 0);
}

} // namespace

std::string BuildArchive(const std::vector<ArchiveFile>& files, ArchiveFormat format, const std::string& password,
                         ZipEncryption encryption)
{
    // Declared before the writer so that it is destroyed after it: freeing an archive that is
    // still open closes it, which may call Append once more.
    std::string bytes;
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive* const handle = writer.get();
    SetFormat(handle, format, password, encryption);
    // As archivers write them: no padding after the archive's own end (tar has its records).
    if (format != ArchiveFormat::Tar)
        Check(handle, archive_write_set_bytes_in_last_block(handle, 1), "last block");
    Check(handle, archive_write_open(handle, &bytes, nullptr, &Append, nullptr), "open");
    for (const ArchiveFile& file : files) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), file.name.c_str());
        // A directory flag wins over a link target.
        archive_entry_set_filetype(entry.get(), file.directory ? AE_IFDIR : file.linkTarget.empty() ? AE_IFREG : AE_IFLNK);
        if (!file.linkTarget.empty())
            archive_entry_set_symlink(entry.get(), file.linkTarget.c_str());
        archive_entry_set_perm(entry.get(), file.permissions ? file.permissions : file.directory ? 0755 : 0644);
        // Directories and links carry no content, so `data` is ignored for them and their size is
        // 0.
        const bool noData = file.directory || !file.linkTarget.empty();
        // The size has to be known before the header is written, because tar stores it ahead of
        // the data.
        archive_entry_set_size(entry.get(), noData ? 0 : static_cast<la_int64_t>(file.data.size()));
        archive_entry_set_mtime(entry.get(), file.modified, 0);
        Check(handle, archive_write_header(handle, entry.get()), "header");
        // archive_write_data returns the bytes it took or a negative code. Anything but the full
        // size goes to Check as ARCHIVE_FATAL, which makes it throw.
        if (!noData && !file.data.empty() &&
            archive_write_data(handle, file.data.data(), file.data.size()) != static_cast<la_ssize_t>(file.data.size()))
            Check(handle, ARCHIVE_FATAL, "data");
    }
    // Closing writes what comes last, such as ZIP's central directory or the gzip trailer, so
    // `bytes` is complete only after this.
    Check(handle, archive_write_close(handle), "close");
    return bytes;
}

std::string BuildEncrypted7z(const std::string& fileName, std::size_t size)
{
    // The packed stream: AES works on 16-byte blocks.
    const std::size_t packed = (size + 15) / 16 * 16;
    // The header is built first although it ends up last in the file, because the start of the
    // file records its size and CRC.
    std::string header;
    header += '\x01'; // Header
    header += '\x04'; // MainStreamsInfo
    header += '\x06'; // PackInfo: position 0, one stream
    PutSmallNumber(header, 0);
    PutSmallNumber(header, 1);
    header += '\x09'; // Size
    // The padded size, while CodersUnPackSize below gets the real one: for 20 bytes the two are 32
    // and 20.
    PutSmallNumber(header, packed);
    header += '\x00';
    header += '\x07'; // UnPackInfo
    header += '\x0b'; // Folder
    PutSmallNumber(header, 1);
    header += '\x00';         // not external
    PutSmallNumber(header, 1); // one coder
    header += '\x24';         // a 4-byte id, with properties
    header += std::string("\x06\xf1\x07\x01", 4); // AES-256 + SHA-256
    const std::string properties("\x13", 1); // 2^19 rounds, no salt, no IV
    PutSmallNumber(header, properties.size());
    header += properties;
    header += '\x0c'; // CodersUnPackSize
    PutSmallNumber(header, size);
    header += '\x00';
    header += '\x08'; // SubStreamsInfo: one stream per folder, as written
    header += '\x00';
    header += '\x00'; // end of MainStreamsInfo
    header += '\x05'; // FilesInfo
    PutSmallNumber(header, 1);
    // 7z stores names as UTF-16LE, so each ASCII character is followed by a zero byte, and two
    // zero bytes end the name.
    std::string names;
    for (const char c : fileName) {
        names += c; // ASCII names only
        names += '\0';
    }
    names += std::string(2, '\0');
    header += '\x11'; // Name
    // The size includes the "not external" byte that follows: "a.txt" takes 5 * 2 + 2 = 12 bytes,
    // so 13 is written.
    PutSmallNumber(header, names.size() + 1);
    header += '\x00'; // not external
    header += names;
    header += '\x00'; // end of FilesInfo
    header += '\x00'; // end of Header

    std::string start;
    // The offset counts from the end of the 32-byte start (8 signature and version, 4 CRC, 20
    // start header). The packed stream comes right after that, so its length is the offset.
    PutLe(start, packed, 8); // NextHeaderOffset
    PutLe(start, header.size(), 8);
    PutLe(start, Crc(header), 4);
    // The explicit length is needed because the literal contains a zero byte.
    std::string out("7z\xbc\xaf\x27\x1c\x00\x04", 8);
    // This CRC covers the 20 bytes of `start` and stands before them, so `start` must be finished
    // first.
    PutLe(out, Crc(start), 4);
    out += start;
    out += TestBytes(packed, 11);
    out += header;
    return out;
}

std::vector<std::string> WritePieces(const std::string& directory, const std::string& fileName,
                                     const std::string& bytes, std::size_t pieceSize)
{
    // Zero means uncut; it must also never reach the loop below, which would not advance. The
    // directory needs its trailing separator, since the names are simply joined.
    if (pieceSize == 0) {
        WriteFile(directory + fileName, bytes);
        return {directory + fileName};
    }
    std::vector<std::string> paths;
    // 2500 bytes in pieces of 1000 give .001, .002 and .003 with 1000, 1000 and 500 bytes, substr
    // cutting the last one short. Empty input with a piece size writes no file and returns an
    // empty list.
    for (std::size_t at = 0, index = 1; at < bytes.size(); at += pieceSize, ++index) {
        char number[8];
        std::snprintf(number, sizeof number, ".%03zu", index);
        paths.push_back(directory + fileName + number);
        WriteFile(paths.back(), bytes.substr(at, pieceSize));
    }
    return paths;
}

} // namespace quillet::test
