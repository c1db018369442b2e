// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sevenzipcrypto.h"

#include "archive/rarcrypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

// Turns a password and a coder's property bytes into an AES-256 key and runs CBC over buffers with
// it. The parser yields the salt, the round exponent and the IV; the key cache looks up password,
// salt and exponent together, and only a miss runs the derivation, which hashes the password as
// UTF-16LE. The IV plays no part in the key: it goes to the cipher calls, which advance it, so the
// pieces of one stream must pass in order through the same IV buffer.
void PutUtf16(std::string& out, std::uint32_t unit)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// The code point of a well-formed UTF-8 sequence at `at`, moving `at` past it; empty otherwise.
std::optional<std::uint32_t> NextCodePoint(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // The masks strip the length marker from the lead byte. C3 A9 starts with value 3, and the
    // loop makes it (3 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 80 for zero, and lone surrogates. `at` has not moved on
    // any failure, which lets the caller take the lead byte by itself.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    at += length;
    return value;
}

bool RunCipher(const SevenZipKey& key, std::uint8_t* iv16, const std::uint8_t* in, std::uint8_t* out,
               std::size_t length, bool encrypt)
{
    if (length % 16 != 0)
        return false;
    // With no blocks the IV stays as it is; the copies of a last block below would reach before
    // the buffer.
    if (length == 0)
        return true;
    std::uint8_t nextIv[16];
    // Decrypting in place overwrites the last cipher block, which is the next IV.
    if (!encrypt)
        std::memcpy(nextIv, in + length - 16, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    int outSize = 0;
    int finalSize = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.bytes.data(), iv16, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    // The library takes int lengths: large buffers go in pieces, chained through the context.
    for (std::size_t done = 0; ok && done < length;) {
        // 2^30 fits an int and is a multiple of 16, so each piece is whole blocks and must yield
        // as many bytes as it took.
        const std::size_t step = std::min<std::size_t>(length - done, 1u << 30);
        ok = EVP_CipherUpdate(ctx, out + done, &outSize, in + done, static_cast<int>(step)) == 1 &&
             static_cast<std::size_t>(outSize) == step;
        done += step;
    }
    ok = ok && EVP_CipherFinal_ex(ctx, out + length, &finalSize) == 1 && finalSize == 0;
    EVP_CIPHER_CTX_free(ctx);
    // The IV advances only on success, although a failed run may already have written part of
    // `out`.
    if (ok)
        std::memcpy(iv16, encrypt ? out + length - 16 : nextIv, 16);
    return ok;
}

} // namespace

SevenZipKey::~SevenZipKey()
{
    WipeBytes(bytes.data(), bytes.size());
}

std::optional<SevenZipAesProperties> ParseSevenZipAesProperties(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return std::nullopt;
    SevenZipAesProperties properties;
    const std::uint8_t first = data[0];
    // The low six bits are the exponent, not checked against the limit here; bit 7 adds one to the
    // salt size and bit 6 one to the IV size.
    properties.cyclesPower = first & 0x3F;
    if ((first & 0xC0) == 0)
        return size == 1 ? std::optional(properties) : std::nullopt;
    if (size < 2)
        return std::nullopt;
    // Flag plus nibble gives 0 to 16, so the IV always fits its array. Bytes 53 07 mean exponent
    // 19, no salt and an IV of 1 + 7 = 8 bytes, 10 bytes in all.
    const std::size_t saltSize = ((first >> 7) & 1u) + (data[1] >> 4);
    const std::size_t ivSize = ((first >> 6) & 1u) + (data[1] & 0x0Fu);
    if (size != 2 + saltSize + ivSize)
        return std::nullopt;
    properties.salt.assign(data + 2, data + 2 + saltSize);
    std::memcpy(properties.iv.data(), data + 2 + saltSize, ivSize);
    return properties;
}

std::string SevenZipPasswordBytes(std::string_view password)
{
    std::string out;
    for (std::size_t at = 0; at < password.size();) {
        const std::optional<std::uint32_t> point = NextCodePoint(password, at);
        if (!point) {
            // Consumes exactly one byte, so the loop moves on and decoding resumes at the next
            // one.
            PutUtf16(out, static_cast<std::uint8_t>(password[at++]));
        } else if (*point >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into the surrogates D83D and DE00.
            const std::uint32_t rest = *point - 0x10000;
            PutUtf16(out, 0xD800 + (rest >> 10));
            PutUtf16(out, 0xDC00 + (rest & 0x3FF));
        } else {
            PutUtf16(out, *point);
        }
    }
    return out;
}

