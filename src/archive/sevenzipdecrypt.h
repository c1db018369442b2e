// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns a 7z archive encrypted with the archiver's AES-256 coder into an equivalent plain one that
// libarchive can read: the encrypted header (if any) decrypted and decoded, every AES coder taken
// out of the folders, the pack streams decrypted while they are read and cut to their exact
// sizes, and a plain header written after them. File data stays in the source.

#include "archive/sevenzipcrypto.h"
#include "archive/sevenzipheaders.h"
#include "archive/sevenzipsource.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

inline constexpr const char* kSevenZipDamagedText = "The encrypted 7z archive is damaged";
inline constexpr const char* kSevenZipUnsupportedText = "This kind of 7z encryption is not supported";
inline constexpr const char* kSevenZipUnverifiableText = "The archive holds no checksum to confirm the password";

enum class SevenZipEncryption { None, Files, Headers };

enum class SevenZipPasswordFit { Match, NoMatch, Unknown };
using SevenZipFits = std::function<SevenZipPasswordFit(const std::string& password)>;
// Chooses the password for the archive; `fits` judges a candidate. Empty when there is none.
using SevenZipPasswordChooser = std::function<std::string(const SevenZipFits& fits)>;

enum class SevenZipDecryptStatus { Ok, NoPassword, WrongPassword, Unverifiable, Damaged, Unsupported };

struct SevenZipDecryptResult {
    SevenZipDecryptStatus status = SevenZipDecryptStatus::Ok;
    std::string message; // for the user; never holds a password
    bool PasswordFailed() const
    {
        return status == SevenZipDecryptStatus::NoPassword || status == SevenZipDecryptStatus::WrongPassword ||
               status == SevenZipDecryptStatus::Unverifiable;
    }
};

struct SevenZipDecryptOptions {
    std::uint64_t maxHeaderSize = 64u << 20;   // a header, packed or decoded
    unsigned maxCyclesPower = kSevenZipMaxCyclesPower;
    std::uint64_t trialLimit = 4u << 20;       // data decoded to judge a password
    std::uint64_t maxDictionary = 1536u << 20; // the archiver's own largest
    SevenZipKeyCache* keys = nullptr;          // a cache that outlives the decryptor (fuzzing)
};

class SevenZipDecryptor {
public:
    explicit SevenZipDecryptor(SevenZipSource& source, SevenZipDecryptOptions options = {});
    ~SevenZipDecryptor();
    SevenZipDecryptor(const SevenZipDecryptor&) = delete;
    SevenZipDecryptor& operator=(const SevenZipDecryptor&) = delete;

    // Reads the headers, decoding a packed header but decrypting nothing. Anything that is not an
    // encrypted archive this step can read (damage included) is None, left to the library.
    SevenZipEncryption Detect();
    // After Detect found encryption: chooses the password and builds the plain archive.
    SevenZipDecryptResult Build(const SevenZipPasswordChooser& choose);

    const SevenZipPlainArchive& Plain() const { return m_plain; }
    SevenZipSource& Source() { return m_source; }
    // The password was confirmed by a CRC, not merely taken.
    bool PasswordVerified() const { return m_verified; }
    std::size_t Derivations() const { return Keys().Derivations(); }

private:
    bool ReadOuterHeader();
    SevenZipEncryption Classify(int depth);
    // Decodes the packed header m_encoded describes, with `password` for its AES coders.
    bool DecodeHeader(const std::string& password, std::string& out, SevenZipDecryptResult& result);
    // The plain archive for m_header, its AES coders keyed by `password`.
    bool BuildPlain(const std::string* password, SevenZipPlainArchive& out, SevenZipDecryptResult& result);
    struct PackPlan;
    // Where each pack stream of `info` lies and how it is decrypted, with the AES coders taken out
    // of its folders and its pack sizes made exact. Without a password only the layout is checked.
    bool PlanPackStreams(sevenzip::StreamsInfo& info, const std::string* password, std::vector<PackPlan>& plan,
                         SevenZipDecryptResult& result);
    // The plain archive: signature header, the planned pack streams, then `header`.
    void Assemble(const std::vector<PackPlan>& plan, std::string header, SevenZipPlainArchive& out);
    SevenZipPasswordFit JudgeData(const std::string& password, std::uint64_t limit);
    SevenZipKeyCache& Keys() { return m_options.keys ? *m_options.keys : m_keys; }
    const SevenZipKeyCache& Keys() const { return m_options.keys ? *m_options.keys : m_keys; }

    SevenZipSource& m_source;
    SevenZipDecryptOptions m_options;
    SevenZipKeyCache m_keys;
    std::uint64_t m_headerEnd = 0;      // where the outer header ends in the source
    std::string m_header;               // the plain header, once known
    sevenzip::StreamsInfo m_encoded;    // the packed header's streams, while it is packed
    SevenZipEncryption m_encryption = SevenZipEncryption::None;
    SevenZipPlainArchive m_plain;
    bool m_verified = false;
    bool m_everyStreamChecked = true; // of the header last built
    std::string m_matched; // the last password a CRC confirmed
};

} // namespace quillet
