// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The AES-256 coder of 7z archives: its properties, the SHA-256 key derivation from a password,
// and CBC decryption. Passwords are UTF-8; the archiver hashes them as UTF-16LE. Keys wipe
// themselves when they go away.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The coder's method id, as the folder records it.
inline constexpr std::array<std::uint8_t, 4> kSevenZipAesId = {0x06, 0xF1, 0x07, 0x01};

// Rounds are 2^cyclesPower; the archiver refuses more than 2^24 (seconds per password), so do we.
// 0x3F is the archiver's "no hashing" form: salt and password are the key.
inline constexpr unsigned kSevenZipMaxCyclesPower = 24;
inline constexpr unsigned kSevenZipNoHashCycles = 0x3F;

struct SevenZipAesProperties {
    unsigned cyclesPower = 0;
    std::vector<std::uint8_t> salt;    // at most 16 bytes
    std::array<std::uint8_t, 16> iv{}; // zero-padded
};

// Parses the coder's property bytes; empty when they are malformed.
std::optional<SevenZipAesProperties> ParseSevenZipAesProperties(const std::uint8_t* data, std::size_t size);

struct SevenZipKey {
    std::array<std::uint8_t, 32> bytes{};
    SevenZipKey() = default;
    SevenZipKey(const SevenZipKey&) = default;
    SevenZipKey& operator=(const SevenZipKey&) = default;
    ~SevenZipKey();
};

// The password as the archiver hashes it: UTF-16LE. Bytes that are not UTF-8 stand for
// themselves (as Latin-1), so any password can be tried.
std::string SevenZipPasswordBytes(std::string_view password);

// SHA-256 over 2^cyclesPower rounds of salt + UTF-16LE password + the round as 8 bytes LE. False
// when the count is above the limit or the library fails.
bool DeriveSevenZipKey(std::string_view password, const SevenZipAesProperties& properties, SevenZipKey& out);

// Derivations cost up to a second each and every folder of an archive repeats the same salt, so
// keys are kept per (password, salt, rounds) for one archive. The oldest goes first.
class SevenZipKeyCache {
public:
    static constexpr std::size_t kCapacity = 16;
    SevenZipKeyCache() = default;
    ~SevenZipKeyCache();
    SevenZipKeyCache(const SevenZipKeyCache&) = delete;
    SevenZipKeyCache& operator=(const SevenZipKeyCache&) = delete;

    // Null when derivation fails.
    const SevenZipKey* Get(std::string_view password, const SevenZipAesProperties& properties);
    // How many derivations were made (tests).
    std::size_t Derivations() const { return m_derivations; }

private:
    struct Entry {
        std::string id;
        std::unique_ptr<SevenZipKey> key;
    };
    std::vector<Entry> m_entries;
    std::size_t m_derivations = 0;
};

// AES-256-CBC decryption of whole 16-byte blocks, no padding; `iv` becomes the last cipher block
// so calls chain. In and out may be the same buffer.
bool SevenZipAesDecrypt(const SevenZipKey& key, std::uint8_t* iv16, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t length);
// The reverse, for tests and fuzzing.
bool SevenZipAesEncrypt(const SevenZipKey& key, std::uint8_t* iv16, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t length);

} // namespace quillet
