// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parts of the 7z header format that decrypting needs: the signature header, numbers, and the
// pack and coder records of a streams record, read from hostile bytes (every count is checked
// against the bytes left before anything is kept) and written back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillet::sevenzip {

inline constexpr std::size_t kSignatureHeaderSize = 32;
// Counts the archiver itself never exceeds.
inline constexpr std::uint64_t kMaxCoders = 64;
inline constexpr std::uint64_t kMaxStreamsPerFolder = 64;

// Property ids of the header.
enum : std::uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kName = 0x11,
    kEncodedHeader = 0x17,
};

struct SignatureHeader {
    std::uint64_t nextHeaderOffset = 0; // from the end of the signature header
    std::uint64_t nextHeaderSize = 0;
    std::uint32_t nextHeaderCrc = 0;
};

// The first 32 bytes of an archive: signature, version 0.x, and a start header whose CRC holds.
std::optional<SignatureHeader> ParseSignatureHeader(const std::uint8_t* data, std::size_t size);
std::string WriteSignatureHeader(const SignatureHeader& header);

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Byte(std::uint8_t& out);
    bool Number(std::uint64_t& out);
    // A number that counts items of at least one byte each among the bytes left.
    bool Count(std::uint64_t& out);
    bool Bytes(std::size_t length, std::vector<std::uint8_t>& out);
    bool Skip(std::uint64_t length);
    std::size_t Position() const { return m_at; }
    std::size_t Left() const { return m_size - m_at; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void PutNumber(std::string& out, std::uint64_t value);

struct Coder {
    std::vector<std::uint8_t> id;
    std::uint64_t inStreams = 1;  // packed side
    std::uint64_t outStreams = 1; // unpacked side
    std::vector<std::uint8_t> properties;
    bool IsAes() const;
};

struct BindPair {
    std::uint64_t in = 0;  // a coder's input...
    std::uint64_t out = 0; // ...fed by this coder output
};

struct Folder {
    std::vector<Coder> coders;
    std::vector<BindPair> bindPairs;
    std::vector<std::uint64_t> packedStreams; // the inputs fed by pack streams, in pack order
    std::vector<std::uint64_t> unpackSizes;   // one per coder output
    std::optional<std::uint32_t> crc;         // of the folder's final output
    bool HasAes() const;
    // The output no bind pair takes: what the folder unpacks to.
    std::optional<std::size_t> MainOutput() const;
};

struct StreamsInfo {
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::vector<Folder> folders;
};

// Reads the pack and unpack records of a streams record, from just after its opening id, and
// stops before whatever follows them (a substreams record, or the record's end).
bool ReadPackAndFolders(ByteReader& reader, StreamsInfo& info);
// What the substreams record after the folders says of the CRCs of the streams they unpack to.
struct StreamChecks {
    bool everyStream = false; // its CRC record gives every stream a CRC
    // It has no CRC record, but every stream is a folder's only one with the folder's CRC:
    // libarchive 3.6 checks folder CRCs only when a CRC record is there (and refuses an empty one).
    bool foldersOnly = false;
    std::size_t recordEnd = 0;          // the reader's position of the record's end id
    std::vector<std::uint64_t> streams; // per folder
};
// Reads the substreams record (the reader is left after it). Empty when it is missing (libarchive
// reads no streams without it) or malformed.
std::optional<StreamChecks> ReadStreamChecks(ByteReader& reader, const StreamsInfo& info);
// Writes them back (pack digests are left out: they were of the encrypted streams).
void WritePackAndFolders(std::string& out, const StreamsInfo& info);

// One AES coder taken out of a folder: the pack stream (counted within the folder) it decrypted,
// its properties, and the exact size of what it decrypted to.
struct RemovedAes {
    std::size_t packStream = 0;
    std::vector<std::uint8_t> properties;
    std::uint64_t plainSize = 0;
};

// Takes every AES coder out of the folder, so that the coders it fed read the decrypted pack
// stream directly. An AES coder that is the whole folder becomes a copy. False for a layout that
// cannot be undone that way (AES behind another coder, or several streams).
bool RemoveAesCoders(Folder& folder, std::vector<RemovedAes>& removed);

// Lowers the dictionary an LZMA or LZMA2 coder asks for to the size of what it unpacks (a larger
// one is never used, but the decoder allocates it whole). False when a dictionary still needed
// is above `limit`.
bool CapDictionaries(Folder& folder, std::uint64_t limit);

} // namespace quillet::sevenzip
