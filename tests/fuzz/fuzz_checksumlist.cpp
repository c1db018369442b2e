// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for SFV and MD5 lists: the input becomes a list file beside a few fixed data
// files; the reader parses it, and when every listed name stays inside that directory the engine
// checks the files and gives its verdict.
//
// Input: the first byte picks the kind (bit 0 clear: SFV, set: MD5); the rest is the list.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes a seed corpus into the
// directory given as its first argument and leaves every further directory empty.

#include "app/messages.h"
#include "app/reports.h"
#include "repair/sfv/checksumlist.h"
#include "checksum/crc32.h"
#include "checksum/md5.h"
#include "repair/sfv/sfvrepairer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quillet;

struct DataFile {
    const char* name;
    std::string bytes;
};

const std::vector<DataFile>& DataFiles()
{
    static const std::vector<DataFile> files = {
        {"a.bin", std::string(3000, 'a') + "tail"},
        {"sub/b.txt", "hello, list\n"},
        {"empty.bin", ""},
        {"name with spaces.dat", std::string(70000, '\x5a')},
    };
    return files;
}

} // namespace

#ifndef QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzwork.h"

namespace {

using quillet::test::SaveOrAbort;

// The work directory with the data files.
struct WorkDirectory : quillet::test::FuzzWorkDirectory {
    WorkDirectory() : FuzzWorkDirectory("listfuzz")
    {
        std::filesystem::create_directories(path + "sub");
        for (const DataFile& file : DataFiles())
            SaveOrAbort(path + file.name, file.bytes);
    }
};

const std::string& WorkPath()
{
    static const WorkDirectory directory;
    return directory.path;
}

// The file's bytes when it is one of the data files.
const std::string* Content(const std::string& directory, const std::string& path)
{
    for (const DataFile& file : DataFiles())
        if (path == directory + file.name)
            return &file.bytes;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const ChecksumKind kind = (data[0] & 1) ? ChecksumKind::Md5 : ChecksumKind::Sfv;
    const std::string name = kind == ChecksumKind::Md5 ? "set.md5" : "set.sfv";
    const std::string& directory = WorkPath();
    SaveOrAbort(directory + name, std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    const ChecksumList list = ParseChecksumList(kind, directory + name, std::nullopt);
    if (!list.success)
        std::abort(); // a readable list is never unreadable, whatever its lines
    // Names leaving the directory are for the path checks; here they could reach anything.
    for (const ChecksumEntry& entry : list.entries)
        if (!entry.path.empty() && entry.path.compare(0, directory.size(), directory) != 0)
            return 0;

    MessageQueue window;
    SetMainWindow(&window);
    bool complete = false;
    {
        SfvRepairer engine(name);
        std::vector<std::string> processed, backups, dataFiles, extra;
        complete = engine.VerifyAndRepair(directory, name, processed, backups, dataFiles, extra, true);
    }
    SetMainWindow(nullptr);
    while (window.TryTake()) {
    }
    // A complete verdict means every listed file is there with the listed checksum.
    if (complete) {
        for (const ChecksumEntry& entry : list.entries) {
            const std::string* bytes = Content(directory, entry.path);
            if (!bytes || entry.status != 0)
                std::abort();
            if (kind == ChecksumKind::Sfv ? Crc32(bytes->data(), bytes->size()) != entry.listedCrc
                                          : Md5Of(bytes->data(), bytes->size()) != entry.listedMd5)
                std::abort();
        }
    }
    return 0;
}

#else // QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzseeds.h"

namespace {

std::string Hex8(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

void WriteSeeds(const std::filesystem::path& directory)
{
    using quillet::test::SaveSeed;

    std::string sfv = "; made by the seed writer\r\n";
    std::string md5;
    for (const DataFile& file : DataFiles()) {
        sfv += std::string(file.name) + " " + Hex8(Crc32(file.bytes.data(), file.bytes.size())) + "\r\n";
        md5 += Md5Hex(Md5Of(file.bytes.data(), file.bytes.size())) + " *" + file.name + "\n";
    }
    SaveSeed(directory, "sfv-good", std::string(1, '\0') + sfv);
    SaveSeed(directory, "md5-good", "\1" + md5);
    SaveSeed(directory, "sfv-odd", std::string(1, '\0') + "a.bin 0000000G\nmissing.bin   DEADBEEF\n\n\nsub/b.txt\t12345678");
    SaveSeed(directory, "md5-odd", "\1" + md5.substr(0, 40) + "\n" + std::string(32, 'f') + "  sub/../a.bin\r\r\n");
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunSeedWriter(argc, argv, WriteSeeds);
}

#endif
