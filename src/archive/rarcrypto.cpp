// SPDX-License-Identifier: GPL-3.0-or-later
#include "rarcrypto.h"

#include <blake2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

namespace quillet {

// Derives RAR keys from a password and salt, checks passwords against stored check values,
// computes keyed checksums, and provides chained AES-CBC and BLAKE2sp hashing. RAR 5.0 keys come
// from one HMAC-SHA256 chain, RAR 3.x/4.x keys from one long SHA-1 run over UTF-16LE text.
// RarKeyCache sits in front of both derivations and owns the keys it hands out, so a returned
// pointer lasts until its entry is evicted or cleared. The two wipe helpers serve the key
// destructors, the derivations and the cache ids.
void WipeBytes(void* data, std::size_t length)
{
    if (data && length)
        OPENSSL_cleanse(data, length);
}

// The wipe must come before clear(), which sets the size to zero and would leave nothing to
// overwrite.
void WipeString(std::string& text)
{
    WipeBytes(text.data(), text.size());
    text.clear();
}

Rar5Keys::~Rar5Keys()
{
    WipeBytes(key.data(), key.size());
    WipeBytes(hashKey.data(), hashKey.size());
    WipeBytes(passwordCheck.data(), passwordCheck.size());
}

Rar4Key::~Rar4Key()
{
    WipeBytes(key.data(), key.size());
    WipeBytes(iv.data(), iv.size());
}

namespace {

// HMAC-SHA256 keyed once and reused for many short messages.
class HmacSha256 {
public:
    // A failed step leaves m_ok false and Mac then refuses to run, so callers learn of it from
    // Ok() or from Mac itself.
    HmacSha256(const void* key, std::size_t keySize)
    {
        m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (m_mac)
            m_ctx = EVP_MAC_CTX_new(m_mac);
        if (!m_ctx)
            return;
        // OpenSSL takes a non-const char pointer here, hence the local array; length 0 makes it
        // measure the string itself.
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
        static const unsigned char empty = 0;
        m_ok = EVP_MAC_init(m_ctx, keySize ? static_cast<const unsigned char*>(key) : &empty, keySize,
                            params) == 1;
    }
    // Both free functions accept null, so this also works when the constructor stopped half way.
    ~HmacSha256()
    {
        EVP_MAC_CTX_free(m_ctx);
        EVP_MAC_free(m_mac);
    }
    // The object owns raw OpenSSL handles, and a copy would free them a second time.
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    bool Ok() const { return m_ok; }

    // Authenticates a followed by b, where b may be empty. out32 may be the same buffer as a,
    // because the input is consumed before the result is written; DeriveRar5Keys relies on this.
    bool Mac(const void* a, std::size_t aSize, const void* b, std::size_t bSize, std::uint8_t* out32)
    {
        if (!m_ok)
            return false;
        std::size_t outSize = 0;
        // A null key re-initialises with the key already set, without hashing it again.
        if (EVP_MAC_init(m_ctx, nullptr, 0, nullptr) != 1
            || EVP_MAC_update(m_ctx, static_cast<const unsigned char*>(a), aSize) != 1
            || (bSize && EVP_MAC_update(m_ctx, static_cast<const unsigned char*>(b), bSize) != 1)
            || EVP_MAC_final(m_ctx, out32, &outSize, 32) != 1 || outSize != 32) {
            // A failure sticks: later calls return false at once instead of continuing from a
            // broken context.
            m_ok = false;
            return false;
        }
        return true;
    }

private:
    EVP_MAC* m_mac = nullptr;
    EVP_MAC_CTX* m_ctx = nullptr;
    bool m_ok = false;
};

// UTF-8 to UTF-16LE bytes; false on malformed input.
bool Utf8ToUtf16Le(std::string_view text, std::string& out)
{
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        // Text that ends inside a sequence is refused.
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size())
                return false;
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += extra + 1;
        // Surrogate values are not characters of their own, and anything above 0x10FFFF has no
        // UTF-16 form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        auto put = [&out](std::uint32_t unit) {
            out.push_back(static_cast<char>(unit & 0xFF));
            out.push_back(static_cast<char>(unit >> 8));
        };
        if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D
            // and DE00, stored as the bytes 3D D8 00 DE.
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return true;
}

} // namespace

