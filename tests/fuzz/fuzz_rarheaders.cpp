// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the walk over RAR block headers: the listing of a set's files and the
// check for encryption in every volume, over volumes held in memory. Neither reads file data or
// derives keys, so thousands of inputs run per second.
//
// Input: the first byte n (mod 4) gives n + 1 volumes; each of the first n volumes is preceded by
// its length (2 bytes, little-endian, cut to what is left); the rest is the last volume. Exact
// lengths keep the volume boundaries of real sets, where each volume starts with its own marker.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes seeds into the directory
// given as its first argument (small archives of the RAR corpus when it is there, plus sets made
// by the test writer) and leaves every further directory empty.

#include "archive/rardecrypt.h"
#include "archive/rarheaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifndef QUILLET_FUZZ_SEED_WRITER

namespace {

using namespace quillet;

std::vector<std::string_view> Volumes(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string_view> volumes;
    const std::size_t count = data[0] % 4 + 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t i = 0; i + 1 < count && rest.size() >= 2; ++i) {
        const std::size_t length = static_cast<std::uint8_t>(rest[0]) | static_cast<std::uint8_t>(rest[1]) << 8;
        rest.remove_prefix(2);
        volumes.push_back(rest.substr(0, length));
        rest.remove_prefix(volumes.back().size());
    }
    volumes.push_back(rest);
    return volumes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<std::string_view> volumes = Volumes(data, size);
    std::size_t total = 0;
    for (const std::string_view volume : volumes)
        total += volume.size();
    if (const auto items = ParseRarHeaderItems(volumes)) {
        // Every listed item comes from a header of its own, which takes at least a few bytes.
        if (items->size() > total)
            std::abort();
        for (const RarHeaderItem& item : *items)
            if (item.directory && item.crc)
                std::abort(); // a directory has no data to check
    }
    RarMemoryVolumes memory(volumes);
    (void)DetectRarEncryption(memory);
    return 0;
}

#else

#include "support/fuzzseeds.h"
#include "support/rarwriter.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace quillet::test;

// The input that makes these volumes.
std::string Seed(const std::vector<std::string>& volumes)
{
    std::string seed(1, static_cast<char>(volumes.size() - 1));
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i) {
        seed.push_back(static_cast<char>(volumes[i].size() & 0xFF));
        seed.push_back(static_cast<char>(volumes[i].size() >> 8));
        seed += volumes[i];
    }
    return seed + volumes.back();
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    const auto directories = SeedDirectories(argc, argv);
    if (!directories)
        return 2;
    const fs::path& seeds = *directories;
    int count = 0;
    const fs::path corpus = fs::path(QUILLET_RAR_CORPUS);
    if (fs::is_directory(corpus)) {
        for (const auto& entry : fs::directory_iterator(corpus)) {
            if (entry.is_regular_file() && entry.file_size() <= 4096)
                SaveSeed(seeds, "corpus-" + std::to_string(count++), Seed({ReadFile(entry.path())}));
        }
    }
    const std::vector<RarEntry> entries = {
        {"dir", "", true}, {"dir/a.txt", std::string(40, 'a')}, {"b.bin", std::string(70, 'b')}, {"empty", ""}};
    int made = 0;
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Plain, then volumes: plain, data encrypted, headers encrypted.
            RarOptions options;
            options.format = format;
            options.dataPerVolume = kind > 0 ? 48 : 0;
            if (kind >= 2)
                options.password = "password";
            options.encryptHeaders = kind == 3;
            std::vector<std::string> volumes;
            for (const RarVolume& volume : BuildRar("seed", entries, options))
                volumes.push_back(volume.bytes);
            // Up to four volumes fit one input.
            if (volumes.size() > 4)
                volumes.resize(4);
            SaveSeed(seeds, "made-" + std::to_string(made++), Seed(volumes));
        }
    }
    std::printf("%d corpus seeds, %d made ones in %s\n", count, made, seeds.string().c_str());
    return 0;
}

#endif
