// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for our RAR 2.x-4.x decoder.
//
// Input: the first byte picks the mode.
// - even: the rest is an archive, cut into up to two volumes at a point taken from the second
//   byte; the unpacking rewrite walks it and the rewritten archive is read to its end;
// - odd: the rest is the packed data of files in one solid stream, cut in two at a point taken
//   from the second byte; the first byte's upper bits pick the method and the dictionary. This
//   reaches the decoders without header checksums in the way.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes seeds into the directory
// given as its first argument (the small RAR 4.x archives of the corpus when it is there, whole and
// as their first file's packed data) and leaves every further directory empty.

#include "archive/rar4unpackstream.h"
#include "archive/rarunpack.h"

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

// Packed data can stand for far more output than it holds; a run reads this much at most.
constexpr std::uint64_t kOutputLimit = 1u << 20;

void ReadArchive(std::string_view input)
{
    std::vector<std::string_view> parts;
    if (input.size() < 1) {
        parts.push_back(input);
    } else {
        const std::string_view body = input.substr(1);
        const std::size_t cut = static_cast<std::uint8_t>(input[0]) * body.size() / 256;
        parts.push_back(body.substr(0, cut ? cut : body.size()));
        if (cut)
            parts.push_back(body.substr(cut));
    }
    for (const bool listOnly : {false, true}) {
        RarMemoryVolumes volumes(parts);
        Rar4UnpackStream stream(volumes, listOnly);
        if (stream.Build() != Rar4UnpackStream::Walk::Ready)
            return;
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        std::uint64_t total = 0;
        for (std::uint64_t step = 3; total < kOutputLimit; step = step * 7 % 1021 + 1) {
            total += stream.Skip(step);
            if (!stream.Next(4096, data, length) || length == 0)
                break;
            volatile std::uint8_t sink = data[0] ^ data[length - 1];
            (void)sink;
            total += length;
        }
    }
}

void Unpack(unsigned mode, std::string_view input)
{
    static const unsigned kVersions[] = {29, 20, 26, 36};
    const unsigned version = kVersions[(mode >> 1) & 3];
    const std::size_t window = std::size_t(64 * 1024) << ((mode >> 3) & 3);
    std::string_view parts[2] = {input, {}};
    if (!input.empty()) {
        const std::size_t cut = static_cast<std::uint8_t>(input[0]) * input.size() / 256;
        parts[0] = input.substr(1, cut);
        parts[1] = input.substr(1 + std::min(cut, input.size() - 1));
    }
    rarunpack::Unpacker unpacker;
    std::uint64_t total = 0;
    for (int file = 0; file < 2; ++file) {
        const std::string_view part = parts[file];
        std::size_t at = 0;
        rarunpack::PackedSource source = [part, at](std::uint8_t* out, std::size_t length) mutable -> long {
            const std::size_t n = std::min(length, part.size() - at);
            std::memcpy(out, part.data() + at, n);
            at += n;
            return static_cast<long>(n);
        };
        if (!unpacker.StartFile(version, file == 1, window, 1u << 20, std::move(source)))
            return;
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        while (total < kOutputLimit && unpacker.Read(data, length) && length > 0) {
            volatile std::uint8_t sink = data[0] ^ data[length - 1];
            (void)sink;
            total += length;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        ReadArchive(input);
    else
        Unpack(data[0], input);
    return 0;
}

#else

#include "support/fuzzseeds.h"

namespace {

std::uint32_t Le(const std::string& b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// The packed data of the first file header, and its unpack version; empty when there is none.
std::string FirstFileData(const std::string& bytes, unsigned& version)
{
    std::size_t at = 7;
    while (at + 11 <= bytes.size()) {
        const unsigned type = static_cast<std::uint8_t>(bytes[at + 2]);
        const unsigned flags = Le(bytes, at + 3, 2);
        const std::size_t headerSize = Le(bytes, at + 5, 2);
        const std::size_t dataSize = (flags & 0x8000) || type == 0x74 ? Le(bytes, at + 7, 4) : 0;
        if (headerSize < 7 || at + headerSize + dataSize > bytes.size())
            break;
        if (type == 0x74 && at + 26 <= bytes.size()) {
            version = static_cast<std::uint8_t>(bytes[at + 24]);
            if (static_cast<std::uint8_t>(bytes[at + 25]) != 0x30 && !(flags & 0x04))
                return bytes.substr(at + headerSize, dataSize);
        }
        at += headerSize + dataSize;
    }
    return {};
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
            if (!entry.is_regular_file() || entry.file_size() > 20000)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.compare(0, 7, std::string("Rar!\x1A\x07\x00", 7)) != 0)
                continue;
            quillet::test::SaveSeed(seeds, "archive-" + std::to_string(count++), std::string(2, '\0') + bytes);
            unsigned version = 0;
            const std::string data = FirstFileData(bytes, version);
            if (!data.empty()) {
                const unsigned mode = 1 | (version == 20 ? 2u : 0u) | (3u << 3); // 512 KiB dictionary
                quillet::test::SaveSeed(seeds, "packed-" + std::to_string(count++),
                                        std::string(1, static_cast<char>(mode)) + '\xFF' + data);
            }
        }
    }
    // Without the corpus: a few made streams, a PPMd block start and an LZ one.
    quillet::test::SaveSeed(seeds, "made-ppmd", std::string("\x01\xFF\xA7\x18\x88\xC5\xFB\xB5\x00\x00", 10));
    quillet::test::SaveSeed(seeds, "made-lz", std::string("\x01\xFF\x00\x00\x00\x00\x00\x00", 8));
    return 0;
}

#endif