// Runs the chain once and copies the running XOR at three points, so all three values cost little
// more than the key alone. On failure out may already hold some of them, so callers must go by the
// return value.
bool DeriveRar5Keys(std::string_view password, const std::uint8_t* salt16, unsigned kdfLog2, Rar5Keys& out)
{
    // Checked before the shift below, and it also bounds the time one call can take.
    if (kdfLog2 > kRar5MaxKdfLog2)
        return false;
    HmacSha256 hmac(password.data(), password.size());
    if (!hmac.Ok())
        return false;
    // PBKDF2 appends the big-endian block number to the salt. One SHA-256 output covers the 32
    // bytes needed, so block 1 is the only one.
    static const std::uint8_t blockIndex[4] = {0, 0, 0, 1};
    std::uint8_t u[32];
    std::uint8_t t[32];
    if (!hmac.Mac(salt16, kRar5SaltSize, blockIndex, sizeof blockIndex, u))
        return false;
    std::memcpy(t, u, sizeof t);
    // One PBKDF2 chain: the key after 2^N rounds, the hash key 16 rounds on, the check 16 more.
    const std::uint64_t rounds = std::uint64_t(1) << kdfLog2;
    // With kdfLog2 = 15 the stops are 32768, 32784 and 32800.
    const std::uint64_t stops[3] = {rounds, rounds + 16, rounds + 32};
    // The first round is already in u and t. With kdfLog2 = 0 the first stage therefore loops zero
    // times and the key is that first round.
    std::uint64_t done = 1;
    bool ok = true;
    for (int stage = 0; stage < 3 && ok; ++stage) {
        for (; done < stops[stage]; ++done) {
            if (!hmac.Mac(u, sizeof u, nullptr, 0, u)) {
                ok = false;
                break;
            }
            // t collects the XOR of every round so far and is not reset between stages, so each
            // later value depends on the whole chain before it.
            for (int k = 0; k < 32; ++k)
                t[k] ^= u[k];
        }
        if (!ok)
            break;
        if (stage == 0) {
            std::memcpy(out.key.data(), t, 32);
        } else if (stage == 1) {
            std::memcpy(out.hashKey.data(), t, 32);
        } else {
            out.passwordCheck.fill(0);
            // Folds 32 bytes to 8: check byte 0 is t[0] ^ t[8] ^ t[16] ^ t[24].
            for (int k = 0; k < 32; ++k)
                out.passwordCheck[k % 8] ^= t[k];
        }
    }
    WipeBytes(u, sizeof u);
    WipeBytes(t, sizeof t);
    return ok;
}

// Bytes 0 to 7 are the password check and bytes 8 to 11 the start of its SHA-256, the same layout
// Rar5CheckValueIntact tests.
std::array<std::uint8_t, kRar5CheckSize> Rar5CheckValue(const Rar5Keys& keys)
{
    std::array<std::uint8_t, kRar5CheckSize> check{};
    std::memcpy(check.data(), keys.passwordCheck.data(), 8);
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(keys.passwordCheck.data(), 8, digest, &size, EVP_sha256(), nullptr);
    std::memcpy(check.data() + 8, digest, 4);
    return check;
}

