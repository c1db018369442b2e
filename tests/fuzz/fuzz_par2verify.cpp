// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the whole PAR 2.0 verification: the input becomes the recovery files of a
// set beside fixed data files (a.bin with one damaged block, b.bin intact), and the engine loads
// them, checks every target block by block and gives its verdict (never repairs).
//
// Input: the first byte picks the mode.
// - bit 0 clear: the rest is taken as is; random bytes rarely keep a packet hash right, so this
//   mostly reaches the damaged-packet paths;
// - bit 0 set: every packet header found in the rest gets its length clamped to what follows and
//   its hash recomputed, so changed bodies are accepted and reach the verifier;
// - bit 1 set: the bytes are cut in two, set.par2 and set.vol00+01.par2, so the volume search
//   takes part.
//
// Built with QUILLET_FUZZ_SEED_WRITER it is instead a program that writes a seed corpus from the
// PAR 2.0 test writer into the directory given as its first argument and leaves every further
// directory empty.

#include "app/messages.h"
#include "app/reports.h"
#include "checksum/md5.h"
#include "repair/par2/par2packets.h"
#include "repair/par2/par2repairer.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace quillet;

// Deterministic bytes, so the seed writer and the target agree on the data files.
std::string Bytes(std::size_t size, std::uint32_t seed)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

std::string OriginalA() { return Bytes(900, 1); }
std::string OriginalB() { return Bytes(300, 2); }

} // namespace

#ifndef QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzwork.h"

namespace {

using quillet::test::SaveOrAbort;

std::uint64_t Le64At(const std::string& s, std::size_t at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

void PutLe64(std::string& s, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// Gives every packet header in the bytes a length that fits and a matching hash.
void Repack(std::string& bytes)
{
    const std::string magic(kPar2Magic.begin(), kPar2Magic.end());
    std::size_t at = bytes.find(magic);
    while (at != std::string::npos && at + 64 <= bytes.size()) {
        std::uint64_t length = Le64At(bytes, at + 8);
        length = std::max<std::uint64_t>(64, std::min<std::uint64_t>(length, bytes.size() - at)) / 4 * 4;
        PutLe64(bytes, at + 8, length);
        const Md5Digest hash = Md5Of(bytes.data() + at + 32, static_cast<std::size_t>(length - 32));
        std::copy(hash.begin(), hash.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 16));
        at = bytes.find(magic, at + static_cast<std::size_t>(length));
    }
}

std::size_t EntryCount(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        std::abort();
    std::size_t count = 0;
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    return count;
}

// The work directory with the data files.
struct WorkDirectory : quillet::test::FuzzWorkDirectory {
    WorkDirectory() : FuzzWorkDirectory("par2verifyfuzz")
    {
        std::string damaged = OriginalA();
        for (std::size_t i = 300; i < 310; ++i)
            damaged[i] = static_cast<char>(~damaged[i]);
        SaveOrAbort(path + "a.bin", damaged);
        SaveOrAbort(path + "b.bin", OriginalB());
        entries = EntryCount(path);
    }
    std::size_t entries = 0;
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
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 1)
        Repack(bytes);

    const WorkDirectory& work = Work();
    std::vector<std::string> names = {"set.par2"};
    if (mode & 2) {
        names.push_back("set.vol00+01.par2");
        SaveOrAbort(work.path + names[0], bytes.substr(0, bytes.size() / 2));
        SaveOrAbort(work.path + names[1], bytes.substr(bytes.size() / 2));
    } else {
        SaveOrAbort(work.path + names[0], bytes);
    }

    MessageQueue window;
    SetMainWindow(&window);
    {
        Par2Repairer engine("set.par2");
        std::vector<std::string> processed, backups, dataFiles, extra;
        const bool complete =
            engine.VerifyAndRepair(work.path, "set.par2", processed, backups, dataFiles, extra, true);
        // a.bin is damaged: a set that knows it can never be complete.
        if (complete && std::find(dataFiles.begin(), dataFiles.end(), work.path + "a.bin") != dataFiles.end())
            std::abort();
        if (complete != (engine.LastResult() == ResultSuccess))
            std::abort();
        volatile std::size_t sink = engine.ListDataFiles(work.path + "set.par2").size();
        (void)sink;
    }
    SetMainWindow(nullptr);
    while (window.TryTake()) {
    }
    // Verifying writes nothing.
    if (EntryCount(work.path) != work.entries + names.size())
        std::abort();
    for (const std::string& name : names)
        ::unlink((work.path + name).c_str());
    return 0;
}

#else // QUILLET_FUZZ_SEED_WRITER

#include "support/fuzzseeds.h"
#include "support/par2writer.h"

namespace {

constexpr std::uint64_t kSliceSize = 256;

void WriteSeeds(const std::filesystem::path& directory)
{
    using quillet::test::BuildPar2Set;
    using quillet::test::Par2Options;
    using quillet::test::SaveSeed;
    const std::vector<quillet::test::Par2Input> inputs = {{"a.bin", OriginalA()}, {"b.bin", OriginalB()}};
    const std::pair<std::uint32_t, std::size_t> layouts[] = {{0, 0}, {2, 1}, {4, 2}};
    for (const auto& [blocks, volumes] : layouts) {
        Par2Options options;
        options.sliceSize = kSliceSize;
        options.recoveryBlocks = blocks;
        options.volumes = volumes;
        const auto set = BuildPar2Set("set", inputs, options);
        std::string all;
        for (const auto& output : set.outputs)
            all += output.bytes;
        const std::string tag = std::to_string(blocks);
        for (char mode : {'\0', '\1', '\2', '\3'})
            SaveSeed(directory, "writer-" + tag + "-mode" + std::to_string(int(mode)), std::string(1, mode) + all);
        SaveSeed(directory, "writer-" + tag + "-index", std::string(1, '\1') + set.outputs.front().bytes);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return quillet::test::RunSeedWriter(argc, argv, WriteSeeds);
}

#endif
