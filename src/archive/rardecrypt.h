// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns an encrypted RAR archive (RAR 5.0, or RAR 3.x/4.x with AES) into an equivalent plain,
// single-volume archive that libarchive can read: headers decrypted, encryption records removed,
// exact data sizes, volumes merged. Only headers are held in memory; file data stays in the
// volumes and is decrypted while it is read. Every size comes from hostile input and is checked.

#include "archive/rarcrypto.h"
#include "archive/rarformat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Detail lines for the ways an encrypted archive fails. RAR 3.x/4.x archives hold no password
// check, so a wrong password there looks like damage.
inline constexpr const char* kRarWrongPasswordText = "The password is wrong";
inline constexpr const char* kRarWrongPasswordOrDamagedText = "Wrong password or damaged archive";
inline constexpr const char* kRarNoPasswordText = "No password was given";
inline constexpr const char* kRarDamagedText = "The encrypted archive is damaged";
inline constexpr const char* kRarChecksumText = "The extracted data does not match its checksum";
inline constexpr const char* kRarUnsupportedText = "This kind of RAR encryption is not supported";

// Random access to the volumes of one archive, first volume first.
class RarVolumeSource {
public:
    virtual ~RarVolumeSource() = default;
    virtual std::size_t Count() const = 0;
    virtual std::uint64_t Size(std::size_t volume) const = 0;
    // Exactly `length` bytes at `offset`; false on a short read or an error.
    virtual bool Read(std::size_t volume, std::uint64_t offset, void* out, std::size_t length) = 0;
};

// Volumes held in memory (tests, fuzzing).
class RarMemoryVolumes : public RarVolumeSource {
public:
    explicit RarMemoryVolumes(std::vector<std::string_view> volumes) : m_volumes(std::move(volumes)) {}
    std::size_t Count() const override { return m_volumes.size(); }
    std::uint64_t Size(std::size_t volume) const override { return m_volumes[volume].size(); }
    bool Read(std::size_t volume, std::uint64_t offset, void* out, std::size_t length) override;

private:
    std::vector<std::string_view> m_volumes;
};

enum class RarPasswordFit {
    Match,
    NoMatch,
    Unknown, // the archive holds nothing to judge a password by
};

// Chooses the password for an item (an encrypted file, or the archive when its headers are
// encrypted). `fits` judges a candidate. Empty when there is none to try.
using RarPasswordChooser =
    std::function<std::string(const std::string& itemName, const std::function<RarPasswordFit(const std::string&)>& fits)>;

enum class RarEncryption { None, Files, Headers };

// Whether the archive needs decrypting: its headers are encrypted, or a file in any of its volumes
// is. Damaged or foreign input reads as None, which leaves it to the plain path.
RarEncryption DetectRarEncryption(RarVolumeSource& volumes);

// A contiguous range of the source.
struct RarSourceRange {
    std::size_t volume = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One piece of the virtual archive: literal bytes (rewritten headers) or file data read from the
// volumes, decrypted when a key is set, and cut to `length`.
struct RarSegment {
    std::string bytes;
    std::vector<RarSourceRange> ranges;
    std::uint64_t length = 0; // of the piece in the virtual archive
    std::size_t keySize = 0;  // 0: plain data
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};

    RarSegment() = default;
    RarSegment(RarSegment&&) = default;
    RarSegment& operator=(RarSegment&&) = default;
    ~RarSegment();
};

// What the reader checks for one entry of the virtual archive, in entry order.
struct RarEntryCheck {
    std::string name;
    std::optional<std::uint32_t> crc;
    std::optional<std::array<std::uint8_t, 32>> blake2;
    bool keyed = false;               // checksums are keyed with hashKey
    std::array<std::uint8_t, 32> hashKey{};
    bool passwordUnverified = false;  // decrypted with a password nothing could confirm
    std::string failure;              // set when the entry cannot be extracted at all

    RarEntryCheck() = default;
    RarEntryCheck(RarEntryCheck&&) = default;
    RarEntryCheck& operator=(RarEntryCheck&&) = default;
    ~RarEntryCheck();
};

enum class RarDecryptStatus { Ok, NoPassword, WrongPassword, Damaged, Unsupported };

struct RarVirtualArchive {
    bool rar5 = false;
    std::vector<RarSegment> segments;
    std::vector<RarEntryCheck> entries;
    std::size_t volumesRead = 0; // volumes from the first on that were read
    bool endedEarly = false;     // the last volume read says another one follows
    std::uint64_t Size() const;
};

