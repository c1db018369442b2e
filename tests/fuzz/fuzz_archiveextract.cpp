// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for ZIP, 7z, tar and RAR archives, plain or compressed, through the extraction the
// worker runs: the input becomes an archive (or its numbered pieces) in a work directory, and
// every entry is extracted into a folder beside it. Whatever the bytes, the run ends, writes only
// below that folder, and a success consumes only the archive's own pieces.
//
// Input: the first byte picks the name (bits 0-1: .zip, .7z, .tar, .tar.gz) and whether the rest
// is cut into three numbered pieces (bit 2), the rest is the archive. With bit 3 it is a RAR
// archive instead: set.rar, or with bit 2 volumes set.part1.rar... cut before each RAR signature
// after the first (at most four), as real volumes each begin with their own.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes seeds (small archives of
// each kind from the test writer, whole and cut) into the directory given as its first argument
// and leaves every further directory empty.
#include "support/archivewriter.h"
#include "support/par2writer.h"
#include "support/rarwriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The kinds the first input byte picks; the seed writer built from this file has no use for them.
[[maybe_unused]] const char* const kNames[] = {"set.zip", "set.7z", "set.tar", "set.tar.gz"};
[[maybe_unused]] constexpr std::string_view kRarSignature("Rar!\x1A\x07", 6);
constexpr std::uint8_t kPieces = 4;
constexpr std::uint8_t kRar = 8;

} // namespace

#ifndef QUILLET_FUZZ_SEED_WRITER

#include "app/messages.h"
#include "app/reports.h"
#include "archive/archivereader.h"
#include "support/fuzzwork.h"
#include "worker/rarextract.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace quillet;
using quillet::test::SaveOrAbort;

struct WorkDirectory : quillet::test::FuzzWorkDirectory {
    WorkDirectory()
        : FuzzWorkDirectory("archiveextractfuzz")
    {
        // Private settings: no password file, nothing of the user's.
        SaveOrAbort(path + "q.conf", "[General]\n");
        ::setenv("QUILLET_CONFIG", (path + "q.conf").c_str(), 1);
        // Every password question gets a wrong answer at once instead of waiting for a user.
        SetArchiveReaderFactoryForTesting([](ArchiveReader::PasswordSource) {
            return MakeKindReader([](const std::string&) { return std::string("wrong"); });
        });
    }
};

const WorkDirectory& Work()
{
    static const WorkDirectory directory;
    return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const WorkDirectory& work = Work();
    const std::string dir = work.path + "in/";
    const std::string out = work.path + "out";
    std::filesystem::create_directories(dir);
    const std::string name = kNames[mode & 3];
    std::vector<std::string> pieces;
    if ((mode & kRar) && (mode & kPieces)) {
        std::size_t from = 0;
        for (std::size_t i = 1; from < bytes.size() || i == 1; ++i) {
            std::size_t to = i < 4 ? bytes.find(kRarSignature, from + 1) : std::string::npos;
            to = std::min(to, bytes.size());
            pieces.push_back(dir + "set.part" + std::to_string(i) + ".rar");
            SaveOrAbort(pieces.back(), bytes.substr(from, to - from));
            from = to;
        }
    } else if (mode & kRar) {
        pieces.push_back(dir + "set.rar");
        SaveOrAbort(pieces.back(), bytes);
    } else if (mode & kPieces) {
        const std::size_t third = bytes.size() / 3 + 1;
        for (std::size_t i = 0; i < 3; ++i) {
            pieces.push_back(dir + name + ".00" + std::to_string(i + 1));
            SaveOrAbort(pieces.back(), bytes.substr(std::min(bytes.size(), i * third), third));
        }
    } else {
        pieces.push_back(dir + name);
        SaveOrAbort(pieces.back(), bytes);
    }

    MessageQueue window;
    SetMainWindow(&window);
    {
        std::vector<std::string> consumed;
        std::vector<std::string> written;
        const int extracted = ExtractFiles("set", consumed, pieces.front(), out, &written);
        for (const std::string& volume : consumed)
            if (std::find(pieces.begin(), pieces.end(), volume) == pieces.end())
                std::abort();
        for (const std::string& path : written)
            if (path.compare(0, out.size() + 1, out + "/") != 0)
                std::abort();
        if (extracted < -1)
            std::abort();
    }
    SetMainWindow(nullptr);
    while (window.TryTake()) {
    }
    // Nothing beside the two folders and the settings.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work.path)) {
        (void)entry;
        ++entries;
    }
    if (entries > 3)
        std::abort();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(out);
    return 0;
}

#else // QUILLET_FUZZ_SEED_WRITER

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    using namespace quillet::test;
    if (argc < 2)
        return 2;
    const std::filesystem::path seeds = argv[1];
    std::filesystem::create_directories(seeds);
    for (int i = 2; i < argc; ++i)
        std::filesystem::create_directories(argv[i]);
    const std::vector<ArchiveFile> files = {{"a.txt", "alpha alpha alpha\n"},
                                            {"dir/b.bin", std::string(700, 'b')},
                                            {"dir", "", true}};
    const ArchiveFormat formats[] = {ArchiveFormat::Zip, ArchiveFormat::SevenZip, ArchiveFormat::Tar,
                                     ArchiveFormat::TarGz};
    int count = 0;
    const auto save = [&](std::uint8_t mode, const std::string& bytes) {
        std::string input(1, static_cast<char>(mode));
        input += bytes;
        std::FILE* file = std::fopen((seeds / ("seed" + std::to_string(count++))).c_str(), "wb");
        if (!file || std::fwrite(input.data(), 1, input.size(), file) != input.size() || std::fclose(file) != 0)
            std::abort();
    };
    for (std::uint8_t kind = 0; kind < 4; ++kind) {
        const std::string archive = BuildArchive(files, formats[kind]);
        save(kind, archive);
        save(kind | 4, archive);
        save(kind, archive.substr(0, archive.size() / 2));
    }
    const std::vector<RarEntry> entries = {{"a.txt", "alpha alpha alpha\n"},
                                           {"dir/b.bin", TestBytes(700, 1)},
                                           {"dir", "", true},
                                           {"c.txt", "c"}};
    for (const RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
        RarOptions options;
        options.format = format;
        const std::string plain = BuildRar("set", entries, options).front().bytes;
        save(kRar, plain);
        save(kRar, plain.substr(0, plain.size() / 2));
        // Volumes, the last one small as the end of a set often is.
        options.dataPerVolume = 300;
        std::string volumes;
        for (const RarVolume& volume : BuildRar("set", entries, options))
            volumes += volume.bytes;
        save(kRar | kPieces, volumes);
    }
    save(0, BuildArchive(files, ArchiveFormat::Zip, "password", ZipEncryption::Traditional));
    save(0, BuildArchive(files, ArchiveFormat::Zip, "password", ZipEncryption::Aes256));
    return 0;
}

#endif
