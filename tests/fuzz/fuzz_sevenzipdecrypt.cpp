// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the decrypting step in front of libarchive for encrypted 7z archives, with
// a fixed password among the candidates.
//
// Input: the first byte picks the mode, the rest is an archive. With an even first byte the CRCs of
// the start header and of the header are set right first (random changes rarely keep them, and
// the damage tests cover them), so changes reach the header parser and the rewrite. The archive is
// looked at for encryption, made plain with the candidates "wrong" and
// "SECRET", and the plain archive is read to its end, then through libarchive as far as its first
// entry with data. Key derivations are cached across inputs (most inputs keep the seeds' salt and
// round count), so runs stay fast.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes seeds into the directory
// given as its first argument (small archives made by 7-Zip when it is installed, plus a hand-made
// one) and leaves every further directory empty.

#include "archive/sevenzipdecrypt.h"
#include "archive/sevenzipstream.h"
#include "checksum/crc32.h"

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

SevenZipKeyCache& Keys()
{
    static SevenZipKeyCache* keys = new SevenZipKeyCache;
    return *keys;
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t Le64(const std::string& bytes, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// Sets the header's CRC, when the start header places it inside the input, then the start header's.
void FixCrcs(std::string& bytes)
{
    if (bytes.size() < 32)
        return;
    const std::uint64_t offset = Le64(bytes, 12);
    const std::uint64_t size = Le64(bytes, 20);
    if (offset <= bytes.size() - 32 && size <= bytes.size() - 32 - offset)
        PutLe32(bytes, 28, Crc32(bytes.data() + 32 + offset, static_cast<std::size_t>(size)));
    PutLe32(bytes, 8, Crc32(bytes.data() + 12, 20));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        FixCrcs(bytes);
    SevenZipMemorySource source(bytes);
    SevenZipDecryptOptions options;
    options.keys = &Keys();
    options.maxHeaderSize = 1u << 16;
    options.trialLimit = 1u << 16;
    options.maxCyclesPower = 19; // what the archiver writes; others are refused
    options.maxDictionary = 1u << 24;
    SevenZipDecryptor decryptor(source, options);
    if (decryptor.Detect() == SevenZipEncryption::None)
        return 0;
    const SevenZipDecryptResult result = decryptor.Build([](const SevenZipFits& fits) {
        for (const char* candidate : {"wrong", "SECRET"})
            if (fits(candidate) != SevenZipPasswordFit::NoMatch)
                return std::string(candidate);
        return std::string();
    });
    if (result.status != SevenZipDecryptStatus::Ok)
        return 0;
    const SevenZipPlainArchive& plain = decryptor.Plain();
    std::vector<std::uint8_t> block(4096);
    std::uint64_t at = 0;
    for (;;) {
        const std::int64_t got = plain.Read(source, at, block.data(), block.size());
        if (got <= 0)
            break;
        at += static_cast<std::uint64_t>(got);
        if (at > plain.Size())
            std::abort(); // never more than the plain archive holds
    }
    (void)ReadFirstSevenZipEntry(source, plain, 1u << 16, nullptr);
    return 0;
}

#else

#include "support/fuzzseeds.h"

#include <fstream>
#include <iterator>

namespace {

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::filesystem::path& seeds)
{
    namespace fs = std::filesystem;
    int count = 0;
    const fs::path scratch = fs::absolute(seeds).parent_path() / (seeds.filename().string() + "-scratch");
    fs::remove_all(scratch);
    fs::create_directories(scratch / "in" / "d");
    {
        std::ofstream(scratch / "in" / "a.txt") << std::string(300, 'a') << "tail\n";
        std::ofstream(scratch / "in" / "d" / "b.bin") << "0123456789abcdef0123456789";
        std::ofstream(scratch / "in" / "e.txt");
    }
    const char* const switches[] = {"-pSECRET", "-pSECRET -mhe=on", "-pSECRET -ms=off", "-pSECRET -mx0",
                                    "-pSECRET -mhe=on -ms=off -mx0", "-pSECRET -mhc=off"};
    for (const char* program : {"7zz", "7z"}) {
        if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0)
            continue;
        for (const char* options : switches) {
            const fs::path archive = scratch / ("s" + std::to_string(count) + ".7z");
            const std::string command = "cd '" + (scratch / "in").string() + "' && " + program + " a -bso0 -bsp0 " +
                                        options + " '" + archive.string() + "' . >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0 && fs::exists(archive))
                quillet::test::SaveSeed(seeds, "archive-" + std::to_string(count++), std::string(1, '\0') + Slurp(archive));
        }
        break;
    }
    fs::remove_all(scratch);
    // The signature header of an archive with an empty header: no 7-Zip needed for this one.
    quillet::test::SaveSeed(seeds, "bare", std::string("\x007z\xbc\xaf\x27\x1c\x00\x04", 9) + std::string(24, '\0'));
    std::printf("%d archives made by 7-Zip, 1 made one in %s\n", count, seeds.string().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunSeedWriter(argc, argv, &Write);
}

#endif