bool DeriveSevenZipKey(std::string_view password, const SevenZipAesProperties& properties, SevenZipKey& out)
{
    std::string unicode = SevenZipPasswordBytes(password);
    // Must come before the limit check, since 0x3F is itself above the limit.
    if (properties.cyclesPower == kSevenZipNoHashCycles) {
        out.bytes.fill(0);
        std::string joined(properties.salt.begin(), properties.salt.end());
        joined += unicode;
        // Salt and password beyond 32 bytes are cut off; a shorter pair keeps the zeros filled in
        // above.
        std::memcpy(out.bytes.data(), joined.data(), std::min(joined.size(), out.bytes.size()));
        WipeString(joined);
        WipeString(unicode);
        return true;
    }
    if (properties.cyclesPower > kSevenZipMaxCyclesPower) {
        WipeString(unicode);
        return false;
    }
    // One round is salt + password + counter; many rounds go to the hash in one update, which
    // costs far less than an update per round.
    const std::size_t roundSize = properties.salt.size() + unicode.size() + 8;
    const std::uint64_t rounds = std::uint64_t{1} << properties.cyclesPower;
    constexpr std::size_t kBatchRounds = 256;
    std::vector<std::uint8_t> batch(roundSize * kBatchRounds);
    // Salt and password are the same in every round, so they are laid out once and only the
    // counters change between batches.
    for (std::size_t i = 0; i < kBatchRounds; ++i) {
        std::uint8_t* round = batch.data() + i * roundSize;
        std::copy(properties.salt.begin(), properties.salt.end(), round);
        std::memcpy(round + properties.salt.size(), unicode.data(), unicode.size());
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (std::uint64_t done = 0; ok && done < rounds;) {
        // Exponents below 8 give one short batch: 2^5 hashes 32 of the 256 slots.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kBatchRounds, rounds - done));
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* counter = batch.data() + i * roundSize + roundSize - 8;
            const std::uint64_t value = done + i;
            for (int b = 0; b < 8; ++b)
                counter[b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
        ok = EVP_DigestUpdate(ctx, batch.data(), count * roundSize) == 1;
        done += count;
    }
    unsigned int digestSize = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, out.bytes.data(), &digestSize) == 1 && digestSize == 32;
    EVP_MD_CTX_free(ctx);
    WipeBytes(batch.data(), batch.size());
    WipeString(unicode);
    return ok;
}

SevenZipKeyCache::~SevenZipKeyCache()
{
    for (Entry& entry : m_entries)
        WipeString(entry.id);
}

// The cache owns the returned key, whose address survives growth of the vector but not the entry's
// eviction. Failures are not stored, so asking again derives again.
const SevenZipKey* SevenZipKeyCache::Get(std::string_view password, const SevenZipAesProperties& properties)
{
    // The id holds the password, so it is wiped like one.
    std::string id(1, static_cast<char>(properties.cyclesPower));
    // The salt's length keeps salt "a" with password "bc" apart from salt "ab" with password "c".
    id += static_cast<char>(properties.salt.size());
    id.append(properties.salt.begin(), properties.salt.end());
    id += password;
    for (Entry& entry : m_entries)
        if (entry.id == id) {
            WipeString(id);
            return entry.key.get();
        }
    auto key = std::make_unique<SevenZipKey>();
    ++m_derivations;
    if (!DeriveSevenZipKey(password, properties, *key)) {
        WipeString(id);
        return nullptr;
    }
    // Hits do not reorder entries, so the first one inserted goes even if it was just used, and
    // pointers to its key dangle.
    if (m_entries.size() >= kCapacity) {
        WipeString(m_entries.front().id);
        m_entries.erase(m_entries.begin());
    }
    m_entries.push_back({std::move(id), std::move(key)});
    return m_entries.back().key.get();
}

bool SevenZipAesDecrypt(const SevenZipKey& key, std::uint8_t* iv16, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t length)
{
    return RunCipher(key, iv16, in, out, length, false);
}

// Pieces encrypted in order through one `iv16` give the same bytes as a single call, provided each
// is a multiple of 16 long.
bool SevenZipAesEncrypt(const SevenZipKey& key, std::uint8_t* iv16, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t length)
{
    return RunCipher(key, iv16, in, out, length, true);
}

} // namespace quillet
