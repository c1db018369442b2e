// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the PAR 1.0 engine's loading and verification: the input becomes the
// files of a set in a private directory, which the engine lists and verifies (never repairs: a
// repair would create files as long as the input claims).
//
// Input: the first byte picks the mode.
// - even: the rest is name.par as is, also handed straight to the header, list and name parsers;
// - odd: the rest is a recipe {volume number, file count, list length (2 bytes, little-endian),
//   list bytes, data bytes} that becomes name.par and name.p01 with correct headers and control
//   hashes, so the file list, the stored-list comparison and the volume rules are reached too.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes a small seed corpus
// into the directory given as its first argument and leaves every further directory empty.

#include "checksum/md5.h"
#include "repair/par1/par1file.h"
#include "repair/par1/par1repairer.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quillet;

} // namespace

#ifndef QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzwork.h"

namespace {

using quillet::test::SaveOrAbort;

// Lists are cut to this many bytes so that one input stays fast.
constexpr std::size_t kMaxList = 8192;

void PutLe(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A file around `list` and `data` whose header checks out.
std::string MakeFile(std::uint64_t volume, std::uint64_t count, const std::string& list, const std::string& data)
{
    std::string tail(16, 's');
    PutLe(tail, volume, 8);
    PutLe(tail, count, 8);
    PutLe(tail, kPar1HeaderSize, 8);
    PutLe(tail, list.size(), 8);
    PutLe(tail, data.empty() ? 0 : kPar1HeaderSize + list.size(), 8);
    PutLe(tail, data.size(), 8);
    tail += list + data;
    const Md5Digest control = Md5Of(tail.data(), tail.size());
    std::string file("PAR\0\0\0\0\0", 8);
    PutLe(file, kPar1Version, 4);
    PutLe(file, volume & 1 ? kPar1CreatorWithout16kHash : 0x00010900, 4);
    return file + std::string(control.begin(), control.end()) + tail;
}

// The recipe's two files: the main file and volume 1 (or the numbers the recipe gives).
std::vector<std::string> FilesFromRecipe(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return {};
    const std::uint64_t volume = data[0];
    const std::uint64_t count = data[1];
    std::size_t listLength = static_cast<std::size_t>(data[2]) | static_cast<std::size_t>(data[3]) << 8;
    data += 4;
    size -= 4;
    listLength = std::min({listLength, size, kMaxList});
    const std::string list(reinterpret_cast<const char*>(data), listLength);
    const std::string rest(reinterpret_cast<const char*>(data + listLength), size - listLength);
    return {MakeFile(0, count, list, ""), MakeFile(volume, count, list, rest)};
}


const std::string& WorkPath()
{
    static const quillet::test::FuzzWorkDirectory directory("par1fuzz");
    return directory.path;
}

// The parsers on their own, with whatever the bytes say.
void ParseDirectly(const std::uint8_t* data, std::size_t size)
{
    volatile std::uint64_t sink = 0;
    if (size >= kPar1HeaderSize) {
        const Par1Header header = Par1Header::Parse(data);
        sink = sink + header.HasMagicAndVersion() + header.LayoutFits(size);
    }
    std::vector<Par1Entry> entries;
    const std::size_t length = std::min(size, kMaxList);
    if (ParsePar1FileList(data, length, size == 0 ? 0 : data[0], entries))
        for (const Par1Entry& entry : entries)
            sink = sink + entry.name.size() + entry.fileLength;
    sink = sink + DecodePar1Name(data, length / 2).size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool recipe = (data[0] & 1) != 0;
    ++data;
    --size;

    std::vector<std::string> files;
    if (recipe) {
        files = FilesFromRecipe(data, size);
    } else {
        files.emplace_back(reinterpret_cast<const char*>(data), size);
        ParseDirectly(data, size);
    }
    if (files.empty())
        return 0;

    const std::string& directory = WorkPath();
    const char* names[] = {"set.par", "set.p01"};
    for (std::size_t i = 0; i < files.size(); ++i)
        SaveOrAbort(directory + names[i], files[i]);

    {
        Par1Repairer lister("set.par");
        volatile std::size_t sink = lister.ListDataFiles(directory + "set.par").size();
        sink = sink + lister.ListRecoveryVolumes(directory + "set.par").size();
        (void)sink;

        Par1Repairer engine("set.par");
        std::vector<std::string> processed, backups, dataFiles, extra;
        engine.VerifyAndRepair(directory, "set.par", processed, backups, dataFiles, extra, true);
        for (const std::string& path : dataFiles)
            if (path.compare(0, directory.size(), directory) != 0 ||
                path.find('/', directory.size()) != std::string::npos)
                std::abort(); // a stored name must never leave the set's directory
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        ::unlink((directory + names[i]).c_str());
    return 0;
}

#else // QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzseeds.h"
#include "support/par1writer.h"
#include "support/par2writer.h"

namespace {

void Save(const std::filesystem::path& directory, const std::string& name, const std::string& content)
{
    quillet::test::SaveSeed(directory, name, content);
}

std::string Recipe(std::uint8_t volume, std::uint8_t count, const std::string& list, const std::string& data)
{
    std::string recipe("\x01", 1);
    recipe += static_cast<char>(volume);
    recipe += static_cast<char>(count);
    recipe += static_cast<char>(list.size() & 0xFF);
    recipe += static_cast<char>(list.size() >> 8);
    return recipe + list + data;
}

void WriteSeeds(const std::filesystem::path& directory)
{
    using quillet::test::Par1Input;
    const std::vector<Par1Input> inputs = {{"one.bin", quillet::test::TestBytes(300, 1)},
                                           {"caf\xC3\xA9.txt", quillet::test::TestBytes(40, 2)},
                                           {"extra.nfo", "info", false}};
    quillet::test::Par1Options options;
    options.volumes = {1, 2};
    const auto set = quillet::test::BuildPar1Set("seed", inputs, options);
    for (const auto& output : set.outputs)
        Save(directory, "writer-" + output.name, std::string(1, '\0') + output.bytes);

    const std::string list = quillet::test::Par1FileList(inputs);
    Save(directory, "recipe-volume-1", Recipe(1, 3, list, quillet::test::Par1RecoveryData(inputs, 1)));
    Save(directory, "recipe-volume-2-short", Recipe(2, 3, list, "short data"));
    Save(directory, "recipe-count-too-high", Recipe(1, 9, list, ""));
    Save(directory, "recipe-raw-names",
         Recipe(1, 1, quillet::test::Par1FileList({{"", "x", true, std::u16string{u'.', u'.', u'/', char16_t(0xDC00)}}}),
                "y"));
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunSeedWriter(argc, argv, WriteSeeds);
}

#endif