struct RarDecryptResult {
    RarDecryptStatus status = RarDecryptStatus::Ok;
    std::string message; // for the user; never holds a password
};

struct RarDecryptOptions {
    unsigned maxKdfLog2 = kRar5MaxKdfLog2;
    std::size_t maxHeaders = 1u << 20; // bounds memory for hostile input
    std::size_t maxDerivations = 64;   // distinct salts per archive: each costs tens of ms
};

// Builds the virtual archive. `archiveName` is what a password request for encrypted headers
// names. A file whose password is wrong or whose data is damaged ends the archive after its header,
// with `failure` set, so the files before it still extract.
RarDecryptResult BuildRarVirtualArchive(RarVolumeSource& volumes, const std::string& archiveName,
                                        const RarPasswordChooser& choose, RarKeyCache& keys,
                                        RarVirtualArchive& out, const RarDecryptOptions& options = {});

// Reads a virtual archive front to back, decrypting as it goes.
class RarVirtualReader {
public:
    RarVirtualReader(RarVolumeSource& volumes, const RarVirtualArchive& archive);
    ~RarVirtualReader();
    RarVirtualReader(const RarVirtualReader&) = delete;
    RarVirtualReader& operator=(const RarVirtualReader&) = delete;

    // The next bytes, at most `limit` (a multiple of 16); empty at the end. False on a read error.
    bool Next(std::size_t limit, const std::uint8_t*& data, std::size_t& length);
    // Passes over up to `request` bytes without decrypting them; returns how many (0 at the end
    // or on a read error, so the caller reads instead).
    std::uint64_t Skip(std::uint64_t request);

private:
    // Moves to the start of the next segment, with its IV.
    void NextSegment();

    RarVolumeSource& m_volumes;
    const RarVirtualArchive& m_archive;
    std::size_t m_segment = 0;
    std::uint64_t m_done = 0;  // of the current segment
    std::size_t m_range = 0;
    std::uint64_t m_rangeDone = 0;
    std::array<std::uint8_t, 16> m_iv{};
    std::vector<std::uint8_t> m_buffer;
};

// Internal pieces shared by the two format rewriters.
namespace rardecrypt {

using rarformat::kMaxHeaderSize;
using rarformat::Le16;
using rarformat::Le32;
using rarformat::PutLe;
using rarformat::PutVint;
using rarformat::ReadVint;

std::string BaseName(std::string name);

// Decrypts any part of a CBC stream spread over source ranges.
class CipherStream {
public:
    CipherStream(RarVolumeSource& volumes, const std::vector<RarSourceRange>& ranges, const std::uint8_t* key,
                 std::size_t keySize, const std::uint8_t* iv);
    std::uint64_t Size() const { return m_size; }
    // Plain bytes [offset, offset + length) of the stream; false when out of range or unreadable.
    bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t length);

private:
    bool ReadCipher(std::uint64_t offset, std::uint8_t* out, std::size_t length);
    RarVolumeSource& m_volumes;
    const std::vector<RarSourceRange>& m_ranges;
    const std::uint8_t* m_key;
    std::size_t m_keySize;
    const std::uint8_t* m_iv;
    std::uint64_t m_size = 0;
};

// The true end of RAR 5.0 compressed data in a zero-padded stream: the block headers chain
// through it up to the block marked last. Empty when the chain breaks.
std::optional<std::uint64_t> Rar5CompressedEnd(CipherStream& stream);

RarDecryptResult BuildRar5(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
                           RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options);
RarDecryptResult BuildRar4(RarVolumeSource& volumes, const std::string& archiveName, const RarPasswordChooser& choose,
                           RarKeyCache& keys, RarVirtualArchive& out, const RarDecryptOptions& options);
RarEncryption DetectRar5(RarVolumeSource& volumes);
RarEncryption DetectRar4(RarVolumeSource& volumes);

// The strongest encryption that any volume shows, one volume read by `detectVolume`. Every volume
// counts: a set may hold encrypted files only in its later volumes.
inline RarEncryption DetectInEveryVolume(RarVolumeSource& volumes,
                                         RarEncryption (*detectVolume)(RarVolumeSource&, std::size_t))
{
    RarEncryption found = RarEncryption::None;
    for (std::size_t volume = 0; volume < volumes.Count() && found != RarEncryption::Headers; ++volume) {
        const RarEncryption seen = detectVolume(volumes, volume);
        if (seen > found)
            found = seen;
    }
    return found;
}

} // namespace rardecrypt

} // namespace quillet