// Needs no password: it only hashes the first 8 bytes and compares the last 4. Call it before
// Rar5PasswordMatches, which ignores that tail and would report a damaged value as a wrong
// password.
bool Rar5CheckValueIntact(const std::uint8_t* check12)
{
    unsigned char digest[32];
    unsigned int size = 0;
    if (EVP_Digest(check12, 8, digest, &size, EVP_sha256(), nullptr) != 1)
        return false;
    return std::memcmp(digest, check12 + 8, 4) == 0;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies.
bool Rar5PasswordMatches(const Rar5Keys& keys, const std::uint8_t* check12)
{
    return CRYPTO_memcmp(keys.passwordCheck.data(), check12, 8) == 0;
}

// The CRC is fed to the HMAC as little-endian bytes whatever the host order: 0x11223344 goes in as
// 44 33 22 11.
std::uint32_t Rar5KeyedCrc32(const Rar5Keys& keys, std::uint32_t crc32)
{
    const std::uint8_t le[4] = {std::uint8_t(crc32), std::uint8_t(crc32 >> 8), std::uint8_t(crc32 >> 16),
                                std::uint8_t(crc32 >> 24)};
    std::uint8_t mac[32];
    HmacSha256 hmac(keys.hashKey.data(), keys.hashKey.size());
    if (!hmac.Mac(le, sizeof le, nullptr, 0, mac))
        return ~crc32; // never equal to a stored value derived from crc32 by chance alone
    std::uint32_t folded = 0;
    // XORs the MAC together as eight little-endian 32-bit words; bytes 0, 4, 8 and so on up to 28
    // land in the low byte.
    for (int k = 0; k < 32; ++k)
        folded ^= std::uint32_t(mac[k]) << (8 * (k % 4));
    return folded;
}

// Takes the finished plain digest, not the file data, so the caller hashes first and keys the
// result once. A failed HMAC yields all zeros.
std::array<std::uint8_t, 32> Rar5KeyedBlake2(const Rar5Keys& keys, const std::uint8_t* digest32)
{
    std::array<std::uint8_t, 32> mac{};
    HmacSha256 hmac(keys.hashKey.data(), keys.hashKey.size());
    if (!hmac.Mac(digest32, 32, nullptr, 0, mac.data()))
        mac.fill(0);
    return mac;
}

// Hashes seed plus a 3-byte counter for every round into one SHA-1 context. The key comes from the
// final digest and the IV from 16 snapshots taken on the way. On failure out.iv may be partly
// written.
bool DeriveRar4Key(std::string_view password, const std::uint8_t* salt8, Rar4Key& out)
{
    std::string seed;
    if (!Utf8ToUtf16Le(password, seed))
        return false;
    seed.append(reinterpret_cast<const char*>(salt8), kRar4SaltSize);

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD_CTX* snap = EVP_MD_CTX_new();
    bool ok = ctx && snap && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;

    constexpr std::uint32_t kRounds = 1u << 18;
    // 262144 / 16 = 16384 rounds between snapshots, so i / kIvStep runs from 0 to 15 and fills the
    // IV exactly.
    constexpr std::uint32_t kIvStep = kRounds / 16;
    // Many rounds per digest call: each round alone is too short to feed the library efficiently.
    constexpr std::uint32_t kBatch = 64;
    // The 3 extra bytes are the round counter. A password of three ASCII letters gives 6 + 8 + 3 =
    // 17 bytes a round.
    const std::size_t roundSize = seed.size() + 3;
    std::string batch(roundSize * kBatch, '\0');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;

    for (std::uint32_t i = 0; ok && i < kRounds;) {
        // Rounds up to the next IV snapshot (which follows round i when i is a multiple of kIvStep).
        std::uint32_t end = std::min<std::uint32_t>(i + kBatch, kRounds);
        // A snapshot must include its own round and nothing after it, so that round is hashed
        // alone. From i = 0 the batches end at 1, 65, 129 and so on to 16321, then a shorter one
        // stops at 16384, where the next snapshot round starts.
        if (i % kIvStep == 0)
            end = i + 1;
        else
            end = std::min(end, (i / kIvStep + 1) * kIvStep);
        std::size_t pos = 0;
        for (std::uint32_t r = i; r < end; ++r) {
            std::memcpy(batch.data() + pos, seed.data(), seed.size());
            pos += seed.size();
            batch[pos++] = static_cast<char>(r & 0xFF);
            batch[pos++] = static_cast<char>((r >> 8) & 0xFF);
            batch[pos++] = static_cast<char>((r >> 16) & 0xFF);
        }
        ok = EVP_DigestUpdate(ctx, batch.data(), pos) == 1;
        if (ok && i % kIvStep == 0) {
            // Finalising ends a context, so the snapshot is finalised on a copy and ctx keeps
            // running.
            ok = EVP_MD_CTX_copy_ex(snap, ctx) == 1 && EVP_DigestFinal_ex(snap, digest, &digestSize) == 1
                 && digestSize == 20;
            if (ok)
                out.iv[i / kIvStep] = digest[19];
        }
        i = end;
    }
    if (ok)
        ok = EVP_DigestFinal_ex(ctx, digest, &digestSize) == 1 && digestSize == 20;
    if (ok) {
        // Reverses the bytes within each 32-bit word: key[0] is digest[3], key[3] is digest[0],
        // key[4] is digest[7]. The last 4 digest bytes are not used for the key.
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b)
                out.key[w * 4 + b] = digest[w * 4 + 3 - b];
    }
    WipeBytes(digest, sizeof digest);
    WipeString(batch);
    WipeString(seed);
    EVP_MD_CTX_free(snap);
    EVP_MD_CTX_free(ctx);
    return ok;
}

RarKeyCache::~RarKeyCache()
{
    Clear(); // the ids hold passwords
}

// Looks up before deriving and stores successful results only, so a failing input is tried again
// on each call. Keys sit behind unique_ptr, so growth of the vector does not move them, but a
// later miss may evict the entry a caller still points to.
const Rar5Keys* RarKeyCache::Rar5(std::string_view password, const std::uint8_t* salt16, unsigned kdfLog2)
{
    std::string id;
    id.reserve(1 + kRar5SaltSize + password.size());
    // The count and salt have fixed widths and the password comes last, so the parts cannot run
    // into each other and give equal ids for different inputs.
    id.push_back(static_cast<char>(kdfLog2));
    id.append(reinterpret_cast<const char*>(salt16), kRar5SaltSize);
    id.append(password);
    for (const Entry5& entry : m_rar5) {
        if (entry.id == id) {
            WipeString(id);
            return entry.keys.get();
        }
    }
    auto keys = std::make_unique<Rar5Keys>();
    if (!DeriveRar5Keys(password, salt16, kdfLog2, *keys)) {
        WipeString(id);
        return nullptr;
    }
    // Eviction goes by insertion order; a hit does not renew an entry. The id is wiped by hand
    // because std::string does not do it, while the keys wipe themselves.
    if (m_rar5.size() >= kCapacity) {
        WipeString(m_rar5.front().id);
        m_rar5.erase(m_rar5.begin());
    }
    m_rar5.push_back({std::move(id), std::move(keys)});
    return m_rar5.back().keys.get();
}

// Works like Rar5, but the id has no round count because this derivation's count is fixed.
const Rar4Key* RarKeyCache::Rar4(std::string_view password, const std::uint8_t* salt8)
{
    std::string id(reinterpret_cast<const char*>(salt8), kRar4SaltSize);
    id.append(password);
    for (const Entry4& entry : m_rar4) {
        if (entry.id == id) {
            WipeString(id);
            return entry.key.get();
        }
    }
    auto key = std::make_unique<Rar4Key>();
    if (!DeriveRar4Key(password, salt8, *key)) {
        WipeString(id);
        return nullptr;
    }
    if (m_rar4.size() >= kCapacity) {
        WipeString(m_rar4.front().id);
        m_rar4.erase(m_rar4.begin());
    }
    m_rar4.push_back({std::move(id), std::move(key)});
    return m_rar4.back().key.get();
}

// Invalidates every pointer the cache has returned.
void RarKeyCache::Clear()
{
    for (Entry5& entry : m_rar5)
        WipeString(entry.id);
    for (Entry4& entry : m_rar4)
        WipeString(entry.id);
    m_rar5.clear();
    m_rar4.clear();
}

namespace {

// Handles one chunk of a CBC stream. iv16 changes only on success, so a failed call leaves the
// chain where it was; a zero length succeeds and leaves it alone too.
bool AesCbc(bool encrypt, const std::uint8_t* key, std::size_t keySize, std::uint8_t* iv16,
            const std::uint8_t* in, std::uint8_t* out, std::size_t length)
{
    if (length % 16 != 0 || (keySize != 16 && keySize != 32))
        return false;
    if (length == 0)
        return true;
    // The bound also keeps the cast of length to int below from overflowing.
    if (length > static_cast<std::size_t>(1) << 30)
        return false; // callers work in bounded chunks
    const EVP_CIPHER* cipher = keySize == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    std::uint8_t nextIv[16];
    if (!encrypt)
        std::memcpy(nextIv, in + length - 16, 16); // in may be overwritten when in == out
    int outSize = 0;
    // With padding on, decryption would hold back the last block and the size test would fail.
    // With it off, whole blocks come out of the update call and no final call is needed.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv16, encrypt ? 1 : 0) == 1
              && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
              && EVP_CipherUpdate(ctx, out, &outSize, in, static_cast<int>(length)) == 1
              && static_cast<std::size_t>(outSize) == length;
    EVP_CIPHER_CTX_free(ctx);
    // The next chunk chains from the last ciphertext block, which is output when encrypting and
    // input when decrypting.
    if (ok)
        std::memcpy(iv16, encrypt ? out + length - 16 : nextIv, 16);
    return ok;
}

} // namespace

bool AesCbcDecrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* iv16, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t length)
{
    return AesCbc(false, key, keySize, iv16, in, out, length);
}

bool AesCbcEncrypt(const std::uint8_t* key, std::size_t keySize, std::uint8_t* iv16, const std::uint8_t* in,
                   std::uint8_t* out, std::size_t length)
{
    return AesCbc(true, key, keySize, iv16, in, out, length);
}

// Defined here so that the header does not need to include blake2.h.
struct Blake2spHasher::State {
    blake2sp_state s;
};

Blake2spHasher::Blake2spHasher() : m_state(std::make_unique<State>())
{
    // BLAKE2 mixes the digest length into its starting state, so this 32 must agree with the size
    // used in Final.
    blake2sp_init(&m_state->s, 32);
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
Blake2spHasher::~Blake2spHasher() = default;

void Blake2spHasher::Update(const void* data, std::size_t length)
{
    blake2sp_update(&m_state->s, static_cast<const std::uint8_t*>(data), length);
}

// Ends the hash without starting a new one, so use a fresh hasher for each digest.
std::array<std::uint8_t, 32> Blake2spHasher::Final()
{
    std::array<std::uint8_t, 32> digest{};
    blake2sp_final(&m_state->s, digest.data(), digest.size());
    return digest;
}

} // namespace quillet
