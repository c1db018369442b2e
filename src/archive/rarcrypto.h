// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Key derivation, password checks and keyed checksums of encrypted RAR archives, on OpenSSL and
// libb2. Nothing here reads an archive; the callers pass the salts and records they parsed.
// Passwords are UTF-8. Every key object wipes itself when it goes away.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// Overwrites memory so that key material or decrypted headers do not linger after use.
void WipeBytes(void* data, std::size_t length);
void WipeString(std::string& text); // wipes the contents, then clears

// ---- RAR 5.0 ----

constexpr std::size_t kRar5SaltSize = 16;
constexpr std::size_t kRar5IvSize = 16;
constexpr std::size_t kRar5CheckSize = 12;    // password check[8] + SHA-256(check)[0..3]
constexpr unsigned kRar5MaxKdfLog2 = 24;      // larger counts are refused: seconds per salt

struct Rar5Keys {
    std::array<std::uint8_t, 32> key{};       // AES-256 key
    std::array<std::uint8_t, 32> hashKey{};   // HMAC key for keyed checksums
    std::array<std::uint8_t, 8> passwordCheck{};
    Rar5Keys() = default;
    Rar5Keys(const Rar5Keys&) = default;
    Rar5Keys& operator=(const Rar5Keys&) = default;
    ~Rar5Keys();
};

// PBKDF2-HMAC-SHA256 over (password, salt) with 2^kdfLog2 rounds for the key, +16 for the hash key
// and +32 (folded to 8 bytes) for the password check. False when kdfLog2 > kRar5MaxKdfLog2 or
// the library fails.
bool DeriveRar5Keys(std::string_view password, const std::uint8_t* salt16, unsigned kdfLog2, Rar5Keys& out);

// The 12-byte check value an archiver stores for these keys.
std::array<std::uint8_t, kRar5CheckSize> Rar5CheckValue(const Rar5Keys& keys);
// True when the stored check value is self-consistent (its SHA-256 tail matches), i.e. worth
// comparing a password against; a damaged value cannot judge a password.
bool Rar5CheckValueIntact(const std::uint8_t* check12);
// True when the keys match the stored check value (only its first 8 bytes matter).
bool Rar5PasswordMatches(const Rar5Keys& keys, const std::uint8_t* check12);

// Keyed checksums stored instead of the plain ones when the record says so.
std::uint32_t Rar5KeyedCrc32(const Rar5Keys& keys, std::uint32_t crc32);
std::array<std::uint8_t, 32> Rar5KeyedBlake2(const Rar5Keys& keys, const std::uint8_t* digest32);

// ---- RAR 3.x / 4.x ----

constexpr std::size_t kRar4SaltSize = 8;

struct Rar4Key {
    std::array<std::uint8_t, 16> key{}; // AES-128 key
    std::array<std::uint8_t, 16> iv{};
    Rar4Key() = default;
    Rar4Key(const Rar4Key&) = default;
    Rar4Key& operator=(const Rar4Key&) = default;
    ~Rar4Key();
};

// The SHA-1 based derivation (2^18 rounds over UTF-16LE password + salt). False when the
// password is not valid UTF-8 or the library fails.
bool DeriveRar4Key(std::string_view password, const std::uint8_t* salt8, Rar4Key& out);

// ---- Derivation cache ----

// Derivations are slow on purpose (tens of ms each); an archive reuses salts across headers,
// files and volumes. Holds at most kCapacity entries per kind; the oldest goes first.
class RarKeyCache {
public:
    static constexpr std::size_t kCapacity = 24;

    RarKeyCache() = default;
    ~RarKeyCache();
    RarKeyCache(const RarKeyCache&) = delete;
    RarKeyCache& operator=(const RarKeyCache&) = delete;

    // Null when derivation fails (see DeriveRar5Keys / DeriveRar4Key).
    const Rar5Keys* Rar5(std::string_view password, const std::uint8_t* salt16, unsigned kdfLog2);
    const Rar4Key* Rar4(std::string_view password, const std::uint8_t* salt8);
    void Clear();

private:
    struct Entry5 { std::string id; std::unique_ptr<Rar5Keys> keys; };
    struct Entry4 { std::string id; std::unique_ptr<Rar4Key> key; };
    std::vector<Entry5> m_rar5;
    std::vector<Entry4> m_rar4;
};

// ---- Ciphers and hashes ----

// AES-CBC without padding over whole 16-byte blocks: key of 16 (AES-128) or 32 (AES-256) bytes.
// `iv` is updated to the last ciphertext block, so calls chain across one stream. In and out may
// be the same buffer. False when length is not a multiple of 16 or the key size is wrong.
bool AesCbcDecrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* iv16,
                   const std::uint8_t* in, std::uint8_t* out, std::size_t length);
bool AesCbcEncrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* iv16,
                   const std::uint8_t* in, std::uint8_t* out, std::size_t length);

// Incremental BLAKE2sp, 32-byte digest, as RAR 5.0 stores it.
class Blake2spHasher {
public:
    Blake2spHasher();
    ~Blake2spHasher();
    Blake2spHasher(const Blake2spHasher&) = delete;
    Blake2spHasher& operator=(const Blake2spHasher&) = delete;
    void Update(const void* data, std::size_t length);
    std::array<std::uint8_t, 32> Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillet
