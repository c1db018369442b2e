// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the decrypting rewrite of encrypted RAR archives, with a fixed password.
//
// Input: the first byte picks the mode.
// - 0 mod 3: the rest is an archive, cut into up to three volumes at points taken from the next
//   two bytes; it is rewritten and the virtual archive read to its end;
// - 1 mod 3: the rest is the plain data of a compressed RAR 5.0 file: it is encrypted with a fixed
//   key and the block walk looks for its end (random bytes rarely pass a header CRC, so this is
//   how the walk gets reached);
// - 2 mod 3: the rest becomes the data of an encrypted RAR 5.0 file inside an archive with valid
//   headers (method from the first byte), which is rewritten and read.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes seeds into the directory
// given as its first argument (encrypted samples of the RAR corpus when it is there, plus made
// ones) and leaves every further directory empty.

#include "archive/rarcrypto.h"
#include "archive/rardecrypt.h"
#include "checksum/crc32.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef QUILLET_FUZZ_SEED_WRITER

namespace {

using namespace quillet;

constexpr const char* kPassword = "password";

RarKeyCache& Keys()
{
    static RarKeyCache* keys = new RarKeyCache;
    return *keys;
}

RarDecryptOptions Options()
{
    RarDecryptOptions options;
    options.maxKdfLog2 = 16;     // derivations stay cheap enough for thousands of runs
    options.maxDerivations = 3;
    options.maxHeaders = 4096;
    return options;
}

void ReadAll(RarVolumeSource& volumes, const RarVirtualArchive& archive)
{
    RarVirtualReader reader(volumes, archive);
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::uint64_t total = 0;
    while (reader.Next(4096, data, length) && length > 0) {
        volatile std::uint8_t sink = data[0] ^ data[length - 1];
        (void)sink;
        total += length;
        if (total > archive.Size())
            std::abort(); // the reader may never hand out more than the archive holds
    }
    // Skips mixed with reads, as the library does for entries it only lists.
    RarVirtualReader skipping(volumes, archive);
    total = 0;
    for (std::uint64_t step = 7;; step = step * 5 % 4099 + 1) {
        total += skipping.Skip(step);
        if (!skipping.Next(32, data, length) || length == 0)
            break;
        total += length;
        if (total > archive.Size())
            std::abort();
    }
}

void Rewrite(RarVolumeSource& volumes)
{
    const RarPasswordChooser choose = [](const std::string&, const auto& fits) {
        (void)fits(kPassword);
        return std::string(kPassword);
    };
    (void)DetectRarEncryption(volumes);
    RarVirtualArchive archive;
    if (BuildRarVirtualArchive(volumes, "x.rar", choose, Keys(), archive, Options()).status == RarDecryptStatus::Ok)
        ReadAll(volumes, archive);
}

void PutVint(std::string& out, std::uint64_t value)
{
    rarformat::PutVint(out, value);
}

std::string Framed(const std::string& body)
{
    std::string sized;
    PutVint(sized, body.size());
    sized += body;
    std::string header;
    rarformat::PutLe(header, Crc32(sized.data(), sized.size()), 4);
    return header + sized;
}

const std::uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::uint8_t kIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
constexpr unsigned kKdf = 4;

// An archive with one encrypted file whose plain data is `plain`.
std::string EncryptedRar5(std::string_view plain, std::uint8_t method)
{
    const Rar5Keys* keys = Keys().Rar5(kPassword, kSalt, kKdf);
    std::string data(plain);
    data.resize((data.size() + 15) & ~std::size_t(15), '\0');
    std::uint8_t iv[16];
    std::memcpy(iv, kIv, 16);
    AesCbcEncrypt(keys->key.data(), 32, iv, reinterpret_cast<const std::uint8_t*>(data.data()),
                  reinterpret_cast<std::uint8_t*>(data.data()), data.size());

    std::string record;
    PutVint(record, 1); // encryption
    PutVint(record, 0);
    PutVint(record, 0x03);
    record.push_back(static_cast<char>(kKdf));
    record.append(reinterpret_cast<const char*>(kSalt), 16);
    record.append(reinterpret_cast<const char*>(kIv), 16);
    const auto check = Rar5CheckValue(*keys);
    record.append(reinterpret_cast<const char*>(check.data()), check.size());
    std::string extra;
    PutVint(extra, record.size());
    extra += record;

    std::string file;
    PutVint(file, 2);    // file header
    PutVint(file, 0x03); // extra area, data area
    PutVint(file, extra.size());
    PutVint(file, data.size());
    PutVint(file, 0x04); // CRC present
    PutVint(file, plain.size());
    PutVint(file, 0x20);
    rarformat::PutLe(file, Crc32(plain.data(), plain.size()), 4);
    PutVint(file, (method & 7u) << 7);
    PutVint(file, 1);
    PutVint(file, 5);
    file += "f.bin";
    file += extra;

    std::string main;
    PutVint(main, 1);
    PutVint(main, 0);
    PutVint(main, 0);
    std::string end;
    PutVint(end, 5);
    PutVint(end, 0);
    PutVint(end, 0);
    return std::string("Rar!\x1A\x07\x01\x00", 8) + Framed(main) + Framed(file) + data + Framed(end);
}

void WalkBlocks(std::string_view plain)
{
    std::string cipher(plain);
    cipher.resize((cipher.size() + 15) & ~std::size_t(15), '\0');
    if (cipher.empty())
        return;
    const Rar5Keys* keys = Keys().Rar5(kPassword, kSalt, kKdf);
    std::uint8_t iv[16];
    std::memcpy(iv, kIv, 16);
    AesCbcEncrypt(keys->key.data(), 32, iv, reinterpret_cast<const std::uint8_t*>(cipher.data()),
                  reinterpret_cast<std::uint8_t*>(cipher.data()), cipher.size());
    RarMemoryVolumes volumes({cipher});
    const std::vector<RarSourceRange> ranges = {{0, 0, cipher.size()}};
    rardecrypt::CipherStream stream(volumes, ranges, keys->key.data(), 32, kIv);
    const auto end = rardecrypt::Rar5CompressedEnd(stream);
    if (end && *end > cipher.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<std::string_view> parts;
        if (input.size() < 2) {
            parts.push_back(input);
        } else {
            const std::string_view body = input.substr(2);
            std::size_t a = static_cast<std::uint8_t>(input[0]) * body.size() / 256;
            std::size_t b = static_cast<std::uint8_t>(input[1]) * body.size() / 256;
            if (a > b)
                std::swap(a, b);
            parts.push_back(body.substr(0, a ? a : body.size()));
            if (a)
                parts.push_back(body.substr(a, b - a ? b - a : body.size() - a));
            if (a && b > a && b < body.size())
                parts.push_back(body.substr(b));
        }
        RarMemoryVolumes volumes(parts);
        Rewrite(volumes);
        break;
    }
    case 1:
        WalkBlocks(input);
        break;
    default: {
        const std::string archive = EncryptedRar5(input, data[0] >> 2);
        RarMemoryVolumes volumes({archive});
        Rewrite(volumes);
        break;
    }
    }
    return 0;
}

#else

#include "support/fuzzseeds.h"

namespace {

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    quillet::test::SaveSeed(path.parent_path(), path.filename().string(), bytes);
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const auto directories = quillet::test::SeedDirectories(argc, argv);
    if (!directories)
        return 2;
    const fs::path seeds = *directories;
    int count = 0;
    const fs::path corpus = fs::path(QUILLET_RAR_CORPUS);
    if (fs::is_directory(corpus)) {
        for (const auto& entry : fs::directory_iterator(corpus)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || name.find("encrypt") == std::string::npos || entry.file_size() > 4096)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Write(seeds / ("archive-" + std::to_string(count++)), std::string(1, '\0') + std::string(2, '\0') + bytes);
        }
    }
    // A compressed-data block chain: one block marked last, size 3.
    const std::string chain = std::string("\x4B", 1) + static_cast<char>(0x5A ^ 0x4B ^ 3) + '\x03' + "abc";
    Write(seeds / "blocks", std::string(1, '\x01') + chain);
    Write(seeds / "stored", std::string(1, '\x02') + "stored data of an encrypted file");
    Write(seeds / "compressed", std::string(1, '\x05') + chain);
    std::printf("%d corpus seeds, 3 made ones in %s\n", count, seeds.string().c_str());
    return 0;
}

#endif
